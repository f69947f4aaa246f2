// A real terminal client for end-to-end tests of the chat gateway: socat
// between pipes held by the test and a loopback TCP connection to the game
// port, so the server talks to the same program a person would use. What the
// test writes goes out byte for byte; what the server sends is collected.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

class TerminalPeer {
public:
    TerminalPeer() = default;
    // Kills socat when it still runs.
    ~TerminalPeer();
    TerminalPeer(const TerminalPeer&) = delete;
    TerminalPeer& operator=(const TerminalPeer&) = delete;

    // Starts socat connected to 127.0.0.1:port; FALSE when it cannot start.
    bool Start(uint16_t port);
    bool Send(const std::string& bytes);
    // Waits until the output holds text count times; FALSE on time-out.
    bool WaitFor(const std::string& text, size_t count = 1, int timeoutMs = 15000);
    // Collects output for the time, or until the server closes the connection.
    void Collect(int timeoutMs);
    // Waits until the server closed the connection and socat ended.
    bool WaitClosed(int timeoutMs = 15000);
    // Kills socat at once (the connection is dropped without a goodbye).
    void Kill();

    // Everything the server sent so far.
    const std::string& Output() const { return m_output; }
    void ClearOutput() { m_output.clear(); }

private:
    // Reads what is there within the time; FALSE at end of output.
    bool ReadSome(int timeoutMs);
    void Reap(bool wait);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_outputFd = -1;
    bool m_ended = false;
    std::string m_output;
};
