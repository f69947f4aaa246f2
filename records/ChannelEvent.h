// CChannelEvent: a channel membership change or a line said in a channel by a
// user of one server, as the network carries it to the others.
// Loading never throws.
#pragma once
#include "platform/Archive.h"

#include <cstdint>
#include <string>

// What happened; the receiver hands every kind from CHANNEL_EVENT_TALK up to the
// channel's talk operation.
enum ChannelEventKind : uint32_t {
    CHANNEL_EVENT_JOIN = 1,
    CHANNEL_EVENT_LEAVE = 2,
    CHANNEL_EVENT_FLAGS = 3,
    CHANNEL_EVENT_TALK = 4,
    CHANNEL_EVENT_EMOTE = 5,
};

class CChannelEvent {
public:
    CChannelEvent() = default;
    CChannelEvent(uint32_t kind, uint32_t flags, uint32_t ping, std::string channel, std::string user,
                  std::string text = {});

    // Kind, flags, ping, channel, user, text.
    void Store(ArchiveWriter& ar) const;
    // FALSE when the record ends early; the fields read before stay.
    bool Load(ArchiveReader& ar);

    uint32_t m_kind = 0;
    uint32_t m_flags = 0;
    uint32_t m_ping = 0;
    std::string m_channel;
    std::string m_user;
    std::string m_text;
};
