/*
 * Accepts Westwood chat connections in bursts. Each accept event takes waiting connections one at
 * a time, until none is left or kAcceptsPerEvent is reached. A banned address, or one the
 * descriptor share or pre-logon gate rejects, has its socket closed; every other connection gets a
 * new chat connection with its login timeout.
 */
#include "protocols/WestwoodListener.h"

#include "foundation/DescriptorShare.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "platform/NetErrors.h"
#include "protocols/WestwoodChatConnection.h"
#include "protocols/WestwoodListeners.h"

#include <string>

CWestwoodListener::CWestwoodListener()
{
    SetKind(SOCKET_KIND_LISTENER);
    SetPersistent(true);
}

CWestwoodListener::~CWestwoodListener()
{
    ForgetWestwoodListener(this);
}

bool CWestwoodListener::Listen()
{
    return Listen(ConfiguredPort(kChatPortVariable), nullptr);
}

bool CWestwoodListener::Listen(uint16_t port, const char* bindAddress)
{
    return CreateListening(port, bindAddress, kListenBacklog);
}

void CWestwoodListener::OnAccept(int error)
{
    if (error != 0)
        return;
    // A FALSE from AcceptOne ends the burst. A refused connection returns TRUE, so the next
    // waiting one is still taken.
    for (int i = 0; i < kAcceptsPerEvent && AcceptOne(); ++i) {
    }
}

bool CWestwoodListener::AcceptOne()
{
    std::string peer;
    SOCKET handle = AcceptHandle(&peer, nullptr);
    if (handle == INVALID_SOCKET) {
        // WSAEWOULDBLOCK only means no connection is left waiting, so it is not logged.
        if (GetLastSocketError() != WSAEWOULDBLOCK)
            thePeerLog.Write(CPeerLog::kUnknownAddress, "failed accept", LOG_ERROR, "Error in Westwood accept!");
        return false;
    }
    thePeerLog.Write(peer, "connection", LOG_INFO, "Westwood Connection attempt from %s", peer.c_str());
    if (theConfig.IsBanned(peer)) {
        thePeerLog.Write(peer, "refused connection", LOG_INFO, "Ip matches banlist. aborted.");
        SocketClose(handle);
        return true;
    }
    if (!theDescriptorShare.Admits(peer) || !thePreLogonGate.Admits(peer)) {
        SocketClose(handle);
        return true;
    }
    auto* connection = new CWestwoodChatConnection;
    connection->Attach(handle, FD_READ | FD_CLOSE);
    connection->SetPeerAddress(peer);
    thePreLogonGate.Track(connection, peer, false);  // the chat keeps its own logon deadline
    // Starts the kLoginTimeout clock, by which the connection must have logged in.
    connection->SetTimeout(CWestwoodChatConnection::kLoginTimeout);
    connection->OnAccepted();
    return true;
}
