/*
 * Holds one tracked user's name, last address, fixed-size hash, opaque user stream and id. Store
 * and Load move these fields through the archive in one fixed order. Describe turns them into
 * "key: value" text lines, adding the ladder user's records when the stream can be loaded into
 * one.
 */
#include "interserver/TrackerUser.h"

#include "interserver/LadderUser.h"
#include "platform/AsciiString.h"
#include "world/User.h"

#include <utility>

CTrackerUser::CTrackerUser(std::string name, std::string lastAddress)
    : m_name(std::move(name)), m_lastAddress(std::move(lastAddress))
{
}

// Load reads these fields in this exact order, so any change to this order must be made in both
// methods.
void CTrackerUser::Store(ArchiveWriter& ar) const
{
    ar.WriteString(m_name);
    ar.WriteString(m_lastAddress);
    ar.WriteBytes(m_hash, sizeof m_hash);
    ar.WriteCount(static_cast<uint32_t>(m_userStream.size()));
    ar.WriteBytes(m_userStream.data(), m_userStream.size());
    ar.WriteU32(m_id);
}

bool CTrackerUser::Load(ArchiveReader& ar)
{
    m_valid = true;
    try {
        m_name = ar.ReadString();
        m_lastAddress = ar.ReadString();
        ar.ReadBytes(m_hash, sizeof m_hash);
        // A minimum of one byte per element makes a stream size larger than the remaining data
        // throw before the vector is allocated.
        uint32_t size = ar.ReadCount(1);
        std::vector<uint8_t> stream(size);
        ar.ReadBytes(stream.data(), size);
        m_userStream = std::move(stream);
        m_id = ar.ReadU32();
    } catch (const ArchiveError&) {
        m_valid = false;
    }
    return m_valid;
}

void CTrackerUser::Describe(std::string& out) const
{
    // The id is printed as signed, so an id of 0xFFFFFFFF appears as "-1".
    out = "Name: " + m_name + "\nLast IP: " + m_lastAddress + "\nID: " +
          FormatString("%d", static_cast<int32_t>(m_id)) + "\n";
    CLadderUser user;
    // When the ladder user cannot be built, the description keeps only the name, address and id
    // lines.
    if (!user.LoadFromTrackerUser(*this))
        return;
    const CMyMapStringToString& records = user.GetUser().GetRecords();
    std::string key;
    std::string value;
    // Iteration stops once GetNextAssoc leaves the position empty.
    for (auto position = records.GetStartPosition(); position;) {
        records.GetNextAssoc(position, key, value);
        out += key + ": " + value + "\n";
    }
}
