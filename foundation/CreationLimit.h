// CCreationLimit: how many accounts one address may create, over every
// protocol that creates one for a peer (one global instance,
// theCreationLimit). A protocol asks MayCreate just before it creates an
// account; on FALSE it answers as it answers a creation that cannot be made.
// Accounts the operator makes do not ask.
//
// Promises: from one address at most kPerMinute creations are admitted within
// any kMinute seconds and at most kPerHour within any kHour seconds; an
// admitted creation counts whether or not it is stored in the end. The first
// refusal of a stretch writes one line through the peer log. Memory stays
// bounded: at most kMaxAddresses addresses are followed, each with at most
// kPerHour times; past the cap the address that created longest ago is
// forgotten first, and an address is forgotten once its creations are all an
// hour old.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CCreationLimit {
public:
    static constexpr uint32_t kPerMinute = 32;
    static constexpr uint32_t kPerHour = 256;
    static constexpr time_t kMinute = 60;
    static constexpr time_t kHour = 3600;
    static constexpr size_t kMaxAddresses = 4096;

    // TRUE, and counted, when the address may create the account now; FALSE
    // when it has created its share of the last minute or hour.
    bool MayCreate(const std::string& address, const std::string& name);

    // Addresses followed now.
    size_t AddressCount() const { return m_addresses.size(); }
    // Forgets everything, for a fresh test.
    void Reset();

private:
    struct Address {
        std::string address;
        std::vector<time_t> times;  // of its creations within the last hour, oldest first
        bool refusalLogged = false;

        // Seconds until it may create again; 0: now.
        time_t Wait(time_t now) const;
    };
    using Order = std::list<Address>;  // the address that created longest ago first

    Order::iterator Follow(const std::string& address, time_t now);
    void Forget(Order::iterator it);
    void ForgetAged(time_t now);

    Order m_order;
    std::unordered_map<std::string_view, Order::iterator> m_addresses;  // views of the names in m_order
    time_t m_lastFullLog = 0;
};

extern CCreationLimit theCreationLimit;
