/*
 * Wraps POSIX IPv4 sockets behind numeric ids. Register gives each descriptor an id, and every
 * call finds the descriptor again with FdOf before its system call. Fail turns an errno into a
 * Windows Sockets code kept in g_lastError. SocketAccept and SocketClose keep two maps of accepted
 * sockets per peer address in step. Readiness sets are epoll instances whose events carry the
 * caller's 64-bit tag. SocketStartup belongs at the start: it ignores SIGPIPE and SIGXFSZ, raises
 * the descriptor limit and opens the reserve descriptor that AcceptOrDrop gives up when the table
 * is full.
 */
#include "platform/Socket.h"

#include "platform/NetErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <unordered_map>
#include <vector>

// SocketSetAdd and SocketSetWait pass readiness bits through untranslated, so the header values
// must equal epoll's. A build fails where they differ.
static_assert(SOCKET_POLL_IN == EPOLLIN && SOCKET_POLL_PRI == EPOLLPRI && SOCKET_POLL_OUT == EPOLLOUT &&
              SOCKET_POLL_ERR == EPOLLERR && SOCKET_POLL_HUP == EPOLLHUP);
static_assert(SOCKET_TYPE_STREAM == SOCK_STREAM && SOCKET_TYPE_DATAGRAM == SOCK_DGRAM);
// Callers' Windows flag values go straight to send and recv, which relies on Linux using the same
// two numbers.
static_assert(MSG_OOB == 1 && MSG_PEEK == 2);

namespace {

// Comes to 8704 descriptors.
constexpr rlim_t kWantedDescriptors = 8192 + 512;

// Set only on failure, never cleared on success, so it means something only right after a failed
// call.
int g_lastError = 0;
SOCKET g_nextId = 1;
// Maps each id to its descriptor. An id that is absent was closed or never issued, and FdOf then
// gives -1.
std::unordered_map<SOCKET, int> g_descriptors;
// The peer of each accepted socket open, and how many each peer has open.
std::unordered_map<SOCKET, uint32_t> g_acceptedFrom;
// An entry is erased when its count drops to 0, so the map's size is the number of peers with any
// accepted socket open.
std::unordered_map<uint32_t, size_t> g_openFromPeer;
// A descriptor on /dev/null, held only so that it can be closed to make room. It is -1 before
// SocketStartup, or after a reopen has failed.
int g_reserveFd = -1;
// Reused by every SocketSetWait call and resized to each call's count.
std::vector<epoll_event> g_readyBuffer;

// Returns SOCKET_ERROR so that int-returning calls can return it directly. Bool-returning calls
// write "Fail(errno), false".
int Fail(int error)
{
    g_lastError = WsaErrorFromErrno(error);
    return SOCKET_ERROR;
}

int FdOf(SOCKET s)
{
    auto it = g_descriptors.find(s);
    return it == g_descriptors.end() ? -1 : it->second;
}

// An id for a new descriptor: the next number of the counter, passing over
// INVALID_SOCKET, 0 and (after a wrap) ids still open.
SOCKET Register(int fd)
{
    SOCKET id;
    // Example: with the counter at 0xFFFFFFFE, that id is taken and the counter wraps to 1 instead
    // of reaching INVALID_SOCKET. Id 0 and any id still in g_descriptors are skipped.
    do {
        id = g_nextId++;
        if (g_nextId == INVALID_SOCKET)
            g_nextId = 1;
    } while (id == 0 || g_descriptors.count(id) != 0);
    g_descriptors.emplace(id, fd);
    return id;
}

void SetNoDelay(int fd)
{
    int on = 1;
    // The result is ignored; a socket without TCP_NODELAY still works.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    // Only the port is converted to network order here. The address must already be in network
    // order.
    sa.sin_port = htons(port);
    return sa;
}

void ReadAddress(const sockaddr_in& sa, uint32_t* address, uint16_t* port)
{
    if (address)
        *address = sa.sin_addr.s_addr;
    if (port)
        *port = ntohs(sa.sin_port);
}

int AcceptOrDrop(int listenFd, sockaddr_in* sa)
{
    socklen_t len = sizeof *sa;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Returns at once on success, on any error other than a full descriptor table, or when no
    // reserve is held.
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || g_reserveFd < 0)
        return fd;
    // Out of descriptors: give up the reserve for a moment to take the pending
    // connection off the queue and close it, then keep the reserve again.
    int saved = errno;
    close(g_reserveFd);
    int dropped = accept(listenFd, nullptr, nullptr);
    if (dropped >= 0)
        close(dropped);
    // If this open fails, g_reserveFd stays -1, and later exhaustion returns the error without
    // dropping the connection.
    g_reserveFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // close, accept and open above may overwrite errno, so EMFILE or ENFILE is restored for the
    // caller's Fail.
    errno = saved;
    return -1;
}

}  // namespace

bool SocketStartup()
{
    // With both signals ignored, a write to a closed peer or past the file-size limit fails with
    // an error code instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // A hard limit below what the pump may need is raised where the
        // process may do so (as root).
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWantedDescriptors) {
            // Example: with a hard limit of 4096, this tries 8704 for both limits. A process
            // without the privilege fails here and keeps its old limits.
            rlimit raised = {kWantedDescriptors, kWantedDescriptors};
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                limit = raised;
        }
        // Then every descriptor allowed: the pump has no cap of its own, so
        // this limit is how many connections the server can hold.
        const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? std::max(limit.rlim_cur, kWantedDescriptors)
                                                              : limit.rlim_max;
        // With an unlimited hard limit, the soft limit is raised to at least 8704 but never
        // lowered. Otherwise it rises to the hard limit.
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    if (g_reserveFd < 0)
        g_reserveFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Reads the limit back to report what actually holds. A hard limit stuck at 4096 gives FALSE,
    // even though the soft limit was raised to 4096.
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= kWantedDescriptors;
}

int GetLastSocketError()
{
    return g_lastError;
}

void SetLastSocketError(int error)
{
    g_lastError = error;
}

SOCKET SocketOpen(int type)
{
    // Any type other than SOCKET_TYPE_STREAM gives a datagram socket.
    int fd = socket(AF_INET, (type == SOCKET_TYPE_STREAM ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(errno);
        return INVALID_SOCKET;
    }
    if (type == SOCKET_TYPE_STREAM)
        SetNoDelay(fd);
    return Register(fd);
}

int SocketClose(SOCKET s)
{
    // The id is retired and the peer counts are lowered before close, so even a failed close
    // leaves no trace of the id.
    auto it = g_descriptors.find(s);
    if (it == g_descriptors.end())
        return Fail(ENOTSOCK);
    int fd = it->second;
    g_descriptors.erase(it);
    auto accepted = g_acceptedFrom.find(s);
    if (accepted != g_acceptedFrom.end()) {
        // The peer entry exists here: SocketAccept counted it for every id it put in
        // g_acceptedFrom.
        auto peer = g_openFromPeer.find(accepted->second);
        if (--peer->second == 0)
            g_openFromPeer.erase(peer);
        g_acceptedFrom.erase(accepted);
    }
    return close(fd) == 0 ? 0 : Fail(errno);
}

bool SocketSetReuseAddress(SOCKET s)
{
    int on = 1;
    if (setsockopt(FdOf(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return Fail(errno), false;
    return true;
}

bool SocketSetNonBlocking(SOCKET s)
{
    int fd = FdOf(s);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail(errno), false;
    return true;
}

bool SocketBind(SOCKET s, uint32_t address, uint16_t port)
{
    sockaddr_in sa = MakeAddress(address, port);
    if (bind(FdOf(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return Fail(errno), false;
    return true;
}

bool SocketListen(SOCKET s, int backlog)
{
    if (listen(FdOf(s), backlog) != 0)
        return Fail(errno), false;
    return true;
}

SOCKET SocketAccept(SOCKET listener, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa{};
    // accept4 in AcceptOrDrop makes every accepted socket non-blocking and close-on-exec, whatever
    // the listener's mode.
    int fd = AcceptOrDrop(FdOf(listener), &sa);
    if (fd < 0) {
        Fail(errno);
        return INVALID_SOCKET;
    }
    SetNoDelay(fd);
    ReadAddress(sa, address, port);
    SOCKET id = Register(fd);
    // Records the peer so that SocketClose can lower that peer's count when the socket closes.
    g_acceptedFrom.emplace(id, sa.sin_addr.s_addr);
    ++g_openFromPeer[sa.sin_addr.s_addr];
    return id;
}

bool SocketConnect(SOCKET s, uint32_t address, uint16_t port)
{
    sockaddr_in sa = MakeAddress(address, port);
    if (connect(FdOf(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return Fail(errno), false;
    return true;
}

int SocketSend(SOCKET s, const void* data, size_t length, int flags)
{
    // MSG_NOSIGNAL is added so that a peer which has gone away yields an EPIPE error rather than a
    // signal.
    ssize_t n = send(FdOf(s), data, length, flags | MSG_NOSIGNAL);
    return n < 0 ? Fail(errno) : static_cast<int>(n);
}

int SocketReceive(SOCKET s, void* data, size_t length, int flags)
{
    // A 0 result is the peer's end of stream, not an error.
    ssize_t n = recv(FdOf(s), data, length, flags);
    return n < 0 ? Fail(errno) : static_cast<int>(n);
}

bool SocketShutdownSend(SOCKET s)
{
    if (shutdown(FdOf(s), SHUT_WR) != 0)
        return Fail(errno), false;
    return true;
}

int SocketSendTo(SOCKET s, const void* data, size_t length, uint32_t address, uint16_t port, int flags)
{
    sockaddr_in sa = MakeAddress(address, port);
    ssize_t n = sendto(FdOf(s), data, length, flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                       sizeof sa);
    return n < 0 ? Fail(errno) : static_cast<int>(n);
}

int SocketReceiveFrom(SOCKET s, void* data, size_t length, uint32_t* address, uint16_t* port, int flags)
{
    sockaddr_in sa{};
    iovec part = {data, length};
    msghdr message{};
    message.msg_name = &sa;
    message.msg_namelen = sizeof sa;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // MSG_TRUNC makes recvmsg report the datagram's full length. Example: a 1500-byte datagram
    // into a 512-byte buffer copies 512 bytes and returns 1500, which fails below with
    // WSAEMSGSIZE.
    ssize_t n = recvmsg(FdOf(s), &message, flags | MSG_TRUNC);
    if (n < 0)
        return Fail(errno);
    ReadAddress(sa, address, port);
    // The sender's address is stored before this check, so it is filled in even when the datagram
    // is too large.
    if (static_cast<size_t>(n) > length || (message.msg_flags & MSG_TRUNC))
        return Fail(EMSGSIZE);
    return static_cast<int>(n);
}

bool SocketGetPeerName(SOCKET s, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(FdOf(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return Fail(errno), false;
    ReadAddress(sa, address, port);
    return true;
}

bool SocketGetSockName(SOCKET s, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(FdOf(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return Fail(errno), false;
    ReadAddress(sa, address, port);
    return true;
}

int SocketGetPendingError(SOCKET s)
{
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(FdOf(s), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        error = errno;
    // If getsockopt itself fails, its errno is reported in place of the socket's error. No pending
    // error gives the code for 0.
    return WsaErrorFromErrno(error);
}

int SocketSetCreate()
{
    // -1 on failure; the layer's last error is not set.
    return epoll_create1(EPOLL_CLOEXEC);
}

void SocketSetClose(int set)
{
    if (set >= 0)
        close(set);
}

bool SocketSetAdd(int set, SOCKET s, short events, uint64_t tag)
{
    epoll_event event{};
    // The bits pass through unchanged because the SOCKET_POLL values equal epoll's.
    event.events = static_cast<uint16_t>(events);
    event.data.u64 = tag;
    if (epoll_ctl(set, EPOLL_CTL_ADD, FdOf(s), &event) != 0)
        return Fail(errno), false;
    return true;
}

void SocketSetRemove(int set, SOCKET s)
{
    // A socket already closed gives -1 here and nothing is done.
    int fd = FdOf(s);
    if (fd >= 0)
        epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
}

bool SocketSetAddDescriptor(int set, int fd, uint64_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    // Failure returns FALSE without setting the layer's last error.
    return epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

void SocketSetRemoveDescriptor(int set, int fd)
{
    epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
}

int SocketSetWait(int set, SocketReadyEntry* entries, size_t count, int timeoutMs)
{
    // entries must have room for count items. The shared buffer is sized to match on each call.
    g_readyBuffer.resize(count);
    int ready = epoll_wait(set, g_readyBuffer.data(), static_cast<int>(count), timeoutMs);
    // An interrupted wait is reported as 0, the same as a time-out.
    if (ready < 0)
        return errno == EINTR ? 0 : Fail(errno);
    // Each event's bits are narrowed to short; only the low 16 bits reach the caller.
    for (int i = 0; i < ready; ++i)
        entries[i] = {g_readyBuffer[i].data.u64, static_cast<short>(g_readyBuffer[i].events)};
    return ready;
}

bool SocketSetWaitAny(const int* sets, size_t count, int extraFd, int timeoutMs)
{
    std::vector<pollfd> entries;
    for (size_t i = 0; i < count; ++i)
        if (sets[i] >= 0)
            entries.push_back({sets[i], POLLIN, 0});
    if (extraFd >= 0)
        entries.push_back({extraFd, POLLIN, 0});
    // extraFd was pushed last, so entries.back() is extraFd. A time-out, a failure, or no extraFd
    // gives FALSE even when a set is ready.
    if (poll(entries.data(), entries.size(), timeoutMs) <= 0 || extraFd < 0)
        return false;
    return entries.back().revents & POLLIN;
}

size_t SocketOpenCount()
{
    return g_descriptors.size();
}

size_t SocketOpenFromPeer(uint32_t address)
{
    auto it = g_openFromPeer.find(address);
    return it == g_openFromPeer.end() ? 0 : it->second;
}

size_t SocketPeerAddressCount()
{
    return g_openFromPeer.size();
}

size_t SocketDescriptorLimit()
{
    rlimit limit;
    // Unlimited, or unreadable, is reported as SIZE_MAX.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur);
}

bool ParseIPv4(const char* text, uint32_t* address)
{
    in_addr a;
    if (!text || inet_aton(text, &a) == 0)
        return false;
    *address = a.s_addr;
    return true;
}

bool ResolveIPv4(const char* host, uint32_t* address)
{
    if (!host)
        return SetLastSocketError(WSAHOST_NOT_FOUND), false;
    if (ParseIPv4(host, address))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    // getaddrinfo codes map to the nearest Windows Sockets code, and any other code becomes
    // WSAHOST_NOT_FOUND.
    if (rc != 0 || !found) {
        SetLastSocketError(rc == EAI_AGAIN ? WSATRY_AGAIN
                           : rc == EAI_FAIL ? WSANO_RECOVERY
#ifdef EAI_NODATA
                           : rc == EAI_NODATA ? WSANO_DATA
#endif
                                              : WSAHOST_NOT_FOUND);
        return false;
    }
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    // Only the first result is used. The hints ask for AF_INET, so its address is a sockaddr_in.
    freeaddrinfo(found);
    return true;
}

std::string FormatIPv4(uint32_t address)
{
    char text[INET_ADDRSTRLEN];
    in_addr a;
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
