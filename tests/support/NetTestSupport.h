// Helpers for tests of the socket pump and the connections: a fixture that
// gives each test a fresh pump and captures the log, raw loopback client
// sockets that share nothing with the server's socket layer, and a bounded
// pump loop.
#pragma once
#include "foundation/NetSocket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// Collects every log line of the test (level 2 and below pass).
class LogCapture {
public:
    void Start();
    void Stop();
    const std::vector<std::string>& Lines() const;
    // Number of lines whose message (after the time stamp) equals text.
    int Count(const std::string& text) const;
    // Number of lines whose message contains text.
    int CountContaining(const std::string& text) const;
    void Clear();
};

// Expects of a line family that a client repeated more than the peer log lets
// through: as many lines containing one of the texts as an address writes of
// a kind in a minute, each text among them, and the one notice that the rest
// of the kind from the address are held back.
void ExpectBoundedLines(const LogCapture& log, const std::vector<std::string>& texts, const std::string& kind,
                        const std::string& address);

// For the limits that log through the peer log: the clock frozen at kStart, a
// fresh configuration (log level 2) and peer log, the log captured;
// everything torn down after.
class FrozenClockLogTest : public testing::Test {
protected:
    static constexpr time_t kStart = 1'000'000;

    void SetUp() override;
    void TearDown() override;

    LogCapture m_log;
};

// A fresh pump and configuration (log level 2), the log captured, the clock
// real; everything torn down after.
class PumpTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Polls until done() or the bound (in polls, each at most a few ms) runs out.
    // Polls until done() holds; FALSE when it still does not after 20 s.
    bool PumpUntil(const std::function<bool()>& done);
    void PumpTimes(int polls);

    LogCapture m_log;
};

// A listening socket on 127.0.0.1 with a port of its own (raw descriptor, -1
// on failure); the port goes to port.
int ListenOnLoopback(uint16_t& port);
// A blocking loopback client socket (raw descriptor), connected to the port.
int ConnectClient(uint16_t port);
// The same from another loopback address (such as "127.0.0.2"), as a second peer.
int ConnectClientFrom(uint16_t port, const char* source);
// A non-blocking connect under way; the descriptor.
int ConnectClientNonBlocking(uint16_t port);
bool SendAll(int fd, const void* data, size_t n);
bool SendAll(int fd, const std::string& text);
// Reads what arrives within the time-out (ms); stops early at n bytes or EOF.
std::string ReadSome(int fd, size_t n, int timeoutMs = 5000);
// TRUE when the peer closed the connection (EOF or reset) within the time-out.
bool WaitClosed(int fd, int timeoutMs = 5000);
void CloseClient(int fd);

// A port on 127.0.0.1 that nothing is bound to right now, chosen at random
// below the kernel's range of ephemeral ports, so that no client socket of a
// test running in parallel takes it before it is used.
uint16_t UnusedPort();
// The port the socket is bound to.
uint16_t LocalPort(CNetSocket& socket);
// Number of descriptors this process has open.
int OpenDescriptorCount();
// A datagram socket bound to the path, as the service manager's notify
// socket; -1 on failure.
int BindNotifySocket(const std::string& path);
