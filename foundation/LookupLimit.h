// CLookupLimit: how many unknown names the clients may have the server ask the
// main server for, per address (all its connections together, also those it
// closed and opened again) and for the whole server, in one second of the
// clock (one global instance, theLookupLimit). Each connection bounds its own
// asks first (COutsider).
//
// Promises: MayAsk answers TRUE at most kAsksPerAddress times in a second for
// one address and kAsksPerServer times in a second for all together; the
// first refusal of a second writes one line through the peer log, for the
// address or for all addresses. Memory stays bounded: only addresses that were
// let ask in the current second are followed, so at most kAsksPerServer.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

class CLookupLimit {
public:
    static constexpr uint32_t kAsksPerAddress = 16;
    static constexpr uint32_t kAsksPerServer = 128;

    // TRUE, and counted, when one more unknown name from the address may be
    // asked of the main server now.
    bool MayAsk(const std::string& address);
    // Forgets everything, for a fresh test.
    void Reset();

private:
    time_t m_second = 0;
    uint32_t m_asked = 0;                                  // this second, all addresses
    std::unordered_map<std::string, uint32_t> m_addresses;  // this second's asks by address
};

extern CLookupLimit theLookupLimit;
