/*
 * CNetSocket ties one socket handle to its registration with theSocketManager. A handle comes in
 * through Create, Attach or Accept, which register the object, and leaves through Detach, Close or
 * the destructor, which unregister it. Changes to the event mask and the timeout go through
 * SetEventMask and SetTimeout, so the manager is told of them. The On* hooks do nothing here and
 * are there for derived classes.
 */
#include "foundation/NetSocket.h"

#include "foundation/PreLogonGate.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"

#include <cerrno>

CNetSocket::~CNetSocket()
{
    // The object is taken out of the gate and the manager before the handle closes, so neither
    // keeps a pointer to a destroyed object.
    thePreLogonGate.LoggedOn(this);  // no longer counts
    theSocketManager.Remove(this);
    if (m_hSocket != INVALID_SOCKET) {
        SocketClose(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
}

bool CNetSocket::HasPendingWork()
{
    return false;
}

bool CNetSocket::IsAlive()
{
    return m_hSocket != INVALID_SOCKET;
}

void CNetSocket::OnSend(int) {}
void CNetSocket::OnReceive(int) {}
void CNetSocket::OnClose(int) {}
void CNetSocket::OnConnect(int) {}
void CNetSocket::OnAccept(int) {}
void CNetSocket::OnTimeout() {}
void CNetSocket::OnLogonDeadline() {}

bool CNetSocket::Create(uint16_t port, int type, const char* bindAddress, uint32_t mask)
{
    // A socket that already has a handle or a nonzero registration is refused with WSAEINVAL.
    if (m_hSocket != INVALID_SOCKET || m_registration != 0) {
        SetLastSocketError(WSAEINVAL);
        return false;
    }
    // The manager creates and registers the socket; the mask is then set through SetEventMask so
    // the manager hears of it.
    SOCKET handle = theSocketManager.CreateSocket(type, port, bindAddress, this);
    if (handle == INVALID_SOCKET)
        return false;
    m_hSocket = handle;
    SetEventMask(mask);
    return true;
}

bool CNetSocket::Attach(SOCKET handle, uint32_t mask)
{
    if (m_hSocket != INVALID_SOCKET || handle == INVALID_SOCKET || m_registration != 0)
        return false;
    m_hSocket = handle;
    // The mask is stored directly, before Add, without an InterestChanged call.
    m_dwEventMask = mask;
    theSocketManager.Add(this);
    return true;
}

SOCKET CNetSocket::Detach()
{
    if (m_hSocket == INVALID_SOCKET)
        return INVALID_SOCKET;
    // Detach unregisters the socket but does not close the handle: the caller gets it back and
    // owns it.
    m_dwEventMask = 0;
    theSocketManager.Remove(this);
    SOCKET handle = m_hSocket;
    m_hSocket = INVALID_SOCKET;
    return handle;
}

int CNetSocket::Close()
{
    // The socket is unregistered even when it has no handle, and then SOCKET_ERROR is returned.
    m_dwEventMask = 0;
    theSocketManager.Remove(this);
    if (m_hSocket == INVALID_SOCKET)
        return SOCKET_ERROR;
    int result = SocketClose(m_hSocket);
    m_hSocket = INVALID_SOCKET;
    return result;
}

bool CNetSocket::Listen(int backlog)
{
    SetEventMask(m_dwEventMask | FD_ACCEPT);
    return SocketListen(m_hSocket, backlog);
}

bool CNetSocket::CreateListening(uint16_t port, const char* bindAddress, int backlog)
{
    if (!Create(port, SOCKET_TYPE_STREAM, bindAddress, FD_ACCEPT))
        return false;
    if (Listen(backlog))
        return true;
    // When listening fails, the socket just created is closed, so the object can Create again.
    Close();
    return false;
}

bool CNetSocket::Accept(CNetSocket* target, std::string* address, uint16_t* port)
{
    // The target must be fresh, by the same rule as Create.
    if (target->m_hSocket != INVALID_SOCKET || target->m_registration != 0) {
        SetLastSocketError(WSAEINVAL);
        return false;
    }
    SOCKET handle = AcceptHandle(address, port);
    if (handle == INVALID_SOCKET)
        return false;
    target->m_hSocket = handle;
    // An accepted socket starts with read and write interest.
    target->m_dwEventMask = FD_READ | FD_WRITE;
    theSocketManager.Add(target);
    return true;
}

SOCKET CNetSocket::AcceptHandle(std::string* address, uint16_t* port)
{
    uint32_t peer = 0;
    SOCKET handle = SocketAccept(m_hSocket, &peer, port);
    if (handle != INVALID_SOCKET && address)
        *address = FormatIPv4(peer);
    return handle;
}

bool CNetSocket::Connect(const char* host, uint16_t port)
{
    uint32_t address;
    if (!ResolveIPv4(host, &address))
        return false;
    SetEventMask(m_dwEventMask | FD_CONNECT);
    // A connect still in progress reports WSAEWOULDBLOCK; it counts as started, and FD_CONNECT
    // stays set so the pump reports the outcome.
    if (SocketConnect(m_hSocket, address, port) || GetLastSocketError() == WSAEWOULDBLOCK)
        return true;
    // Refused at once: the caller hears it from the result, not again from the pump.
    SetEventMask(m_dwEventMask & ~FD_CONNECT);
    return false;
}

int CNetSocket::Send(const void* data, size_t length, int flags)
{
    if (m_hSocket == INVALID_SOCKET) {
        SetLastSocketError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    return SocketSend(m_hSocket, data, length, flags);
}

int CNetSocket::Receive(void* data, size_t length, int flags)
{
    if (m_hSocket == INVALID_SOCKET) {
        SetLastSocketError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    return SocketReceive(m_hSocket, data, length, flags);
}

int CNetSocket::SendTo(const void* data, size_t length, uint16_t port, const char* host, int flags)
{
    // A null host keeps this preset address; a host that does not resolve fails with EINVAL and
    // nothing is sent.
    uint32_t address = 0xFFFFFFFF;
    if (host && !ResolveIPv4(host, &address)) {
        SetLastSocketError(EINVAL);
        return SOCKET_ERROR;
    }
    return SocketSendTo(m_hSocket, data, length, address, port, flags);
}

int CNetSocket::ReceiveFrom(void* data, size_t length, std::string* address, uint16_t* port, int flags)
{
    uint32_t peer = 0;
    int n = SocketReceiveFrom(m_hSocket, data, length, &peer, port, flags);
    // The address is filled in only when the receive succeeded.
    if (n >= 0 && address)
        *address = FormatIPv4(peer);
    return n;
}

bool CNetSocket::GetPeerName(std::string* address, uint16_t* port)
{
    uint32_t peer = 0;
    if (!SocketGetPeerName(m_hSocket, &peer, port))
        return false;
    if (address)
        *address = FormatIPv4(peer);
    return true;
}

bool CNetSocket::GetSockName(std::string* address, uint16_t* port)
{
    uint32_t local = 0;
    if (!SocketGetSockName(m_hSocket, &local, port))
        return false;
    if (address)
        *address = FormatIPv4(local);
    return true;
}

void CNetSocket::SetEventMask(uint32_t mask)
{
    m_dwEventMask = mask;
    theSocketManager.InterestChanged(this);
}

void CNetSocket::ToggleEventMask(uint32_t bits)
{
    // The given bits are flipped; toggling FD_WRITE on FD_READ|FD_WRITE leaves FD_READ.
    SetEventMask(m_dwEventMask ^ bits);
}

void CNetSocket::SetTimeout(time_t seconds)
{
    // The timeout is stored as an absolute deadline, now plus seconds, and the manager is told of
    // the change.
    m_tTimeout = ClockNow() + seconds;
    theSocketManager.DeadlineChanged(this);
}

void CNetSocket::RequestService()
{
    theSocketManager.RequestService(this);
}

bool CNetSocket::DeferSend(size_t bytes)
{
    return theSocketManager.DeferSend(this, bytes);
}

bool CNetSocket::CancelDeferredSend()
{
    // This only clears the flag and reports whether a deferred send was pending; the caller then
    // sends the bytes itself.
    bool deferred = m_bSendDeferred;
    m_bSendDeferred = false;
    return deferred;
}
