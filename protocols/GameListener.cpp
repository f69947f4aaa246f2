/*
 * The listening instance binds and listens, owns the UDP server, and on each accept event creates
 * sniffing instances through AcceptOne. AcceptOne checks each peer against the ban list and the
 * admission limits, then gives it a first-byte timeout. A sniffer's read event consumes one byte,
 * looks it up in g_protocols, and moves the socket into a new connection of that protocol; Finish
 * then closes the sniffer and defers its deletion. m_bOwner tells every event handler which role
 * it serves.
 */
#include "protocols/GameListener.h"

#include "foundation/BufferedConnection.h"
#include "foundation/DescriptorShare.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Utilities.h"
#include "platform/NetErrors.h"
#include "protocols/BnetConnection.h"
#include "protocols/ChatConnection.h"
#include "protocols/FileConnection.h"
#include "protocols/SdkConnection.h"
#include "protocols/UdpServer.h"

#include <string>

CGameListener* theGameListener = nullptr;

namespace {

// A protocol of the game port. It plugs in by naming its factory here, e.g.
// [] () -> CBufferedConnection* { return new CBnetConnection; }; without one
// its clients are refused.
struct GamePortProtocol {
    uint8_t firstByte;
    const char* name;
    const char* acceptedLine;
    CGameListener::ConnectionFactory create;
    void (*started)(CBufferedConnection* connection);  // after the socket is handed over
};

CBufferedConnection* CreateChatConnection()
{
    return new CChatConnection;
}

// The chat gateway greets at once: its client waits for the prompt.
void StartChatConnection(CBufferedConnection* connection)
{
    if (auto* chat = dynamic_cast<CChatConnection*>(connection))
        chat->SendWelcome();
}

// Two bytes, 0x03 and 0x20, open the same chat connection.
GamePortProtocol g_protocols[] = {
    {0x01, "Starcraft", "Starcraft Connection accepted", [] () -> CBufferedConnection* { return new CBnetConnection; },
     nullptr},
    {0x02, "File", "File Connection accepted", [] () -> CBufferedConnection* { return new CFileConnection; }, nullptr},
    {0x03, "Chat", "Chat Connection accepted", CreateChatConnection, StartChatConnection},
    {0x20, "Chat", "Chat Connection accepted", CreateChatConnection, StartChatConnection},
    {0x19, "SDK", "SDK Connection accepted", [] () -> CBufferedConnection* { return new CSdkConnection; }, nullptr},
};

// A linear search that returns the first match, or nullptr for an unknown byte.
GamePortProtocol* FindProtocol(uint8_t firstByte)
{
    for (GamePortProtocol& p : g_protocols)
        if (p.firstByte == firstByte)
            return &p;
    return nullptr;
}

std::string LastErrorText()
{
    return GetSocketErrorText(GetLastSocketError());
}

}  // namespace

CGameListener::CGameListener() : CGameListener(ConfiguredPort(kGamePortVariable)) {}

CGameListener::CGameListener(uint16_t port) : m_port(port)
{
    SetKind(SOCKET_KIND_LISTENER);
    SetPersistent(true);
    const std::string& address = theConfig.m_strInternetAddress;
    // An empty configured address is passed as nullptr, not as an empty string.
    if (!Create(port, SOCKET_TYPE_STREAM, address.empty() ? nullptr : address.c_str(), FD_ACCEPT)) {
        m_listenError = GetLastSocketError();
        WriteLog(LOG_ERROR, "Error Binding: %s", LastErrorText().c_str());
        return;
    }
    // On either failure m_bOwner stays false, so the destructor does not delete a UDP server that
    // was never created.
    if (!Listen(kListenBacklog)) {
        m_listenError = GetLastSocketError();
        WriteLog(LOG_ERROR, "Error Listening: %s", LastErrorText().c_str());
        Close();  // a socket that does not listen would read as ready for ever
        return;
    }
    WriteLog(LOG_DETAIL, "Listening... %d", static_cast<int>(GetHandle()));
    // The game port's datagram socket comes and goes with the listening instance.
    CreateUdpServer(port);
    m_bOwner = true;
}

CGameListener::CGameListener(Sniffing)
{
    SetKind(SOCKET_KIND_LISTENER);
}

CGameListener::~CGameListener()
{
    if (m_bOwner)
        DeleteUdpServer();
    if (theGameListener == this)
        theGameListener = nullptr;
}

CGameListener::ConnectionFactory CGameListener::SetConnectionFactory(uint8_t firstByte, ConnectionFactory factory)
{
    GamePortProtocol* p = FindProtocol(firstByte);
    if (!p)
        return nullptr;
    ConnectionFactory previous = p->create;
    p->create = factory;
    return previous;
}

void CGameListener::OnAccept(int error)
{
    if (error != 0)
        return;
    // At most kAcceptsPerEvent connections are taken per event. The loop ends early once AcceptOne
    // reports that none is waiting or that accept failed.
    for (int i = 0; i < kAcceptsPerEvent && AcceptOne(); ++i) {
    }
}

bool CGameListener::AcceptOne()
{
    // The sniffer exists before Accept because Accept fills it. Every refusal path below deletes
    // it.
    auto* sniffer = new CGameListener(Sniffing{});
    std::string peer;
    if (!Accept(sniffer, &peer, nullptr)) {
        // WSAEWOULDBLOCK only means the queue is empty, so it is not logged.
        if (GetLastSocketError() != WSAEWOULDBLOCK)
            thePeerLog.Write(CPeerLog::kUnknownAddress, "failed accept", LOG_ERROR, "Error in Accept: %d",
                             GetLastSocketError());
        delete sniffer;
        return false;
    }
    thePeerLog.Write(peer, "connection", LOG_INFO, "Connection attempt from %s", peer.c_str());
    if (theConfig.IsBanned(peer)) {
        thePeerLog.Write(peer, "refused connection", LOG_INFO, "Ip matches banlist. aborted.");
        delete sniffer;
        // Returning true after a refusal lets the loop go on to the next waiting connection.
        return true;
    }
    if (!theDescriptorShare.Admits(peer) || !thePreLogonGate.Admits(peer)) {
        delete sniffer;
        return true;
    }
    sniffer->m_strPeer = peer;
    thePreLogonGate.Track(sniffer, peer, true);
    sniffer->SetEventMask(FD_READ | FD_CLOSE);
    sniffer->SetTimeout(kFirstByteTimeout);
    return true;
}

void CGameListener::OnReceive(int)
{
    // The listening instance never reads a byte itself.
    if (m_bOwner)
        return;
    thePeerLog.Write(m_strPeer, "first byte", LOG_DETAIL, "Socket is %d", static_cast<int>(GetHandle()));
    // Exactly one byte: whatever the client sent behind it stays in the socket
    // for the new connection, whose next read event finds it there.
    uint8_t firstByte = 0;
    int received = Receive(&firstByte, 1, 0);
    // No byte has arrived yet; the sniffer keeps waiting, still under its timeout.
    if (received < 0 && GetLastSocketError() == WSAEWOULDBLOCK)
        return;
    // A return of 0 (the peer closed) or an error hands nothing over, and the sniffer finishes
    // either way.
    if (received == 1)
        HandOver(firstByte);
    Finish();
}

void CGameListener::HandOver(uint8_t firstByte)
{
    const GamePortProtocol* p = FindProtocol(firstByte);
    if (!p) {
        thePeerLog.Write(m_strPeer, "first byte", LOG_ERROR, "Unknown Connection (%x) refused",
                         static_cast<unsigned>(static_cast<int>(static_cast<int8_t>(firstByte))));
        return;
    }
    if (!p->create) {
        thePeerLog.Write(m_strPeer, "first byte", LOG_ERROR, "%s Connection refused: not available on this server",
                         p->name);
        return;
    }
    CBufferedConnection* connection = p->create();
    if (!connection)
        return;
    // After Detach the sniffer no longer holds the socket. If Attach fails, the handle must
    // therefore be closed directly here.
    SOCKET handle = Detach();
    if (!connection->Attach(handle, FD_READ | FD_WRITE | FD_CLOSE)) {
        delete connection;
        SocketClose(handle);
        return;
    }
    connection->SetPeerAddress(m_strPeer);
    thePreLogonGate.HandOver(this, connection);
    if (p->started)
        p->started(connection);
    thePeerLog.Write(m_strPeer, "first byte", LOG_INFO, "%s", p->acceptedLine);
}

void CGameListener::OnTimeout()
{
    if (!m_bOwner)
        Finish();
}

void CGameListener::OnLogonDeadline()
{
    Finish();
}

void CGameListener::OnClose(int)
{
    // The listening instance only closes; a sniffer also queues its own deletion.
    if (m_bOwner)
        Close();
    else
        Finish();
}

// A sniffing instance is done: its socket (if it still has one) is closed and
// the pump deletes it after the pass.
void CGameListener::Finish()
{
    Close();
    // Deletion is deferred because Finish runs inside this object's own event handlers.
    theSocketManager.DeleteLater(this);
}
