// Chat events: every line of chat, channel notice and command reply that reaches
// a user. An event is built once as the game clients' message 0x0F (six 32-bit
// header words, the name of the user it concerns and a text) and rendered by
// each recipient in its own protocol: the packet itself for game clients, a
// text line (code 1000 + event id) for the chat gateway, and the connection's
// channel-event hook for Westwood chat users. The packet never passes 4096
// bytes and always holds both of its NULs; the text line never holds a control
// byte, so no name or text can forge a line.
#pragma once
#include "foundation/PacketBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CChannel;
class CUser;

enum ChatEventId : uint32_t {
    EID_USER = 1,
    EID_JOIN = 2,
    EID_LEAVE = 3,
    EID_WHISPER = 4,
    EID_TALK = 5,
    EID_BROADCAST = 6,
    EID_CHANNEL = 7,
    EID_FLAGS = 9,
    EID_WHISPERSENT = 10,
    EID_CHANNELFULL = 13,
    EID_NOCHANNEL = 14,
    EID_RESTRICTED = 15,
    EID_INFO = 16,
    EID_NOTICE = 18,
    EID_ERROR = 19,
    EID_EMOTE = 23,
    EID_PAGE = 251,
    EID_STARTGAME = 252,
    EID_GAMEOPTIONS = 253,
    EID_TOPIC = 254,
    EID_MOTD = 255,
};

// The six words: event id, user flags, ping, IP address (0), account number
// (the user's home server IPv4), registration authority (0).
using ChatEventHeader = std::array<uint32_t, 6>;

// The header of an event about a user: its flags, latency and home server.
ChatEventHeader MakeChatEventHeader(uint32_t event, const CUser& user);

// Message 0x0F: 0xFF, 0x0F, the u16 total length, the header words, then the
// name and the text, each ending in a NUL. Name and text are cut where they
// would pass the 4096 bytes of the packet, keeping both NULs inside; each is
// taken up to its first NUL.
class ChatEventPacket : public PacketBuffer {
public:
    static constexpr size_t kFixedSize = kHeaderSize + 4 * 6;

    ChatEventPacket(const ChatEventHeader& header, std::string_view name, std::string_view text);

    uint32_t GetEvent() const { return GetWord(0); }
    void SetEvent(uint32_t event) { SetWord(0, event); }
    uint32_t GetUserFlags() const { return GetWord(1); }
    void SetUserFlags(uint32_t flags) { SetWord(1, flags); }
    ChatEventHeader GetHeader() const;
    std::string GetName() const;
    std::string GetText() const;

private:
    uint32_t GetWord(size_t index) const;
    void SetWord(size_t index, uint32_t value);
};

// The chat-gateway line of an event, CR LF included: "%d %s %s %04X" (code,
// word, name, user flags) for the events that name a user, "%d %s" for the
// others and "%d ERROR" for an id without a word; then the text, quoted for
// every id from 4 up (unknown ids included). Control bytes in name and text
// become blanks.
std::string FormatChatEventText(const ChatEventHeader& header, std::string_view name, std::string_view text);
// A name or text inside a line of a line-based protocol: every byte below 0x20
// (CR and LF among them) becomes a blank, so no text can forge a line.
std::string LineSafe(std::string_view text);

// The connection hooks through which Westwood chat users render events and
// their own channel entry; nothing for a user that is not online or has no
// connection. (Game clients and chat-gateway users get events through
// CUserList::SendChatEvent and SendChatEventText.)
void SendChannelEvent(CUser* member, uint32_t event, CChannel* channel, CUser* user, const std::string& text);
// The same for a member known to be online (a channel's member walk): no look-up.
void DeliverChannelEvent(CUser& member, uint32_t event, CChannel* channel, CUser* user, const std::string& text);
void SendChannelJoined(CUser* member, CChannel* channel);
