// CAddressOrder: the entries of a per-address bound (failed passwords,
// account creations), in the order their addresses last counted something,
// with bounded memory. Entry has a std::string member `address`.
//
// Promises: at most kMaxAddresses entries are kept; making one more forgets
// the entry that counted longest ago, and the first time in a minute that
// happens one line says so ("<what> more than 4096 addresses: the oldest are
// forgotten"). Entries stay valid until they are forgotten.
#pragma once
#include "foundation/Log.h"

#include <cstddef>
#include <ctime>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

// How many addresses one bound follows at most.
inline constexpr size_t kMaxFollowedAddresses = 4096;

template <class Entry>
class CAddressOrder {
public:
    static constexpr size_t kMaxAddresses = kMaxFollowedAddresses;

    // what begins the line of the cap, e.g. "Failed passwords come from".
    explicit CAddressOrder(const char* what) : m_what(what) {}

    // The address's entry; NULL when none is kept.
    Entry* Find(const std::string& address)
    {
        auto found = m_byAddress.find(address);
        return found == m_byAddress.end() ? nullptr : &*found->second;
    }
    // The address's entry, made when none is kept, and now the one that
    // counted last.
    Entry& Touch(const std::string& address, time_t now)
    {
        auto found = m_byAddress.find(address);
        if (found != m_byAddress.end()) {
            m_order.splice(m_order.end(), m_order, found->second);
            return *found->second;
        }
        if (m_byAddress.size() >= kMaxAddresses) {
            if (now - m_lastFullLog >= 60) {
                m_lastFullLog = now;
                WriteLog(LOG_ERROR, "%s more than %zu addresses: the oldest are forgotten", m_what, kMaxAddresses);
            }
            Forget(m_order.begin());
        }
        Entry entry{};
        entry.address = address;
        auto it = m_order.insert(m_order.end(), std::move(entry));
        m_byAddress.emplace(it->address, it);
        return *it;
    }
    // Forgets the entries, from the one that counted longest ago, while idle
    // says of them that they hold nothing any more.
    template <class Idle>
    void ForgetWhile(Idle idle)
    {
        while (!m_order.empty() && idle(m_order.front()))
            Forget(m_order.begin());
    }

    size_t Count() const { return m_byAddress.size(); }
    void Clear()
    {
        m_byAddress.clear();
        m_order.clear();
        m_lastFullLog = 0;
    }

private:
    using Order = std::list<Entry>;  // the entry that counted longest ago first

    void Forget(typename Order::iterator it)
    {
        m_byAddress.erase(it->address);
        m_order.erase(it);
    }

    const char* m_what;
    Order m_order;
    std::unordered_map<std::string_view, typename Order::iterator> m_byAddress;  // views of the entries' addresses
    time_t m_lastFullLog = 0;
};
