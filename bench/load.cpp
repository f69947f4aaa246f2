// Load generator for the Battle.net side of the server: N scripted game clients
// on loopback log on, enter chat in channels of 40 and talk at a set rate, then
// sit idle. One thread, non-blocking sockets under epoll. It starts velksvc
// itself (a temporary store and folder, a free port) unless given the port of
// a running server. Every phase is bounded in time; the run stops by itself.
//
// Prints: logons per second, chat events delivered per second at full load,
// delivery latency p50/p99 at a set rate with a line per second of that phase
// (lines sent, events delivered, p99 and worst latency of the events that
// arrived in that second, so that a stall of the server shows where it
// happened), the server's peak resident memory per connection (VmHWM) and its
// CPU time while the clients sit idle.
#include "bench/BenchSupport.h"
#include "foundation/PasswordHash.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace bench;

namespace {

struct Options {
    size_t clients = 5000;
    size_t channelSize = 40;
    uint16_t port = 0;          // 0: start velksvc
    pid_t pid = 0;              // the running server's process, for its memory and CPU figures
    std::string server;         // velksvc to start; default: beside this program
    double fullRate = 0;        // talk lines per second at full load; 0: enough for 400,000 events/s
    double halfEvents = 100000; // chat events per second for the latency phase
    int talkSeconds = 5;
    int latencySeconds = 10;
    int idleSeconds = 30;
    size_t inFlight = 256;      // connections being logged on at once
};

// Set by SIGINT or SIGTERM: every phase ends and the run cleans up.
volatile sig_atomic_t g_stop = 0;

// ---- Clients ---------------------------------------------------------------

enum class Phase {
    Idle,
    Connecting,
    Created,
    TokenWait,
    VersionDataWait,
    VersionCheckWait,
    LogonWait,
    LoggedOn,
    ChatWait,
    JoinWait,
    InChannel,
    Failed
};

struct Message {
    uint8_t id;
    const uint8_t* data;
    size_t size;
};

struct Client {
    int fd = -1;
    size_t index = 0;
    Phase phase = Phase::Idle;
    bool connected = false;
    bool wantWrite = false;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outHead = 0;
    uint32_t serverToken = 0;
    std::string name;
    std::string channel;
};

// The latency phase second by second: the lines sent in each second and the
// events that arrived in it, with their p99 and worst latency. A second is
// printed once it has ended.
class Timeline {
public:
    explicit Timeline(int64_t start) : m_start(start) {}

    void Sent(int64_t now) { At(now).sent++; }
    void Arrived(int64_t now, int64_t latency)
    {
        Second& s = At(now);
        s.samples.push_back(latency);
        s.worst = std::max(s.worst, latency);
    }
    // Prints the seconds that ended before now; all of them when now is 0.
    void PrintEnded(int64_t now)
    {
        size_t ended = now == 0 ? m_seconds.size() : std::min(Index(now), m_seconds.size());
        for (; m_printed < ended; ++m_printed) {
            Second& s = m_seconds[m_printed];
            double p99 = 0;
            if (!s.samples.empty()) {
                size_t k = static_cast<size_t>(0.99 * static_cast<double>(s.samples.size() - 1));
                std::nth_element(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(k),
                                 s.samples.end());
                p99 = static_cast<double>(s.samples[k]) / 1e6;
            }
            printf("  t=%4zus sent %7llu delivered %9zu p99 %8.2f ms max %8.2f ms\n", m_printed + 1,
                   static_cast<unsigned long long>(s.sent), s.samples.size(), p99,
                   static_cast<double>(s.worst) / 1e6);
            std::vector<int64_t>().swap(s.samples);
        }
    }

private:
    struct Second {
        uint64_t sent = 0;
        int64_t worst = 0;
        std::vector<int64_t> samples;
    };

    size_t Index(int64_t now) const { return static_cast<size_t>(std::max<int64_t>(now - m_start, 0) / 1000000000); }
    Second& At(int64_t now)
    {
        size_t i = Index(now);
        if (m_seconds.size() <= i)
            m_seconds.resize(i + 1);
        return m_seconds[i];
    }

    int64_t m_start;
    std::vector<Second> m_seconds;
    size_t m_printed = 0;
};

struct Stats {
    size_t created = 0;
    size_t loggedOn = 0;
    size_t failed = 0;
    size_t inChat = 0;
    size_t joined = 0;
    uint64_t talkEvents = 0;       // talk events carrying a send time
    uint64_t otherEvents = 0;
    std::vector<int64_t>* latencies = nullptr;  // collected while set
    Timeline* timeline = nullptr;               // fed while set
    uint64_t bytesIn = 0;
    int64_t lastActivity = 0;
};

class Load {
public:
    Load(const Options& options) : m_options(options)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_clients.resize(options.clients);
        for (size_t i = 0; i < m_clients.size(); ++i) {
            m_clients[i].index = i;
            char name[32];
            snprintf(name, sizeof name, "load%05zu", i);
            m_clients[i].name = name;
            m_clients[i].channel = "Load " + std::to_string(i / options.channelSize);
        }
        std::string password = "loadpass";
        HashPassword(password.data(), password.size(), m_hash);
    }
    ~Load()
    {
        for (Client& c : m_clients)
            Close(c);
        close(m_epoll);
    }

    Stats& GetStats() { return m_stats; }
    std::vector<Client>& Clients() { return m_clients; }

    // Opens a connection and queues the first byte and the given messages.
    bool Open(Client& c)
    {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0)
            return false;
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Each client from a loopback address of its own (127.1.x.y), as
        // players are: the server lets one address have only a few
        // connections that have not logged on yet.
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F010000u | static_cast<uint32_t>(c.index / 250) << 8 |
                                      static_cast<uint32_t>(c.index % 250 + 1));
        if (bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(c.fd);
            c.fd = -1;
            return false;
        }
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_options.port);
        c.connected = false;
        c.in.clear();
        c.out.clear();
        c.outHead = 0;
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            c.connected = true;
        else if (errno != EINPROGRESS) {
            close(c.fd);
            c.fd = -1;
            return false;
        }
        epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u64 = c.index;
        c.wantWrite = true;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
        Queue(c, {0x01});
        return true;
    }

    void Close(Client& c)
    {
        if (c.fd >= 0) {
            close(c.fd);
            c.fd = -1;
        }
    }

    void Queue(Client& c, const std::vector<uint8_t>& bytes)
    {
        c.out.insert(c.out.end(), bytes.begin(), bytes.end());
        Flush(c);
    }

    bool HasPendingOutput(const Client& c) const { return c.outHead < c.out.size(); }

    void CreateAccount(Client& c) { Queue(c, Frame(0x2A).Bytes(m_hash, 20).Str(c.name).Done()); }
    void Hello(Client& c) { Queue(c, Frame(0x05).U32(1).U32(2).U32(3).U32(4).Done()); }
    void EnterChatAndJoin(Client& c)
    {
        Queue(c, Frame(0x0A).Str(c.name).Str("").Done());
        Queue(c, Frame(0x0C).U32(2).Str(c.channel).Done());
    }
    void Talk(Client& c)
    {
        Queue(c, Frame(0x0E).Str("L " + std::to_string(NowNs())).Done());
    }

    // Serves the sockets for up to timeoutMs.
    void Pump(int timeoutMs)
    {
        epoll_event events[512];
        int n = epoll_wait(m_epoll, events, 512, timeoutMs);
        for (int i = 0; i < n; ++i) {
            Client& c = m_clients[events[i].data.u64];
            if (c.fd < 0)
                continue;
            if (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
                if (!c.connected) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error != 0) {
                        Lost(c);
                        continue;
                    }
                    c.connected = true;
                }
                Flush(c);
            }
            if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                Read(c);
        }
    }

    // Pumps until done() or the time runs out; each() runs after every pump.
    bool RunUntil(const std::function<bool()>& done, double seconds, const std::function<void()>& each = {})
    {
        int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
        while (!done()) {
            if (NowNs() > end)
                return false;
            if (g_stop)
                Fail("stopped");
            Pump(1);
            if (each)
                each();
        }
        return true;
    }

private:
    void Flush(Client& c)
    {
        if (c.fd < 0 || !c.connected)
            return;
        while (c.outHead < c.out.size()) {
            ssize_t n = send(c.fd, c.out.data() + c.outHead, c.out.size() - c.outHead, MSG_NOSIGNAL);
            if (n > 0) {
                c.outHead += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            Lost(c);
            return;
        }
        if (c.outHead == c.out.size()) {
            c.out.clear();
            c.outHead = 0;
        }
        bool want = c.outHead < c.out.size();
        if (want != c.wantWrite) {
            epoll_event ev = {};
            ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
            ev.data.u64 = c.index;
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
            c.wantWrite = want;
        }
    }

    void Lost(Client& c)
    {
        if (c.phase != Phase::Failed) {
            c.phase = Phase::Failed;
            ++m_stats.failed;
        }
        Close(c);
    }

    void Read(Client& c)
    {
        uint8_t buffer[65536];
        for (;;) {
            ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                m_stats.bytesIn += static_cast<uint64_t>(n);
                c.in.insert(c.in.end(), buffer, buffer + n);
                if (static_cast<size_t>(n) < sizeof buffer)
                    break;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            Lost(c);
            return;
        }
        m_stats.lastActivity = NowNs();
        size_t at = 0;
        while (c.in.size() - at >= 4) {
            size_t length = c.in[at + 2] | static_cast<size_t>(c.in[at + 3]) << 8;
            if (c.in[at] != 0xFF || length < 4) {
                Lost(c);
                return;
            }
            if (c.in.size() - at < length)
                break;
            Handle(c, Message{c.in[at + 1], c.in.data() + at + 4, length - 4});
            if (c.fd < 0)
                return;
            at += length;
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void Handle(Client& c, const Message& m)
    {
        switch (m.id) {
        case 0x2A:
            if (c.phase == Phase::Connecting) {
                c.phase = Phase::Created;
                ++m_stats.created;
                Close(c);
            }
            break;
        case 0x28:
            // The legacy sequence of a game client: token, version-check data,
            // locale and version check, then the logon proof.
            if (c.phase == Phase::TokenWait && m.size >= 4) {
                c.serverToken = ReadU32(m.data);
                Queue(c, Frame(0x06).Bytes(reinterpret_cast<const uint8_t*>("68XIRATS"), 8).U32(0xC9).U32(0).Done());
                c.phase = Phase::VersionDataWait;
            }
            break;
        case 0x06:
            if (c.phase == Phase::VersionDataWait) {
                static const uint8_t kLocale[32] = {};
                Queue(c, Frame(0x12).Bytes(kLocale, sizeof kLocale).Str("enu").Str("United States").Str("USA")
                             .Str("United States").Done());
                Queue(c, Frame(0x07).Bytes(reinterpret_cast<const uint8_t*>("68XIRATS"), 8).U32(0xC9)
                             .U32(0x01040001).Str("").Done());
                c.phase = Phase::VersionCheckWait;
            }
            break;
        case 0x07:
            if (c.phase == Phase::VersionCheckWait && m.size >= 4) {
                uint8_t proof[20];
                HashLoginProof(m_hash, 20, proof, 0x1234, c.serverToken);
                Queue(c, Frame(0x29).U32(0x1234).U32(c.serverToken).Bytes(proof, 20).Str(c.name).Done());
                c.phase = Phase::LogonWait;
            }
            break;
        case 0x29:
            if (c.phase == Phase::LogonWait && m.size >= 4) {
                if (ReadU32(m.data) == 1) {
                    c.phase = Phase::LoggedOn;
                    ++m_stats.loggedOn;
                } else {
                    c.phase = Phase::Failed;
                    ++m_stats.failed;
                }
            }
            break;
        case 0x25:
            // Ping: echo the tick as a client does.
            if (m.size >= 4)
                Queue(c, Frame(0x25).U32(ReadU32(m.data)).Done());
            break;
        case 0x0A:
            if (c.phase == Phase::ChatWait) {
                c.phase = Phase::JoinWait;
                ++m_stats.inChat;
            }
            break;
        case 0x0F:
            ChatEvent(c, m);
            break;
        default:
            break;
        }
    }

    void ChatEvent(Client& c, const Message& m)
    {
        if (m.size < 24)
            return;
        uint32_t event = ReadU32(m.data);
        const char* strings = reinterpret_cast<const char*>(m.data + 24);
        size_t rest = m.size - 24;
        size_t nameLength = strnlen(strings, rest);
        if (nameLength == rest)
            return;
        const char* text = strings + nameLength + 1;
        size_t textLength = strnlen(text, rest - nameLength - 1);
        if (event == 7 && c.phase == Phase::JoinWait) {
            c.phase = Phase::InChannel;
            ++m_stats.joined;
        }
        if (event == 5 && textLength > 2 && text[0] == 'L' && text[1] == ' ') {
            ++m_stats.talkEvents;
            int64_t now = NowNs();
            int64_t latency = now - strtoll(text + 2, nullptr, 10);
            if (m_stats.latencies)
                m_stats.latencies->push_back(latency);
            if (m_stats.timeline)
                m_stats.timeline->Arrived(now, latency);
        } else {
            ++m_stats.otherEvents;
        }
    }

    Options m_options;
    int m_epoll = -1;
    std::vector<Client> m_clients;
    uint8_t m_hash[20];
    Stats m_stats;
};



double Percentile(std::vector<int64_t>& values, double p)
{
    if (values.empty())
        return 0;
    size_t k = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return static_cast<double>(values[k]) / 1e6;
}

void Usage()
{
    fprintf(stderr,
            "usage: bench_load [--clients N] [--channel-size N] [--port P [--pid PID]] [--server PATH]\n"
            "                  [--rate LINES_PER_S] [--half-events EVENTS_PER_S] [--talk-seconds S]\n"
            "                  [--latency-seconds S] [--idle-seconds S] [--in-flight N]\n");
    exit(2);
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            Usage();
        const char* v = argv[++i];
        if (a == "--clients")
            o.clients = strtoul(v, nullptr, 10);
        else if (a == "--channel-size")
            o.channelSize = strtoul(v, nullptr, 10);
        else if (a == "--port")
            o.port = static_cast<uint16_t>(strtoul(v, nullptr, 10));
        else if (a == "--pid")
            o.pid = static_cast<pid_t>(strtol(v, nullptr, 10));
        else if (a == "--server")
            o.server = v;
        else if (a == "--rate")
            o.fullRate = strtod(v, nullptr);
        else if (a == "--half-events")
            o.halfEvents = strtod(v, nullptr);
        else if (a == "--talk-seconds")
            o.talkSeconds = atoi(v);
        else if (a == "--latency-seconds")
            o.latencySeconds = atoi(v);
        else if (a == "--idle-seconds")
            o.idleSeconds = atoi(v);
        else if (a == "--in-flight")
            o.inFlight = strtoul(v, nullptr, 10);
        else
            Usage();
    }
    if (o.clients == 0 || o.clients > 20000 || o.channelSize < 2 || o.channelSize > 40 || o.inFlight == 0 ||
        o.talkSeconds < 1 || o.talkSeconds > 120 || o.latencySeconds < 1 || o.latencySeconds > 900 ||
        o.idleSeconds < 1 || o.idleSeconds > 300)
        Usage();
    return o;
}

// Opens a connection for every client with at most inFlight being served at
// once; start() queues each one's first messages, finished() counts the clients
// that need no more serving in this phase (failed ones included).
bool Ramp(Load& load, const Options& o, double seconds, const std::function<void(Client&)>& start,
          const std::function<size_t()>& finished)
{
    std::vector<Client>& clients = load.Clients();
    size_t next = 0;
    return load.RunUntil(
        [&] { return next == clients.size() && finished() == clients.size(); }, seconds,
        [&] {
            while (next < clients.size() && next - std::min(next, finished()) < o.inFlight) {
                Client& c = clients[next++];
                if (!load.Open(c)) {
                    c.phase = Phase::Failed;
                    ++load.GetStats().failed;
                    continue;
                }
                start(c);
            }
        });
}

// Sends talk lines at the rate (lines per second, spread over every client in a
// channel) for the time; with a timeline, counts the lines and prints each
// second as it ends.
void TalkAt(Load& load, double rate, double seconds, Timeline* timeline = nullptr)
{
    std::vector<Client>& clients = load.Clients();
    int64_t start = NowNs();
    int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    uint64_t sent = 0;
    size_t cursor = 0;
    while (NowNs() < end) {
        if (g_stop)
            Fail("stopped");
        double due = rate * Seconds(NowNs() - start);
        size_t tries = 0;
        while (static_cast<double>(sent) < due && tries < clients.size()) {
            Client& c = clients[cursor];
            cursor = (cursor + 1) % clients.size();
            ++tries;
            // A client whose earlier line is still queued skips its turn.
            if (c.fd < 0 || c.phase != Phase::InChannel || load.HasPendingOutput(c))
                continue;
            load.Talk(c);
            ++sent;
            tries = 0;
            if (timeline)
                timeline->Sent(NowNs());
        }
        load.Pump(1);
        if (timeline)
            timeline->PrintEnded(NowNs());
    }
}

// Pumps until nothing has arrived for quietMs, at most seconds.
void Drain(Load& load, int quietMs, double seconds)
{
    load.GetStats().lastActivity = NowNs();
    load.RunUntil([&] { return NowNs() - load.GetStats().lastActivity > int64_t{quietMs} * 1000000; }, seconds);
}

}  // namespace

void OnStopSignal(int)
{
    g_stop = 1;
}

int Run(Options o, Server& server)
{
    pid_t pid = o.pid;
    if (o.port == 0) {
        o.port = PickFreePort();
        // Proxy support: the version-check data come at once, without the UDP test's wait.
        server.Start(o.server.empty() ? ProgramDirectory() + "/velksvc" : o.server, o.port, {{"ProxySupport", 1}});
        pid = server.Pid();
        if (!WaitForPort(o.port, 15))
            Fail("velksvc did not open its port");
    }
    Memory before = pid > 0 ? ReadMemory(pid) : Memory{};
    printf("clients %zu, channels of %zu, server port %u\n", o.clients, o.channelSize, o.port);

    Load load(o);
    Stats& stats = load.GetStats();

    // Accounts (not timed against a target: each is a new file).
    int64_t t0 = NowNs();
    Ramp(load, o, 120,
         [&](Client& c) {
             c.phase = Phase::Connecting;
             load.CreateAccount(c);
         },
         [&] { return stats.created + stats.failed; });
    double accountSeconds = Seconds(NowNs() - t0);
    printf("accounts created      %zu in %.2f s\n", stats.created, accountSeconds);
    for (Client& c : load.Clients())
        c.phase = Phase::Idle;
    stats.failed = 0;

    // Logons of the existing accounts, with a game client's whole legacy
    // sequence: hello, version-check data, locale, version check, logon proof.
    t0 = NowNs();
    bool allOn = Ramp(load, o, 120,
                      [&](Client& c) {
                          c.phase = Phase::TokenWait;
                          load.Hello(c);
                      },
                      [&] { return stats.loggedOn + stats.failed; });
    double logonSeconds = Seconds(NowNs() - t0);
    printf("logons                %zu of %zu in %.2f s: %.0f logons/s%s\n", stats.loggedOn, o.clients, logonSeconds,
           static_cast<double>(stats.loggedOn) / logonSeconds, allOn ? "" : " (not all)");
    if (stats.loggedOn == 0)
        Fail("no client logged on");

    // Enter chat and join the channels.
    t0 = NowNs();
    for (Client& c : load.Clients())
        if (c.phase == Phase::LoggedOn) {
            c.phase = Phase::ChatWait;
            load.EnterChatAndJoin(c);
        }
    load.RunUntil([&] { return stats.joined == stats.loggedOn; }, 60);
    Drain(load, 500, 30);
    printf("joined channels       %zu in %.2f s\n", stats.joined, Seconds(NowNs() - t0));
    Memory joined = pid > 0 ? ReadMemory(pid) : Memory{};

    // Full load: talk as fast as asked and count what arrives meanwhile.
    double receivers = static_cast<double>(o.channelSize - 1);
    double fullRate = o.fullRate > 0 ? o.fullRate : 400000 / receivers;
    stats.talkEvents = 0;
    t0 = NowNs();
    TalkAt(load, fullRate, o.talkSeconds);
    double talkSeconds = Seconds(NowNs() - t0);
    uint64_t delivered = stats.talkEvents;
    Drain(load, 1000, 30);
    printf("chat events delivered %.0f/s at full load (%llu in %.1f s; %llu more after; %.0f lines/s asked)\n",
           static_cast<double>(delivered) / talkSeconds, static_cast<unsigned long long>(delivered), talkSeconds,
           static_cast<unsigned long long>(stats.talkEvents - delivered), fullRate);

    // Latency at a set event rate.
    std::vector<int64_t> latencies;
    latencies.reserve(static_cast<size_t>(o.halfEvents * o.latencySeconds * 1.2));
    stats.latencies = &latencies;
    stats.talkEvents = 0;
    t0 = NowNs();
    Timeline timeline(t0);
    stats.timeline = &timeline;
    printf("latency phase, second by second (events by the second they arrived in):\n");
    TalkAt(load, o.halfEvents / receivers, o.latencySeconds, &timeline);
    double latencySeconds = Seconds(NowNs() - t0);
    uint64_t deliveredHalf = stats.talkEvents;
    Drain(load, 1000, 30);
    stats.latencies = nullptr;
    stats.timeline = nullptr;
    timeline.PrintEnded(0);
    double p50 = Percentile(latencies, 0.50);
    double p90 = Percentile(latencies, 0.90);
    double p99 = Percentile(latencies, 0.99);
    double p999 = Percentile(latencies, 0.999);
    double worst = Percentile(latencies, 1.0);
    printf("latency at %.0f events/s asked (%.0f/s delivered): p50 %.2f ms, p99 %.2f ms (p90 %.2f, p99.9 %.2f, "
           "max %.2f; %zu samples)\n",
           o.halfEvents, static_cast<double>(deliveredHalf) / latencySeconds, p50, p99, p90, p999, worst,
           latencies.size());

    // Idle: every client connected, nobody talks.
    if (pid > 0) {
        double cpu0 = ReadCpuSeconds(pid);
        t0 = NowNs();
        load.RunUntil([] { return false; }, o.idleSeconds);
        double idleSeconds = Seconds(NowNs() - t0);
        double cpu = ReadCpuSeconds(pid) - cpu0;
        Memory after = ReadMemory(pid);
        size_t connections = stats.joined;
        printf("server CPU while idle %.2f%% of one core (%.2f s in %.0f s, %zu clients)\n",
               100 * cpu / idleSeconds, cpu, idleSeconds, connections);
        printf("server memory         VmHWM %ld KiB = %.1f KiB per connection; idle RSS growth %.1f KiB per "
               "connection (%ld KiB before, %ld KiB joined, %ld KiB now)\n",
               after.hwm, static_cast<double>(after.hwm) / static_cast<double>(std::max<size_t>(connections, 1)),
               static_cast<double>(joined.rss - before.rss) / static_cast<double>(std::max<size_t>(connections, 1)),
               before.rss, joined.rss, after.rss);
    } else {
        printf("server memory and CPU: no server process given (--pid)\n");
    }
    printf("connections lost      %zu\n", stats.failed);
    if (server.Pid() > 0 && server.Exited())
        Fail("velksvc ended during the run");
    return 0;
}

int main(int argc, char** argv)
{
    Options o = ParseOptions(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnStopSignal);
    signal(SIGTERM, OnStopSignal);
    try {
        RaiseDescriptorLimit(o.clients + 1024);
        Server server;
        return Run(o, server);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_load: %s\n", e.what());
        return 1;
    }
}
