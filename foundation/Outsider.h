// COutsider: a client's connection as the source of what the client can repeat
// at will: look-ups of names it chose, the lines they cause, and logons
// repeated on the connection. A connection that has not logged on yet, or a
// guest's, is an outsider in every respect; a logged-on account holder's is
// one for these alone. Their lines go through the peer log under the
// connection's address, and of the unknown names the server would ask the
// main server for, at most kAsksPerSecond a second are asked for the
// connection, and only within theLookupLimit of its address and the server;
// the rest are answered as missing without asking. Each connection has one
// (CBufferedConnection::AsOutsider); the account look-ups take it from
// whoever they serve.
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
    // Counts a logon on the connection: NULL for its first, whose lines are
    // the session's own and written as they are; this outsider for each
    // later one, whose lines the client can repeat at will.
    COutsider* CountLogon();

private:
    std::string m_address;
    time_t m_second = 0;
    uint32_t m_asked = 0;
    bool m_loggedOn = false;
};
