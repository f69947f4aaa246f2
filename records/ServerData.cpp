/*
 * Carries a server's description and writes it in one fixed order. Load reads that order back, but
 * it takes the update time, the announce switch and the reserved block only when the first word
 * equals kMarker. A record with any other first word therefore ends after m_reserved.
 */
#include "records/ServerData.h"

#include <utility>

// The parameters come in a different order from the fields. m_marker keeps kMarker, so a
// constructed record always stores its full form.
CServerData::CServerData(std::string ownAddress, std::string location, std::string keeper, std::string email,
                         std::string description, std::string versionText, uint32_t versionNumber,
                         uint32_t databaseUpdateTime, uint32_t announce)
    : m_description(std::move(description)),
      m_email(std::move(email)),
      m_ownAddress(std::move(ownAddress)),
      m_keeper(std::move(keeper)),
      m_location(std::move(location)),
      m_versionText(std::move(versionText)),
      m_versionNumber(versionNumber),
      m_databaseUpdateTime(databaseUpdateTime),
      m_announce(announce)
{
}

void CServerData::Store(ArchiveWriter& ar) const
{
    ar.WriteU32(m_marker);
    ar.WriteString(m_description);
    ar.WriteString(m_email);
    ar.WriteString(m_ownAddress);
    ar.WriteString(m_keeper);
    ar.WriteString(m_location);
    ar.WriteString(m_versionText);
    ar.WriteU32(m_versionNumber);
    ar.WriteU32(m_reserved);
    ar.WriteU32(m_databaseUpdateTime);
    ar.WriteU32(m_announce);
    ar.WriteBytes(m_reservedBlock, sizeof m_reservedBlock);
}

bool CServerData::Load(ArchiveReader& ar)
{
    try {
        m_marker = ar.ReadU32();
        m_description = ar.ReadString();
        m_email = ar.ReadString();
        m_ownAddress = ar.ReadString();
        m_keeper = ar.ReadString();
        m_location = ar.ReadString();
        m_versionText = ar.ReadString();
        m_versionNumber = ar.ReadU32();
        m_reserved = ar.ReadU32();
        // With another marker these three fields keep their current values (zero on a fresh
        // object), and the reader is left just after m_reserved.
        if (m_marker == kMarker) {
            m_databaseUpdateTime = ar.ReadU32();
            m_announce = ar.ReadU32();
            ar.ReadBytes(m_reservedBlock, sizeof m_reservedBlock);
        }
    } catch (const ArchiveError&) {
        return false;
    }
    return true;
}
