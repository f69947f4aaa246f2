// Many connections from one loopback address under epoll, opened as fast as
// the server takes them, `attempts` in all: at most `inFlight` wait for the
// server at a time.
// Each sends its script once connected. With a marker, a connection has got
// through when the server's output holds it; it is then kept, its output
// read and dropped, until the swarm ends. Without one, it has got through when
// the server closes it. A connection that has not got through within the
// time-out, or that failed or was closed before, is closed and counted as
// refused. The counters may be read from another thread while one thread
// runs the swarm.
#pragma once
#include "bench/BenchSupport.h"

#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace bench {

class Swarm {
public:
    Swarm(const char* from, uint16_t port, std::function<std::string(size_t)> script, std::string marker,
          size_t attempts, size_t inFlight, int timeoutMs)
        : m_from(from), m_port(port), m_script(std::move(script)), m_marker(std::move(marker)), m_attempts(attempts),
          m_inFlight(inFlight), m_timeoutNs(int64_t{timeoutMs} * 1'000'000), m_epoll(epoll_create1(EPOLL_CLOEXEC))
    {
    }
    ~Swarm()
    {
        for (Connection& c : m_connections)
            if (c.fd >= 0)
                close(c.fd);
        close(m_epoll);
    }
    Swarm(const Swarm&) = delete;
    Swarm& operator=(const Swarm&) = delete;

    // Opens what may be opened, then serves what is ready for up to waitMs.
    void Step(int waitMs)
    {
        const int64_t now = NowNs();
        while (m_waiting.size() < m_inFlight && opened < m_attempts && Open(now)) {
        }
        epoll_event events[256];
        int n = epoll_wait(m_epoll, events, 256, waitMs);
        for (int i = 0; i < n; ++i)
            Serve(events[i].data.u64, events[i].events);
        if (now >= m_nextTimeoutCheck) {
            m_nextTimeoutCheck = now + 100'000'000;
            std::vector<size_t> late;
            for (size_t slot : m_waiting)
                if (now - m_connections[slot].opened > m_timeoutNs)
                    late.push_back(slot);
            for (size_t slot : late)
                Drop(slot);
        }
    }

    // Runs until Stop(), for a thread of its own.
    void Run()
    {
        while (!m_stop)
            Step(10);
    }
    void Stop() { m_stop = true; }

    // Every connection opened and none waiting any more.
    bool Done() const { return opened >= m_attempts && m_waiting.empty(); }

    std::atomic<size_t> opened{0};
    std::atomic<size_t> through{0};       // got through (marker seen, or closed by the server)
    std::atomic<size_t> refused{0};       // failed, closed or timed out before getting through
    std::atomic<size_t> droppedAfter{0};  // kept ones that the server closed later
    std::atomic<size_t> openFailed{0};    // sockets this side could not open
    std::atomic<int64_t> lastThrough{0};  // NowNs() of the latest one through

private:
    struct Connection {
        int fd = -1;
        bool connected = false;
        bool through = false;
        int64_t opened = 0;
        std::string tail;  // the end of the output, for a marker split between reads
    };

    bool Open(int64_t now)
    {
        int fd = ConnectFrom(m_from, m_port, false);
        if (fd < 0) {
            ++openFailed;
            return false;
        }
        size_t slot;
        if (m_free.empty()) {
            slot = m_connections.size();
            m_connections.emplace_back();
        } else {
            slot = m_free.back();
            m_free.pop_back();
        }
        Connection& c = m_connections[slot];
        c = Connection{};
        c.fd = fd;
        c.opened = now;
        epoll_event ev = {};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        ev.data.u64 = slot;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        m_waiting.push_back(slot);
        ++opened;
        return true;
    }

    void Serve(size_t slot, uint32_t events)
    {
        Connection& c = m_connections[slot];
        if (c.fd < 0)
            return;
        if (!c.connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
                return Drop(slot);
            c.connected = true;
            epoll_event ev = {};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = slot;
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
            const std::string script = m_script(opened);
            if (send(c.fd, script.data(), script.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(script.size()))
                return Drop(slot);
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
            return;
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                if (!c.through && !m_marker.empty()) {
                    c.tail.append(buffer, static_cast<size_t>(n));
                    if (c.tail.find(m_marker) != std::string::npos)
                        Through(slot);
                    else if (c.tail.size() > m_marker.size())
                        c.tail.erase(0, c.tail.size() - m_marker.size());
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (!c.through && m_marker.empty())
                Through(slot);
            return Drop(slot);
        }
    }

    void Through(size_t slot)
    {
        Connection& c = m_connections[slot];
        c.through = true;
        c.tail.clear();
        std::erase(m_waiting, slot);
        ++through;
        lastThrough = NowNs();
    }

    void Drop(size_t slot)
    {
        Connection& c = m_connections[slot];
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
        if (!c.through) {
            ++refused;
            std::erase(m_waiting, slot);
        } else if (!m_marker.empty()) {
            ++droppedAfter;
        }
        m_free.push_back(slot);
    }

    const char* m_from;
    uint16_t m_port;
    std::function<std::string(size_t)> m_script;
    std::string m_marker;
    size_t m_attempts;
    size_t m_inFlight;
    int64_t m_timeoutNs;
    int m_epoll;
    std::atomic<bool> m_stop{false};
    std::vector<Connection> m_connections;
    std::vector<size_t> m_free;
    std::vector<size_t> m_waiting;  // slots not through yet
    int64_t m_nextTimeoutCheck = 0;
};

}  // namespace bench
