/*
 * MayAsk keeps counts for the current clock second only, and the first call in a new second clears
 * them. An address is checked against its own limit before the server-wide limit is checked. On
 * the first refusal in a second, the refused counter is pushed one past its limit, so the log line
 * is written once per second.
 */
#include "foundation/LookupLimit.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"

CLookupLimit theLookupLimit;

bool CLookupLimit::MayAsk(const std::string& address)
{
    const time_t now = ClockNow();
    if (now != m_second) {
        m_second = now;
        m_asked = 0;
        m_addresses.clear();
    }
    auto it = m_addresses.find(address);
    // The 17th ask from one address in a second finds 16, writes the log line and stores 17; the
    // 18th finds 17 and is refused without a line.
    if (it != m_addresses.end() && it->second >= kAsksPerAddress) {
        if (it->second == kAsksPerAddress) {
            ++it->second;
            thePeerLog.Write(address, "lookup limit", LOG_INFO,
                             "%s asks for more than %u unknown names a second on all its connections: the rest are "
                             "answered as missing without asking the mainserver",
                             address.c_str(), kAsksPerAddress);
        }
        return false;
    }
    if (m_asked >= kAsksPerServer) {
        if (m_asked == kAsksPerServer) {
            ++m_asked;
            thePeerLog.Write(CPeerLog::kAllAddresses, "lookup limit", LOG_INFO,
                             "More than %u unknown names a second are asked for: the rest are answered as missing "
                             "without asking the mainserver",
                             kAsksPerServer);
        }
        return false;
    }
    // Both counters grow only on a granted ask, so the map never holds more than kAsksPerServer
    // addresses.
    ++m_asked;
    ++m_addresses[address];
    return true;
}

void CLookupLimit::Reset()
{
    m_second = 0;
    m_asked = 0;
    m_addresses.clear();
}
