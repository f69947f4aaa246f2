/*
 * Counts accepted connections that have not logged on, per peer address, and closes those past
 * their logon deadline. m_sockets holds each tracked socket's address and deadline, m_addresses
 * the per-address count that Admits tests, and m_deadlines a min-heap whose stale entries are
 * skipped rather than removed. Track adds, HandOver moves, LoggedOn removes, and the pump's
 * CloseOverdue closes the overdue.
 */
#include "foundation/PreLogonGate.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/NetSocket.h"
#include "platform/Clock.h"

CPreLogonGate thePreLogonGate;

bool CPreLogonGate::Admits(const std::string& address)
{
    const size_t count = CountFor(address);
    // With 63 counted the new connection is admitted and becomes the 64th; with 64 counted it is
    // refused.
    if (count < kMaxPerAddress)
        return true;
    thePeerLog.Write(address, "pre-logon cap", LOG_ERROR,
                     "Connection from %s refused: %zu connections from there have not logged on yet",
                     address.c_str(), count);
    return false;
}

void CPreLogonGate::Track(CNetSocket* socket, const std::string& address, bool withDeadline)
{
    // A socket tracked twice would add to its address's count twice, so a repeat is ignored.
    if (m_sockets.count(socket))
        return;
    const time_t deadline = withDeadline ? ClockNow() + kLogonSeconds : 0;
    m_sockets[socket] = {address, deadline};
    ++m_addresses[address];
    socket->m_bBeforeLogon = true;
    if (deadline)
        m_deadlines.push({deadline, socket});
}

void CPreLogonGate::HandOver(CNetSocket* from, CNetSocket* to)
{
    auto it = m_sockets.find(from);
    if (it == m_sockets.end() || m_sockets.count(to))
        return;
    Tracked tracked = std::move(it->second);
    m_sockets.erase(it);
    from->m_bBeforeLogon = false;
    to->m_bBeforeLogon = true;
    // The old socket's heap entry stays and is skipped later, as from is no longer tracked; the
    // address count does not change.
    if (tracked.deadline)
        m_deadlines.push({tracked.deadline, to});
    m_sockets[to] = std::move(tracked);
}

void CPreLogonGate::LoggedOn(CNetSocket* socket)
{
    if (socket && socket->m_bBeforeLogon)
        Untrack(socket);
}

void CPreLogonGate::Untrack(CNetSocket* socket)
{
    socket->m_bBeforeLogon = false;
    auto it = m_sockets.find(socket);
    if (it == m_sockets.end())
        return;
    auto address = m_addresses.find(it->second.address);
    m_sockets.erase(it);
    if (address != m_addresses.end() && --address->second == 0)
        m_addresses.erase(address);
}

void CPreLogonGate::CloseOverdue(time_t now)
{
    while (!m_deadlines.empty() && m_deadlines.top().when <= now) {
        const Due due = m_deadlines.top();
        m_deadlines.pop();
        auto it = m_sockets.find(due.socket);
        if (it == m_sockets.end() || it->second.deadline != due.when)
            continue;  // logged on, handed over or gone since
        // Zeroing the deadline before asking the socket to close leaves it counted until LoggedOn
        // at its deletion, while no later heap entry can close it again.
        it->second.deadline = 0;
        thePeerLog.Write(it->second.address, "logon deadline", LOG_DETAIL,
                         "Connection from %s not logged on within %d seconds: closed", it->second.address.c_str(),
                         static_cast<int>(kLogonSeconds));
        due.socket->OnLogonDeadline();
    }
}

size_t CPreLogonGate::CountFor(const std::string& address) const
{
    auto it = m_addresses.find(address);
    return it == m_addresses.end() ? 0 : it->second;
}

void CPreLogonGate::Reset()
{
    for (auto& [socket, tracked] : m_sockets)
        socket->m_bBeforeLogon = false;
    m_sockets.clear();
    m_addresses.clear();
    m_deadlines = {};
}
