// No signal loses data. The real velksvc, on the console (-d) and as a
// service: every signal that stops it (SIGTERM, SIGINT, and SIGHUP on the
// console, where it means the terminal closed) runs the whole shutdown, so a
// profile written just before is stored and the log is rotated. A service run
// goes on after SIGHUP (sent to reload many daemons), saying so in its log.
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

constexpr const char* kHangUpLine =
    "SIGHUP ignored: the service runs on and reads its settings again at the next housekeeping (some, such as "
    "the ports, only at a restart)\n";

// A server started on the console or as a service (with its notify socket).
class SignalledServer {
public:
    explicit SignalledServer(bool service) : m_service(service)
    {
        m_server.WriteDefaultConfiguration();
        m_server.SetDWord("ProxySupport", 1);  // the version check's data at once, without the UDP wait
    }
    ~SignalledServer()
    {
        if (m_notify >= 0)
            close(m_notify);
    }

    ServerProcess& Server() { return m_server; }

    void Start()
    {
        std::vector<std::string> environment;
        if (m_service) {
            const std::string path = m_server.Folder() + "/notify";
            m_notify = BindNotifySocket(path);
            ASSERT_GE(m_notify, 0);
            environment.push_back("NOTIFY_SOCKET=" + path);
        }
        ASSERT_TRUE(m_server.Start(m_service ? std::vector<std::string>{} : std::vector<std::string>{"-d"},
                                   environment));
        ASSERT_TRUE(m_server.WaitForLog("Setup Blizzard and Westwood listener")) << m_server.Output();
    }

    // Logs "Someone" on, creating the account.
    void LogOn(BnetTestClient& client)
    {
        ASSERT_TRUE(client.Connect(m_server.GamePort()));
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(client.VersionCheckData("68XI", "RATS", 5000));
        ASSERT_EQ(client.CreateAccount("Someone", HuntertwoHash()), 1u);
        const uint32_t token = client.ServerToken();
        ASSERT_EQ(client.Logon("Someone", 7, token, LogonProof(7, token, HuntertwoHash())), 1u);
    }

    // Writes a profile key, and reads it back: the server holds it, but has
    // not stored it yet (that waits for the logout, the housekeeping or the stop).
    static void WriteProfile(BnetTestClient& client, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(client.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str(key).Str(value)));
        auto echo = client.ReadUserData({""}, {key});
        ASSERT_TRUE(echo);
        ASSERT_EQ(echo->values, std::vector<std::string>{value});
    }

    // Sends the signal and waits for a clean end.
    void StopWith(int signal)
    {
        m_server.Signal(signal);
        int status = 0;
        ASSERT_TRUE(m_server.WaitForExit(status, 10000)) << "still running 10 seconds after the signal";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // What the service told systemd so far.
    std::vector<std::string> Notices()
    {
        std::vector<std::string> notices;
        char buffer[512];
        for (ssize_t n; (n = recv(m_notify, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            notices.emplace_back(buffer, static_cast<size_t>(n));
        return notices;
    }

    // The account file holds the values, and the stop rotated the log.
    void ExpectStoredAndRotated(const std::vector<std::string>& values)
    {
        const std::string account = m_server.ReadFile(m_server.Folder() + "/players/Someone");
        for (const std::string& value : values)
            EXPECT_NE(account.find(value), std::string::npos) << value << " is not stored";
        EXPECT_EQ(m_server.Log(), "") << "a fresh log after the rotation";
        EXPECT_NE(m_server.ReadFile(m_server.LogPath() + ".1").find("Listening... "), std::string::npos);
    }

private:
    bool m_service;
    ServerProcess m_server;
    int m_notify = -1;
};

TEST(StopSignalsEndToEnd, EveryStopSignalStoresWhatWasWrittenJustBeforeAndRotatesTheLog)
{
    struct Case {
        const char* what;
        bool service;
        int signal;
    } const cases[] = {
        {"SIGINT on the console", false, SIGINT},
        {"SIGHUP on the console (the terminal closed)", false, SIGHUP},
        {"SIGTERM on the console", false, SIGTERM},
        {"SIGINT to the service", true, SIGINT},
        {"SIGTERM to the service", true, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignalledServer run(c.service);
        ASSERT_NO_FATAL_FAILURE(run.Start());
        BnetTestClient client;
        ASSERT_NO_FATAL_FAILURE(run.LogOn(client));
        ASSERT_NO_FATAL_FAILURE(SignalledServer::WriteProfile(client, "profile\\location", "Harbour"));
        ASSERT_NO_FATAL_FAILURE(run.StopWith(c.signal));
        run.ExpectStoredAndRotated({"Harbour"});
        if (c.service) {
            const std::vector<std::string> notices = run.Notices();
            ASSERT_FALSE(notices.empty());
            EXPECT_EQ(notices.back(), "STATUS=Stopped");
        } else {
            EXPECT_EQ(run.Server().OutputBesideOtherServers(), "Debugging Velk Game Server.\nStopping Velk Game Server.\n");
        }
    }
}

TEST(StopSignalsEndToEnd, AServiceLogsSIGHUPServesOnAndStoresAllAtItsStop)
{
    SignalledServer run(true);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    BnetTestClient client;
    ASSERT_NO_FATAL_FAILURE(run.LogOn(client));
    ASSERT_NO_FATAL_FAILURE(SignalledServer::WriteProfile(client, "profile\\location", "Harbour"));

    run.Server().Signal(SIGHUP);
    ASSERT_TRUE(run.Server().WaitForLog(kHangUpLine)) << run.Server().Log();
    EXPECT_TRUE(run.Server().IsRunning());
    // The session goes on, and a newcomer gets in.
    ASSERT_NO_FATAL_FAILURE(SignalledServer::WriteProfile(client, "profile\\description", "Lighthouse"));
    BnetTestClient newcomer;
    ASSERT_TRUE(newcomer.Connect(run.Server().GamePort()));
    EXPECT_TRUE(newcomer.Hello());
    for (const std::string& notice : run.Notices())
        EXPECT_EQ(notice.find("STOPPING"), std::string::npos) << notice;

    ASSERT_NO_FATAL_FAILURE(run.StopWith(SIGTERM));
    run.ExpectStoredAndRotated({"Harbour", "Lighthouse"});
    EXPECT_EQ(CountOf(run.Server().ReadFile(run.Server().LogPath() + ".1"), kHangUpLine), 1u);
}

}  // namespace
