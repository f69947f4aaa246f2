// Folder records/: the serialised records that storage and the network share (user,
// server, channel event, game), each with its archive form and bounded
// reader. They use foundation/ and platform/ only.
//
// CTrackerUser: a user as the interserver network and the user database see
// it: name, last address (the user's home server), password hash, the whole
// account stream and an ID word. Stored and read as its bare field sequence.
// Loading never throws: a record that ends early or is malformed loads as
// invalid, keeping the fields read before the fault.
#pragma once
#include "foundation/PasswordHash.h"
#include "platform/Archive.h"

#include <cstdint>
#include <string>
#include <vector>

class CTrackerUser {
public:
    CTrackerUser() = default;
    // A record with an empty user stream.
    CTrackerUser(std::string name, std::string lastAddress);

    // Name, last address, hash (20 bytes), user stream (count and bytes), ID.
    void Store(ArchiveWriter& ar) const;
    // Reads the same form; TRUE and valid when the whole record was read.
    bool Load(ArchiveReader& ar);
    bool IsValid() const { return m_valid; }

    std::string m_name;
    std::string m_lastAddress;
    uint8_t m_hash[kPasswordHashSize] = {};
    std::vector<uint8_t> m_userStream;
    uint32_t m_id = 0;

private:
    bool m_valid = true;
};
