// CLinkLogons: how many sessions one address may start while the link to the
// main server is backed up (one global instance, theLinkLogons). Every
// session puts its login and logout (and its first channel entry) on the
// link, and those always go; so while the link's queue is backed up, an
// address that logs on again and again would fill it to its cap. A protocol
// asks MayLogOn just before it logs a user on; on FALSE it answers as it
// answers a logon that cannot be made.
//
// Promises: while the link is not backed up (or there is none) every logon
// is admitted and nothing is counted. While it is, one address is admitted
// at most Allowance's burst at once and its rate after that; the first
// refusal of a stretch writes one line through the peer log. Memory stays
// bounded: at most kMaxAddresses addresses are followed, past the cap the one
// that logged on longest ago is forgotten first, and an address whose
// allowance is full again is forgotten.
#pragma once
#include "foundation/AddressOrder.h"
#include "foundation/Allowance.h"

#include <cstddef>
#include <string>

class CLinkLogons {
public:
    // 32 logons at once (a LAN behind one address), then 32 a minute.
    using Allowance = CAllowance<32, 32>;
    static constexpr size_t kMaxAddresses = kMaxFollowedAddresses;

    // TRUE, and counted while the link is backed up, when a user may log on
    // from the address now.
    bool MayLogOn(const std::string& address, const std::string& name);

    size_t AddressCount() const { return m_addresses.Count(); }
    // Forgets everything, for a fresh test.
    void Reset() { m_addresses.Clear(); }

private:
    struct Address {
        std::string address;
        Allowance allowance;
        bool refusalLogged = false;
    };

    CAddressOrder<Address> m_addresses{"Logons while the link is backed up come from"};
};

extern CLinkLogons theLinkLogons;
