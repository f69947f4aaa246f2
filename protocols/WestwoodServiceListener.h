// CWestwoodServiceListener: the TCP listener of a Westwood service that needs
// no ban check (the server list and the nick registration). Each accepted
// connection is made by the service's factory, gets the service deadline and
// then lives by itself. The listener lives for the whole run (see
// WestwoodListeners.h).
#pragma once
#include "foundation/NetSocket.h"

#include <cstdint>

class CLineConnection;

class CWestwoodServiceListener : public CNetSocket {
public:
    // Seconds an accepted connection may stay before it is closed.
    static constexpr time_t kServiceTimeout = 60;

    using Factory = CLineConnection* (*)();

    // label names the service in the accept log line ("<label> Connection from ...").
    CWestwoodServiceListener(Factory factory, const char* label);
    // Tells the start-up's listener set that the listener is gone.
    ~CWestwoodServiceListener() override;

    // Listens on that port and dotted address (NULL: every local address);
    // FALSE when the socket could not be made or does not listen.
    bool Listen(uint16_t port, const char* bindAddress);

    void OnAccept(int error) override;

private:
    // Accepts one waiting connection; FALSE when none was waiting or accept failed.
    bool AcceptOne();

    Factory m_factory;
    const char* m_label;
};
