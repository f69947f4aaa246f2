// CTrackerGame: a game as the network publishes it: name, password, info text,
// the creator's address, the flags word, the home server's address, and kind,
// state, product and port. Peers of an older version send only the first six
// fields; such a record loads with the defaults of the rest.
#pragma once
#include "platform/Archive.h"

#include <cstdint>
#include <string>

class CTrackerGame {
public:
    static constexpr uint32_t kDefaultState = 4;  // open
    static constexpr uint32_t kDefaultPort = 6112;

    CTrackerGame() = default;
    CTrackerGame(std::string name, std::string password, std::string info, uint16_t flags,
                 uint32_t creatorAddress, std::string serverAddress);

    // Name, password, info, creator address, flags (u16), server address,
    // kind, reserved, state, product, port.
    void Store(ArchiveWriter& ar) const;
    // TRUE for a whole record, or one that ends right after the server address.
    // FALSE when it ends anywhere else or is malformed.
    bool Load(ArchiveReader& ar);

    std::string m_name;
    std::string m_password;
    std::string m_info;
    uint32_t m_creatorAddress = 0;  // network byte order
    uint16_t m_flags = 0;
    std::string m_serverAddress;
    uint32_t m_kind = 0;
    uint32_t m_reserved = 0;
    uint32_t m_state = kDefaultState;
    uint32_t m_product = 0;
    uint32_t m_port = kDefaultPort;
};
