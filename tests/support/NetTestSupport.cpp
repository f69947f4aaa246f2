/*
 * Implements the socket-test helpers: a log capture fed by the log-line hook, two fixtures that
 * reset the global configuration, peer log and lookup limit around each test, bounded loops that
 * drive theSocketManager.Poll, and raw POSIX loopback sockets for the client side of a test. Every
 * LogCapture writes to and reads from the one list g_lines, so Start, which empties it, must come
 * before the test's reads, and Stop removes the hook. The fixtures reset the globals again in
 * TearDown after stopping the capture, so the next test starts from the same state.
 */
#include "tests/support/NetTestSupport.h"

#include "foundation/CreationLimit.h"
#include "foundation/Log.h"
#include "foundation/PasswordGuard.h"
#include "foundation/LookupLimit.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Shared by every LogCapture instance; Start and Clear empty it, and Lines, Count and
// CountContaining all read it.
std::vector<std::string> g_lines;

void CollectLine(const std::string& line)
{
    g_lines.push_back(line);
}

// The message of a log line: what follows "dd.mm.yy HH:MM:SS ".
std::string Message(const std::string& line)
{
    // The stamp is 18 characters: 8 for the date, a space, 8 for the time and a space; a line no
    // longer than that yields an empty message.
    return line.size() > 18 ? line.substr(18) : std::string();
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // With port 0 the kernel picks a free port at bind time, which ListenOnLoopback reads back.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}
}  // namespace

void LogCapture::Start()
{
    g_lines.clear();
    SetLogLineHook(CollectLine);
}

void LogCapture::Stop()
{
    SetLogLineHook(nullptr);
}

const std::vector<std::string>& LogCapture::Lines() const
{
    return g_lines;
}

int LogCapture::Count(const std::string& text) const
{
    // Compares the whole message, so a line with extra text after the expected one does not count;
    // CountContaining matches substrings instead.
    int n = 0;
    for (const auto& line : g_lines)
        n += Message(line) == text;
    return n;
}

int LogCapture::CountContaining(const std::string& text) const
{
    int n = 0;
    for (const auto& line : g_lines)
        n += Message(line).find(text) != std::string::npos;
    return n;
}

void LogCapture::Clear()
{
    g_lines.clear();
}

void ExpectBoundedLines(const LogCapture& log, const std::vector<std::string>& texts, const std::string& kind,
                        const std::string& address)
{
    int written = 0;
    for (const std::string& text : texts) {
        EXPECT_GT(log.CountContaining(text), 0) << text;
        // The per-text counts are summed, so a line containing two of the texts counts twice; the
        // sum must equal the peer log's per-minute line budget exactly.
        written += log.CountContaining(text);
    }
    EXPECT_EQ(written, static_cast<int>(CPeerLog::kLinesPerMinute)) << kind;
    // The suppression notice must appear exactly once, not once per suppressed line.
    EXPECT_EQ(log.Count("Further " + kind + " lines from " + address + " are suppressed for a minute"), 1) << kind;
}

void FrozenClockLogTest::SetUp()
{
    // The clock stays frozen at kStart for the whole test; TearDown's ClockReset undoes it.
    ClockFreeze(kStart);
    theConfig.ResetForTest();
    theConfig.m_dwLogLevel = LOG_DETAIL;
    thePeerLog.Reset();
    theLookupLimit.Reset();
    m_log.Start();
}

void FrozenClockLogTest::TearDown()
{
    // The hook goes first, so lines logged while the globals reset do not land in g_lines.
    m_log.Stop();
    thePeerLog.Reset();
    theLookupLimit.Reset();
    theConfig.ResetForTest();
    ClockReset();
}

void PumpTest::SetUp()
{
    SocketStartup();
    theSocketManager.ResetForTest();
    theConfig.ResetForTest();
    // Every test's peers come from 127.0.0.1: no test inherits another's failures, creations or log budget.
    thePasswordGuard.Reset();
    theCreationLimit.Reset();
    // Same level as FrozenClockLogTest's LOG_DETAIL per the header comments.
    theConfig.m_dwLogLevel = 2;
    thePeerLog.Reset();
    theLookupLimit.Reset();
    m_log.Start();
}

void PumpTest::TearDown()
{
    theSocketManager.ResetForTest();
    m_log.Stop();
    thePeerLog.Reset();
    theLookupLimit.Reset();
    theConfig.ResetForTest();
    ClockReset();
}

bool PumpTest::PumpUntil(const std::function<bool()>& done)
{
    // The deadline is taken from steady_clock, so a frozen or reset server clock does not shorten
    // or stretch it; done is checked before the first poll, so a condition already true returns
    // TRUE without polling.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        theSocketManager.Poll();
        usleep(200);
    }
    return true;
}

void PumpTest::PumpTimes(int polls)
{
    // Exactly polls rounds of one poll and a 200 µs sleep; zero or a negative count does nothing.
    for (int i = 0; i < polls; ++i) {
        theSocketManager.Poll();
        usleep(200);
    }
}

int ListenOnLoopback(uint16_t& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    socklen_t len = sizeof sa;
    // Any failing step closes the descriptor and returns -1 with port left untouched; getsockname
    // replaces the port 0 in sa with the one the kernel chose.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

int ConnectClient(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(port);
    // On loopback a successful blocking connect has finished the handshake, so the server side can
    // accept it right away.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

int ConnectClientFrom(uint16_t port, const char* source)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in sa = Loopback(port);
    // source must be a dotted IPv4 address; it is bound with port 0, so only the address is fixed
    // and the kernel still picks the port.
    if (fd >= 0 && inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

int ConnectClientNonBlocking(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa = Loopback(port);
    // EINPROGRESS counts as success, so the caller must wait for the connect to complete before
    // relying on the socket.
    if (fd >= 0 && (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno == EINPROGRESS))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool SendAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        // A full buffer or an interrupt waits up to 100 ms for room and retries, with no overall
        // bound; MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE, and a
        // send of 0 bytes also ends in FALSE.
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
            continue;
        }
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool SendAll(int fd, const std::string& text)
{
    return SendAll(fd, text.data(), text.size());
}

std::string ReadSome(int fd, size_t n, int timeoutMs)
{
    std::string out;
    int waited = 0;
    while (out.size() < n && waited < timeoutMs) {
        pollfd pfd = {fd, POLLIN, 0};
        // Only the empty 10 ms polls add to waited, so time spent reading is not counted and the
        // time-out is approximate; each recv asks for at most the bytes still missing, so the
        // result never exceeds n.
        if (poll(&pfd, 1, 10) <= 0) {
            waited += 10;
            continue;
        }
        char buf[4096];
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), MSG_DONTWAIT);
        if (r <= 0) {
            if (r < 0 && errno == EAGAIN)
                continue;
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

bool WaitClosed(int fd, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0)
            continue;
        char buf[256];
        // Data that arrives is read and discarded; only EOF or an error other than EAGAIN counts
        // as closed.
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN))
            return true;
    }
    return false;
}

void CloseClient(int fd)
{
    if (fd >= 0)
        close(fd);
}

uint16_t UnusedPort()
{
    // The ephemeral range starts at 32768 unless the system says otherwise.
    unsigned ephemeralStart = 32768;
    if (FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        // The file's first number is the start of the ephemeral range; a start at or below 12000
        // falls back to 32768, so the draw below always spans at least 10000 to 11999, and with
        // the default the ports drawn run from 10000 to 32767.
        if (fscanf(range, "%u", &ephemeralStart) != 1 || ephemeralStart <= 12000)
            ephemeralStart = 32768;
        fclose(range);
    }
    // Seeded once per process from random_device mixed with the process id, so test processes
    // running in parallel draw different sequences.
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<unsigned> pick(10000, ephemeralStart - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint16_t port = static_cast<uint16_t>(pick(random));
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = Loopback(port);
        // The port is only known to be free while this probe socket holds it; after close another
        // process could take it before the test binds.
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(fd);
        if (free)
            return port;
    }
    // After 1000 occupied draws the test is marked failed and 0 is returned.
    ADD_FAILURE() << "no free port below " << ephemeralStart;
    return 0;
}

uint16_t LocalPort(CNetSocket& socket)
{
    uint16_t port = 0;
    // port starts at 0 and is returned as is if GetSockName does not set it.
    socket.GetSockName(nullptr, &port);
    return port;
}

int OpenDescriptorCount()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

int BindNotifySocket(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path was zeroed by the initializer, and a path that would leave no room for its
    // terminating NUL is refused before any socket is made.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A failed bind closes the socket; a failed socket call returns its -1 unchanged.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
