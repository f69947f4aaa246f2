// CDescriptorShare: shares the descriptors for connections fairly among the
// peer addresses (one global instance, theDescriptorShare). The descriptors
// usable for sockets are the process's limit less kReserved, which stay for
// files, the log and the link to the main server, so that no accept and no
// file ever fails for lack of one.
//
// While at most three quarters of the usable descriptors are in use, every
// connection is admitted, however many its address holds (a LAN behind one
// address; thousands of players behind one gateway). Above that, descriptors
// run short: a new connection from an address that would hold more than its
// share (the three quarters divided among the addresses that hold
// connections, never less than kMinShare) is closed at once, while addresses
// with fewer still get in; and when every usable descriptor is in use, every
// new connection is closed at once. A connection counts from its accept to its
// close, logged on or not, on every listening port.
//
// Promises: refusals are logged through the peer log (kind "descriptor
// share"), within its limits per address and for all addresses together.
#pragma once
#include <cstddef>
#include <string>

class CDescriptorShare {
public:
    static constexpr size_t kReserved = 512;
    static constexpr size_t kMinShare = 16;

    // TRUE when the connection just accepted from the address (dotted) may
    // stay; FALSE (logged) when the caller is to close it.
    bool Admits(const std::string& address);

    // The descriptors usable for sockets, and the number in use above which they run short.
    size_t UsableLimit() const;
    size_t ShortAbove() const { return UsableLimit() / 4 * 3; }

    // A usable limit in place of the one the process's limit gives, for tests
    // (0: the process's again); Reset gives the process's back.
    void SetUsableLimitForTest(size_t usable) { m_usableForTest = usable; }
    void Reset() { m_usableForTest = 0; }

private:
    size_t m_usableForTest = 0;
};

extern CDescriptorShare theDescriptorShare;
