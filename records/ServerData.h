// CServerData: this server's description as the main server receives it once
// per start-up: marker, the operator's texts, the local address, the version,
// the time of the last database update and the announce switch.
// Loading never throws; the last three fields are read only behind the marker.
#pragma once
#include "platform/Archive.h"

#include <cstdint>
#include <string>

class CServerData {
public:
    static constexpr uint32_t kMarker = 0x07031970;
    static constexpr uint32_t kVersionNumber = 0x70011;

    CServerData() = default;
    CServerData(std::string ownAddress, std::string location, std::string keeper, std::string email,
                std::string description, std::string versionText, uint32_t versionNumber,
                uint32_t databaseUpdateTime, uint32_t announce);

    void Store(ArchiveWriter& ar) const;
    // FALSE when the record ends early; the fields read before stay.
    bool Load(ArchiveReader& ar);

    uint32_t m_marker = kMarker;
    std::string m_description;
    std::string m_email;
    std::string m_ownAddress;
    std::string m_keeper;
    std::string m_location;
    std::string m_versionText;
    uint32_t m_versionNumber = 0;
    uint32_t m_reserved = 0;
    uint32_t m_databaseUpdateTime = 0;
    uint32_t m_announce = 0;
    uint8_t m_reservedBlock[20] = {};
};
