// Folder foundation/: what every part of the server stands on (configuration, log,
// socket pump, connection base classes, hashes, maps, crash reports). It uses
// platform/ only; it reaches the users online through CConnectionUsers.
//
// CSocketManager: the socket pump. It holds every registered CNetSocket, and
// each Poll makes three passes (read, exception with the deadlines, write)
// and calls the ready sockets' hooks, in registration order within a pass.
// The kernel watches every socket through persistent interest sets that
// follow the sockets' masks, so a pass costs in proportion to the sockets that
// are ready or have asked for service, not to all that are registered:
// liveness and pending work are tested for sockets that had a hook run, were
// just registered or called RequestService; deadlines wait in a queue ordered
// by time. Hooks may create, close and delete sockets: a pass serves only
// sockets still registered, each at most once. A hook that throws is logged
// and its socket closed through its own close path. Objects handed to
// DeleteLater are deleted by the pump at the end of the poll, never inside a
// hook. Output queued during a pass is not sent by the hook that queued it:
// each socket that asked (CNetSocket::DeferSend) gets one OnSend(0) when the
// pass ends, so a socket that receives many events in a pass sends them with
// one call, before the next pass begins; a pass that has held back
// kMaxDeferredBytes sends them after the hook that reached that, and goes on.
// Besides its sockets the pump watches descriptors that others give it (an
// eventfd that turns readable when a disk write has finished, say): the read
// pass calls their hook, and the run loops' waits end when one is readable.
#pragma once
#include "foundation/NetSocket.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <unordered_map>
#include <vector>

class CSocketManager {
public:
    static constexpr size_t kMaxSocketsPerPass = 8192;
    // A pass only collects what is ready and never sleeps: the run loop sleeps
    // in WaitForActivity, so a pass that waited too would add its wait to
    // every delivery and keep the loop busy while nothing happens.
    static constexpr int kPassTimeoutMs = 0;
    // The most output a pass holds back before it sends it: a pass that
    // serves a burst does not keep a send queue for each of thousands of
    // connections at once.
    static constexpr size_t kMaxDeferredBytes = 64 * 1024;

    CSocketManager() = default;
    // Does nothing: Shutdown is the explicit end.
    virtual ~CSocketManager() = default;
    CSocketManager(const CSocketManager&) = delete;
    CSocketManager& operator=(const CSocketManager&) = delete;

    // A socket of the type (1 stream, 2 datagram) bound to the dotted address
    // (NULL: all interfaces) and the port, non-blocking, with the object
    // registered; the handle, or INVALID_SOCKET with the last-error value set.
    SOCKET CreateSocket(int type, uint16_t port, const char* bindAddress, CNetSocket* socket);
    void Add(CNetSocket* socket);
    void Remove(CNetSocket* socket);
    // Unregisters the object; the pump deletes it at the end of the current
    // (or next) Poll, or at Shutdown. For objects that own themselves, so
    // they never delete themselves inside a hook.
    void DeleteLater(CNetSocket* socket);

    void Poll();
    // Sleeps until a registered socket is readable or writable as its mask
    // asks, the descriptor extraFd (-1: none) is readable, or timeoutMs pass;
    // does not sleep while a socket waits to be served by the next Poll. TRUE
    // when extraFd is readable. For a run loop that polls when there is work.
    bool WaitForActivity(int extraFd, int timeoutMs);
    // For a run loop that sleeps in a wait of its own: brings the kernel's
    // interest sets up to date and gives the two descriptors that turn
    // readable while a registered socket is ready as its mask asks (-1 while
    // no set is open). TRUE when the next Poll has work without any wait.
    bool PrepareWait(int descriptors[2]);

    // Watches the descriptor (no socket) until UnwatchDescriptor: while it is
    // readable, each read pass calls onReadable, which must make it unreadable
    // again (read an eventfd, say). A hook that throws is logged. The watch
    // outlives Shutdown; its owner ends it.
    void WatchDescriptor(int fd, std::function<void()> onReadable);
    void UnwatchDescriptor(int fd);

    // The registered socket with that handle and kind, or NULL. Only looks,
    // through an index by handle, so a lookup per datagram costs no walk.
    CNetSocket* FindSocket(SOCKET handle, uint32_t kind) const;

    size_t GetCount() const { return m_count; }
    bool IsRegistered(const CNetSocket* socket) const;

    // The end of the run: every registered socket leaves the pump, its handle
    // is closed and the object deleted; so are objects waiting for deletion.
    void Shutdown();
    // A fresh pump for the next test: Shutdown, the pre-logon gate and the
    // descriptor share forget every address, and registration numbering
    // starts over.
    void ResetForTest();

private:
    friend class CNetSocket;

    // One place of the table; socket NULL (and registration 0) while free.
    struct Slot {
        CNetSocket* socket;
        uint64_t registration;
    };
    // A registration as a pass or a queue holds it: still in service while
    // its place holds the same registration, so a socket that left (or was
    // deleted) is never touched. ready: the bits a readiness set reported.
    struct Entry {
        CNetSocket* socket;
        uint64_t registration;
        size_t slot;
        short ready;
    };
    struct Deadline {
        time_t when;
        Entry entry;
    };
    enum Set { kReadSet, kExceptSet, kWriteSet, kSetCount };
    // A descriptor of WatchDescriptor, and whether the read set holds it.
    struct WatchedDescriptor {
        int fd;
        std::function<void()> onReadable;
        bool inSet;
    };

    // From CNetSocket: its mask or handle changed; its deadline was set; it
    // asks for a liveness and pending-work test in the next pass.
    void InterestChanged(CNetSocket* socket);
    void DeadlineChanged(CNetSocket* socket);
    void RequestService(CNetSocket* socket);
    // From CNetSocket: an OnSend(0) at the end of the current pass; FALSE
    // outside a pass.
    bool DeferSend(CNetSocket* socket, size_t bytes);

    static Entry EntryOf(CNetSocket* socket);
    static uint64_t TagOf(const CNetSocket* socket);
    static bool LaterDeadline(const Deadline& a, const Deadline& b);
    bool InService(const Entry& e) const;
    void Attend(const Entry& e);
    void QueueDeadline(const Entry& e);
    bool OpenSets();
    void CloseSets();
    void UpdateInterest();
    bool Watch(CNetSocket* socket);
    void Unwatch(CNetSocket* socket);
    void CollectReady(Set set);
    void AddWatches();
    void RunWatches();
    void TakeAttention();
    void TestAttention();
    void SortWalk();
    void RequeueWalk(size_t from);
    bool CheckAlive(const Entry& e, const char* faultLine);
    bool PollRead();
    void PollExcept();
    bool FireDeadlines();
    void PollWrite();
    template <class Hook> bool Guard(const Entry& e, const char* faultLine, Hook hook);
    template <class Hook> bool Serve(const Entry& e, const char* faultLine, Hook hook);
    void FlushSends();
    void TakeOutOfService(const Entry& e);
    void Unregister(CNetSocket* socket);
    void DeletePending();

    // Registered sockets by place; places of sockets that left are reused.
    std::vector<Slot> m_slots;
    std::vector<size_t> m_freeSlots;
    // Registered sockets by handle (those registered with one).
    std::unordered_map<SOCKET, CNetSocket*> m_byHandle;
    size_t m_count = 0;
    uint64_t m_nextRegistration = 1;
    // Sockets whose interest in the kernel sets may be out of date.
    std::vector<Entry> m_dirty;
    // Sockets whose liveness and pending work the next pass tests.
    std::vector<Entry> m_attention;
    // Min-heap of deadlines; an entry that no longer matches its socket's
    // queued deadline is dropped when it comes up.
    std::vector<Deadline> m_deadlines;
    std::vector<CNetSocket*> m_deletePending;
    // Sockets that wait for their OnSend at the end of the current pass, and
    // those being served.
    std::vector<Entry> m_deferredSends;
    std::vector<Entry> m_sending;
    // The bytes queued by the deferred sends since the last flush.
    size_t m_deferredBytes = 0;
    // The current pass's sockets, and scratch lists of the passes.
    std::vector<Entry> m_walk;
    std::vector<Entry> m_scratch;
    std::vector<Entry> m_due;
    std::vector<SocketReadyEntry> m_ready;
    // The descriptors watched besides the sockets, and those the read pass found readable.
    std::vector<WatchedDescriptor> m_watches;
    std::vector<int> m_readyWatches;
    int m_sets[kSetCount] = {-1, -1, -1};
    bool m_bPolling = false;
    // TRUE while Poll runs its passes (not during Shutdown): sends are deferred.
    bool m_bInPass = false;
};

extern CSocketManager theSocketManager;
