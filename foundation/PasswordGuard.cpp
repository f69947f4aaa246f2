/*
 * Keeps for each address a ring of its latest failure times in m_addresses. MayCheck and Failed
 * both forget aged addresses first; MayCheck then refuses while a full ring's oldest failure is
 * still inside the window, and Failed records one more time into the ring.
 */
#include "foundation/PasswordGuard.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"

CPasswordGuard thePasswordGuard;

time_t CPasswordGuard::Address::Newest() const
{
    // The slot just before next holds the latest failure: next 0 gives slot 19.
    return failures[(next + kFailuresPerAddress - 1) % kFailuresPerAddress];
}

bool CPasswordGuard::Address::IsRefusing(time_t now) const
{
    // Needs a full ring; with failures at t=100..119, failures[next] is 100, so checks are refused
    // until t=160.
    return count == kFailuresPerAddress && now - failures[next] < kWindowSeconds;
}

bool CPasswordGuard::MayCheck(const std::string& address)
{
    const time_t now = ClockNow();
    ForgetAged(now);
    Address* found = m_addresses.Find(address);
    if (!found)
        return true;
    Address& a = *found;
    if (!a.IsRefusing(now)) {
        // Clearing the flag lets the next stretch of refusals write its own line.
        a.refusalLogged = false;
        return true;
    }
    if (!a.refusalLogged) {
        a.refusalLogged = true;
        // At t=130 in the example above the line reports 30 seconds left.
        thePeerLog.Write(address, "password limit", LOG_ERROR,
                         "Logons from %s are refused without a password check for %d seconds: %u passwords "
                         "failed within a minute",
                         address.c_str(), static_cast<int>(kWindowSeconds - (now - a.failures[a.next])),
                         kFailuresPerAddress);
    }
    return false;
}

void CPasswordGuard::Failed(const std::string& address)
{
    const time_t now = ClockNow();
    ForgetAged(now);
    Address& a = m_addresses.Touch(address, now);
    // Once the ring is full this overwrites the oldest time; count stops at kFailuresPerAddress.
    a.failures[a.next] = now;
    a.next = (a.next + 1) % kFailuresPerAddress;
    if (a.count < kFailuresPerAddress)
        ++a.count;
}

bool CPasswordGuard::Failed(const std::string& address, PasswordTries& connection)
{
    Failed(address);
    // The address is counted on every failure; the connection's fifth failure returns TRUE.
    if (++connection.failed < kFailuresPerConnection)
        return false;
    thePeerLog.Write(address, "password", LOG_ERROR, "Closing a connection from %s after %u failed passwords",
                     address.c_str(), connection.failed);
    return true;
}

void CPasswordGuard::ForgetAged(time_t now)
{
    // An address whose newest failure is 60 or more seconds old has no failure left inside the
    // window.
    m_addresses.ForgetWhile([now](const Address& a) { return now - a.Newest() >= kWindowSeconds; });
}
