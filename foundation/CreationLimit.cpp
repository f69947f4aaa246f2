#include "foundation/CreationLimit.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"

#include <algorithm>

CCreationLimit theCreationLimit;

time_t CCreationLimit::Address::Wait(time_t now) const
{
    const size_t n = times.size();
    time_t wait = 0;
    if (n >= kPerMinute)
        wait = std::max(wait, times[n - kPerMinute] + kMinute - now);
    if (n >= kPerHour)
        wait = std::max(wait, times[n - kPerHour] + kHour - now);
    return wait;
}

bool CCreationLimit::MayCreate(const std::string& address, const std::string& name)
{
    const time_t now = ClockNow();
    ForgetAged(now);
    auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        Follow(address, now)->times.push_back(now);
        return true;
    }
    Address& a = *found->second;
    // A clock set back leaves no creation in the future, to hold the address longer than the window.
    for (time_t& t : a.times)
        t = std::min(t, now);
    a.times.erase(a.times.begin(),
                  std::find_if(a.times.begin(), a.times.end(), [now](time_t t) { return now - t < kHour; }));
    if (const time_t wait = a.Wait(now); wait > 0) {
        if (!a.refusalLogged) {
            a.refusalLogged = true;
            const bool minute = a.times.size() < kPerHour;
            thePeerLog.Write(address, "creations", LOG_ERROR,
                             "Account %s not created: %u accounts were created from %s within %s; further ones are "
                             "refused for %d seconds",
                             name.c_str(), minute ? kPerMinute : kPerHour, address.c_str(),
                             minute ? "a minute" : "an hour", static_cast<int>(wait));
        }
        return false;
    }
    a.refusalLogged = false;
    a.times.push_back(now);
    m_order.splice(m_order.end(), m_order, found->second);
    return true;
}

CCreationLimit::Order::iterator CCreationLimit::Follow(const std::string& address, time_t now)
{
    if (m_addresses.size() >= kMaxAddresses) {
        if (now - m_lastFullLog >= kMinute) {
            m_lastFullLog = now;
            WriteLog(LOG_ERROR, "Accounts are created from more than %zu addresses: the oldest are forgotten",
                     kMaxAddresses);
        }
        Forget(m_order.begin());
    }
    auto it = m_order.insert(m_order.end(), Address{address, {}, false});
    m_addresses.emplace(it->address, it);
    return it;
}

void CCreationLimit::Forget(Order::iterator it)
{
    m_addresses.erase(it->address);
    m_order.erase(it);
}

void CCreationLimit::ForgetAged(time_t now)
{
    while (!m_order.empty() && now - m_order.front().times.back() >= kHour)
        Forget(m_order.begin());
}

void CCreationLimit::Reset()
{
    m_addresses.clear();
    m_order.clear();
    m_lastFullLog = 0;
}
