/*
 * Admit prices an answer in units of started kUnitBytes, takes the source address's window for the
 * current second and rolls the shared total, then counts the cost against both only when each
 * still has room. A refusal is logged at most once per window and second.
 */
#include "protocols/UdpAnswerLimit.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"

bool CUdpAnswerLimit::Admit(const std::string& address, size_t bytes)
{
    const time_t now = ClockNow();
    const uint32_t cost = Cost(bytes);
    Window& window = AddressWindow(address, now);
    Roll(m_total, now);
    // The address limit is checked before the total, so an address over its own allowance never
    // uses up the shared one.
    if (window.used + cost > kPerAddress) {
        if (!window.logged)
            thePeerLog.Write(address, "udp answer", LOG_INFO, "Too many UDP answers to %s: held back for this second",
                             address.c_str());
        window.logged = true;
        return false;
    }
    if (m_total.used + cost > kTotal) {
        if (!m_total.logged)
            thePeerLog.Write(CPeerLog::kAllAddresses, "udp answer", LOG_INFO,
                             "Too many UDP answers to all addresses: held back for this second");
        m_total.logged = true;
        return false;
    }
    window.used += cost;
    m_total.used += cost;
    return true;
}

uint32_t CUdpAnswerLimit::Cost(size_t bytes)
{
    // Rounds up: 600 bytes give (600 + 255) / 256 = 3 units, and an empty answer still costs one.
    return bytes == 0 ? 1 : static_cast<uint32_t>((bytes + kUnitBytes - 1) / kUnitBytes);
}

void CUdpAnswerLimit::Roll(Window& window, time_t now)
{
    // A window from another second starts over, clearing both its count and its logged mark.
    if (window.second != now)
        window = {now, 0, false};
}

CUdpAnswerLimit::Window& CUdpAnswerLimit::AddressWindow(const std::string& address, time_t now)
{
    auto it = m_addresses.find(address);
    if (it == m_addresses.end()) {
        // The addresses of earlier seconds are forgotten when room is needed,
        // at most once a second, so a flood of forged sources costs no walk
        // per datagram.
        if (m_addresses.size() >= kMaxAddresses && m_pruned != now) {
            m_pruned = now;
            std::erase_if(m_addresses, [now](const auto& entry) { return entry.second.second != now; });
        }
        if (m_addresses.size() >= kMaxAddresses) {
            Roll(m_others, now);
            return m_others;
        }
        it = m_addresses.emplace(address, Window{}).first;
    }
    Roll(it->second, now);
    return it->second;
}
