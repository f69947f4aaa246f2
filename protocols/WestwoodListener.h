// CWestwoodListener: the Westwood chat's TCP listener (4000). Each accepted
// connection whose address is not banned becomes a CWestwoodChatConnection
// that lives by itself from then on. The listener lives for the whole run (see
// WestwoodListeners.h).
#pragma once
#include "foundation/NetSocket.h"
#include "foundation/PortVariable.h"

#include <cstdint>

class CWestwoodListener : public CNetSocket {
public:
    static constexpr uint16_t kChatPort = 4000;

    CWestwoodListener();
    // Tells the start-up's listener set that the listener is gone.
    ~CWestwoodListener() override;

    // Listens on the chat port (the environment variable VELK_WESTWOOD_PORT
    // overrides 4000) on every local address; FALSE when the socket could not
    // be made or does not listen.
    bool Listen();
    // Listens on that port and dotted address (NULL: every local address).
    bool Listen(uint16_t port, const char* bindAddress);

    void OnAccept(int error) override;

private:
    // Accepts one waiting connection; FALSE when none was waiting or accept failed.
    bool AcceptOne();
};

inline constexpr PortVariable kChatPortVariable{"VELK_WESTWOOD_PORT", CWestwoodListener::kChatPort, true};
