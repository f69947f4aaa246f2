#include "foundation/PasswordGuard.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"

CPasswordGuard thePasswordGuard;

time_t CPasswordGuard::Address::Newest() const
{
    return failures[(next + kFailuresPerAddress - 1) % kFailuresPerAddress];
}

bool CPasswordGuard::Address::IsRefusing(time_t now) const
{
    return count == kFailuresPerAddress && now - failures[next] < kWindowSeconds;
}

bool CPasswordGuard::MayCheck(const std::string& address)
{
    const time_t now = ClockNow();
    ForgetAged(now);
    auto found = m_addresses.find(address);
    if (found == m_addresses.end())
        return true;
    Address& a = *found->second;
    if (!a.IsRefusing(now)) {
        a.refusalLogged = false;
        return true;
    }
    if (!a.refusalLogged) {
        a.refusalLogged = true;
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
    auto found = m_addresses.find(address);
    Order::iterator it;
    if (found != m_addresses.end()) {
        it = found->second;
        m_order.splice(m_order.end(), m_order, it);
    } else {
        if (m_addresses.size() >= kMaxAddresses) {
            if (now - m_lastFullLog >= kWindowSeconds) {
                m_lastFullLog = now;
                WriteLog(LOG_ERROR, "Failed passwords come from more than %zu addresses: the oldest are forgotten",
                         kMaxAddresses);
            }
            Forget(m_order.begin());
        }
        it = m_order.insert(m_order.end(), Address{address});
        m_addresses.emplace(it->address, it);
    }
    Address& a = *it;
    a.failures[a.next] = now;
    a.next = (a.next + 1) % kFailuresPerAddress;
    if (a.count < kFailuresPerAddress)
        ++a.count;
}

bool CPasswordGuard::Failed(const std::string& address, PasswordTries& connection)
{
    Failed(address);
    if (++connection.failed < kFailuresPerConnection)
        return false;
    thePeerLog.Write(address, "password", LOG_ERROR, "Closing a connection from %s after %u failed passwords",
                     address.c_str(), connection.failed);
    return true;
}

void CPasswordGuard::Forget(Order::iterator it)
{
    m_addresses.erase(it->address);
    m_order.erase(it);
}

void CPasswordGuard::ForgetAged(time_t now)
{
    while (!m_order.empty() && now - m_order.front().Newest() >= kWindowSeconds)
        Forget(m_order.begin());
}

void CPasswordGuard::Reset()
{
    m_addresses.clear();
    m_order.clear();
    m_lastFullLog = 0;
}
