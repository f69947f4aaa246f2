/*
 * Accepts connections for one service, checks each peer with theDescriptorShare and
 * thePreLogonGate, and hands each admitted socket to a connection made by the factory. OnAccept
 * takes at most kAcceptsPerEvent waiting connections per event. Each admitted connection is
 * attached, tracked, given kServiceTimeout and then started with OnAccepted.
 */
#include "protocols/WestwoodServiceListener.h"

#include "foundation/DescriptorShare.h"
#include "foundation/LineConnection.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "platform/NetErrors.h"
#include "protocols/WestwoodListeners.h"

#include <string>

CWestwoodServiceListener::CWestwoodServiceListener(Factory factory, const char* label)
    : m_factory(factory), m_label(label)
{
    SetKind(SOCKET_KIND_LISTENER);
    SetPersistent(true);
}

CWestwoodServiceListener::~CWestwoodServiceListener()
{
    ForgetWestwoodListener(this);
}

bool CWestwoodServiceListener::Listen(uint16_t port, const char* bindAddress)
{
    return CreateListening(port, bindAddress, kListenBacklog);
}

void CWestwoodServiceListener::OnAccept(int error)
{
    if (error != 0)
        return;
    // The loop stops at the first AcceptOne that returns FALSE, or after kAcceptsPerEvent accepts
    // even when more are waiting.
    for (int i = 0; i < kAcceptsPerEvent && AcceptOne(); ++i) {
    }
}

bool CWestwoodServiceListener::AcceptOne()
{
    std::string peer;
    SOCKET handle = AcceptHandle(&peer, nullptr);
    if (handle == INVALID_SOCKET) {
        // An empty queue shows up as would-block and is not logged; any other error is.
        if (GetLastSocketError() != WSAEWOULDBLOCK)
            thePeerLog.Write(CPeerLog::kUnknownAddress, "failed accept", LOG_ERROR, "Error in %s accept!", m_label);
        return false;
    }
    thePeerLog.Write(peer, "connection", LOG_INFO, "%s Connection from %s.", m_label, peer.c_str());
    if (!theDescriptorShare.Admits(peer) || !thePreLogonGate.Admits(peer)) {
        SocketClose(handle);
        // A refused peer still returns TRUE, so the loop goes on to the next waiting connection.
        return true;
    }
    CLineConnection* connection = m_factory();
    connection->Attach(handle, FD_READ | FD_CLOSE);
    connection->SetPeerAddress(peer);
    // A service connection never logs on: it counts for its whole (short) life.
    thePreLogonGate.Track(connection, peer, false);
    connection->SetTimeout(kServiceTimeout);
    connection->OnAccepted();
    return true;
}
