// CNetSocket: one non-blocking network endpoint registered with the socket
// pump (theSocketManager). The pump calls its virtual hooks when it is
// readable, writable, accepting, connected, closed or past its deadline;
// derived classes put all protocol work in those hooks. The handle is the
// socket layer's connection id, never a descriptor, so it may be stored and
// looked up later (CSocketManager::FindSocket).
#pragma once
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Events the pump serves for a socket.
enum : uint32_t {
    FD_READ = 1,
    FD_WRITE = 2,
    FD_ACCEPT = 8,
    FD_CONNECT = 16,  // a connect is under way
    FD_CLOSE = 32,    // set by connections with read and write; the pump does not test it
};

// Socket kinds.
enum : uint32_t {
    SOCKET_KIND_PLAIN = 1,
    SOCKET_KIND_UDP = 2,
    SOCKET_KIND_LISTENER = 3,
    SOCKET_KIND_CHAT = 4,
    SOCKET_KIND_BNET = 5,
    SOCKET_KIND_MAINSERVER = 6,
    SOCKET_KIND_FILE = 7,
    SOCKET_KIND_WWREGISTER = 8,
};

class CSocketManager;

class CNetSocket {
public:
    // For listeners: a deep listen queue and several accepts per event, so a
    // burst of clients (a server restart brings every player back at once) is
    // neither dropped by the kernel nor held to one accept per poll.
    static constexpr int kListenBacklog = 1024;
    static constexpr int kAcceptsPerEvent = 64;

    CNetSocket() = default;
    // Unregisters and closes the handle.
    virtual ~CNetSocket();
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // TRUE makes the read pass call OnReceive even without a readable event.
    virtual bool HasPendingWork();
    // The pump serves only live sockets: TRUE while there is a handle.
    virtual bool IsAlive();
    // Hooks, empty here; error is 0 for a plain event.
    virtual void OnSend(int error);
    virtual void OnReceive(int error);
    virtual void OnClose(int error);
    virtual void OnConnect(int error);
    virtual void OnAccept(int error);
    virtual void OnTimeout();
    // The connection did not log on in time (see CPreLogonGate): it is to
    // close. Nothing here; connections that the gate counts close themselves.
    virtual void OnLogonDeadline();

    // A socket of the type on the port, bound to the dotted address (NULL: all
    // interfaces), non-blocking and registered with the mask. FALSE on failure
    // (the layer's last-error value says why).
    bool Create(uint16_t port, int type, const char* bindAddress, uint32_t mask);
    // Takes over a handle: FALSE when this object has one already, the handle
    // is INVALID_SOCKET or the object is registered.
    bool Attach(SOCKET handle, uint32_t mask);
    // Gives up the handle without closing it (INVALID_SOCKET when there is none).
    SOCKET Detach();
    // Leaves the pump and closes the handle: SOCKET_ERROR when there was none.
    int Close();
    bool Listen(int backlog);
    // Create with FD_ACCEPT, then Listen; a socket that does not listen is
    // closed again, because it would read as ready for ever.
    bool CreateListening(uint16_t port, const char* bindAddress, int backlog);
    // Accepts a pending connection into target, an object without a handle,
    // which is registered with FD_READ | FD_WRITE.
    bool Accept(CNetSocket* target, std::string* address, uint16_t* port);
    // Accepts a pending connection and gives its handle, for an object made
    // only now to Attach; INVALID_SOCKET when none was waiting (the last-error
    // value WSAEWOULDBLOCK) or the accept failed.
    SOCKET AcceptHandle(std::string* address, uint16_t* port);
    // Starts a non-blocking connect to a dotted address or host name. TRUE
    // when connected or under way (FD_CONNECT set; the pump calls OnConnect).
    bool Connect(const char* host, uint16_t port);
    int Send(const void* data, size_t length, int flags);
    int Receive(void* data, size_t length, int flags);
    // host NULL: the broadcast address. An unknown host gives SOCKET_ERROR
    // with the last-error value EINVAL (22).
    int SendTo(const void* data, size_t length, uint16_t port, const char* host, int flags);
    int ReceiveFrom(void* data, size_t length, std::string* address, uint16_t* port, int flags);
    bool GetPeerName(std::string* address, uint16_t* port);
    bool GetSockName(std::string* address, uint16_t* port);

    // The pump's interest follows every change of the mask.
    void SetEventMask(uint32_t mask);
    void ToggleEventMask(uint32_t bits);
    uint32_t GetEventMask() const { return m_dwEventMask; }
    // Deadline = now + seconds; the pump calls OnTimeout once after it passed.
    void SetTimeout(time_t seconds);
    void ClearTimeout() { m_tTimeout = 0; }
    time_t GetTimeout() const { return m_tTimeout; }

    SOCKET GetHandle() const { return m_hSocket; }
    uint32_t GetKind() const { return m_dwKind; }
    bool IsPersistent() const { return m_bPersistent; }

protected:
    void SetKind(uint32_t kind) { m_dwKind = kind; }
    void SetPersistent(bool persistent) { m_bPersistent = persistent; }
    // The pump tests liveness (IsAlive) and pending work (HasPendingWork)
    // only of sockets that are ready, had a hook run in the previous passes,
    // or ask for it here. Call it when IsAlive may turn FALSE or
    // HasPendingWork TRUE other than inside this socket's own hooks (a closing
    // flag set by another connection's handler, bytes left to send by a call
    // from elsewhere); the next pass then tests this socket.
    void RequestService();
    // Output batching. Inside a pass of the pump, DeferSend asks for one
    // OnSend(0) when the pass ends, so that everything queued to this socket
    // during the pass leaves in one send, and answers TRUE; outside a pass it
    // answers FALSE and the caller sends at once. bytes: what the caller has
    // just queued (the pump bounds the bytes a pass holds back).
    // CancelDeferredSend drops a request not yet served and tells whether
    // there was one.
    bool DeferSend(size_t bytes);
    bool CancelDeferredSend();

private:
    friend class CSocketManager;
    friend class CPreLogonGate;

    SOCKET m_hSocket = INVALID_SOCKET;
    uint32_t m_dwEventMask = 0;
    uint32_t m_dwKind = SOCKET_KIND_PLAIN;
    time_t m_tTimeout = 0;
    bool m_bPersistent = false;

    // Registration with the pump: 0 while unregistered, else a number that no
    // other registration gets, so a pass can tell a socket that left (or left
    // and came back) from one still in service; and its place in the pump's table.
    uint64_t m_registration = 0;
    size_t m_slot = 0;
    // The pump's bookkeeping: the handle and the kernel sets it watches, the
    // deadline its queue holds for this socket, and whether the socket is on
    // the list of interest updates, on the list to test, on the list of
    // deferred sends, or to be deleted.
    SOCKET m_watchedHandle = INVALID_SOCKET;
    uint8_t m_watchedSets = 0;
    time_t m_tQueuedDeadline = 0;
    bool m_bInterestDirty = false;
    bool m_bAttention = false;
    bool m_bSendDeferred = false;
    bool m_bDeletePending = false;
    // Counted by thePreLogonGate as not logged on yet.
    bool m_bBeforeLogon = false;
};
