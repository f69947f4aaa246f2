#include "tests/support/ServerProcess.h"

#include "platform/Files.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A server that is up: configured, started and listening.
class RunningServer : public testing::Test {
protected:
    void SetUp() override
    {
        m_server.WriteDefaultConfiguration();
        Configure();
        ASSERT_TRUE(m_server.Start());
        // The last line of the start-up: the ladders are loaded and the loop is about to run.
        ASSERT_TRUE(m_server.WaitForLog("Setup Blizzard and Westwood listener")) << m_server.Log() << m_server.Output();
    }

    virtual void Configure() {}

    // Sends one byte on a new connection; the connection stays open.
    int SendFirstByte(uint8_t byte)
    {
        int fd = m_server.Connect();
        EXPECT_GE(fd, 0);
        EXPECT_EQ(send(fd, &byte, 1, MSG_NOSIGNAL), 1);
        return fd;
    }

    // TRUE when the server closed the connection without sending anything.
    static bool ClosedByServer(int fd)
    {
        char c;
        ssize_t n = recv(fd, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    ServerProcess m_server;
};

using ServiceGamePort = RunningServer;

// A protocol that the server has takes the connection over; one it has not yet
// refuses it. Either way the first byte is answered with the protocol's line.
TEST_F(ServiceGamePort, EachKnownFirstByteLogsItsProtocolsLine)
{
    struct Case {
        uint8_t byte;
        const char* protocol;
    };
    const Case cases[] = {{0x01, "Starcraft"}, {0x02, "File"}, {0x03, "Chat"}, {0x20, "Chat"}, {0x19, "SDK"}};
    std::vector<int> open;
    size_t answered = 0;
    for (const Case& c : cases) {
        std::string accepted = std::string(c.protocol) + " Connection accepted";
        std::string refused = std::string(c.protocol) + " Connection refused: not available on this server";
        auto lines = [&] { return CountOf(m_server.Log(), accepted) + CountOf(m_server.Log(), refused); };
        size_t before = lines();
        open.push_back(SendFirstByte(c.byte));
        for (int tries = 0; tries < 2000 && lines() == before; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(lines(), before + 1) << int(c.byte) << "\n" << m_server.Log();
        answered += lines() - before;
    }
    EXPECT_EQ(answered, std::size(cases));
    EXPECT_EQ(CountOf(m_server.Log(), "Connection attempt from 127.0.0.1"), std::size(cases));
    EXPECT_EQ(CountOf(m_server.Log(), "Unknown Connection"), 0u);
    for (int fd : open)
        close(fd);
}

TEST_F(ServiceGamePort, UnknownFirstByteIsRefusedWithItsValue)
{
    struct Case {
        uint8_t byte;
        const char* line;
    };
    for (const Case& c : {Case{0x04, "Unknown Connection (4) refused"}, Case{0x80, "Unknown Connection (ffffff80) refused"}}) {
        int fd = SendFirstByte(c.byte);
        EXPECT_TRUE(m_server.WaitForLog(c.line)) << m_server.Log();
        EXPECT_TRUE(ClosedByServer(fd)) << c.line;
        close(fd);
    }
}

TEST_F(ServiceGamePort, ConnectionClosedBeforeItsFirstByteLeavesNothingBehind)
{
    // One connection served and closed first: by then the start-up has opened
    // every listener and the loop its own descriptors.
    int probe = SendFirstByte(0x04);
    ASSERT_TRUE(m_server.WaitForLog("Unknown Connection (4) refused"));
    EXPECT_TRUE(ClosedByServer(probe));
    close(probe);
    const size_t before = m_server.OpenDescriptors();  // the probe's is gone: the server closed it

    for (int i = 0; i < 5; ++i)  // no more than the listen queue holds
        close(m_server.Connect());
    ASSERT_TRUE(m_server.WaitForLog("Connection attempt from 127.0.0.1", 6));
    // The server lets go of every one of them.
    for (int tries = 0; tries < 1000 && m_server.OpenDescriptors() > before; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(m_server.OpenDescriptors(), before);
    std::string log = m_server.Log();
    EXPECT_EQ(CountOf(log, "accepted"), 0u);
    EXPECT_EQ(CountOf(log, "refused"), 1u) << "only the probe";

    int fd = SendFirstByte(0x04);
    EXPECT_TRUE(m_server.WaitForLog("Unknown Connection (4) refused", 2)) << "the server still answers";
    close(fd);
}

TEST_F(ServiceGamePort, FifteenHundredSimultaneousConnectionsAndStillAnswering)
{
    constexpr size_t kConnections = 1500;
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < kConnections + 100) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kConnections + 100);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // All at once, as after a restart when every player comes back: from 30
    // addresses, each with fewer connections than one address may have before
    // they log on.
    const size_t before = m_server.OpenDescriptors();
    std::vector<int> clients;
    for (size_t i = 0; i < kConnections; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 30);
        int fd = m_server.Connect(from.c_str());
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        clients.push_back(fd);
    }
    ASSERT_TRUE(m_server.WaitForDescriptors(before + kConnections, 90'000))
        << m_server.OpenDescriptors() - before << " accepted";
    int fd = SendFirstByte(0x04);
    EXPECT_TRUE(m_server.WaitForLog("Unknown Connection (4) refused")) << "the server still answers";
    EXPECT_TRUE(ClosedByServer(fd));
    EXPECT_EQ(CountOf(m_server.Log(), "Error in Accept"), 0u);
    EXPECT_EQ(CountOf(m_server.Log(), "have not logged on yet"), 0u);
    close(fd);
    for (int c : clients)
        close(c);
}

class ServiceBannedAddress : public RunningServer {
    void Configure() override { m_server.SetMultiString("Banned IP", {"127.0.0.1"}); }
};

TEST_F(ServiceBannedAddress, IsClosedBeforeAnyByteIsRead)
{
    int fd = m_server.Connect();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(m_server.WaitForLog("Ip matches banlist. aborted.")) << m_server.Log();
    EXPECT_TRUE(ClosedByServer(fd));
    close(fd);
    EXPECT_EQ(CountOf(m_server.Log(), "Socket is "), 0u) << "no byte was read";
}

TEST(ServiceProcess, StopSignalEndsWithExitZeroAndRotatesTheLog)
{
    for (int signal : {SIGTERM, SIGINT}) {
        ServerProcess server;
        server.WriteDefaultConfiguration();
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.WaitForLog("Listening... ")) << server.Output();
        auto asked = std::chrono::steady_clock::now();
        server.Signal(signal);
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status, 5000)) << "still running 5 seconds after the signal";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(server.Output(), "Debugging Velk Game Server.\nStopping Velk Game Server.\n");
        EXPECT_EQ(server.Log(), "") << "a fresh log after the rotation";
        std::string rotated = server.ReadFile(server.LogPath() + ".1");
        EXPECT_NE(rotated.find("\nLogging started.\nVersion 0.7b36 (Build 738) NT-Service Built Sep 29 1999 23:40:48.\n"),
                  std::string::npos)
            << rotated;
        EXPECT_NE(rotated.find("Listening... "), std::string::npos);
    }
}

// One address cannot lock the others out. Of its connections that have not
// logged on, 64 are kept, on the game port and the Westwood ports together;
// further ones are closed at accept, with one log line a minute. A client
// from another address logs on at once, and once one of the 64 has logged on
// its address may open another. The descriptor limit is the hard limit.
TEST(ServiceProcess, OneAddressCannotLockTheOthersOut)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    server.SetDWord("ProxySupport", 1);
    const uint16_t registerPort = UnusedPort();
    ASSERT_TRUE(server.Start({"-d"}, {"VELK_WESTWOOD_REGISTER_PORT=" + std::to_string(registerPort)}));
    ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();

    auto closedByServer = [](int fd) {
        char c;
        ssize_t n = recv(fd, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    };
    const size_t before = server.OpenDescriptors();
    std::vector<int> held;
    for (int i = 0; i < 60; ++i)
        held.push_back(server.Connect("127.0.0.2"));
    for (int i = 0; i < 4; ++i)
        held.push_back(server.Connect("127.0.0.2", registerPort));
    for (int fd : held)
        ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_TRUE(server.WaitForDescriptors(before + held.size()));

    for (uint16_t port : {uint16_t{0}, uint16_t{0}, registerPort}) {
        int fd = server.Connect("127.0.0.2", port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closedByServer(fd)) << port;
        close(fd);
    }
    EXPECT_EQ(CountOf(server.Log(), "Connection from 127.0.0.2 refused: 64 connections from there have not "
                                    "logged on yet\n"),
              1u)
        << server.Log();
    EXPECT_EQ(CountOf(server.Log(), "refused: 64 connections"), 1u) << "once a minute";

    BnetTestClient client;
    ASSERT_TRUE(client.Connect(server.GamePort()));
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.VersionCheckData("68XI", "RATS", 5000));
    ASSERT_EQ(client.CreateAccount("Someone", HuntertwoHash()), 1u);
    EXPECT_EQ(client.Logon("Someone", 7, client.ServerToken(), LogonProof(7, client.ServerToken(), HuntertwoHash())),
              1u);

    // One of the 64 logs on as a guest of the chat gateway: the address may open another.
    ASSERT_TRUE(SendAll(held[0], std::string("\x03guest\r\nx\r\n")));
    ASSERT_TRUE(server.WaitForLog("CHAT-Login of Guest1 from 127.0.0.2")) << server.Log();
    int more = server.Connect("127.0.0.2");
    ASSERT_TRUE(SendAll(more, std::string("\x03guest\r\nx\r\n")));
    EXPECT_TRUE(server.WaitForLog("CHAT-Login of Guest2 from 127.0.0.2")) << server.Log();
    held.push_back(more);

    const std::string limits = server.ReadFile("/proc/" + std::to_string(server.Pid()) + "/limits");
    const size_t line = limits.find("Max open files");
    ASSERT_NE(line, std::string::npos);
    std::istringstream fields(limits.substr(line + strlen("Max open files")));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard);
    for (int fd : held)
        close(fd);
}

TEST(ServiceProcess, LeftoversOfInterruptedWritesAreRemovedAtStart)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    const std::vector<std::string> leftovers = {"/players/.Bob.velktmpAb12Cd", "/data/.ladsc.dat.velktmpXy34Zw"};
    const std::vector<std::string> kept = {"/players/Bob", "/players/Bob.tmpAb12Cd", "/data/notes.txt"};
    for (const std::string& name : leftovers)
        ASSERT_TRUE(WriteFileAtomic(server.Folder() + name, "partial", 7));
    for (const std::string& name : kept)
        ASSERT_TRUE(WriteFileAtomic(server.Folder() + name, "kept", 4));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening... ")) << server.Output();
    for (const std::string& name : leftovers) {
        EXPECT_NE(access((server.Folder() + name).c_str(), F_OK), 0) << name;
        EXPECT_EQ(CountOf(server.Log(), "Removed " + server.Folder() + name + ", left by an interrupted write"), 1u)
            << server.Log();
    }
    for (const std::string& name : kept)
        EXPECT_EQ(server.ReadFile(server.Folder() + name), "kept") << name;
}

TEST(ServiceProcess, NotConfiguredStopsAtOnceWithItsMessage)
{
    // No store at all, and a store whose product key is there but empty.
    for (const char* store : {"", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\n"}) {
        ServerProcess server;
        if (*store) {
            ASSERT_TRUE(WriteFileAtomic(server.StorePath(), store, strlen(store)));
        }
        ASSERT_TRUE(server.Start());
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0) << store;
        EXPECT_EQ(server.Output(), "Debugging Velk Game Server.\nVelk not configured! use the Velk.EXE to configure it!\n"
                                   "The configuration store read was " + server.StorePath() +
                                   "; create it with the window program velk (its first start opens the "
                                   "configuration sheet), or name an existing store in VELK_REGISTRY.\n")
            << store;
    }
}

TEST(ServiceProcess, SecondInstanceOnTheSameLogRefusesToStart)
{
    ServerProcess first;
    first.WriteDefaultConfiguration();
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitForLog("Listening... "));

    ServerProcess second;
    second.WriteDefaultConfiguration();
    second.SetString("Log Directory", first.Folder() + "/logs");
    ASSERT_TRUE(second.Start());
    int status = 0;
    ASSERT_TRUE(second.WaitForExit(status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(second.Output().find("Could not open logfile! Another Instance already running?\n"
                                   "If you are sure no other Velk is running, delete the Registrykey "
                                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk.\n"),
              std::string::npos)
        << second.Output();
    EXPECT_TRUE(first.IsRunning());
}

TEST(ServiceProcess, ALogThatCannotBeOpenedIsNamedWithTheSystemsError)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    struct Case {
        const char* what;
        std::string directory;
        std::string error;
    } cases[] = {
        {"a log directory that does not exist", server.Folder() + "/no-logs", "No such file or directory"},
        {"a log file that is a folder", server.Folder() + "/logs", "Is a directory"},
    };
    mkdir((server.Folder() + "/logs/velksvc.log").c_str(), 0755);
    for (const Case& c : cases) {
        server.SetString("Log Directory", c.directory);
        ASSERT_TRUE(server.Start());
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.what;
        std::string output = server.Output();
        EXPECT_NE(output.find("Could not open logfile " + c.directory + "/velksvc.log: " + c.error + "\n"),
                  std::string::npos)
            << c.what << ": " << output;
        EXPECT_EQ(output.find("Registrykey"), std::string::npos)
            << c.what << ": deleting the configuration is advised only when another instance holds the log";
        remove((server.Folder() + "/output.txt").c_str());
    }
}

TEST(ServiceProcess, ServiceRunTellsSystemdWhenReadyAndStopping)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    std::string socketPath = server.Folder() + "/notify";
    int fd = BindNotifySocket(socketPath);
    ASSERT_GE(fd, 0);
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    auto receive = [fd] {
        char buffer[128] = {};
        return recv(fd, buffer, sizeof buffer - 1, 0) > 0 ? std::string(buffer) : std::string("(nothing)");
    };
    ASSERT_TRUE(server.Start({}, {"NOTIFY_SOCKET=" + socketPath}));
    // Starting, with its wait hints, until ready.
    EXPECT_EQ(receive(), "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(receive(), "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(receive(), "STATUS=Starting\nEXTEND_TIMEOUT_USEC=30000000");
    ASSERT_EQ(receive(), "READY=1");
    EXPECT_NE(server.Log().find("Listening... "), std::string::npos) << "ready once the port listens";
    server.Signal(SIGTERM);
    EXPECT_EQ(receive(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=5000000");
    EXPECT_EQ(receive(), "STATUS=Stopped");
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.Output(), "") << "no console texts in a service run";
    close(fd);
}

TEST(ServiceProcess, CrashReportCarriesTheServiceNameAndVersion)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening... "));
    server.Signal(SIGSEGV);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string report = server.ReadFile(server.Folder() + "/velksvc.RPT");
    EXPECT_NE(report.find("// Application : Velk (Velk Game Server)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("// Application Version: 0.7b36 (Build 738) NT-Service Built Sep 29 1999 23:40:48.\n"),
              std::string::npos);
    EXPECT_NE(report.find("(SIGSEGV)\n"), std::string::npos);
    EXPECT_NE(report.find("\nCall stack:\n"), std::string::npos);
}

}  // namespace
