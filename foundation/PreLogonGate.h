// CPreLogonGate: the accepted connections that have not logged on yet,
// counted by peer address (one global instance, thePreLogonGate). It keeps one
// peer from holding every descriptor of the server: an address may have at
// most 64 such connections at once, and a connection given the logon deadline
// is closed 120 seconds after its accept unless it logged on by then.
//
// Promises: a connection counts from Track until it logs on (LoggedOn), hands
// its handle to another object (HandOver, which then counts in its place) or
// is deleted; refusals and each closing at the deadline (level 2) are logged
// through the peer log, within its limits. Closing
// is left to the connection (CNetSocket::OnLogonDeadline), so the pump
// deletes it as usual.
#pragma once
#include <cstddef>
#include <ctime>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

class CNetSocket;

class CPreLogonGate {
public:
    static constexpr size_t kMaxPerAddress = 64;
    static constexpr time_t kLogonSeconds = 120;

    // TRUE when a new connection from the address may be accepted; FALSE
    // (logged) when the address has kMaxPerAddress connections not logged on
    // already: the caller closes the new one.
    bool Admits(const std::string& address);
    // Counts the socket as not logged on for the address; withDeadline: it is
    // closed kLogonSeconds from now unless it logs on first.
    void Track(CNetSocket* socket, const std::string& address, bool withDeadline);
    // The socket's place passes to the object that took over its handle.
    void HandOver(CNetSocket* from, CNetSocket* to);
    // The socket logged on (or is deleted): it no longer counts. Nothing for
    // a socket that does not count.
    void LoggedOn(CNetSocket* socket);
    // Asks every counted socket whose deadline has passed to close; the pump
    // calls it in each poll.
    void CloseOverdue(time_t now);

    // Connections from the address that count now.
    size_t CountFor(const std::string& address) const;
    // Forgets everything, for a fresh test.
    void Reset();

private:
    struct Tracked {
        std::string address;
        time_t deadline;  // 0: none, or passed already
    };
    struct Due {
        time_t when;
        CNetSocket* socket;
        bool operator>(const Due& other) const { return when > other.when; }
    };

    void Untrack(CNetSocket* socket);

    std::unordered_map<CNetSocket*, Tracked> m_sockets;
    std::unordered_map<std::string, size_t> m_addresses;  // the count of each
    // The deadlines, earliest first; an entry whose socket no longer counts
    // with that deadline is passed over.
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_deadlines;
};

extern CPreLogonGate thePreLogonGate;
