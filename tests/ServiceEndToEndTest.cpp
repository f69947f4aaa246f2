#include "tests/support/ServerProcess.h"

#include "platform/Files.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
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

// Connects the client to the server's game port, passes the version check
// and creates the account "Someone"; logs it on when logOn is set.
void CreateSomeone(BnetTestClient& client, const ServerProcess& server, bool logOn)
{
    ASSERT_TRUE(client.Connect(server.GamePort()));
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.VersionCheckData("68XI", "RATS", 5000));
    ASSERT_EQ(client.CreateAccount("Someone", HuntertwoHash()), 1u);
    if (logOn) {
        ASSERT_EQ(client.Logon("Someone", 7, client.ServerToken(), LogonProof(7, client.ServerToken(), HuntertwoHash())),
                  1u);
    }
}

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
        const std::string stopped =
            std::string("Server stopped (the stop signal ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ").\n";
        EXPECT_TRUE(rotated.ends_with(stopped)) << rotated;
    }
}

// A file-size limit (ulimit -f) acts as a full disk: the writes past it fail
// and the server runs on, instead of being ended by SIGXFSZ at its first
// write past the limit; the stop still saves and ends with exit 0.
TEST(ServiceProcess, AFileSizeLimitActsAsAFullDiskAndTheServerRunsOn)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 256;  // less than the start's log lines: the limit acts at once
    // The program inherits the limit, and the signal's default action, which
    // an ignoring test would hand down too.
    void (*previous)(int) = signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool started = server.Start();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_TRUE(started);

    int client = -1;
    for (int tries = 0; tries < 200 && client < 0; ++tries) {
        client = server.Connect();
        if (client < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(client, 0) << "the server listens";
    close(client);
    int status = 0;
    ASSERT_FALSE(server.WaitForExit(status, 300)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// One address cannot lock the others out. Of its connections that have not
// logged on, 64 are kept, on the game port and the Westwood ports together;
// further ones are closed at accept, with a line of the peer log. A client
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
              3u)
        << server.Log();

    BnetTestClient client;
    ASSERT_NO_FATAL_FAILURE(CreateSomeone(client, server, true));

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
        EXPECT_EQ(server.Output(),
                  "Debugging Velk Game Server.\nVelk not configured! use the Velk.EXE to configure it!\n"
                  "The configuration store read was " + server.StorePath() +
                      "; make one with velk-make-store FOLDER, run as the account that runs the server "
                      "(/usr/lib/velk/velk-make-store from the package, lib/velk/velk-make-store of the installation "
                      "when built from source), or with the window program velk (its first start opens the "
                      "configuration sheet), or name an existing store in VELK_REGISTRY.\n")
            << store;
    }
}

// What a start says of a folder of the store that it cannot use.
std::string FolderMessage(const std::string& kind, const std::string& folder, int error)
{
    return "\"" + kind + " Directory\" " + folder + " is unusable (" + strerror(error) +
           "); Velk Game Server does not start without its folders.\n";
}

// The notices a service run sent, once it has ended.
std::vector<std::string> Notices(int fd)
{
    std::vector<std::string> notices;
    char buffer[512];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        notices.emplace_back(buffer, static_cast<size_t>(n));
    return notices;
}

// A start that cannot serve stops with a failure before it tells systemd it is
// ready, on the console and as a service alike, and says why on standard
// error (the journal): the store, folder or port with the system's error.
TEST(ServiceProcess, AStartThatCannotServeNamesWhyAndFailsBeforeItIsReady)
{
    uint16_t takenPort = 0;
    const int taken = ListenOnLoopback(takenPort);
    ASSERT_GE(taken, 0);
    struct Case {
        const char* what;
        // Sets the case up; FALSE when it cannot be made here.
        std::function<bool(ServerProcess&, std::vector<std::string>&)> setUp;
        std::function<std::string(const ServerProcess&)> message;
    } cases[] = {
        {"a store it may not read",
         [](ServerProcess& server, std::vector<std::string>&) {
             return chmod(server.StorePath().c_str(), 0) == 0 && server.WithoutRootFileAccess();
         },
         [](const ServerProcess& server) {
             return "Registry store " + server.StorePath() +
                    " is unusable (Permission denied); Velk Game Server does not start without its configuration.\n";
         }},
        {"a damaged store",
         [](ServerProcess& server, std::vector<std::string>&) {
             const std::string text = "REGEDIT4\n\nno store\n";
             return WriteFileAtomic(server.StorePath(), text.data(), text.size(), 0600);
         },
         [](const ServerProcess& server) {
             return "Registry store " + server.StorePath() +
                    " is unusable (line 3: unexpected text); Velk Game Server does not start "
                    "without its configuration.\n";
         }},
        {"a folder in the store's place",
         [](ServerProcess& server, std::vector<std::string>&) {
             return remove(server.StorePath().c_str()) == 0 && mkdir(server.StorePath().c_str(), 0700) == 0;
         },
         [](const ServerProcess& server) {
             return "Registry store " + server.StorePath() +
                    " is unusable (Is a directory); Velk Game Server does not start without its configuration.\n";
         }},
        {"a game port another program listens on",
         [takenPort](ServerProcess&, std::vector<std::string>& environment) {
             environment.push_back("VELK_GAME_PORT=" + std::to_string(takenPort));
             return true;
         },
         [takenPort](const ServerProcess&) {
             return "Could not listen on the game port " + std::to_string(takenPort) +
                    ": WSAEADDRINUSE - Address is in use\n";
         }},
        {"a players folder that does not exist",
         [](ServerProcess& server, std::vector<std::string>&) {
             return rmdir((server.Folder() + "/players").c_str()) == 0;
         },
         [](const ServerProcess& server) { return FolderMessage("Player", server.Folder() + "/players", ENOENT); }},
        {"a players folder it may not write",
         [](ServerProcess& server, std::vector<std::string>&) {
             return chmod((server.Folder() + "/players").c_str(), 0555) == 0 && server.WithoutRootFileAccess();
         },
         [](const ServerProcess& server) { return FolderMessage("Player", server.Folder() + "/players", EACCES); }},
        {"a data folder that does not exist",
         [](ServerProcess& server, std::vector<std::string>&) {
             server.SetString("Data Directory", server.Folder() + "/no-data");
             return true;
         },
         [](const ServerProcess& server) { return FolderMessage("Data", server.Folder() + "/no-data", ENOENT); }},
        {"a data folder it may not write",
         [](ServerProcess& server, std::vector<std::string>&) {
             return chmod((server.Folder() + "/data").c_str(), 0555) == 0 && server.WithoutRootFileAccess();
         },
         [](const ServerProcess& server) { return FolderMessage("Data", server.Folder() + "/data", EACCES); }},
        {"a log folder that does not exist",
         [](ServerProcess& server, std::vector<std::string>&) {
             server.SetString("Log Directory", server.Folder() + "/no-logs");
             return true;
         },
         [](const ServerProcess& server) { return FolderMessage("Log", server.Folder() + "/no-logs", ENOENT); }},
        {"a file in the reports folder's place",
         [](ServerProcess& server, std::vector<std::string>&) {
             const std::string reports = server.Folder() + "/reports";
             return rmdir(reports.c_str()) == 0 && WriteFileAtomic(reports, "x", 1);
         },
         [](const ServerProcess& server) { return FolderMessage("Report", server.Folder() + "/reports", ENOTDIR); }},
        {"an InternetAddress that is no address",
         [](ServerProcess& server, std::vector<std::string>&) {
             server.SetString("InternetAddress", "myhost");
             return true;
         },
         [](const ServerProcess& server) {
             return "Could not listen on the game port " + std::to_string(server.GamePort()) +
                    ": \"InternetAddress\" is set to \"myhost\", which is no address: a dotted address of this "
                    "machine (such as 192.0.2.10) is needed, or leave it unset for every address.\n";
         }},
        {"a port variable that is no port",
         [](ServerProcess&, std::vector<std::string>& environment) {
             environment.push_back("VELK_GAME_PORT=23213 # game port");
             return true;
         },
         [](const ServerProcess&) {
             return std::string("VELK_GAME_PORT is set to \"23213 # game port\", which is no port: a whole number "
                                "from 1 to 65535 is needed, or leave it unset for 6112.\n");
         }},
    };
    for (const Case& c : cases) {
        for (const bool service : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (service ? ", as a service" : ", on the console"));
            ServerProcess server;
            server.WriteDefaultConfiguration();
            std::vector<std::string> environment;
            if (!c.setUp(server, environment)) {
                // Root that cannot give up its rights over files.
                printf("[ NOTE     ] %s: cannot be made here, not tried\n", c.what);
                continue;
            }
            const std::string socketPath = server.Folder() + "/notify";
            int notify = -1;
            if (service) {
                notify = BindNotifySocket(socketPath);
                ASSERT_GE(notify, 0);
                environment.push_back("NOTIFY_SOCKET=" + socketPath);
            }
            ASSERT_TRUE(server.Start(service ? std::vector<std::string>{} : std::vector<std::string>{"-d"},
                                     environment));
            int status = 0;
            ASSERT_TRUE(server.WaitForExit(status));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            const std::string output = server.Output();
            EXPECT_NE(output.find(c.message(server)), std::string::npos) << output;
            EXPECT_EQ(output.find("Velk not configured!"), std::string::npos) << output;
            // A log that was opened says why the run stopped, and stays the current one.
            std::string why = c.message(server);
            why.pop_back();
            if (why.back() == '.')
                why.pop_back();
            const std::string log = server.Log();
            EXPECT_TRUE(log.empty() || log.ends_with("Server stopped (the start failed: " + why + ").\n")) << log;
            EXPECT_FALSE(std::filesystem::exists(server.LogPath() + ".1"));
            if (service) {
                const std::vector<std::string> notices = Notices(notify);
                for (const std::string& notice : notices)
                    EXPECT_EQ(notice.find("READY=1"), std::string::npos) << notice;
                ASSERT_FALSE(notices.empty());
                EXPECT_EQ(notices.back(), "STATUS=Stopped with exit code 1");
                close(notify);
            }
        }
    }
    close(taken);
}

// -t makes the checks a start makes of the port variables and the store, with
// the same words, and starts nothing: no log, no port, nothing written.
TEST(ServiceProcess, CheckSaysWhatAStartWouldSayOfTheStoreAndItsFoldersAndStartsNothing)
{
    struct Case {
        const char* what;
        std::function<void(ServerProcess&, std::vector<std::string>&)> setUp;
        int exitCode;
        std::function<std::string(const ServerProcess&)> output;
    } cases[] = {
        {"a store that can be used", [](ServerProcess&, std::vector<std::string>&) {}, 0,
         [](const ServerProcess& server) {
             return "The configuration store " + server.StorePath() +
                    ", its folders and the port variables can be used.\n";
         }},
        {"a data folder that does not exist",
         [](ServerProcess& server, std::vector<std::string>&) { std::filesystem::remove_all(server.Folder() + "/data"); },
         1,
         [](const ServerProcess& server) { return FolderMessage("Data", server.Folder() + "/data", ENOENT); }},
        {"a damaged store",
         [](ServerProcess& server, std::vector<std::string>&) {
             const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\"Data Directory\"=\"/srv/velk\n";
             ASSERT_TRUE(WriteFileAtomic(server.StorePath(), text.data(), text.size(), 0600));
         },
         1,
         [](const ServerProcess& server) {
             return "Registry store " + server.StorePath() +
                    " is unusable (line 4: bad string value); Velk Game Server does not start "
                    "without its configuration.\n";
         }},
        {"no store", [](ServerProcess& server, std::vector<std::string>&) { remove(server.StorePath().c_str()); }, 1,
         [](const ServerProcess&) { return std::string("Velk not configured! use the Velk.EXE to configure it!\n"); }},
        {"a port variable that is no port",
         [](ServerProcess&, std::vector<std::string>& environment) { environment.push_back("VELK_GAME_PORT=70000"); },
         1,
         [](const ServerProcess&) {
             return std::string("VELK_GAME_PORT is set to \"70000\", which is no port");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        server.WriteDefaultConfiguration();
        std::vector<std::string> environment;
        c.setUp(server, environment);
        const std::string before = server.ReadFile(server.StorePath());
        ASSERT_TRUE(server.Start({"-t"}, environment));
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
        EXPECT_NE(server.Output().find(c.output(server)), std::string::npos) << server.Output();
        EXPECT_FALSE(std::filesystem::exists(server.LogPath()));
        EXPECT_EQ(server.ReadFile(server.StorePath()), before);
    }
}

// A UDP socket on the loopback port; -1 when it cannot be bound.
int BindUdpOnLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Failed starts, however many, keep the log history: a run that never served
// takes no numbered log of an older run. Its lines, with why it stopped, stay
// in the current log, which the next run that serves continues and rotates.
TEST(ServiceProcess, FailedStartsKeepEveryOlderLog)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    for (int i = 1; i <= 9; ++i) {  // the nine logs of older runs, the ninth the newest
        const std::string path = server.LogPath() + "." + std::to_string(i);
        const std::string text = "run " + std::to_string(i) + "\n";
        ASSERT_TRUE(WriteFileAtomic(path, text.data(), text.size()));
        struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    uint16_t takenPort = 0;
    const int taken = ListenOnLoopback(takenPort);
    ASSERT_GE(taken, 0);
    constexpr int kFailedStarts = 5;
    for (int i = 0; i < kFailedStarts; ++i) {
        ASSERT_TRUE(server.Start({"-d"}, {"VELK_GAME_PORT=" + std::to_string(takenPort)}));
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << server.Output();
    }
    close(taken);
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(server.ReadFile(server.LogPath() + "." + std::to_string(i)), "run " + std::to_string(i) + "\n") << i;
    const std::string failed = "Server stopped (the start failed: Could not listen on the game port " +
                               std::to_string(takenPort) + ": WSAEADDRINUSE - Address is in use).\n";
    EXPECT_EQ(CountOf(server.Log(), failed), static_cast<size_t>(kFailedStarts)) << server.Log();
    EXPECT_EQ(CountOf(server.Log(), "\nLogging started.\n"), static_cast<size_t>(kFailedStarts));

    // A run that serves goes on in that log and rotates it, after the newest, at its stop.
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening... ")) << server.Output();
    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string rotated = server.ReadFile(server.LogPath() + ".1");
    EXPECT_EQ(CountOf(rotated, failed), static_cast<size_t>(kFailedStarts)) << rotated;
    EXPECT_TRUE(rotated.ends_with("Server stopped (the stop signal SIGTERM).\n")) << rotated;
    for (int i = 2; i <= 9; ++i)
        EXPECT_EQ(server.ReadFile(server.LogPath() + "." + std::to_string(i)), "run " + std::to_string(i) + "\n") << i;
}

// A Westwood port or the game port's UDP port that is taken is named on
// standard error and in the log, with the system's error; the server serves
// on without that service, and no line reads as if it listened.
TEST(ServiceProcess, ASmallerPortThatIsTakenIsNamedAndTheServerRunsOn)
{
    struct Case {
        const char* what;
        std::function<int(ServerProcess&, std::vector<std::string>&, uint16_t&)> take;  // the taker's socket
        const char* logLine;
        const char* message;
        const char* neverLogged;
    } cases[] = {
        {"the Westwood nick-registration port",
         [](ServerProcess&, std::vector<std::string>& environment, uint16_t& port) {
             const int fd = ListenOnLoopback(port);
             environment.push_back("VELK_WESTWOOD_REGISTER_PORT=" + std::to_string(port));
             return fd;
         },
         "Error setting up WWRegister-Listener", "Could not listen on the Westwood nick-registration port ", nullptr},
        {"the game port's UDP port",
         [](ServerProcess& server, std::vector<std::string>&, uint16_t& port) {
             port = server.GamePort();
             return BindUdpOnLoopback(port);
         },
         "Could not open the UDP port ", "Could not open the UDP port ", "UDP is on port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        server.WriteDefaultConfiguration();
        std::vector<std::string> environment;
        uint16_t port = 0;
        const int taken = c.take(server, environment, port);
        ASSERT_GE(taken, 0) << strerror(errno);
        ASSERT_TRUE(server.Start({"-d"}, environment));
        ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();
        const std::string named = c.message + std::to_string(port) + ": WSAEADDRINUSE - Address is in use";
        for (int tries = 0; tries < 500 && server.Output().find(named) == std::string::npos; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(server.Output().find(named + "; the server runs without it.\n"), std::string::npos)
            << server.Output();
        EXPECT_EQ(CountOf(server.Log(), c.logLine), 1u) << server.Log();
        if (c.neverLogged) {
            EXPECT_EQ(CountOf(server.Log(), c.neverLogged), 0u) << server.Log();
        }
        BnetTestClient client;
        EXPECT_TRUE(client.Connect(server.GamePort()));
        EXPECT_TRUE(client.Hello());
        EXPECT_TRUE(server.IsRunning());
        close(taken);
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
    // Only a running process holds the lock: the message names the file and
    // that process, and gives no advice to delete the configuration.
    EXPECT_NE(second.Output().find("Could not open logfile! Another Instance already running?\n" + first.LogPath() +
                                   " is held by process " + std::to_string(first.Pid()) + ".\n"),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(second.Output().find("Registrykey"), std::string::npos) << second.Output();
    EXPECT_TRUE(first.IsRunning());
}

// (A log folder that does not exist is a folder the start cannot use, above.)
TEST(ServiceProcess, ALogThatCannotBeOpenedIsNamedWithTheSystemsError)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    ASSERT_EQ(mkdir((server.Folder() + "/logs/velksvc.log").c_str(), 0755), 0);  // a log file that is a folder
    ASSERT_TRUE(server.Start());
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    std::string output = server.Output();
    EXPECT_NE(output.find("Could not open logfile " + server.Folder() + "/logs/velksvc.log: Is a directory\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Registrykey"), std::string::npos)
        << "deleting the configuration is advised only when another instance holds the log";
}

TEST(ServiceProcess, ServiceRunTellsSystemdWhenReadyAndStopping)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    server.SetDWord("ProxySupport", 1);  // the version check's data at once, without the UDP wait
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
    // Then what it does, as the users come and go.
    const std::string serving = "STATUS=Serving on port " + std::to_string(server.GamePort());
    EXPECT_EQ(receive(), serving + ", 0 users");
    {
        BnetTestClient client;
        ASSERT_NO_FATAL_FAILURE(CreateSomeone(client, server, true));
        EXPECT_EQ(receive(), serving + ", 1 user");
    }
    EXPECT_EQ(receive(), serving + ", 0 users");
    server.Signal(SIGTERM);
    EXPECT_EQ(receive(), "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=5000000");
    EXPECT_EQ(receive(), "STATUS=Stopped");
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.OutputBesideOtherServers(), "") << "no console texts in a service run";
    const std::string rotated = server.ReadFile(server.LogPath() + ".1");
    EXPECT_TRUE(rotated.ends_with("Server stopped (the stop signal SIGTERM).\n")) << rotated;
    close(fd);
}

// A run as root on the store and folders of the service's account (another
// uid) leaves everything there to that account: the store rewritten at the
// start keeps its owner and mode, and the log, the accounts and the data files
// made or replaced during the run take the folder's owner.
TEST(ServiceProcess, ARunAsRootLeavesTheFoldersOfAnotherAccountToIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to another account needs root";
    constexpr uid_t kAccount = 12345;
    ServerProcess server;
    server.WriteDefaultConfiguration();
    server.SetDWord("ProxySupport", 1);  // the version check's data at once, without the UDP wait
    ASSERT_EQ(chmod(server.StorePath().c_str(), 0640), 0);
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder()))
        before.push_back(entry.path().string());
    before.push_back(server.Folder());
    for (const std::string& path : before)
        ASSERT_EQ(lchown(path.c_str(), kAccount, kAccount), 0) << path;

    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();
    {
        BnetTestClient client;
        ASSERT_NO_FATAL_FAILURE(CreateSomeone(client, server, false));
    }
    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Output();

    std::vector<std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder())) {
        const std::string path = entry.path().string();
        if (path == server.Folder() + "/output.txt")
            continue;  // the test's own
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, kAccount) << path;
        EXPECT_EQ(st.st_gid, kAccount) << path;
        seen.push_back(path.substr(server.Folder().size()));
    }
    for (const char* made : {"/velk.reg", "/logs/velksvc.log", "/logs/velksvc.log.1", "/players/Someone",
                             "/data/userdb.idx"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end()) << made;
    struct stat store;
    ASSERT_EQ(stat(server.StorePath().c_str(), &store), 0);
    EXPECT_EQ(store.st_mode & 07777, 0640u);
    EXPECT_NE(server.ReadFile(server.StorePath()).find("\"Main Server IP\""), std::string::npos)
        << "the start rewrote the store";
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
