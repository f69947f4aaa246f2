// Lock-out check: one peer must not keep everybody else out. From 127.0.0.2 it
// opens 8,000 connections to the game port that send the first byte 0x01 and
// never log on, 40 of them going on with well-formed hello messages at one
// byte every 5 seconds; meanwhile a client from 127.0.0.1 creates an account
// and logs on. It starts velksvc
// itself (a temporary store and folder, a free port) unless given the port of
// a running server, and ends by itself about 130 seconds after the last
// connection was opened.
//
// Prints: how long the client from 127.0.0.1 took to log on; how many of the
// peer's connections the server closed at once and how many it kept; how long
// after their connect the kept ones were closed (first and last). Exits 1
// when more than 64 were kept, the logon took a second or more or failed, or
// a kept connection was not closed 120 seconds (plus a few for a loaded
// machine) after its connect.
#include "bench/BenchSupport.h"
#include "bench/BnetClient.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

using namespace bench;

namespace {

struct Options {
    size_t connections = 8000;
    size_t slow = 40;             // of them, sending a byte every 5 seconds
    uint16_t port = 0;            // 0: start velksvc
    std::string server;           // velksvc to start; default: beside this program
};

constexpr size_t kMaxKept = 64;
constexpr double kClosedAtOnceSeconds = 10;  // far below the 120 s deadline
constexpr double kDeadlineSeconds = 120;
constexpr double kDeadlineSlack = 5;
constexpr int64_t kSlowStepNs = 5'000'000'000;

struct Peer {
    int fd = -1;
    bool slow = false;
    size_t sent = 0;        // bytes of the slow stream sent so far
    int64_t connected = 0;  // when the connect completed; 0 while under way
    int64_t closed = 0;     // when the server closed it; 0 while open
};

// The peer's connections under epoll: each is watched until the server closes it.
class PeerConnections {
public:
    explicit PeerConnections(uint16_t port)
        : m_port(port), m_epoll(epoll_create1(EPOLL_CLOEXEC)), m_hello(Frame(0x05).U32(1).U32(2).U32(3).U32(4).Done())
    {
    }
    ~PeerConnections()
    {
        for (Peer& p : m_peers)
            if (p.fd >= 0)
                close(p.fd);
        close(m_epoll);
    }

    void Open(bool slow)
    {
        Peer p;
        p.slow = slow;
        p.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local = LoopbackAddress("127.0.0.2", 0);
        sockaddr_in server = LoopbackAddress("127.0.0.1", m_port);
        if (p.fd < 0 || bind(p.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            Fail(std::string("cannot open a connection from 127.0.0.2: ") + strerror(errno));
        if (connect(p.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)
            Fail(std::string("cannot connect: ") + strerror(errno));
        epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        ev.data.u64 = m_peers.size();
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, p.fd, &ev);
        m_peers.push_back(p);
    }

    // Serves what is ready for up to timeoutMs; the slow ones send their byte when due.
    void Run(int timeoutMs)
    {
        epoll_event events[256];
        int n = epoll_wait(m_epoll, events, 256, timeoutMs);
        const int64_t now = NowNs();
        for (int i = 0; i < n; ++i) {
            Peer& p = m_peers[events[i].data.u64];
            if (p.fd < 0)
                continue;
            if (!p.connected && (events[i].events & EPOLLOUT)) {
                p.connected = now;
                epoll_event ev = {};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u64 = events[i].data.u64;
                epoll_ctl(m_epoll, EPOLL_CTL_MOD, p.fd, &ev);
                Send(p, 0x01);
            }
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                char buffer[256];
                ssize_t got = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN))
                    Closed(p, now);
            }
        }
        if (now >= m_nextSlowByte) {
            m_nextSlowByte = now + kSlowStepNs;
            for (Peer& p : m_peers)
                if (p.slow && p.connected && p.fd >= 0)
                    Send(p, m_hello[p.sent++ % m_hello.size()]);
        }
    }

    size_t Open() const
    {
        return static_cast<size_t>(std::count_if(m_peers.begin(), m_peers.end(), [](const Peer& p) { return p.fd >= 0; }));
    }
    const std::vector<Peer>& Peers() const { return m_peers; }

private:
    void Send(Peer& p, uint8_t byte)
    {
        if (send(p.fd, &byte, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN)
            Closed(p, NowNs());
    }
    void Closed(Peer& p, int64_t now)
    {
        p.closed = now;
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, p.fd, nullptr);
        close(p.fd);
        p.fd = -1;
    }

    uint16_t m_port;
    int m_epoll;
    const std::vector<uint8_t> m_hello;  // what the slow ones send, over and over
    std::vector<Peer> m_peers;
    int64_t m_nextSlowByte = 0;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--connections" && v)
            o.connections = strtoul(argv[++i], nullptr, 10);
        else if (a == "--slow" && v)
            o.slow = strtoul(argv[++i], nullptr, 10);
        else if (a == "--port" && v)
            o.port = static_cast<uint16_t>(strtoul(argv[++i], nullptr, 10));
        else if (a == "--server" && v)
            o.server = argv[++i];
        else
            Fail("usage: bench_lockout [--connections N] [--slow N] [--port P] [--server PATH]");
    }
    if (o.connections == 0 || o.connections > 60000 || o.slow > o.connections)
        Fail("--connections must be 1 to 60000 and --slow at most that");
    return o;
}

int Run(const Options& o, Server& server)
{
    uint16_t port = o.port;
    if (port == 0) {
        port = PickFreePort();
        server.Start(o.server.empty() ? ProgramDirectory() + "/velksvc" : o.server, port);
        if (!WaitForPort(port, 30))
            Fail("velksvc did not start listening");
    }
    printf("server port %u; %zu connections from 127.0.0.2, %zu of them slow\n", port, o.connections, o.slow);

    PeerConnections peer(port);
    for (size_t i = 0; i < o.slow; ++i)
        peer.Open(true);
    for (int64_t until = NowNs() + 1'000'000'000; NowNs() < until;)
        peer.Run(10);
    for (size_t i = o.slow; i < o.connections; ++i) {
        peer.Open(false);
        if (i % 256 == 0)
            peer.Run(0);
    }
    for (int64_t until = NowNs() + 2'000'000'000; NowNs() < until;)
        peer.Run(10);

    const int64_t asked = NowNs();
    BnetClient client("127.0.0.1", port);
    const bool loggedOn = client.Hello() && client.Create("Bystander", "huntertwo") == 1u &&
                          client.Logon("Bystander", "huntertwo") == 1u;
    const double logonSeconds = Seconds(NowNs() - asked);
    printf("logon from 127.0.0.1  %s in %.3f s with %zu of the peer's connections open\n",
           loggedOn ? "succeeded" : "FAILED", logonSeconds, peer.Open());

    int64_t lastConnect = 0;
    for (const Peer& p : peer.Peers())
        lastConnect = std::max(lastConnect, p.connected);
    const int64_t end = std::max(lastConnect, NowNs()) +
                        static_cast<int64_t>((kDeadlineSeconds + 2 * kDeadlineSlack) * 1e9);
    while (peer.Open() > 0 && NowNs() < end)
        peer.Run(100);

    size_t atOnce = 0, kept = 0, neverConnected = 0;
    double firstClose = 1e9, lastClose = 0;
    for (const Peer& p : peer.Peers()) {
        if (!p.connected) {
            ++neverConnected;
            continue;
        }
        if (!p.closed)
            continue;
        const double lived = Seconds(p.closed - p.connected);
        if (lived < kClosedAtOnceSeconds) {
            ++atOnce;
            continue;
        }
        ++kept;
        firstClose = std::min(firstClose, lived);
        lastClose = std::max(lastClose, lived);
    }
    const size_t stillOpen = peer.Open();
    printf("closed at once        %zu (within %.0f s of their connect)\n", atOnce, kClosedAtOnceSeconds);
    printf("kept, then closed     %zu, %.1f s to %.1f s after their connect\n", kept, kept ? firstClose : 0.0,
           lastClose);
    printf("still open at the end %zu; never connected %zu\n", stillOpen, neverConnected);

    bool passed = loggedOn && logonSeconds < 1.0 && kept + stillOpen <= kMaxKept && stillOpen == 0 &&
                  (kept == 0 || (firstClose >= kDeadlineSeconds - kDeadlineSlack &&
                                 lastClose <= kDeadlineSeconds + kDeadlineSlack));
    printf("%s\n", passed ? "lock-out check passed" : "LOCK-OUT CHECK FAILED");
    if (server.Pid() > 0 && server.Exited())
        Fail("velksvc ended during the run");
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    try {
        Options o = ParseOptions(argc, argv);
        RaiseDescriptorLimit(o.connections + 1024);
        Server server;
        return Run(o, server);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_lockout: %s\n", e.what());
        return 1;
    }
}
