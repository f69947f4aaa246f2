#include "foundation/SocketManager.h"

#include "foundation/DescriptorShare.h"
#include "foundation/Faults.h"
#include "foundation/Log.h"
#include "foundation/PreLogonGate.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>

CSocketManager theSocketManager;

namespace {

const char kTrackerFaultLine[] = "Caught unhandled tracker excpetion.";

constexpr short kReadable = SOCKET_POLL_IN | SOCKET_POLL_HUP | SOCKET_POLL_ERR;
constexpr short kWritable = SOCKET_POLL_OUT | SOCKET_POLL_ERR;
constexpr short kConnectFailed = SOCKET_POLL_ERR | SOCKET_POLL_HUP;

// What each kernel set watches for: readable, exceptional, writable.
constexpr short kSetEvents[] = {SOCKET_POLL_IN, SOCKET_POLL_PRI, SOCKET_POLL_OUT};
// The tag of a watched descriptor in the read set: the high bit (no socket's
// place reaches it) and the descriptor.
constexpr uint64_t kWatchTag = uint64_t{1} << 63;

// Marks a walk over the sockets (a poll or the shutdown) until it ends, however it ends.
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
    socket->m_hSocket = handle;  // registered under its handle
    Add(socket);
    return handle;
}

void CSocketManager::Add(CNetSocket* socket)
{
    if (socket->m_registration != 0)
        return;
    size_t slot = m_slots.size();
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        m_slots.push_back({nullptr, 0});
    }
    socket->m_registration = m_nextRegistration++;
    socket->m_slot = slot;
    m_slots[slot] = {socket, socket->m_registration};
    if (socket->m_hSocket != INVALID_SOCKET)
        m_byHandle[socket->m_hSocket] = socket;
    ++m_count;
    // A new socket is watched as its mask asks and tested once by the next pass.
    InterestChanged(socket);
    Attend(EntryOf(socket));
    QueueDeadline(EntryOf(socket));
}

void CSocketManager::Unregister(CNetSocket* socket)
{
    if (socket->m_registration == 0)
        return;
    Unwatch(socket);
    auto indexed = m_byHandle.find(socket->m_hSocket);
    if (indexed != m_byHandle.end() && indexed->second == socket)
        m_byHandle.erase(indexed);
    m_slots[socket->m_slot] = {nullptr, 0};
    m_freeSlots.push_back(socket->m_slot);
    socket->m_registration = 0;
    socket->m_tQueuedDeadline = 0;
    socket->m_bInterestDirty = false;
    socket->m_bAttention = false;
    socket->m_bSendDeferred = false;
    --m_count;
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
    auto found = m_byHandle.find(handle);
    if (found == m_byHandle.end() || found->second->m_dwKind != kind)
        return nullptr;
    return found->second;
}

CSocketManager::Entry CSocketManager::EntryOf(CNetSocket* socket)
{
    return {socket, socket->m_registration, socket->m_slot, 0};
}

bool CSocketManager::InService(const Entry& e) const
{
    return e.registration != 0 && e.slot < m_slots.size() && m_slots[e.slot].registration == e.registration;
}

void CSocketManager::InterestChanged(CNetSocket* socket)
{
    if (socket->m_registration == 0 || socket->m_bInterestDirty)
        return;
    socket->m_bInterestDirty = true;
    m_dirty.push_back(EntryOf(socket));
}

void CSocketManager::RequestService(CNetSocket* socket)
{
    if (socket->m_registration != 0)
        Attend(EntryOf(socket));
}

bool CSocketManager::DeferSend(CNetSocket* socket, size_t bytes)
{
    if (!m_bInPass || socket->m_registration == 0)
        return false;
    m_deferredBytes += bytes;
    if (!socket->m_bSendDeferred) {
        socket->m_bSendDeferred = true;
        m_deferredSends.push_back(EntryOf(socket));
    }
    return true;
}

void CSocketManager::Attend(const Entry& e)
{
    if (!InService(e) || e.socket->m_bAttention)
        return;
    e.socket->m_bAttention = true;
    m_attention.push_back({e.socket, e.registration, e.slot, 0});
}

// Orders the deadline heap so that its front is the earliest deadline.
bool CSocketManager::LaterDeadline(const Deadline& a, const Deadline& b)
{
    return a.when != b.when ? a.when > b.when : a.entry.registration > b.entry.registration;
}

void CSocketManager::DeadlineChanged(CNetSocket* socket)
{
    if (socket->m_registration != 0)
        QueueDeadline(EntryOf(socket));
}

// Each socket with a deadline has one entry in the heap at or before its
// deadline; a deadline moved later is found when the earlier entry comes up.
void CSocketManager::QueueDeadline(const Entry& e)
{
    CNetSocket* socket = e.socket;
    time_t when = socket->m_tTimeout;
    if (when == 0 || (socket->m_tQueuedDeadline != 0 && socket->m_tQueuedDeadline <= when))
        return;
    socket->m_tQueuedDeadline = when;
    m_deadlines.push_back({when, {socket, e.registration, e.slot, 0}});
    std::push_heap(m_deadlines.begin(), m_deadlines.end(), LaterDeadline);
}

bool CSocketManager::OpenSets()
{
    for (int& set : m_sets)
        if (set < 0 && (set = SocketSetCreate()) < 0)
            return false;
    return true;
}

void CSocketManager::CloseSets()
{
    for (WatchedDescriptor& watch : m_watches)
        watch.inSet = false;
    for (int& set : m_sets) {
        SocketSetClose(set);
        set = -1;
    }
}

// Brings the kernel sets in line with the masks that changed since the last
// update. A socket whose update failed stays on the list for the next pass.
void CSocketManager::UpdateInterest()
{
    AddWatches();
    if (m_dirty.empty() || !OpenSets())
        return;
    m_scratch.swap(m_dirty);
    for (const Entry& e : m_scratch) {
        if (!InService(e))
            continue;
        e.socket->m_bInterestDirty = false;
        if (!Watch(e.socket))
            InterestChanged(e.socket);
    }
    m_scratch.clear();
}

// Read: a socket that reads or accepts, but not while a connect is under way
// (Linux reports a failed connect as readable; the other passes report it).
// Exception: every socket with a handle. Write: a socket that writes or connects.
bool CSocketManager::Watch(CNetSocket* socket)
{
    if (socket->m_watchedHandle != socket->m_hSocket)
        Unwatch(socket);
    uint8_t wanted = 0;
    uint32_t mask = socket->m_dwEventMask;
    if (socket->m_hSocket != INVALID_SOCKET) {
        if ((mask & (FD_READ | FD_ACCEPT)) && !(mask & FD_CONNECT))
            wanted |= 1 << kReadSet;
        wanted |= 1 << kExceptSet;
        if (mask & (FD_WRITE | FD_CONNECT))
            wanted |= 1 << kWriteSet;
    }
    bool done = true;
    for (int set = 0; set < kSetCount; ++set) {
        uint8_t bit = static_cast<uint8_t>(1 << set);
        if ((wanted & bit) && !(socket->m_watchedSets & bit)) {
            if (SocketSetAdd(m_sets[set], socket->m_hSocket, kSetEvents[set], TagOf(socket)))
                socket->m_watchedSets |= bit;
            else
                done = false;
        } else if (!(wanted & bit) && (socket->m_watchedSets & bit)) {
            SocketSetRemove(m_sets[set], socket->m_hSocket);
            socket->m_watchedSets &= static_cast<uint8_t>(~bit);
        }
    }
    socket->m_watchedHandle = socket->m_watchedSets ? socket->m_hSocket : INVALID_SOCKET;
    return done;
}

// Out of every kernel set, before the object may go: no set then reports an
// object that no longer exists.
void CSocketManager::Unwatch(CNetSocket* socket)
{
    for (int set = 0; set < kSetCount; ++set)
        if (socket->m_watchedSets & (1 << set))
            SocketSetRemove(m_sets[set], socket->m_watchedHandle);
    socket->m_watchedSets = 0;
    socket->m_watchedHandle = INVALID_SOCKET;
}

// A socket's tag in the kernel sets: its place and the low half of its
// registration, so that a report is matched to the registration it was made
// for without touching any object.
uint64_t CSocketManager::TagOf(const CNetSocket* socket)
{
    return static_cast<uint64_t>(socket->m_slot) << 32 | static_cast<uint32_t>(socket->m_registration);
}

// The watched descriptors not yet in the read set join it (once it is open).
void CSocketManager::AddWatches()
{
    for (WatchedDescriptor& watch : m_watches)
        if (!watch.inSet && OpenSets())
            watch.inSet = SocketSetAddDescriptor(m_sets[kReadSet], watch.fd, kWatchTag | static_cast<uint32_t>(watch.fd));
}

void CSocketManager::WatchDescriptor(int fd, std::function<void()> onReadable)
{
    UnwatchDescriptor(fd);
    m_watches.push_back({fd, std::move(onReadable), false});
    AddWatches();
}

void CSocketManager::UnwatchDescriptor(int fd)
{
    auto it = std::find_if(m_watches.begin(), m_watches.end(), [fd](const WatchedDescriptor& w) { return w.fd == fd; });
    if (it == m_watches.end())
        return;
    if (it->inSet)
        SocketSetRemoveDescriptor(m_sets[kReadSet], fd);
    m_watches.erase(it);
}

// The hooks of the watched descriptors found readable; one unwatched meanwhile is passed over.
void CSocketManager::RunWatches()
{
    std::vector<int> ready;
    ready.swap(m_readyWatches);
    for (int fd : ready) {
        auto it = std::find_if(m_watches.begin(), m_watches.end(), [fd](const WatchedDescriptor& w) { return w.fd == fd; });
        if (it == m_watches.end())
            continue;
        std::function<void()> hook = it->onReadable;
        RunGuarded(kFaultLine, hook);
    }
}

// The ready sockets of one set into the walk; a report for a registration
// that has ended (the socket leaves the sets when it unregisters, so only a
// handle closed behind the pump's back could leave one) is dropped.
void CSocketManager::CollectReady(Set set)
{
    m_walk.clear();
    if (m_sets[set] < 0)
        return;
    m_ready.resize(kMaxSocketsPerPass);
    int n = SocketSetWait(m_sets[set], m_ready.data(), m_ready.size(), kPassTimeoutMs);
    for (int i = 0; i < n; ++i) {
        if (m_ready[i].tag & kWatchTag) {
            m_readyWatches.push_back(static_cast<int>(static_cast<uint32_t>(m_ready[i].tag)));
            continue;
        }
        size_t slot = static_cast<size_t>(m_ready[i].tag >> 32);
        if (slot >= m_slots.size() || !m_slots[slot].socket ||
            static_cast<uint32_t>(m_slots[slot].registration) != static_cast<uint32_t>(m_ready[i].tag))
            continue;
        m_walk.push_back({m_slots[slot].socket, m_slots[slot].registration, slot, m_ready[i].revents});
    }
}

// The read pass takes the sockets to test into its walk.
void CSocketManager::TakeAttention()
{
    for (const Entry& e : m_attention)
        if (InService(e)) {
            e.socket->m_bAttention = false;
            m_walk.push_back(e);
        }
    m_attention.clear();
}

// The exception and write passes test liveness; the live sockets stay on the
// list for the next read pass, which asks for their pending work.
void CSocketManager::TestAttention()
{
    m_scratch.swap(m_attention);
    for (const Entry& e : m_scratch) {
        if (!InService(e))
            continue;
        e.socket->m_bAttention = false;
        if (CheckAlive(e, kFaultLine))
            Attend(e);
    }
    m_scratch.clear();
}

// Registration order, each socket once (a socket both ready and on the list
// to test keeps its ready bits).
void CSocketManager::SortWalk()
{
    std::sort(m_walk.begin(), m_walk.end(), [](const Entry& a, const Entry& b) {
        return a.registration != b.registration ? a.registration < b.registration : a.ready > b.ready;
    });
    m_walk.erase(std::unique(m_walk.begin(), m_walk.end(),
                             [](const Entry& a, const Entry& b) { return a.registration == b.registration; }),
                 m_walk.end());
}

// A pass that ends early leaves the rest of its walk to be tested by the next.
void CSocketManager::RequeueWalk(size_t from)
{
    for (size_t i = from; i < m_walk.size(); ++i)
        Attend(m_walk[i]);
}

void CSocketManager::Poll()
{
    if (m_bPolling)
        return;
    {
        PollingScope scope(m_bPolling);
        PollingScope passes(m_bInPass);
        PollRead();
        FlushSends();
        PollExcept();
        FlushSends();
        PollWrite();
        FlushSends();
    }
    DeletePending();
}

bool CSocketManager::WaitForActivity(int extraFd, int timeoutMs)
{
    int sets[2];
    bool work = PrepareWait(sets);
    return SocketSetWaitAny(sets, 2, extraFd, work ? 0 : timeoutMs);
}

bool CSocketManager::PrepareWait(int descriptors[2])
{
    UpdateInterest();
    descriptors[0] = m_sets[kReadSet];
    descriptors[1] = m_sets[kWriteSet];
    return !m_attention.empty() || !m_deletePending.empty() || !m_deferredSends.empty();
}

// Runs one hook of a socket. When it throws: the fault is logged, the socket
// is taken out of service, and FALSE tells the caller to end its pass.
template <class Hook>
bool CSocketManager::Guard(const Entry& e, const char* faultLine, Hook hook)
{
    if (RunGuarded(faultLine, hook))
        return true;
    TakeOutOfService(e);
    return false;
}

// A hook of the pump's: guarded, and the socket is tested again by the next
// pass, since the hook may have changed its liveness or pending work.
template <class Hook>
bool CSocketManager::Serve(const Entry& e, const char* faultLine, Hook hook)
{
    if (!Guard(e, faultLine, hook))
        return false;
    Attend(e);
    // A pass that holds back much output (a burst of joins, a backlog after
    // a stall) sends it before it goes on, so the held bytes stay bounded.
    if (m_deferredBytes >= kMaxDeferredBytes)
        FlushSends();
    return true;
}

// One OnSend(0) for each socket that deferred its sends, in the order they
// asked. Sends deferred by these calls wait for the next flush, so a socket
// that queues as it sends cannot keep the flush going. Like the immediate
// send it replaces, the call does not put the socket on the list to test: a
// send that fails sets the closing flag, which asks for that itself. A call
// that throws takes only its own socket out of service.
void CSocketManager::FlushSends()
{
    m_deferredBytes = 0;
    m_sending.swap(m_deferredSends);
    for (const Entry& e : m_sending) {
        if (!InService(e) || !e.socket->m_bSendDeferred)
            continue;
        e.socket->m_bSendDeferred = false;
        CNetSocket* s = e.socket;
        Guard(e, kFaultLine, [&] { s->OnSend(0); });
    }
    m_sending.clear();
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
    RunGuarded(kFaultLine, [&] { socket->OnClose(0); });
}

// The liveness test before a socket is served; FALSE also when it threw.
bool CSocketManager::CheckAlive(const Entry& e, const char* faultLine)
{
    if (!InService(e))
        return false;
    bool alive = false;
    return Guard(e, faultLine, [&] { alive = e.socket->IsAlive(); }) && alive;
}

// The ready sockets and those to test, in registration order; the
// main-server connection, when readable, after the others.
bool CSocketManager::PollRead()
{
    UpdateInterest();
    CollectReady(kReadSet);
    RunWatches();
    TakeAttention();
    SortWalk();

    std::vector<Entry> putAside;
    for (size_t i = 0; i < m_walk.size(); ++i) {
        const Entry e = m_walk[i];
        if (!CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        bool readable = e.ready & kReadable;
        if (readable && s->m_dwKind == SOCKET_KIND_MAINSERVER) {
            putAside.push_back(e);
            continue;
        }
        uint32_t mask = s->m_dwEventMask;
        bool ok = true;
        if (readable && (mask & FD_ACCEPT)) {
            ok = Serve(e, kFaultLine, [&] { s->OnAccept(0); });
        } else {
            bool serve = readable && (mask & FD_READ);
            ok = serve || Guard(e, kFaultLine, [&] { serve = s->HasPendingWork(); });
            if (ok && serve)
                ok = Serve(e, kFaultLine, [&] { s->OnReceive(0); });
        }
        if (!ok) {
            RequeueWalk(i + 1);
            for (const Entry& aside : putAside)
                Attend(aside);
            return false;
        }
    }
    for (const Entry& e : putAside) {
        if (!CheckAlive(e, kTrackerFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if ((s->m_dwEventMask & FD_ACCEPT) && !Serve(e, kTrackerFaultLine, [&] { s->OnAccept(0); }))
            return false;
        if (!InService(e))
            continue;
        bool serve = s->m_dwEventMask & FD_READ;
        if (!serve && !Guard(e, kTrackerFaultLine, [&] { serve = s->HasPendingWork(); }))
            return false;
        if (serve && !Serve(e, kTrackerFaultLine, [&] { s->OnReceive(0); }))
            return false;
    }
    return true;
}

void CSocketManager::PollExcept()
{
    UpdateInterest();
    TestAttention();
    thePreLogonGate.CloseOverdue(ClockNow());
    if (!FireDeadlines())
        return;

    CollectReady(kExceptSet);
    SortWalk();
    for (const Entry& e : m_walk) {
        if (!CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if (s->m_dwEventMask & FD_CONNECT) {
            // Windows reports a failed connect here; Linux as an error or hang-up.
            if (!(e.ready & kConnectFailed))
                continue;
            int error = SocketGetPendingError(s->m_hSocket);
            s->SetEventMask(s->m_dwEventMask & ~FD_CONNECT);
            if (!Serve(e, kFaultLine, [&] { s->OnConnect(error != 0 ? error : WSAENOTCONN); }))
                return;
        } else if (e.ready & SOCKET_POLL_PRI) {
            TakeOutOfService(e);
        }
    }
}

// The deadlines that have passed, in registration order; FALSE when a hook
// threw (the pass ends; deadlines not reached stay queued).
bool CSocketManager::FireDeadlines()
{
    time_t now = ClockNow();
    m_due.clear();
    while (!m_deadlines.empty() && m_deadlines.front().when < now) {
        std::pop_heap(m_deadlines.begin(), m_deadlines.end(), LaterDeadline);
        Deadline d = m_deadlines.back();
        m_deadlines.pop_back();
        if (!InService(d.entry) || d.entry.socket->m_tQueuedDeadline != d.when)
            continue;
        CNetSocket* s = d.entry.socket;
        s->m_tQueuedDeadline = 0;
        if (s->m_tTimeout != 0 && s->m_tTimeout < now)
            m_due.push_back(d.entry);
        else
            QueueDeadline(d.entry);
    }
    std::vector<Entry>& due = m_due;
    std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) { return a.registration < b.registration; });
    for (size_t i = 0; i < due.size(); ++i) {
        const Entry& e = due[i];
        if (!CheckAlive(e, kFaultLine)) {
            if (InService(e))
                QueueDeadline(e);  // a socket not alive now keeps its deadline
            continue;
        }
        CNetSocket* s = e.socket;
        if (s->m_tTimeout == 0 || s->m_tTimeout >= now)
            continue;  // cleared or moved by an earlier hook of this pass
        s->m_tTimeout = 0;
        if (!Serve(e, kFaultLine, [&] { s->OnTimeout(); })) {
            for (size_t j = i + 1; j < due.size(); ++j)
                if (InService(due[j]))
                    QueueDeadline(due[j]);
            return false;
        }
    }
    return true;
}

void CSocketManager::PollWrite()
{
    UpdateInterest();
    TestAttention();
    CollectReady(kWriteSet);
    SortWalk();
    for (const Entry& e : m_walk) {
        if (!(e.ready & kWritable) || !CheckAlive(e, kFaultLine))
            continue;
        CNetSocket* s = e.socket;
        if (s->m_dwEventMask & FD_CONNECT) {
            // Writable means the connect ended: done with SO_ERROR 0, else failed
            // after the exception pass looked.
            int error = SocketGetPendingError(s->m_hSocket);
            s->SetEventMask(s->m_dwEventMask & ~FD_CONNECT);
            if (!Serve(e, kFaultLine, [&] { s->OnConnect(error); }))
                return;
        } else if (s->m_dwEventMask & FD_WRITE) {
            if (!Serve(e, kFaultLine, [&] { s->OnSend(0); }))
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
            PollingScope walking(m_bPolling);  // no poll from a destructor
            std::vector<Entry> order;
            for (const Slot& slot : m_slots)
                if (slot.socket)
                    order.push_back(EntryOf(slot.socket));
            std::sort(order.begin(), order.end(),
                      [](const Entry& a, const Entry& b) { return a.registration < b.registration; });
            for (const Entry& e : order) {
                if (!InService(e))
                    continue;
                CNetSocket* socket = e.socket;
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
    m_slots.clear();
    m_freeSlots.clear();
    m_byHandle.clear();
    m_dirty.clear();
    m_attention.clear();
    m_deadlines.clear();
    m_deferredSends.clear();
    CloseSets();
}

void CSocketManager::ResetForTest()
{
    Shutdown();
    thePreLogonGate.Reset();
    theDescriptorShare.Reset();
    m_nextRegistration = 1;
    m_walk.clear();
    m_scratch.clear();
    m_due.clear();
}
