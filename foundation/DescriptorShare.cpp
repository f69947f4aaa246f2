#include "foundation/DescriptorShare.h"

#include "foundation/Log.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <algorithm>

CDescriptorShare theDescriptorShare;

size_t CDescriptorShare::UsableLimit() const
{
    if (m_usableForTest)
        return m_usableForTest;
    const size_t limit = SocketDescriptorLimit();
    return limit > 2 * kReserved ? limit - kReserved : limit / 2;
}

bool CDescriptorShare::Admits(const std::string& address)
{
    // The connection just accepted is open already: it is in both counts.
    const size_t inUse = SocketOpenCount();
    const size_t shortAbove = ShortAbove();
    if (inUse <= shortAbove)
        return true;
    uint32_t peer = 0;
    ParseIPv4(address.c_str(), &peer);
    const size_t held = SocketOpenFromPeer(peer);
    const size_t usable = UsableLimit();
    const size_t share = std::max(kMinShare, shortAbove / std::max<size_t>(1, SocketPeerAddressCount()));
    if (inUse <= usable && held <= share)
        return true;

    const time_t now = ClockNow();
    Prune(now);
    Refusals* refusals = LineDue(address, now);
    if (!refusals)
        return false;
    const std::string more =
        refusals->since ? FormatString(" (%u more refused since the last such line)", refusals->since) : "";
    if (inUse > usable)
        WriteLog(LOG_ERROR, "Connection from %s refused: all %zu descriptors for connections are in use%s",
                 address.c_str(), usable, more.c_str());
    else
        WriteLog(LOG_ERROR,
                 "Connection from %s refused: %zu of %zu descriptors are in use, and it would hold %zu "
                 "connections, more than its share of %zu%s",
                 address.c_str(), inUse, usable, held, share, more.c_str());
    refusals->lastLine = now;
    refusals->since = 0;
    return false;
}

CDescriptorShare::Refusals* CDescriptorShare::LineDue(const std::string& address, time_t now)
{
    auto it = m_refusals.find(address);
    if (it == m_refusals.end()) {
        if (m_refusals.size() >= kMaxLoggedAddresses) {
            ++m_unlisted;
            return nullptr;
        }
        return &m_refusals[address];
    }
    if (now - it->second.lastLine < kRefusalLogSeconds) {
        ++it->second.since;
        return nullptr;
    }
    return &it->second;
}

// Once a minute: the addresses whose last line is a minute old are forgotten,
// with a line for the refusals not logged since.
void CDescriptorShare::Prune(time_t now)
{
    if (now < m_nextPrune)
        return;
    m_nextPrune = now + kRefusalLogSeconds;
    for (auto it = m_refusals.begin(); it != m_refusals.end();) {
        if (now - it->second.lastLine < kRefusalLogSeconds) {
            ++it;
            continue;
        }
        if (it->second.since > 0)
            WriteLog(LOG_ERROR, "%u more connections from %s refused since the last such line", it->second.since,
                     it->first.c_str());
        it = m_refusals.erase(it);
    }
    if (m_unlisted > 0)
        WriteLog(LOG_ERROR, "%u connections from further addresses refused: descriptors ran short", m_unlisted);
    m_unlisted = 0;
}

void CDescriptorShare::Reset()
{
    m_refusals.clear();
    m_unlisted = 0;
    m_nextPrune = 0;
    m_usableForTest = 0;
}
