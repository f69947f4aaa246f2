// Folder platform/: the Linux stand-ins for the Windows interfaces the server
// was written against (configuration store, a Wine prefix's registry, sockets,
// clock, files, archive). It knows nothing of the server: it uses only the C++
// and POSIX libraries and answers with results that the layers above decide
// how to report.
//
// IPv4 stream and datagram sockets over POSIX, shaped like Windows Sockets for
// the socket pump. A socket is named by a connection id (SOCKET): a 32-bit
// number from a counter, never reused while the process runs and never
// INVALID_SOCKET, which other components may store, send and look up. The file
// descriptor behind it stays inside this layer. Every call that fails sets the
// layer's last-error value to a Windows Sockets code (platform/NetErrors.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

using SOCKET = uint32_t;
inline constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFF;
inline constexpr int SOCKET_ERROR = -1;

// Socket types, with their Windows values.
inline constexpr int SOCKET_TYPE_STREAM = 1;
inline constexpr int SOCKET_TYPE_DATAGRAM = 2;

// Readiness bits asked for and reported by the readiness sets.
inline constexpr short SOCKET_POLL_IN = 0x001;
inline constexpr short SOCKET_POLL_PRI = 0x002;
inline constexpr short SOCKET_POLL_OUT = 0x004;
inline constexpr short SOCKET_POLL_ERR = 0x008;
inline constexpr short SOCKET_POLL_HUP = 0x010;

// A ready socket of a readiness set: the caller's tag and the bits reported.
struct SocketReadyEntry {
    uint64_t tag;
    short revents;
};

// Start of the process: SIGPIPE ignored, and SIGXFSZ, so that a write past a
// file-size limit fails (EFBIG) as one on a full disk does instead of ending
// the process; the descriptor limit raised to the
// hard limit (and the hard limit, where it may be, to 8192 sockets and a
// margin), and one reserve descriptor kept so that a full descriptor table
// cannot make a listener spin. FALSE when the limit stays below what the
// pump may need.
bool SocketStartup();

int GetLastSocketError();
void SetLastSocketError(int error);

// A new socket (TCP_NODELAY on a stream socket); INVALID_SOCKET on failure.
SOCKET SocketOpen(int type);
// Closes the descriptor and retires the id: 0, or SOCKET_ERROR.
int SocketClose(SOCKET s);
bool SocketSetReuseAddress(SOCKET s);
bool SocketSetNonBlocking(SOCKET s);
// address in network byte order (0 = every interface).
bool SocketBind(SOCKET s, uint32_t address, uint16_t port);
bool SocketListen(SOCKET s, int backlog);
// A non-blocking, close-on-exec stream socket with TCP_NODELAY and the peer's
// address; INVALID_SOCKET on failure. With the descriptor table full, the
// pending connection is accepted and dropped (WSAEMFILE), so it does not stay
// readable for ever.
SOCKET SocketAccept(SOCKET listener, uint32_t* address, uint16_t* port);
// TRUE when connected at once; FALSE with WSAEWOULDBLOCK while under way.
bool SocketConnect(SOCKET s, uint32_t address, uint16_t port);
// send/recv with the Windows flag values (MSG_OOB 1, MSG_PEEK 2); sends never
// raise SIGPIPE. The byte count, or SOCKET_ERROR.
int SocketSend(SOCKET s, const void* data, size_t length, int flags);
int SocketReceive(SOCKET s, void* data, size_t length, int flags);
// Ends the sending side (the peer reads the end of the stream once it has
// read what was sent); the socket still receives. FALSE on failure.
bool SocketShutdownSend(SOCKET s);
int SocketSendTo(SOCKET s, const void* data, size_t length, uint32_t address, uint16_t port,
                 int flags);
// A datagram larger than the buffer is an error (WSAEMSGSIZE; the buffer holds
// its first bytes), as on Windows.
int SocketReceiveFrom(SOCKET s, void* data, size_t length, uint32_t* address, uint16_t* port,
                      int flags);
bool SocketGetPeerName(SOCKET s, uint32_t* address, uint16_t* port);
bool SocketGetSockName(SOCKET s, uint32_t* address, uint16_t* port);
// The socket's pending error (SO_ERROR, which reading clears) as a Windows code.
int SocketGetPendingError(SOCKET s);

// Readiness sets: persistent, level-triggered kernel interest sets (epoll).
// A socket added to a set is watched for the bits asked for (errors and
// hang-ups are always reported) until it is removed or closed, and a wait
// returns only the sockets that are ready, with the tag given when they were
// added; so a wait costs in proportion to the ready sockets, not to those
// watched. A set is named by a descriptor, -1 when it could not be made.
int SocketSetCreate();
void SocketSetClose(int set);
bool SocketSetAdd(int set, SOCKET s, short events, uint64_t tag);
// Nothing to do when the socket was closed meanwhile: closing left every set.
void SocketSetRemove(int set, SOCKET s);
// The same for a descriptor that is no socket (an eventfd, say), watched for readability.
bool SocketSetAddDescriptor(int set, int fd, uint64_t tag);
void SocketSetRemoveDescriptor(int set, int fd);
// At most count ready sockets, waiting at most timeoutMs for the first; their
// number, 0 on time-out or interruption, SOCKET_ERROR on failure.
int SocketSetWait(int set, SocketReadyEntry* entries, size_t count, int timeoutMs);
// Sleeps until one of the sets (-1 entries are skipped) has a ready socket,
// the descriptor extraFd (-1: none) is readable, or timeoutMs pass. TRUE when
// extraFd is readable.
bool SocketSetWaitAny(const int* sets, size_t count, int extraFd, int timeoutMs);

// Number of sockets open in this layer.
size_t SocketOpenCount();
// Accepted sockets open now whose peer is the address (network byte order),
// and the number of peer addresses that have any open.
size_t SocketOpenFromPeer(uint32_t address);
size_t SocketPeerAddressCount();
// The process's limit of open descriptors (the soft RLIMIT_NOFILE).
size_t SocketDescriptorLimit();

// Dotted text (the inet_addr forms) to an address in network byte order.
bool ParseIPv4(const char* text, uint32_t* address);
// Dotted text, else a host name looked up for an IPv4 address (blocking); on
// failure FALSE with WSAHOST_NOT_FOUND or a related code.
bool ResolveIPv4(const char* host, uint32_t* address);
std::string FormatIPv4(uint32_t address);
