#include "foundation/SocketManager.h"

#include "foundation/Log.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"

#include <cerrno>
#include <cstdlib>
#include <execinfo.h>
#include <exception>
#include <string>

CSocketManager theSocketManager;

namespace {

const char kFaultLine[] = "Caught unhandled excpetion.";
const char kTrackerFaultLine[] = "Caught unhandled tracker excpetion.";

constexpr short kReadable = SOCKET_POLL_IN | SOCKET_POLL_HUP | SOCKET_POLL_ERR;
constexpr short kWritable = SOCKET_POLL_OUT | SOCKET_POLL_ERR;
constexpr short kConnectFailed = SOCKET_POLL_ERR | SOCKET_POLL_HUP;

// The fault line, then the exception's text and the call stack at the catch.
void LogFault(const char* line, const char* what)
{
    WriteLog(LOG_ERROR, "%s", line);
    void* frames[48];
    int count = backtrace(frames, 48);
    char** names = count > 0 ? backtrace_symbols(frames, count) : nullptr;
    if (!names) {
        WriteLog(LOG_ERROR, "Error getting Exceptioninfo : %d", errno);
        return;
    }
    std::string text;
    if (what) {
        text += what;
        text += '\n';
    }
    for (int i = 0; i < count; ++i) {
        text += names[i];
        if (i + 1 < count)
            text += '\n';
    }
    free(names);
    WriteLog(LOG_ERROR, "%s", text.c_str());
}

// Marks a walk over the list (a poll or the shutdown) until it ends, however it ends.
struct PollingScope {
    bool& flag;
    explicit PollingScope(bool& f) : flag(f) { flag = true; }
    ~PollingScope() { flag = false; }
};

}  // namespace

SOCKET CSocketManager::CreateSocket(int type, uint16_t port, const char* bindAddress, CNetSocket* socket)
{
    if (!socket)
        return INVALID_SOCKET;
    SOCKET handle = SocketOpen(type);
    if (handle == INVALID_SOCKET)
        return INVALID_SOCKET;
    // A datagram socket never shares its port: with SO_REUSEADDR on Linux a
    // second server could bind the same UDP port without an error.
    if (type == SOCKET_TYPE_STREAM)
        SocketSetReuseAddress(handle);
    SetLastSocketError(0);
    uint32_t address = 0;
    if (bindAddress && !ParseIPv4(bindAddress, &address)) {
        SetLastSocketError(EINVAL);
        SocketClose(handle);
        return INVALID_SOCKET;
    }
    if (!SocketBind(handle, address, port)) {
        int error = GetLastSocketError();
        SocketClose(handle);
        SetLastSocketError(error);
        return INVALID_SOCKET;
    }
    SocketSetNonBlocking(handle);
    SetLastSocketError(0);
    Add(socket);
    return handle;
}

void CSocketManager::Add(CNetSocket* socket)
{
    if (socket->m_registration != 0)
        return;
    Compact();
    socket->m_registration = m_nextRegistration++;
    socket->m_listIndex = m_list.size();
    m_list.push_back({socket, socket->m_registration});
    ++m_count;
}

void CSocketManager::Unregister(CNetSocket* socket)
{
    if (socket->m_registration == 0)
        return;
    m_list[socket->m_listIndex] = {nullptr, 0};
    socket->m_registration = 0;
    --m_count;
}

void CSocketManager::Compact()
{
    if (m_bPolling || m_list.size() < 2 * m_count + 64)
        return;
    size_t kept = 0;
    for (const Registration& r : m_list) {
        if (!r.socket)
            continue;
        r.socket->m_listIndex = kept;
        m_list[kept++] = r;
    }
    m_list.resize(kept);
}

void CSocketManager::Remove(CNetSocket* socket)
{
    Unregister(socket);
    if (socket->m_bDeletePending) {
        socket->m_bDeletePending = false;
        std::erase(m_deletePending, socket);
    }
}

void CSocketManager::DeleteLater(CNetSocket* socket)
{
    Unregister(socket);
    if (!socket->m_bDeletePending) {
        socket->m_bDeletePending = true;
        m_deletePending.push_back(socket);
    }
}

bool CSocketManager::IsRegistered(const CNetSocket* socket) const
{
    return socket->m_registration != 0;
}

CNetSocket* CSocketManager::FindSocket(SOCKET handle, uint32_t kind) const
{
    if (handle == INVALID_SOCKET)
        return nullptr;
    for (const Registration& r : m_list)
        if (r.socket && r.socket->m_hSocket == handle && r.socket->m_dwKind == kind)
            return r.socket;
    return nullptr;
}

void CSocketManager::Poll()
{
    if (m_bPolling)
        return;
    {
        PollingScope scope(m_bPolling);
        PollRead();
        PollExcept();
        PollWrite();
    }
    DeletePending();
    Compact();
}

void CSocketManager::Snapshot()
{
    m_walk.clear();
    m_poll.clear();
    for (size_t i = 0; i < m_list.size(); ++i)
        if (m_list[i].socket)
            m_walk.push_back({m_list[i].socket, m_list[i].registration, i, -1});
}

bool CSocketManager::InService(const Entry& e) const
{
    return m_list[e.listIndex].registration == e.registration;
}

// Runs one hook of a socket. When it throws: the fault is logged, the socket
// is taken out of service, and FALSE tells the caller to end its pass.
template <class Hook>
bool CSocketManager::Guard(const Entry& e, const char* faultLine, Hook hook)
{
    try {
        hook();
        return true;
    } catch (const std::exception& ex) {
        LogFault(faultLine, ex.what());
    } catch (...) {
        LogFault(faultLine, nullptr);
    }
    TakeOutOfService(e);
    return false;
}

// The socket leaves the pump and gets OnClose(0); a connection that owns
// itself closes and hands itself to DeleteLater there.
void CSocketManager::TakeOutOfService(const Entry& e)
{
    if (!InService(e))
        return;
    CNetSocket* socket = e.socket;
    socket->m_dwEventMask = 0;
    Unregister(socket);
    try {
        socket->OnClose(0);
    } catch (const std::exception& ex) {
        LogFault(kFaultLine, ex.what());
    } catch (...) {
        LogFault(kFaultLine, nullptr);
    }
}

// The liveness test before a socket is served; FALSE also when it threw.
bool CSocketManager::CheckAlive(const Entry& e, const char* faultLine)
{
    if (!InService(e))
        return false;
    bool alive = false;
    return Guard(e, faultLine, [&] { alive = e.socket->IsAlive(); }) && alive;
}

int CSocketManager::PollEntries()
{
    if (m_poll.empty())
        return 0;
    return SocketPoll(m_poll.data(), m_poll.size(), kPassTimeoutMs);
}

bool CSocketManager::PollRead()
{
    Snapshot();
    bool pending = false;
    for (Entry& e : m_walk) {
        if (!CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if (!Guard(e, kFaultLine, [&] { pending |= s->HasPendingWork(); }))
            return false;
        uint32_t mask = s->m_dwEventMask;
        // A socket with a connect under way is not read: Linux reports a
        // failed connect as readable, and the other passes report it.
        if ((mask & (FD_READ | FD_ACCEPT)) && !(mask & FD_CONNECT) && s->m_hSocket != INVALID_SOCKET &&
            m_poll.size() < kMaxSocketsPerPass) {
            e.pollIndex = static_cast<int>(m_poll.size());
            m_poll.push_back({s->m_hSocket, SOCKET_POLL_IN, 0});
        }
    }
    if (PollEntries() <= 0 && !pending)
        return true;

    std::vector<Entry> putAside;  // the main-server connection, served after the clients
    for (const Entry& e : m_walk) {
        if (!CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        bool readable = e.pollIndex >= 0 && (m_poll[e.pollIndex].revents & kReadable);
        if (readable && s->m_dwKind == SOCKET_KIND_MAINSERVER) {
            putAside.push_back(e);
            continue;
        }
        uint32_t mask = s->m_dwEventMask;
        if (readable && (mask & FD_ACCEPT)) {
            if (!Guard(e, kFaultLine, [&] { s->OnAccept(0); }))
                return false;
            continue;
        }
        bool serve = readable && (mask & FD_READ);
        if (!serve && !Guard(e, kFaultLine, [&] { serve = s->HasPendingWork(); }))
            return false;
        if (serve && !Guard(e, kFaultLine, [&] { s->OnReceive(0); }))
            return false;
    }
    for (const Entry& e : putAside) {
        if (!CheckAlive(e, kTrackerFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if ((s->m_dwEventMask & FD_ACCEPT) && !Guard(e, kTrackerFaultLine, [&] { s->OnAccept(0); }))
            return false;
        if (!InService(e))
            continue;
        bool serve = s->m_dwEventMask & FD_READ;
        if (!serve && !Guard(e, kTrackerFaultLine, [&] { serve = s->HasPendingWork(); }))
            return false;
        if (serve && !Guard(e, kTrackerFaultLine, [&] { s->OnReceive(0); }))
            return false;
    }
    return true;
}

void CSocketManager::PollExcept()
{
    Snapshot();
    time_t now = ClockNow();
    for (Entry& e : m_walk) {
        if (!CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if (s->m_tTimeout != 0 && s->m_tTimeout < now) {
            s->m_tTimeout = 0;
            if (!Guard(e, kFaultLine, [&] { s->OnTimeout(); }))
                return;
            if (!InService(e))
                continue;
        }
        if (s->m_hSocket != INVALID_SOCKET && m_poll.size() < kMaxSocketsPerPass) {
            e.pollIndex = static_cast<int>(m_poll.size());
            m_poll.push_back({s->m_hSocket, SOCKET_POLL_PRI, 0});
        }
    }
    if (PollEntries() <= 0)
        return;

    for (const Entry& e : m_walk) {
        if (e.pollIndex < 0 || !InService(e))
            continue;
        CNetSocket* s = e.socket;
        short ready = m_poll[e.pollIndex].revents;
        if (s->m_dwEventMask & FD_CONNECT) {
            // Windows reports a failed connect here; Linux as an error or hang-up.
            if (!(ready & kConnectFailed))
                continue;
            int error = SocketGetPendingError(s->m_hSocket);
            s->m_dwEventMask &= ~FD_CONNECT;
            if (!Guard(e, kFaultLine, [&] { s->OnConnect(error != 0 ? error : WSAENOTCONN); }))
                return;
        } else if (ready & SOCKET_POLL_PRI) {
            TakeOutOfService(e);
        }
    }
}

void CSocketManager::PollWrite()
{
    Snapshot();
    for (Entry& e : m_walk) {
        if (!CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if ((s->m_dwEventMask & (FD_WRITE | FD_CONNECT)) && s->m_hSocket != INVALID_SOCKET &&
            m_poll.size() < kMaxSocketsPerPass) {
            e.pollIndex = static_cast<int>(m_poll.size());
            m_poll.push_back({s->m_hSocket, SOCKET_POLL_OUT, 0});
        }
    }
    if (PollEntries() <= 0)
        return;

    for (const Entry& e : m_walk) {
        if (e.pollIndex < 0 || !(m_poll[e.pollIndex].revents & kWritable) || !CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if (s->m_dwEventMask & FD_CONNECT) {
            // Writable means the connect ended: done with SO_ERROR 0, else failed
            // after the exception pass looked.
            int error = SocketGetPendingError(s->m_hSocket);
            s->m_dwEventMask &= ~FD_CONNECT;
            if (!Guard(e, kFaultLine, [&] { s->OnConnect(error); }))
                return;
        } else if (s->m_dwEventMask & FD_WRITE) {
            if (!Guard(e, kFaultLine, [&] { s->OnSend(0); }))
                return;
        }
    }
}

void CSocketManager::DeletePending()
{
    while (!m_deletePending.empty()) {
        CNetSocket* socket = m_deletePending.back();
        m_deletePending.pop_back();
        socket->m_bDeletePending = false;
        delete socket;
    }
}

void CSocketManager::Shutdown()
{
    // Destructors may unregister, add or hand over sockets: go on until none is left.
    while (m_count > 0 || !m_deletePending.empty()) {
        {
            PollingScope walking(m_bPolling);  // no compaction while the list is walked
            for (size_t i = 0; i < m_list.size(); ++i) {
                CNetSocket* socket = m_list[i].socket;
                if (!socket)
                    continue;
                Unregister(socket);
                socket->m_dwEventMask = 0;
                if (socket->m_hSocket != INVALID_SOCKET) {
                    SocketClose(socket->m_hSocket);
                    socket->m_hSocket = INVALID_SOCKET;
                }
                delete socket;
            }
        }
        DeletePending();
    }
    m_list.clear();
}

void CSocketManager::ResetForTest()
{
    Shutdown();
    m_nextRegistration = 1;
    m_walk.clear();
    m_poll.clear();
}
