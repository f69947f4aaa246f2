// The Battle.net logon against the real velksvc program: the whole legacy
// sequence as a client runs it, account files on disk across a restart, the
// refusals (wrong password, another connection's server token, bad names),
// the second logon of an account, password change, a session whose save
// fails at logout, and message framing.
#include "tests/support/BnetTestClient.h"
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// StarCraft 1.05 on the x86 platform.
constexpr uint32_t kExeVersion = 0x01000500;
constexpr uint32_t kVersionCode = 0x0000BEEF;

class BnetLogonEndToEnd : public testing::Test {
protected:
    // A stand-alone server; with proxy support the version-check data follows
    // at once instead of after the 10-second wait for the client's UDP answer.
    void StartServer(bool proxySupport = true)
    {
        m_server.WriteDefaultConfiguration();
        m_server.SetDWord("ProxySupport", proxySupport ? 1 : 0);
        ASSERT_TRUE(m_server.Start()) << m_server.Output();
        ASSERT_TRUE(m_server.WaitForLog("Setup Blizzard and Westwood listener")) << m_server.Output();
    }

    void StopServer()
    {
        m_server.Signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(m_server.WaitForExit(status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // Connects and runs the sequence up to (not including) account creation.
    void Prepare(BnetTestClient& client, int versionDataTimeoutMs = 5000)
    {
        ASSERT_TRUE(client.Connect(m_server.GamePort()));
        ASSERT_TRUE(client.Hello());
        auto data = client.VersionCheckData("68XI", "RATS", versionDataTimeoutMs);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->payload.size(), 85u);
        ASSERT_TRUE(client.Locale());
        auto version = client.VersionCheck("68XI", "RATS", kVersionCode, kExeVersion);
        ASSERT_TRUE(version);
        EXPECT_EQ(version->result, 2u);
        EXPECT_EQ(version->strings, (std::vector<std::string>{"", ""}));
    }

    std::optional<uint32_t> LogOn(BnetTestClient& client, const std::string& name,
                                  const Hash20& hash = HuntertwoHash(), uint32_t clientToken = 0x1234)
    {
        return client.Logon(name, clientToken, client.ServerToken(),
                            LogonProof(clientToken, client.ServerToken(), hash));
    }

    std::string PlayerFile(const std::string& name) const { return m_server.Folder() + "/players/" + name; }

    ServerProcess m_server;
};

TEST_F(BnetLogonEndToEnd, LegacySequenceThroughTheUdpFallbackAndAgainAfterARestart)
{
    StartServer(false);
    {
        BnetTestClient client;
        auto asked = std::chrono::steady_clock::now();
        Prepare(client, 15000);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(9));
        // The UDP test request came first, with this connection's server token.
        bool sawUdpTest = false;
        for (const BnetMessage& m : client.SetAside())
            sawUdpTest = sawUdpTest || m.id == 0x1D;
        EXPECT_TRUE(sawUdpTest);
        EXPECT_TRUE(m_server.WaitForLog("Timeout waiting for UDP. Fallback to old on 127.0.0.1."));

        EXPECT_EQ(client.CreateAccount("Hunter", HuntertwoHash()), 1u);
        EXPECT_EQ(LogOn(client, "Hunter"), 1u);
        EXPECT_TRUE(client.AnswerPing());
        EXPECT_TRUE(m_server.WaitForLog("New Player Hunter. created from 127.0.0.1"));
        EXPECT_TRUE(m_server.WaitForLog("Login of Hunter from 127.0.0.1 (1 Users)"));
        EXPECT_TRUE(m_server.WaitForLog("Program RATS Version 1.0.5.0 - 0000BEEF"));
    }
    EXPECT_TRUE(fs::exists(PlayerFile("Hunter")));
    EXPECT_TRUE(m_server.WaitForLog("Logout of Hunter from 127.0.0.1"));
    StopServer();

    StartServer(true);
    BnetTestClient again;
    Prepare(again);
    EXPECT_EQ(LogOn(again, "hunter"), 1u);
}

TEST_F(BnetLogonEndToEnd, WrongPasswordAndAnotherConnectionsTokenAreRefused)
{
    StartServer();
    BnetTestClient client;
    Prepare(client);
    ASSERT_EQ(client.CreateAccount("Guarded", HuntertwoHash()), 1u);
    EXPECT_EQ(client.CreateAccount("guarded", HuntertwoHash()), 0u) << "the name is taken in any case";

    Hash20 wrong = HuntertwoHash();
    wrong[0] ^= 1;
    EXPECT_EQ(LogOn(client, "Guarded", wrong), 0u);
    EXPECT_TRUE(m_server.WaitForLog("Passwordmismatch for Guarded"));

    // A logon computed for another connection's token is refused here, even
    // with the right password.
    BnetTestClient other;
    Prepare(other);
    ASSERT_NE(other.ServerToken(), client.ServerToken());
    Hash20 proof = LogonProof(5, other.ServerToken(), HuntertwoHash());
    EXPECT_EQ(client.Logon("Guarded", 5, other.ServerToken(), proof), 0u);
    EXPECT_TRUE(m_server.WaitForLog("Passwordmismatch for Guarded", 2));

    EXPECT_EQ(LogOn(client, "Guarded"), 1u);
}

TEST_F(BnetLogonEndToEnd, SecondLogonInAnyCaseThrowsTheFirstOutAndKeepsItsChanges)
{
    StartServer();
    BnetTestClient first;
    Prepare(first);
    ASSERT_EQ(first.CreateAccount("Twin", HuntertwoHash()), 1u);
    ASSERT_EQ(LogOn(first, "Twin"), 1u);
    ASSERT_TRUE(first.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str("profile\\location").Str("Harbour")));
    auto echo = first.ReadUserData({""}, {"profile\\location"});
    ASSERT_TRUE(echo);
    ASSERT_EQ(echo->values, (std::vector<std::string>{"Harbour"}));

    BnetTestClient second;
    Prepare(second);
    ASSERT_EQ(LogOn(second, "TWIN"), 1u);
    EXPECT_TRUE(first.WaitClosed());
    auto values = second.ReadUserData({""}, {"profile\\location"});
    ASSERT_TRUE(values);
    EXPECT_EQ(values->values, (std::vector<std::string>{"Harbour"}));
}

TEST_F(BnetLogonEndToEnd, ChangedPasswordReplacesTheOldOne)
{
    StartServer();
    BnetTestClient client;
    Prepare(client);
    ASSERT_EQ(client.CreateAccount("Changer", HuntertwoHash()), 1u);
    Hash20 newHash = HashFromHex("00112233445566778899aabbccddeeff00112233");

    Hash20 badProof = LogonProof(9, client.ServerToken(), newHash);
    EXPECT_EQ(client.ChangePassword("Changer", 9, client.ServerToken(), badProof, newHash), 0u);
    EXPECT_TRUE(m_server.WaitForLog("Changepass: Passwordmismatch for Changer"));

    Hash20 proof = LogonProof(9, client.ServerToken(), HuntertwoHash());
    EXPECT_EQ(client.ChangePassword("Changer", 9, client.ServerToken(), proof, newHash), 1u);
    EXPECT_EQ(LogOn(client, "Changer"), 0u);
    EXPECT_EQ(LogOn(client, "Changer", newHash), 1u);
}

// A client hears "created" or "changed" only once the account is stored: a
// change answered just before the server is killed is there after the
// restart, and an account that cannot be stored (a directory stands where its
// file would go) is answered with failure and a log line, its old password
// kept.
TEST_F(BnetLogonEndToEnd, SuccessIsAnsweredOnlyForWhatIsStored)
{
    StartServer();
    const Hash20 newHash = HashFromHex("00112233445566778899aabbccddeeff00112233");
    {
        BnetTestClient client;
        Prepare(client);
        ASSERT_EQ(client.CreateAccount("Keeper", HuntertwoHash()), 1u);
        Hash20 proof = LogonProof(9, client.ServerToken(), HuntertwoHash());
        ASSERT_EQ(client.ChangePassword("Keeper", 9, client.ServerToken(), proof, newHash), 1u);
        m_server.Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(m_server.WaitForExit(status));
    }
    ASSERT_TRUE(m_server.Start());
    ASSERT_TRUE(m_server.WaitForLog("Setup Blizzard and Westwood listener", 2)) << m_server.Output();

    BnetTestClient client;
    Prepare(client);
    ASSERT_EQ(LogOn(client, "Keeper", newHash), 1u) << "the acknowledged change survived the kill";

    BnetTestClient other;
    Prepare(other);
    fs::create_directory(PlayerFile("Blocked"));
    EXPECT_EQ(other.CreateAccount("Blocked", HuntertwoHash()), 0u);
    EXPECT_TRUE(m_server.WaitForLog("Account Blocked was not created: it could not be stored")) << m_server.Log();
    EXPECT_EQ(CountOf(m_server.Log(), "New Player Blocked"), 0u);

    // The online account's file gives way to a directory: its password change
    // fails, and the old password still counts.
    ASSERT_TRUE(fs::remove(PlayerFile("Keeper")));
    fs::create_directory(PlayerFile("Keeper"));
    const Hash20 newerHash = HashFromHex("ffeeddccbbaa99887766554433221100ffeeddcc");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Hash20 proof = LogonProof(9, other.ServerToken(), newHash);
        EXPECT_EQ(other.ChangePassword("Keeper", 9, other.ServerToken(), proof, newerHash), 0u);
        EXPECT_TRUE(m_server.WaitForLog("The new password of Keeper could not be stored; the old one stays", attempt));
    }
    EXPECT_EQ(CountOf(m_server.Log(), "Passwordmismatch"), 0u);
}

// A logon whose session changes nothing leaves the stored account alone: the
// logon's reset of the flags and the version record it sets again are no
// change, so the logout writes nothing (the file is the same file, unwritten).
TEST_F(BnetLogonEndToEnd, ASessionThatChangesNothingWritesNothing)
{
    StartServer();
    auto session = [&](int round) {
        BnetTestClient client;
        Prepare(client);
        if (round == 1) {
            ASSERT_EQ(client.CreateAccount("Still", HuntertwoHash()), 1u);
        }
        ASSERT_EQ(LogOn(client, "Still"), 1u);
        ASSERT_TRUE(client.Send(0x0A, BnetPayload().Str("Still").Str("")));
        ASSERT_TRUE(client.WaitFor(0x0A));
        ASSERT_TRUE(client.Send(0x0C, BnetPayload().U32(2).Str("Quiet")));
        ASSERT_TRUE(client.WaitForChatEvent(7));
    };
    // Each run ends with the server's stop, so every save is made by then.
    session(1);
    ASSERT_TRUE(m_server.WaitForLog("Logout of Still from 127.0.0.1"));
    StopServer();
    struct stat first = {};
    ASSERT_EQ(stat(PlayerFile("Still").c_str(), &first), 0);

    StartServer();  // the stop rotated the log: the new one starts afresh
    session(2);
    ASSERT_TRUE(m_server.WaitForLog("Logout of Still from 127.0.0.1"));
    StopServer();
    struct stat second = {};
    ASSERT_EQ(stat(PlayerFile("Still").c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino) << "an atomic replace would have made a new file";
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
}

// A session whose save fails at logout (a directory stands where the
// account's file goes) is not lost: the next logon goes on from it, the stop
// stores it once the file can be written, and after a restart it is there.
// One that still cannot be stored at the stop is logged as lost.
TEST_F(BnetLogonEndToEnd, ASessionThatCannotBeSavedAtLogoutIsKeptAndStoredAtTheStop)
{
    StartServer();
    // One session of the account: it sets the profile key, reads the profile
    // back and, with block, finds a directory in its file's place at logout.
    auto session = [&](const std::string& name, const std::string& key, const std::string& value, bool block) {
        BnetTestClient client;
        Prepare(client);
        EXPECT_EQ(LogOn(client, name), 1u);
        EXPECT_TRUE(client.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str(key).Str(value)));
        auto values = client.ReadUserData({""}, {"profile\\location", "profile\\age"});
        if (block && fs::remove(PlayerFile(name)))
            fs::create_directory(PlayerFile(name));
        return values ? values->values : std::vector<std::string>{};
    };
    {
        BnetTestClient client;
        Prepare(client);
        ASSERT_EQ(client.CreateAccount("Keeper", HuntertwoHash()), 1u);
        ASSERT_EQ(client.CreateAccount("Stuck", HuntertwoHash()), 1u);
    }
    EXPECT_EQ(session("Keeper", "profile\\location", "Harbour", true), (std::vector<std::string>{"Harbour", ""}));
    EXPECT_EQ(session("Stuck", "profile\\location", "Nowhere", true), (std::vector<std::string>{"Nowhere", ""}));
    ASSERT_TRUE(m_server.WaitForLog("Logout of Stuck from 127.0.0.1"));
    ASSERT_TRUE(fs::is_directory(PlayerFile("Keeper")));
    EXPECT_EQ(session("Keeper", "profile\\age", "30", false), (std::vector<std::string>{"Harbour", "30"}))
        << "the next logon goes on from the unsaved session";
    ASSERT_TRUE(m_server.WaitForLog("Logout of Keeper from 127.0.0.1", 2));
    EXPECT_TRUE(m_server.WaitForLog("is damaged and was not overwritten", 3)) << "a line for each failed save";

    ASSERT_TRUE(fs::remove(PlayerFile("Keeper")));  // room again for Keeper only
    StopServer();
    const std::string log = m_server.ReadFile(m_server.LogPath() + ".1");
    EXPECT_EQ(CountOf(log, "is damaged and was not overwritten"), 4u) << "Stuck's once more at the stop";
    EXPECT_EQ(CountOf(log, "Account Keeper is saved now, after its save had failed"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Account Stuck could not be saved: the changes since its last save are lost"), 1u);
    EXPECT_TRUE(fs::is_directory(PlayerFile("Stuck")));

    StartServer();
    EXPECT_EQ(session("Keeper", "profile\\sex", "m", false), (std::vector<std::string>{"Harbour", "30"}));
}

TEST_F(BnetLogonEndToEnd, NamesOutsideTheAccountRuleNeverReachTheDisk)
{
    StartServer();
    BnetTestClient client;
    Prepare(client);
    const std::vector<std::string> bad = {"", "a/b", "..", ".hidden", "x\\y", "pipe|name", "sp ace", "c:d",
                                          std::string(32, 'n')};
    for (const std::string& name : bad)
        EXPECT_EQ(client.CreateAccount(name, HuntertwoHash()), 0u) << name;
    for (const std::string& name : {std::string("../etc"), std::string("ab"), std::string("we*ird")})
        EXPECT_EQ(LogOn(client, name), 0u) << name;
    EXPECT_TRUE(fs::is_empty(m_server.Folder() + "/players"));
    // No account file was even looked for ("Could not load NAME(PATH)").
    EXPECT_EQ(CountOf(m_server.Log(), "(" + m_server.Folder() + "/players"), 0u);
}

TEST_F(BnetLogonEndToEnd, DeclaredLengthsOutsideTheBufferCloseTheConnection)
{
    StartServer();
    const std::vector<std::vector<uint8_t>> frames = {
        {0xFF, 0x05, 0x02, 0x00},
        {0xFF, 0x05, 0x00, 0x00},
        {0xFF, 0x05, 0x05, 0x10},  // 4101 bytes
    };
    for (const auto& frame : frames) {
        BnetTestClient client;
        ASSERT_TRUE(client.Connect(m_server.GamePort()));
        ASSERT_TRUE(client.SendRaw(frame));
        EXPECT_TRUE(client.WaitClosed());
    }
    EXPECT_TRUE(m_server.WaitForLog("Bad message length 2 from 127.0.0.1. closing."));
    EXPECT_TRUE(m_server.WaitForLog("Bad message length 0 from 127.0.0.1. closing."));
    EXPECT_TRUE(m_server.WaitForLog("Bad message length 4101 from 127.0.0.1. closing."));

    // The largest message that fits is taken (and, as an unknown id, ignored).
    BnetTestClient client;
    ASSERT_TRUE(client.Connect(m_server.GamePort()));
    ASSERT_TRUE(client.SendRaw(BnetTestClient::Frame(0x70, std::vector<uint8_t>(4096, 'x'))));
    ASSERT_TRUE(client.Hello());
}

TEST_F(BnetLogonEndToEnd, MessagesArriveWholeWhateverTheirCutting)
{
    StartServer();
    // Two messages in one write, the first byte of the protocol with them.
    BnetTestClient client;
    ASSERT_TRUE(client.Connect(m_server.GamePort(), false));
    std::vector<uint8_t> bytes = {0x01};
    auto hello = BnetTestClient::Frame(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4).Data());
    auto fileTime = BnetTestClient::Frame(0x33, BnetPayload().U32(7).U32(8).Str("any.txt").Data());
    bytes.insert(bytes.end(), hello.begin(), hello.end());
    bytes.insert(bytes.end(), fileTime.begin(), fileTime.end());
    ASSERT_TRUE(client.SendRaw(bytes));
    std::vector<uint8_t> ids;
    while (auto m = client.Receive()) {
        ids.push_back(m->id);
        if (m->id == 0x33) {
            BnetReader r(*m);
            EXPECT_EQ(r.U32(), 7u);
            EXPECT_EQ(r.U32(), 8u);
            r.U64();
            EXPECT_EQ(r.Str(), "any.txt");
            break;
        }
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{0x00, 0x05, 0x28, 0x33}));

    // One message fed a byte at a time.
    BnetTestClient slow;
    ASSERT_TRUE(slow.Connect(m_server.GamePort()));
    for (uint8_t b : hello) {
        ASSERT_TRUE(slow.SendRaw({b}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<uint8_t> replies;
    for (int i = 0; i < 3; ++i)
        if (auto m = slow.Receive())
            replies.push_back(m->id);
    EXPECT_EQ(replies, (std::vector<uint8_t>{0x00, 0x05, 0x28}));
}

}  // namespace
