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
#include "foundation/AddressOrder.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CCreationLimit {
public:
    static constexpr uint32_t kPerMinute = 32;
    static constexpr uint32_t kPerHour = 256;
    static constexpr time_t kMinute = 60;
    static constexpr time_t kHour = 3600;
    static constexpr size_t kMaxAddresses = kMaxFollowedAddresses;

    // TRUE, and counted, when the address may create the account now; FALSE
    // when it has created its share of the last minute or hour.
    bool MayCreate(const std::string& address, const std::string& name);

    // Addresses followed now.
    size_t AddressCount() const { return m_addresses.Count(); }
    // Forgets everything, for a fresh test.
    void Reset() { m_addresses.Clear(); }

private:
    struct Address {
        std::string address;
        std::vector<time_t> times;  // of its creations within the last hour, oldest first
        bool refusalLogged = false;

        // Seconds until it may create again; 0: now.
        time_t Wait(time_t now) const;
    };

    CAddressOrder<Address> m_addresses{"Accounts are created from"};
};

extern CCreationLimit theCreationLimit;
