// CServerEvent: a small command or notice about users and games that a server
// sends to the main server, which passes it on to the server concerned: kicks
// and bans, announcements, messages, game membership and state, game reports,
// chat commands passed on, and the network administrator digest. Which fields
// travel depends on the kind (see Store). Loading never throws; a record that
// ends early or is malformed loads as FALSE.
#pragma once
#include "platform/Archive.h"

#include <cstdint>
#include <string>
#include <vector>

enum ServerEventKind : uint32_t {
    SERVER_EVENT_KICK = 1,
    SERVER_EVENT_BAN = 2,
    SERVER_EVENT_ANNOUNCE = 6,
    SERVER_EVENT_MESSAGE = 10,
    SERVER_EVENT_ADMIN_KICK = 11,
    SERVER_EVENT_NETWORK_ADMIN_BAN = 12,
    SERVER_EVENT_JOINED_GAME = 13,
    SERVER_EVENT_LEFT_GAME = 14,
    SERVER_EVENT_GAME_UPDATE = 15,
    SERVER_EVENT_UNBAN = 16,
    SERVER_EVENT_UNBAN_NOT_OPERATOR = 17,
    SERVER_EVENT_GAME_REPORT = 18,
    SERVER_EVENT_FORWARD_COMMAND = 239,
    SERVER_EVENT_ADMIN_DIGEST = 240,
    SERVER_EVENT_TWO_DIGESTS = 241,
    SERVER_EVENT_STRING_LIST = 242,
};

class CServerEvent {
public:
    static constexpr size_t kDigestSize = 20;

    CServerEvent() = default;
    CServerEvent(uint32_t kind, std::string text1, std::string text2 = {}, std::string text3 = {});
    // The administrator digest (kind 240): the user in text 2 and 20 bytes.
    CServerEvent(uint32_t kind, std::string text2, const uint8_t digest[kDigestSize]);
    // The game report (kind 18): player, game, report text and the result.
    CServerEvent(uint32_t kind, std::string text1, std::string text2, std::string text3, uint32_t number);

    // Kind and text 2 always; then text 1 and text 3 below kind 240; digest A
    // for 240; the number for 18; digests A and B for 241; the list for 242.
    void Store(ArchiveWriter& ar) const;
    // Reads the same form; FALSE when the record ends early or is malformed.
    bool Load(ArchiveReader& ar);

    uint32_t m_kind = 0;
    uint32_t m_number = 0;
    std::string m_text1;
    std::string m_text2;
    std::string m_text3;
    uint8_t m_digestA[kDigestSize] = {};
    uint8_t m_digestB[kDigestSize] = {};
    std::vector<std::string> m_list;
};
