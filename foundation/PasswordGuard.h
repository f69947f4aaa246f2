// CPasswordGuard: slows down password guessing, over every protocol that
// checks a password (one global instance, thePasswordGuard). A protocol asks
// MayCheck before it checks a password and reports each failed check with
// Failed; it answers a refusal as it answers a wrong password.
//
// Promises: an address whose checks failed kFailuresPerAddress times within
// the last kWindowSeconds is refused until the oldest of those failures is
// that old, so no address has more checks fail in any such window; the first
// refusal of such a stretch writes one line. Other addresses are never held
// up. A connection counts its own failures in a PasswordTries of its own;
// Failed answers TRUE at its kFailuresPerConnection-th failure, with a line,
// and the connection then closes. Memory stays bounded: at most kMaxAddresses
// addresses are followed; past it the one that failed longest ago is
// forgotten first, and addresses whose failures are all older than the window
// are forgotten as they age.
#pragma once
#include "foundation/AddressOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// The failed password checks of one connection.
struct PasswordTries {
    uint32_t failed = 0;
};

class CPasswordGuard {
public:
    static constexpr uint32_t kFailuresPerConnection = 5;
    static constexpr uint32_t kFailuresPerAddress = 20;
    static constexpr time_t kWindowSeconds = 60;
    static constexpr size_t kMaxAddresses = kMaxFollowedAddresses;

    // TRUE when a password from the address may be checked now.
    bool MayCheck(const std::string& address);
    // Counts a failed check from the address (for a connection that closes
    // at its first failure).
    void Failed(const std::string& address);
    // Counts a failed check from the address on the connection; TRUE when
    // the connection has now failed kFailuresPerConnection times and is to
    // be closed.
    bool Failed(const std::string& address, PasswordTries& connection);

    // Addresses followed now.
    size_t AddressCount() const { return m_addresses.Count(); }
    // Forgets everything, for a fresh test.
    void Reset() { m_addresses.Clear(); }

private:
    struct Address {
        std::string address;
        // The times of the latest failures, a ring: once full, the entry at
        // next is the oldest.
        std::array<time_t, kFailuresPerAddress> failures{};
        uint32_t count = 0;
        uint32_t next = 0;
        bool refusalLogged = false;

        time_t Newest() const;
        bool IsRefusing(time_t now) const;
    };

    void ForgetAged(time_t now);

    CAddressOrder<Address> m_addresses{"Failed passwords come from"};
};

extern CPasswordGuard thePasswordGuard;
