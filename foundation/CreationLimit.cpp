/*
 * Keeps the times of each address's creations within the last hour, oldest first, and admits a new
 * creation only when neither the minute share nor the hour share is used up. Before each check,
 * addresses whose creations are all an hour old are forgotten.
 */
#include "foundation/CreationLimit.h"

#include "foundation/PeerLog.h"
#include "platform/Clock.h"

#include <algorithm>

CCreationLimit theCreationLimit;

time_t CCreationLimit::Address::Wait(time_t now) const
{
    const size_t n = times.size();
    time_t wait = 0;
    // times[n - 32] is the 32nd newest creation. For example, n = 32, times[0] = 1000 and now =
    // 1030 give 1000 + 60 - 1030 = 30 seconds.
    if (n >= kPerMinute)
        wait = std::max(wait, times[n - kPerMinute] + kMinute - now);
    if (n >= kPerHour)
        wait = std::max(wait, times[n - kPerHour] + kHour - now);
    return wait;
}

bool CCreationLimit::MayCreate(const std::string& address, const std::string& name)
{
    const time_t now = ClockNow();
    m_addresses.ForgetWhile([now](const Address& a) { return now - a.times.back() >= kHour; });
    Address* found = m_addresses.Find(address);
    if (found) {
        Address& a = *found;
        // A clock set back leaves no creation in the future, to hold the address longer than the window.
        for (time_t& t : a.times)
            t = std::min(t, now);
        // The times are oldest first, so erasing up to the first one inside the hour leaves only
        // the last hour's.
        a.times.erase(a.times.begin(),
                      std::find_if(a.times.begin(), a.times.end(), [now](time_t t) { return now - t < kHour; }));
        if (const time_t wait = a.Wait(now); wait > 0) {
            if (!a.refusalLogged) {
                a.refusalLogged = true;
                // Only with 256 times left can the hour limit give the wait.
                const bool minute = a.times.size() < kPerHour;
                thePeerLog.Write(address, "creations", LOG_ERROR,
                                 "Account %s not created: %u accounts were created from %s within %s; further ones "
                                 "are refused for %d seconds",
                                 name.c_str(), minute ? kPerMinute : kPerHour, address.c_str(),
                                 minute ? "a minute" : "an hour", static_cast<int>(wait));
            }
            return false;
        }
    }
    Address& a = m_addresses.Touch(address, now);
    // An admission ends the stretch, so the next refusal is logged again.
    a.refusalLogged = false;
    a.times.push_back(now);
    return true;
}
