// A client of the line protocols for the benchmarks (the chat gateway, the
// Westwood chat and its nick registration): one blocking loopback connection
// from a chosen address that sends text as it stands and collects what the
// server sends, with a time-out on every wait.
#pragma once
#include "bench/BenchSupport.h"

#include <poll.h>

namespace bench {

class TextClient {
public:
    // Connects from the address and sends `first` (a protocol's first byte,
    // or nothing).
    TextClient(const char* from, uint16_t port, const std::string& first = "")
    {
        m_fd = ConnectFrom(from, port, true);
        if (m_fd >= 0 && !first.empty())
            Send(first);
    }
    ~TextClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TextClient(const TextClient&) = delete;
    TextClient& operator=(const TextClient&) = delete;

    bool Ok() const { return m_fd >= 0 && !m_closed; }
    bool Closed() const { return m_closed || m_fd < 0; }

    bool Send(const std::string& text)
    {
        if (m_fd < 0)
            return false;
        if (!SendAll(m_fd, text.data(), text.size())) {
            m_closed = true;
            return false;
        }
        return true;
    }

    // Waits until the output after the mark holds the text; FALSE on time-out
    // or close.
    bool WaitFor(const std::string& text, int timeoutMs)
    {
        const int64_t end = NowNs() + int64_t{timeoutMs} * 1'000'000;
        while (m_output.find(text, m_mark) == std::string::npos) {
            const int64_t left = (end - NowNs()) / 1'000'000;
            if (left < 0 || !Fill(static_cast<int>(left)))
                return false;
        }
        return true;
    }

    // Collects output for the time, or until the server closes.
    void Collect(int timeoutMs)
    {
        const int64_t end = NowNs() + int64_t{timeoutMs} * 1'000'000;
        for (int64_t left; (left = (end - NowNs()) / 1'000'000) >= 0 && !Closed();)
            Fill(static_cast<int>(left));
    }

    // Everything the server sent after the mark; Mark() moves the mark to the end.
    std::string Since() const { return m_output.substr(m_mark); }
    void Mark() { m_mark = m_output.size(); }

private:
    bool Fill(int timeoutMs)
    {
        if (Closed())
            return false;
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                m_closed = true;
            return false;
        }
        m_output.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_output;
    size_t m_mark = 0;
};

}  // namespace bench
