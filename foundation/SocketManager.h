// CSocketManager: the socket pump. It holds every registered CNetSocket in
// registration order, and each Poll makes three poll() passes over them (read,
// exception with the deadlines, write) and calls the ready sockets' hooks.
// Hooks may create, close and delete sockets: every pass walks a snapshot and
// serves only sockets still registered, each at most once. A hook that throws
// is logged and its socket closed through its own close path. Objects handed
// to DeleteLater are deleted by the pump at the end of the poll, never inside
// a hook.
#pragma once
#include "foundation/NetSocket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CSocketManager {
public:
    static constexpr size_t kMaxSocketsPerPass = 8192;
    static constexpr int kPassTimeoutMs = 1;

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

    // The registered socket with that handle and kind, or NULL. Only looks.
    CNetSocket* FindSocket(SOCKET handle, uint32_t kind) const;

    size_t GetCount() const { return m_count; }
    bool IsRegistered(const CNetSocket* socket) const;

    // The end of the run: every registered socket leaves the pump, its handle
    // is closed and the object deleted; so are objects waiting for deletion.
    void Shutdown();
    // A fresh pump for the next test: Shutdown, and registration numbering
    // starts over.
    void ResetForTest();

private:
    // One place of the list; socket NULL (and registration 0) once it left.
    struct Registration {
        CNetSocket* socket;
        uint64_t registration;
    };
    struct Entry {
        CNetSocket* socket;
        uint64_t registration;
        size_t listIndex;
        int pollIndex;  // into m_poll, -1 when not polled in this pass
    };

    void Snapshot();
    bool InService(const Entry& e) const;
    bool CheckAlive(const Entry& e, const char* faultLine);
    int PollEntries();
    bool PollRead();
    void PollExcept();
    void PollWrite();
    template <class Hook> bool Guard(const Entry& e, const char* faultLine, Hook hook);
    void TakeOutOfService(const Entry& e);
    void Unregister(CNetSocket* socket);
    void Compact();
    void DeletePending();

    // Registration order; places of sockets that left stay empty until the
    // list is compacted outside a poll, so a pass's places stay valid.
    std::vector<Registration> m_list;
    size_t m_count = 0;
    uint64_t m_nextRegistration = 1;
    std::vector<CNetSocket*> m_deletePending;
    std::vector<Entry> m_walk;
    std::vector<SocketPollEntry> m_poll;
    bool m_bPolling = false;
};

extern CSocketManager theSocketManager;
