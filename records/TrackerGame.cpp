/*
 * Holds one published game. Store writes all eleven fields, and Load accepts either the full
 * record or one that stops after the server address.
 */
#include "records/TrackerGame.h"

#include <utility>

CTrackerGame::CTrackerGame(std::string name, std::string password, std::string info, uint16_t flags,
                           uint32_t creatorAddress, std::string serverAddress)
    : m_name(std::move(name)),
      m_password(std::move(password)),
      m_info(std::move(info)),
      m_creatorAddress(creatorAddress),
      m_flags(flags),
      m_serverAddress(std::move(serverAddress))
{
}

void CTrackerGame::Store(ArchiveWriter& ar) const
{
    ar.WriteString(m_name);
    ar.WriteString(m_password);
    ar.WriteString(m_info);
    ar.WriteU32(m_creatorAddress);
    // The flags are the only 16-bit field, so Load must read them with ReadU16 to stay in step.
    ar.WriteU16(m_flags);
    ar.WriteString(m_serverAddress);
    ar.WriteU32(m_kind);
    ar.WriteU32(m_reserved);
    ar.WriteU32(m_state);
    ar.WriteU32(m_product);
    ar.WriteU32(m_port);
}

bool CTrackerGame::Load(ArchiveReader& ar)
{
    try {
        m_name = ar.ReadString();
        m_password = ar.ReadString();
        m_info = ar.ReadString();
        m_creatorAddress = ar.ReadU32();
        m_flags = ar.ReadU16();
        m_serverAddress = ar.ReadString();
        // The short form ends here. The last five fields are not touched and keep their current
        // values, which on a fresh object are kind 0, state kDefaultState and port kDefaultPort.
        if (ar.AtEnd())
            return true;
        m_kind = ar.ReadU32();
        m_reserved = ar.ReadU32();
        m_state = ar.ReadU32();
        m_product = ar.ReadU32();
        m_port = ar.ReadU32();
    } catch (const ArchiveError&) {
        return false;
    }
    return true;
}
