// The network's main server as tests play it: a listener on a loopback port of
// its own that takes the server's connections one after another, reads the
// frames the server sends and sends frames of its own; and helpers that build
// frame bytes.
#pragma once
#include "foundation/SocketManager.h"
#include "tests/support/NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct Frame {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

inline std::string Bytes(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

inline std::string Header(uint32_t type, uint32_t length)
{
    std::string h(8, '\0');
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<char>(type >> (8 * i));
        h[4 + i] = static_cast<char>(length >> (8 * i));
    }
    return h;
}

inline std::string FrameBytes(uint32_t type, const std::string& payload = "")
{
    return Header(type, static_cast<uint32_t>(payload.size())) + payload;
}

inline std::string U32(uint32_t v)
{
    return Header(v, 0).substr(0, 4);
}

// The main server as the test plays it: listens on a loopback port of its own
// and takes the server's connections one after another.
class FakeMainServer {
public:
    FakeMainServer() { m_listen = ListenOnLoopback(m_port); }
    ~FakeMainServer()
    {
        Drop();
        close(m_listen);
    }

    uint16_t Port() const { return m_port; }

    // Takes the next connection; FALSE when none came within 10 s.
    bool Accept()
    {
        Drop();
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return false;
        m_peer = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        return m_peer >= 0;
    }
    bool Send(const std::string& bytes) { return SendAll(m_peer, bytes); }
    std::optional<Frame> Read()
    {
        std::string header = Take(8);
        if (header.size() != 8)
            return std::nullopt;
        Frame f;
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i) {
            f.type = f.type << 8 | static_cast<uint8_t>(header[i]);
            length = length << 8 | static_cast<uint8_t>(header[4 + i]);
        }
        std::string payload = Take(length);
        if (payload.size() != length)
            return std::nullopt;
        f.payload.assign(payload.begin(), payload.end());
        return f;
    }
    // The type of the next frame, 0 when none came.
    uint32_t NextType()
    {
        std::optional<Frame> f = Read();
        return f ? f->type : 0;
    }
    // TRUE when the server closed the link (the pump runs meanwhile).
    bool Closed()
    {
        Take(SIZE_MAX);
        return m_eof;
    }
    void Drop()
    {
        if (m_peer >= 0)
            close(m_peer);
        m_peer = -1;
        m_pending.clear();
        m_eof = false;
    }

private:
    // n bytes from the server, pumping the sockets while they come; fewer
    // when the link ends or 10 s pass.
    std::string Take(size_t n)
    {
        const int64_t deadline = Now() + 10000;
        while (m_pending.size() < n && !m_eof && Now() < deadline) {
            char buffer[4096];
            ssize_t got = recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                m_pending.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                m_eof = true;
            } else {
                theSocketManager.Poll();
                usleep(200);
            }
        }
        std::string taken = m_pending.substr(0, std::min(n, m_pending.size()));
        m_pending.erase(0, taken.size());
        return taken;
    }
    static int64_t Now()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
    }

    std::string m_pending;
    bool m_eof = false;
    int m_listen = -1;
    int m_peer = -1;
    uint16_t m_port = 0;
};
