// CClientWork: marks, for as long as it lives, the server's work on one
// client's message (its dispatch by the protocol connection), so that the
// lines of that work written deep in shared code, such as a store that fails
// on a full disk, the end of a game or a frame for the network, go through
// the peer log under the client's address (CPeerLog::WriteForWork) instead of
// as the server's own: the client can have that work done again at will.
//
// Promises: Address() is the address of the innermost CClientWork alive, and
// empty when none is alive or the innermost one is for no client (the
// server's own work, which ends the attribution within a client's).
#pragma once
#include <string>

class COutsider;

class CClientWork {
public:
    // The work for the client of that connection (NULL: for none). A client
    // whose address is not known counts as CPeerLog::kUnknownAddress.
    explicit CClientWork(const COutsider* client);
    // The work for the client at that address, as kept from an earlier
    // CClientWork (empty: for none).
    explicit CClientWork(std::string address);
    ~CClientWork();
    CClientWork(const CClientWork&) = delete;
    CClientWork& operator=(const CClientWork&) = delete;

    // The address of the client whose message the server works on now; empty when none.
    static const std::string& Address();

private:
    std::string m_address;
    CClientWork* m_outer;
};
