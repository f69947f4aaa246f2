/*
 * Holds one user record. Load reads the fields in Store's order and records in m_valid whether it
 * reached the end.
 */
#include "records/TrackerUser.h"

#include <utility>

CTrackerUser::CTrackerUser(std::string name, std::string lastAddress)
    : m_name(std::move(name)), m_lastAddress(std::move(lastAddress))
{
}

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
    // Reset first, so an object that failed an earlier load becomes valid again after a full read.
    m_valid = true;
    try {
        m_name = ar.ReadString();
        m_lastAddress = ar.ReadString();
        ar.ReadBytes(m_hash, sizeof m_hash);
        uint32_t size = ar.ReadCount(1);
        // The stream is read into a local buffer and moved in only after the read succeeds, so a
        // short stream leaves m_userStream as it was.
        std::vector<uint8_t> stream(size);
        ar.ReadBytes(stream.data(), size);
        m_userStream = std::move(stream);
        m_id = ar.ReadU32();
    } catch (const ArchiveError&) {
        m_valid = false;
    }
    return m_valid;
}
