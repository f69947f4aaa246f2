/*
 * Keeps pending user-record requests in a map keyed by the lower-cased name. Take, TakeExpired and
 * TakeAll each remove the entries they return, so no waiter is returned twice.
 */
#include "interserver/UserRequests.h"

#include "platform/AsciiString.h"

#include <algorithm>

std::string CUserRequests::Key(const std::string& name)
{
    // Only ASCII letters are folded, so "Bob" and "BOB" share one entry.
    return AsciiLower(name);
}

bool CUserRequests::IsPending(const std::string& name) const
{
    return m_requests.count(Key(name)) != 0;
}

bool CUserRequests::AddWaiter(const std::string& name, uint32_t requester)
{
    auto it = m_requests.find(Key(name));
    if (it == m_requests.end())
        return false;
    std::vector<uint32_t>& handles = it->second.handles;
    // The marker for no connection is never stored, and a handle that is already waiting is not
    // added again.
    if (requester != kNobodyWaits && std::find(handles.begin(), handles.end(), requester) == handles.end())
        handles.push_back(requester);
    return true;
}

void CUserRequests::Add(const std::string& name, uint32_t requester, time_t now, const std::string& asker)
{
    // operator[] creates the entry or reuses an existing one. Calling Add again refreshes the
    // asked time and asker but keeps the handles already waiting.
    Waiters& entry = m_requests[Key(name)];
    // The stored spelling is the one from the latest Add.
    entry.name = name;
    entry.asked = now;
    entry.asker = asker;
    AddWaiter(name, requester);
}

CUserRequests::Waiters CUserRequests::Take(const std::string& name)
{
    auto it = m_requests.find(Key(name));
    // An unknown name gives no handles, so the caller has nobody to answer.
    if (it == m_requests.end())
        return Waiters{name, {}, 0, {}};
    Waiters taken = std::move(it->second);
    m_requests.erase(it);
    return taken;
}

std::vector<CUserRequests::Waiters> CUserRequests::TakeExpired(time_t now)
{
    std::vector<Waiters> expired;
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        // A request asked at 100 expires at now 130, because 30 is not less than kAnswerTimeout.
        if (now - it->second.asked >= kAnswerTimeout) {
            expired.push_back(std::move(it->second));
            // erase returns the next iterator, which keeps the loop valid while it removes
            // entries.
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

std::vector<CUserRequests::Waiters> CUserRequests::TakeAll()
{
    std::vector<Waiters> all;
    for (auto& [key, waiters] : m_requests)
        all.push_back(std::move(waiters));
    m_requests.clear();
    return all;
}

time_t CUserRequests::NextExpiry() const
{
    time_t next = 0;
    for (const auto& [key, waiters] : m_requests)
        if (next == 0 || waiters.asked + kAnswerTimeout < next)
            next = waiters.asked + kAnswerTimeout;
    return next;
}
