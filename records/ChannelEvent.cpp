/*
 * Holds one channel event and writes it as three 32-bit words followed by three strings; Load
 * reads them back in the same order.
 */
#include "records/ChannelEvent.h"

#include <utility>

// The strings are taken by value and moved in, so a caller that passes temporaries avoids a copy.
CChannelEvent::CChannelEvent(uint32_t kind, uint32_t flags, uint32_t ping, std::string channel, std::string user,
                             std::string text)
    : m_kind(kind),
      m_flags(flags),
      m_ping(ping),
      m_channel(std::move(channel)),
      m_user(std::move(user)),
      m_text(std::move(text))
{
}

void CChannelEvent::Store(ArchiveWriter& ar) const
{
    ar.WriteU32(m_kind);
    ar.WriteU32(m_flags);
    ar.WriteU32(m_ping);
    ar.WriteString(m_channel);
    ar.WriteString(m_user);
    ar.WriteString(m_text);
}

bool CChannelEvent::Load(ArchiveReader& ar)
{
    try {
        m_kind = ar.ReadU32();
        m_flags = ar.ReadU32();
        m_ping = ar.ReadU32();
        m_channel = ar.ReadString();
        m_user = ar.ReadString();
        m_text = ar.ReadString();
    } catch (const ArchiveError&) {
        return false;
    }
    return true;
}
