// Cost of the socket pump with no connection and with 1,000, 4,000 and 8,000
// idle loopback connections: one CSocketManager::Poll when all are idle and
// when 100 of them send before every poll (wall time and CPU time per poll); the CPU
// that a service-like loop (wait on a stop event for at most 10 ms, then poll)
// spends per second while every connection is idle, with a blind 10 ms wait
// and with a wait that also wakes on socket activity; and the round trip of
// one echoed message through that loop (from a second thread acting as the
// client). With no connection, the figures are what the sleeps cost alone.
#include "foundation/SocketManager.h"
#include "platform/NetErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Drains what arrives; a message that starts with 'E' is sent back.
class Connection : public CNetSocket {
public:
    void OnReceive(int) override
    {
        char buf[256];
        int n;
        while ((n = Receive(buf, sizeof buf, 0)) > 0) {
            ++reads;
            if (buf[0] == 'E')
                Send(buf, static_cast<size_t>(n), 0);
        }
    }
    static inline long reads = 0;
};

class Listener : public CNetSocket {
public:
    void OnAccept(int) override
    {
        for (;;) {
            auto* c = new Connection;
            if (!Accept(c, nullptr, nullptr)) {
                delete c;
                return;
            }
            c->SetEventMask(FD_READ | FD_CLOSE);  // nothing queued: no write events
            ++accepted;
        }
    }
    size_t accepted = 0;
};

double CpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU time in user space alone.
double UserSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
}

double WallSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int Connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (fd < 0 || (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)) {
        perror("connect");
        return -1;
    }
    return fd;
}

// Polls the given number of times, with the first `active` clients sending a
// few bytes before each poll; prints the cost per poll.
void MeasurePoll(const char* label, const std::vector<int>& clients, size_t active, int polls)
{
    double wall0 = WallSeconds(), cpu0 = CpuSeconds(), user0 = UserSeconds();
    double clientCpu = 0;
    for (int i = 0; i < polls; ++i) {
        double c0 = CpuSeconds();
        for (size_t k = 0; k < active; ++k)
            send(clients[k], "ping\n", 5, MSG_NOSIGNAL);
        clientCpu += CpuSeconds() - c0;
        theSocketManager.Poll();
    }
    double wall = (WallSeconds() - wall0) / polls, cpu = (CpuSeconds() - cpu0 - clientCpu) / polls;
    double user = (UserSeconds() - user0) / polls;
    printf("  %-26s %6.0f us wall %7.1f us cpu (%6.1f in user space) per poll\n", label, wall * 1e6, cpu * 1e6,
           user * 1e6);
}

// The service loop's wait: on the stop event alone, or also on socket activity.
enum class Wait { Blind, Activity };

void LoopOnce(Wait wait, int stopFd)
{
    if (wait == Wait::Blind) {
        pollfd entry = {stopFd, POLLIN, 0};
        poll(&entry, 1, 10);
    } else {
        theSocketManager.WaitForActivity(stopFd, 10);
    }
    theSocketManager.Poll();
}

const char* Name(Wait wait)
{
    return wait == Wait::Blind ? "blind 10 ms wait" : "activity wait";
}

// CPU per second of the service-like loop while every connection is idle.
void MeasureLoop(Wait wait, int stopFd, double seconds)
{
    double wall0 = WallSeconds(), cpu0 = CpuSeconds(), user0 = UserSeconds();
    long loops = 0;
    while (WallSeconds() - wall0 < seconds) {
        LoopOnce(wait, stopFd);
        ++loops;
    }
    double wall = WallSeconds() - wall0, cpu = CpuSeconds() - cpu0, user = UserSeconds() - user0;
    printf("  loop, %-19s %5.1f ms cpu per s (%5.2f%% of a core; %4.1f ms in user space), %3.0f polls per s\n",
           Name(wait), cpu / wall * 1e3, cpu / wall * 100, user / wall * 1e3, loops / wall);
}

// Round trips of single messages from a client thread, sent at random moments,
// while the main thread runs the service-like loop.
void MeasureRoundTrip(Wait wait, int stopFd, int clientFd, int samples)
{
    std::atomic<bool> done{false};
    std::vector<double> trips;
    std::thread client([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause(0, 12000);
        char buf[64];
        while (recv(clientFd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        for (int i = 0; i < samples; ++i) {
            usleep(static_cast<useconds_t>(pause(random)));
            double t0 = WallSeconds();
            send(clientFd, "E", 1, MSG_NOSIGNAL);
            pollfd entry = {clientFd, POLLIN, 0};
            if (poll(&entry, 1, 2000) <= 0 || recv(clientFd, buf, sizeof buf, 0) <= 0)
                break;
            trips.push_back(WallSeconds() - t0);
        }
        done = true;
    });
    while (!done)
        LoopOnce(wait, stopFd);
    client.join();
    if (trips.empty()) {
        printf("  round trip, %-13s no answers\n", Name(wait));
        return;
    }
    std::sort(trips.begin(), trips.end());
    auto at = [&](double q) { return trips[std::min(trips.size() - 1, static_cast<size_t>(q * trips.size()))]; };
    printf("  round trip, %-13s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms (%zu samples)\n", Name(wait),
           at(0.5) * 1e3, at(0.99) * 1e3, trips.back() * 1e3, trips.size());
}

}  // namespace

int main()
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 17000 ? 17000 : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    SocketStartup();
    getrlimit(RLIMIT_NOFILE, &limit);

    auto* listener = new Listener;
    if (!listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0) || !listener->Listen(4096)) {
        fprintf(stderr, "listener: %d\n", GetLastSocketError());
        return 1;
    }
    uint16_t port = 0;
    listener->GetSockName(nullptr, &port);
    int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // never signalled

    std::vector<int> clients;
    double deadline = WallSeconds() + 60;
    for (size_t target : {0u, 1000u, 4000u, 8000u}) {
        if (2 * target + 64 > limit.rlim_cur) {
            printf("%zu connections: skipped (descriptor limit %lu)\n", target,
                   static_cast<unsigned long>(limit.rlim_cur));
            continue;
        }
        while (clients.size() < target && WallSeconds() < deadline) {
            int fd = Connect(port);
            if (fd < 0)
                break;
            clients.push_back(fd);
            if (clients.size() % 200 == 0)
                theSocketManager.Poll();
        }
        while (listener->accepted < clients.size() && WallSeconds() < deadline)
            theSocketManager.Poll();
        if (listener->accepted < target) {
            printf("%zu connections: only %zu accepted in time\n", target, listener->accepted);
            break;
        }
        printf("%zu connections\n", target);
        MeasurePoll("idle", clients, 0, 500);
        for (Wait wait : {Wait::Blind, Wait::Activity})
            MeasureLoop(wait, stopFd, 3.0);
        if (target == 0)
            continue;
        MeasurePoll("100 active", clients, 100, 200);
        for (Wait wait : {Wait::Blind, Wait::Activity})
            MeasureRoundTrip(wait, stopFd, clients.back(), 200);
    }
    for (int fd : clients)
        close(fd);
    close(stopFd);
    theSocketManager.Shutdown();
    return 0;
}
