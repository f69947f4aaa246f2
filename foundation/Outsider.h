// COutsider: a peer that is no account holder logged on here (a connection
// that has not logged on yet, or a guest), for whom the server looks accounts
// up by names the peer chose. The lines such a look-up causes go through the
// peer log under the peer's address, and the unknown names it would ask of the
// main server are bounded: at most kAsksPerSecond a second, the rest answered
// as missing without asking. Each connection has one (CBufferedConnection::
// AsOutsider); the account look-ups take it from whoever they serve.
//
// Promises: MayAskMainServer answers TRUE at most kAsksPerSecond times in a
// second of the clock; the first refusal of a second writes one line through
// the peer log.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

class COutsider {
public:
    static constexpr uint32_t kAsksPerSecond = 8;

    explicit COutsider(std::string address) : m_address(std::move(address)) {}

    // The peer's dotted address: its key in the peer log.
    const std::string& Address() const { return m_address; }
    // TRUE, and counted, when one more unknown name may be asked of the main
    // server now.
    bool MayAskMainServer();

private:
    std::string m_address;
    time_t m_second = 0;
    uint32_t m_asked = 0;
};
