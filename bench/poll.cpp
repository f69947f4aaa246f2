// Cost of one CSocketManager::Poll with 1,000, 4,000 and 8,000 idle loopback
// connections, and with 100 of them sending at every poll. Prints the wall
// time (which includes the 1 ms time-out of each pass that finds nothing) and
// the CPU time per poll.
#include "foundation/SocketManager.h"
#include "platform/NetErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

class Connection : public CNetSocket {
public:
    void OnReceive(int) override
    {
        char buf[256];
        while (Receive(buf, sizeof buf, 0) > 0)
            ++reads;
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
void Measure(const char* label, const std::vector<int>& clients, size_t active, int polls)
{
    double wall0 = WallSeconds(), cpu0 = CpuSeconds();
    double clientCpu = 0;
    for (int i = 0; i < polls; ++i) {
        double c0 = CpuSeconds();
        for (size_t k = 0; k < active; ++k)
            send(clients[k], "ping\n", 5, MSG_NOSIGNAL);
        clientCpu += CpuSeconds() - c0;
        theSocketManager.Poll();
    }
    double wall = (WallSeconds() - wall0) / polls, cpu = (CpuSeconds() - cpu0 - clientCpu) / polls;
    printf("%-32s %8.0f us wall  %8.0f us cpu per poll\n", label, wall * 1e6, cpu * 1e6);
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

    std::vector<int> clients;
    double deadline = WallSeconds() + 60;
    for (size_t target : {1000u, 4000u, 8000u}) {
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
        char label[64];
        snprintf(label, sizeof label, "%zu idle", target);
        Measure(label, clients, 0, 200);
        snprintf(label, sizeof label, "%zu with 100 active", target);
        Measure(label, clients, 100, 200);
    }
    for (int fd : clients)
        close(fd);
    theSocketManager.Shutdown();
    return 0;
}
