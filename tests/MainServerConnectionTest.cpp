// The link to the main server against a fake main server that the test runs on
// loopback: the handshake, the gate, the frame limits, refused start-ups, loss
// and replacement, and the requests that wait for the main server.
#include "interserver/MainServerConnection.h"

#include "foundation/Outsider.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Archive.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "protocols/BnetConnection.h"
#include "records/ServerData.h"
#include "tests/support/BnetTestClient.h"
#include "service/ServiceLoop.h"
#include "tests/support/FakeMainServer.h"
#include "tests/support/UserListPumpTest.h"
#include "world/Game.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Resumed {
    uint32_t handle;
    std::string name;
    RequestAnswer answer;
};
std::vector<Resumed> g_resumed;

// A registered socket of the Westwood nick-registration kind, standing for a
// connection that waits for an answer.
class WaitingSocket : public CNetSocket {
public:
    WaitingSocket()
    {
        SetKind(SOCKET_KIND_WWREGISTER);
        Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0);
    }
};

class MainServerConnectionTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        setenv("VELK_REGISTRY", (m_dir / "velk.reg").c_str(), 1);
        setenv("VELK_MAIN_SERVER_PORT", std::to_string(m_fake.Port()).c_str(), 1);
        theConfig.m_bPublishServer = 1;
        theConfig.m_strMainServerIP = "127.0.0.1";
        theConfig.m_strOwnAddress = "10.1.2.3";
        theConfig.m_strLocation = "Here";
        theMainServerHooks = {};
        theMainServerHooks.resumeBnetRequest = CBnetConnection::ResumePendingRequest;
        theMainServerHooks.resumeNickRegistration = [](uint32_t handle, const std::string& name,
                                                       RequestAnswer answer) {
            g_resumed.push_back({handle, name, answer});
        };
        g_resumed.clear();
    }
    void TearDown() override
    {
        DeleteMainServerLink();
        theMainServerHooks = {};
        unsetenv("VELK_MAIN_SERVER_PORT");
        unsetenv("VELK_REGISTRY");
        UserListPumpTest::TearDown();
    }

    // A new link that the fake takes and that has said its ping.
    bool Connect()
    {
        StartMainServerLink();
        return m_fake.Accept() && PumpUntil([] { return theMainServer->GetState() == PINGSENT; }) &&
               m_fake.NextType() == MSG_PING;
    }
    // The fake pings, takes the Startup and answers with the code.
    std::optional<Frame> Handshake(uint32_t code)
    {
        if (!m_fake.Send(FrameBytes(MSG_PING)))
            return std::nullopt;
        std::optional<Frame> startup = m_fake.Read();
        if (startup && m_fake.Send(FrameBytes(MSG_STARTUP_REPLY, U32(code))))
            PumpUntil([&] { return theMainServer->GetState() != STARTUPSENT; });
        return startup;
    }
    bool GoOnline() { return Connect() && Handshake(1) && theMainServer->IsOnline(); }

    // The frames the server sent the fake since the last read: its requests,
    // counted up to the answer to an alive ping.
    size_t RequestsSent()
    {
        size_t requests = 0;
        EXPECT_TRUE(m_fake.Send(FrameBytes(MSG_ALIVE_PING)));
        for (std::optional<Frame> f = m_fake.Read(); f && f->type != MSG_ALIVE_PING; f = m_fake.Read())
            requests += f->type == MSG_REQUEST_USER;
        return requests;
    }

    int StateLines(const char* state)
    {
        return m_log.Count(std::string("Mainserverconnection: New State is ") + state);
    }

    FakeMainServer m_fake;
};

TEST_F(MainServerConnectionTest, HandshakeAnnouncesTheServerAndGoesOnline)
{
    ASSERT_TRUE(Connect());
    EXPECT_EQ(theMainServer->GetKind(), SOCKET_KIND_MAINSERVER);
    EXPECT_FALSE(theMainServer->SendFrame(MSG_USER_LOGOUT, {})) << "the gate is shut before the start-up";
    EXPECT_FALSE(theMainServer->IsOnline());

    std::optional<Frame> startup = Handshake(1);
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->type, MSG_STARTUP);
    CServerData data;
    ArchiveReader in(startup->payload);
    ASSERT_TRUE(data.Load(in));
    EXPECT_EQ(data.m_marker, CServerData::kMarker);
    EXPECT_EQ(data.m_ownAddress, "10.1.2.3");
    EXPECT_EQ(data.m_location, "Here");
    EXPECT_EQ(data.m_versionNumber, 0x70011u);
    EXPECT_TRUE(in.AtEnd());

    EXPECT_TRUE(theMainServer->IsOnline());
    EXPECT_EQ(m_log.Count("Trackerping from 127.0.0.1. Sending Startup"), 1);
    for (const char* state : {"OFFLINE", "SYNSENT", "PINGSENT", "STARTUPSENT", "ONLINE"})
        EXPECT_EQ(StateLines(state), 1) << state;

    // Open now: the gate lets frames through, and an alive ping is answered.
    const uint8_t name[] = {'A', 0};
    EXPECT_TRUE(theMainServer->SendFrame(MSG_USER_LOGOUT, name));
    EXPECT_EQ(m_fake.NextType(), MSG_USER_LOGOUT);
    ASSERT_TRUE(m_fake.Send(FrameBytes(MSG_ALIVE_PING)));
    EXPECT_EQ(m_fake.NextType(), MSG_ALIVE_PING);
    EXPECT_EQ(m_log.Count("Sending aliveping to Server"), 1);

    // The end of the run says so before the link closes.
    DeleteMainServerLink();
    EXPECT_EQ(m_fake.NextType(), MSG_SERVER_DOWN);
    EXPECT_TRUE(m_fake.Closed());
}

TEST_F(MainServerConnectionTest, FramesAreTakenApartWhateverTheirPieces)
{
    ASSERT_TRUE(GoOnline());
    // Two frames in one piece, an unknown type, and a frame in three pieces.
    ASSERT_TRUE(m_fake.Send(FrameBytes(MSG_DATABASE_UPDATE_DONE, U32(7)) + FrameBytes(300, "xyz") +
                            Header(MSG_DATABASE_UPDATE_DONE, 4).substr(0, 5)));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("Unknown packet, Type 300 received") == 1; }));
    EXPECT_EQ(m_log.Count("Database update finished. 7 Records updated."), 1);
    PumpTimes(5);
    ASSERT_TRUE(m_fake.Send(Header(MSG_DATABASE_UPDATE_DONE, 4).substr(5) + U32(9).substr(0, 2)));
    PumpTimes(5);
    EXPECT_EQ(m_log.Count("Database update finished. 9 Records updated."), 0);
    ASSERT_TRUE(m_fake.Send(U32(9).substr(2)));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("Database update finished. 9 Records updated.") == 1; }));

    // A frame too short for its message is dropped; the link stays up.
    ASSERT_TRUE(m_fake.Send(FrameBytes(MSG_DATABASE_UPDATE_DONE, "ab") + FrameBytes(MSG_ALIVE_PING)));
    EXPECT_EQ(m_fake.NextType(), MSG_ALIVE_PING);
    EXPECT_EQ(m_log.CountContaining("Bad packet of Type 18"), 1);
    EXPECT_TRUE(theMainServer->IsOnline());

    // A reader set by another part gets the payload; one that throws loses only its frame.
    static std::vector<std::string> payloads;
    payloads.clear();
    theMainServerHooks.userLogout = [](std::span<const uint8_t> payload) {
        payloads.emplace_back(payload.begin(), payload.end());
        if (payloads.size() == 1)
            throw ArchiveError("short record");
    };
    ASSERT_TRUE(m_fake.Send(FrameBytes(MSG_USER_LOGOUT, "one") + FrameBytes(MSG_USER_LOGOUT, "two")));
    ASSERT_TRUE(PumpUntil([&] { return payloads.size() == 2; }));
    EXPECT_EQ(payloads[1], "two");
    EXPECT_TRUE(theMainServer->IsOnline());
}

TEST_F(MainServerConnectionTest, FramesOverTheLimitAreRefusedOnSendAndCloseTheLinkOnReceive)
{
    ASSERT_TRUE(GoOnline());
    const std::vector<uint8_t> most(kMaxFramePayload, 'x');
    const std::vector<uint8_t> tooMany(kMaxFramePayload + 1, 'x');
    EXPECT_FALSE(theMainServer->SendFrame(MSG_SERVER_EVENT, tooMany));
    const std::vector<uint8_t> tooLong(kMaxFrameSize + 1, 0);
    EXPECT_FALSE(theMainServer->SendRaw(tooLong.data(), tooLong.size()));
    EXPECT_EQ(m_log.CountContaining("was not sent to the mainserver"), 2);
    EXPECT_TRUE(theMainServer->SendFrame(MSG_SERVER_EVENT, most));
    std::optional<Frame> sent = m_fake.Read();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->payload.size(), kMaxFramePayload);

    // The header alone tells: the link closes before the payload comes.
    ASSERT_TRUE(m_fake.Send(Header(MSG_SERVER_EVENT, kMaxFramePayload + 1)));
    ASSERT_TRUE(PumpUntil([] { return theMainServer->GetState() == OFFLINE; }));
    EXPECT_EQ(m_log.CountContaining("announces 32761 bytes, more than 32768: closing"), 1);
    EXPECT_TRUE(m_fake.Closed());
    EXPECT_FALSE(theMainServer->IsOnline());
}

TEST_F(MainServerConnectionTest, RefusedStartupsCloseTheLink)
{
    const struct {
        uint32_t code;
        const char* line;
    } cases[] = {
        {2, "Server signaled old version. Connection aborted."},
        {3, "Server was unable to authenticate version. Connection aborted."},
        {4, "Server signaled that this server is banned. Connection aborted."},
        {7, "Unknown Serverresponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_log.Clear();
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(Handshake(c.code));
        EXPECT_EQ(theMainServer->GetState(), OFFLINE);
        EXPECT_FALSE(theMainServer->IsOnline());
        EXPECT_FALSE(theMainServer->IsConnected());
        EXPECT_TRUE(m_fake.Closed());
        // The OFFLINE line comes before the reason.
        const auto& lines = m_log.Lines();
        size_t offline = lines.size(), reason = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("New State is OFFLINE") != std::string::npos)
                offline = i;
            if (lines[i].find(c.line) != std::string::npos)
                reason = i;
        }
        ASSERT_LT(reason, lines.size());
        EXPECT_LT(offline, reason);
        EXPECT_EQ(m_log.Count("Connection to mainserver lost"), 0);
        DeleteMainServerLink();
    }
}

TEST_F(MainServerConnectionTest, WithoutPublishingNothingIsOpenedOrSent)
{
    theConfig.m_bPublishServer = 0;
    StartMainServerLink();
    EXPECT_EQ(theMainServer->GetHandle(), INVALID_SOCKET);
    EXPECT_EQ(theMainServer->GetState(), OFFLINE);
    EXPECT_FALSE(theMainServer->IsOnline());
    const uint8_t ping[8] = {255};
    EXPECT_FALSE(theMainServer->SendRaw(ping, sizeof ping));
    for (const std::string& line : m_log.Lines())
        ADD_FAILURE() << line;
    EXPECT_FALSE(theUserListHooks.requestUser("Someone", 5, nullptr));
    EXPECT_EQ(theMainServer->GetPendingRequestCount(), 0u);

    // The housekeeping leaves it alone too.
    CMainServerConnection* before = theMainServer;
    ReplaceMainServerIfOffline();
    EXPECT_EQ(theMainServer, before);
}

TEST_F(MainServerConnectionTest, ALostLinkIsReplacedByTheHousekeeping)
{
    ClockFreeze(1000000);
    CServiceLoop loop(ClockNow());
    ASSERT_TRUE(GoOnline());
    auto remote = std::make_unique<CUser>("Traveller");
    theUserList.AddRemoteUser(std::move(remote), "10.9.9.9");
    ASSERT_TRUE(theUserList.FindUser("Traveller"));

    m_fake.Drop();
    ASSERT_TRUE(PumpUntil([] { return theMainServer->GetState() == OFFLINE; }));
    EXPECT_EQ(m_log.Count("Connection to mainserver lost"), 1);
    EXPECT_FALSE(theUserList.FindUser("Traveller")) << "remote users leave with the link";
    EXPECT_FALSE(theMainServer->IsOnline());

    // Never in place: only the housekeeping makes a new link.
    PumpTimes(20);
    EXPECT_EQ(theMainServer->GetState(), OFFLINE);
    ClockAdvance(CServiceLoop::kHousekeepingInterval + 1);
    loop.Pass();
    ASSERT_TRUE(m_fake.Accept());
    ASSERT_TRUE(PumpUntil([] { return theMainServer->GetState() == PINGSENT; }));
    EXPECT_EQ(m_fake.NextType(), MSG_PING);
}

TEST_F(MainServerConnectionTest, TheReconnectCommandReplacesTheLinkAfterThePoll)
{
    ASSERT_TRUE(Connect());
    ScheduleMainServerReplacement();
    CMainServerConnection* before = theMainServer;
    PumpTimes(3);
    EXPECT_EQ(theMainServer, before);
    RunScheduledMainServerReplacement();
    EXPECT_TRUE(m_fake.Closed()) << "the old link is closed";
    ASSERT_TRUE(m_fake.Accept());
    ASSERT_TRUE(PumpUntil([] { return theMainServer->GetState() == PINGSENT; }));
}

// Whenever a connected link is replaced (the reconnect command, the end of
// the run), the users and games it announced leave with it.
TEST_F(MainServerConnectionTest, ReplacingAConnectedLinkTakesItsRemoteUsersAndGamesAlong)
{
    const struct {
        const char* what;
        void (*replace)();
    } cases[] = {
        {"the end of the run", DeleteMainServerLink},
        // Last: the new link it makes is left unanswered.
        {"the reconnect command", [] {
             ScheduleMainServerReplacement();
             RunScheduledMainServerReplacement();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(GoOnline());
        theUserList.AddRemoteUser(std::make_unique<CUser>("Traveller"), "10.9.9.9");
        CGame* game = theGameList.AddGame("Faraway");
        game->SetRemote(true);
        game->SetHomeServer("10.9.9.9");
        theGameList.AddGame("Local");
        ASSERT_TRUE(theUserList.FindUser("Traveller"));

        c.replace();
        EXPECT_FALSE(theUserList.FindUser("Traveller"));
        EXPECT_EQ(theGameList.FindGame("Faraway"), nullptr);
        EXPECT_NE(theGameList.FindGame("Local"), nullptr);
        DeleteMainServerLink();
        m_fake.Drop();
        theGameList.Reset();
    }
}

TEST_F(MainServerConnectionTest, WaitingRequestsAreAnsweredOnceAndFailWithoutAnAnswer)
{
    ClockFreeze(2000000);
    WaitingSocket first, second;
    const uint32_t a = first.GetHandle(), b = second.GetHandle();

    // Not online: nothing is sent or kept.
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(theUserListHooks.requestUser("Faraway", a, nullptr));
    EXPECT_EQ(theMainServer->GetPendingRequestCount(), 0u);
    ASSERT_TRUE(Handshake(1));

    EXPECT_TRUE(theUserListHooks.requestUser("Faraway", a, nullptr));
    std::optional<Frame> request = m_fake.Read();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, MSG_REQUEST_USER);
    EXPECT_EQ(Bytes(request->payload), std::string("Faraway", 8));
    // The same name in any case only gains waiters, each once; nothing more is sent.
    EXPECT_TRUE(theUserListHooks.requestUser("FARAWAY", b, nullptr));
    EXPECT_TRUE(theUserListHooks.requestUser("faraway", a, nullptr));
    theAccountNetworkHooks.requestUser("Faraway", nullptr);
    ASSERT_TRUE(m_fake.Send(FrameBytes(MSG_ALIVE_PING)));
    EXPECT_EQ(m_fake.NextType(), MSG_ALIVE_PING);
    EXPECT_EQ(theMainServer->GetPendingRequestCount(), 1u);

    // Thirty seconds without an answer: a failure for each waiter.
    ClockAdvance(29);
    PumpTimes(5);
    EXPECT_TRUE(g_resumed.empty());
    ClockAdvance(1);
    ASSERT_TRUE(PumpUntil([] { return g_resumed.size() == 2; }));
    for (const Resumed& r : g_resumed) {
        EXPECT_EQ(r.name, "Faraway");
        EXPECT_EQ(r.answer, RequestAnswer::Failed);
    }
    EXPECT_EQ(g_resumed[0].handle, a);
    EXPECT_EQ(g_resumed[1].handle, b);
    EXPECT_EQ(theMainServer->GetPendingRequestCount(), 0u);

    // The main server's "not found" answers the name's waiters, whatever the case.
    g_resumed.clear();
    EXPECT_TRUE(theUserListHooks.requestUser("Other", b, nullptr));
    EXPECT_EQ(m_fake.NextType(), MSG_REQUEST_USER);
    ASSERT_TRUE(m_fake.Send(FrameBytes(MSG_USER_NOT_FOUND, std::string("OTHER", 6))));
    ASSERT_TRUE(PumpUntil([] { return g_resumed.size() == 1; }));
    EXPECT_EQ(g_resumed[0].answer, RequestAnswer::NotFound);
    EXPECT_EQ(g_resumed[0].handle, b);
    EXPECT_EQ(m_log.Count("Request Reply: User not found OTHER"), 1);

    // The link ends: every waiter fails at once; the time-out adds nothing later.
    g_resumed.clear();
    EXPECT_TRUE(theUserListHooks.requestUser("Third", a, nullptr));
    EXPECT_EQ(m_fake.NextType(), MSG_REQUEST_USER);
    m_fake.Drop();
    ASSERT_TRUE(PumpUntil([] { return g_resumed.size() == 1; }));
    EXPECT_EQ(g_resumed[0].answer, RequestAnswer::Failed);
    ClockAdvance(60);
    PumpTimes(5);
    EXPECT_EQ(g_resumed.size(), 1u);
}


// A connection asks the main server for at most 8 unknown names a second; the
// rest are answered as missing without asking, with one line a second. A name
// asked for already costs nothing; a look-up of nobody's (the server's own,
// the operator's) is not bounded. The request lines of a client are the peer
// log's.
TEST_F(MainServerConnectionTest, AnOutsiderAsksForAtMostEightUnknownNamesASecond)
{
    ClockFreeze(2000000);
    ASSERT_TRUE(GoOnline());
    WaitingSocket waiting;
    const uint32_t handle = waiting.GetHandle();
    COutsider stranger("10.0.0.7");
    size_t accepted = 0;
    for (int i = 0; i < 20; ++i) {
        theAccountNetworkHooks.requestUser("Stranger" + std::to_string(i), &stranger);
        accepted += theUserListHooks.requestUser("Stranger" + std::to_string(i), handle, &stranger);
    }
    EXPECT_EQ(accepted, COutsider::kAsksPerSecond) << "a name already asked for only gains the waiter";
    EXPECT_EQ(RequestsSent(), COutsider::kAsksPerSecond);
    EXPECT_EQ(theMainServer->GetPendingRequestCount(), COutsider::kAsksPerSecond);
    EXPECT_EQ(m_log.CountContaining("10.0.0.7 asks for more than 8 unknown names a second"), 1);

    ClockAdvance(1);
    for (int i = 20; i < 40; ++i)
        theAccountNetworkHooks.requestUser("Stranger" + std::to_string(i), &stranger);
    EXPECT_EQ(RequestsSent(), COutsider::kAsksPerSecond);
    EXPECT_EQ(m_log.CountContaining("10.0.0.7 asks for more than 8 unknown names a second"), 2);
    EXPECT_EQ(m_log.CountContaining("Requesting Databaseupdate for Stranger"),
              static_cast<int>(CPeerLog::kLinesPerMinute));
    EXPECT_EQ(m_log.Count("Further mainserver request lines from 10.0.0.7 are suppressed for a minute"), 1);

    for (int i = 0; i < 20; ++i)
        theAccountNetworkHooks.requestUser("Holder" + std::to_string(i), nullptr);
    EXPECT_EQ(RequestsSent(), 20u);
    EXPECT_EQ(m_log.CountContaining("Requesting Databaseupdate for Holder"), 20);
}

// A logged-on account holder's look-ups are bounded as a stranger's: each
// Battle.net connection has at most 8 of the unknown names it reads profiles
// of asked of the main server in a second, and is answered for the others as
// for names that have no account.
TEST_F(MainServerConnectionTest, EveryConnectionAsksForAtMostEightUnknownNamesASecond)
{
    ClockFreeze(2000000);
    ASSERT_TRUE(GoOnline());
    CNetSocket* listener = new CNetSocket;
    ASSERT_TRUE(listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
    ASSERT_TRUE(listener->Listen(8));
    const Hash20 hash = HuntertwoHash();
    ASSERT_TRUE(theUserList.CreateAccount("Holder", hash.data()));

    const struct {
        const char* what;
        const char* from;
        bool logOn;
    } cases[] = {{"not logged on", "127.0.0.2", false}, {"a logged-on account holder", "127.0.0.3", true}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockAdvance(1);
        BnetTestClient client;
        ASSERT_TRUE(client.Connect(LocalPort(*listener), false, c.from));
        auto* connection = new CBnetConnection;
        ASSERT_TRUE(listener->Accept(connection, nullptr, nullptr));
        connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
        auto await = [&](uint8_t id) {
            std::optional<BnetMessage> m;
            PumpUntil([&] { return (m = client.WaitFor(id, 0)).has_value(); });
            return m;
        };
        if (c.logOn) {
            client.Send(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4));
            ASSERT_TRUE(await(0x28));
            const Hash20 proof = LogonProof(77, client.ServerToken(), hash);
            client.Send(0x29, BnetPayload().U32(77).U32(client.ServerToken()).Bytes(proof).Str("Holder"));
            std::optional<BnetMessage> logon = await(0x29);
            ASSERT_TRUE(logon);
            ASSERT_EQ(BnetReader(*logon).U32(), 1u);
        }
        RequestsSent();
        BnetPayload names;
        names.U32(20).U32(1).U32(9);
        for (int i = 0; i < 20; ++i)
            names.Str("Far" + std::to_string(round) + "x" + std::to_string(i));
        client.Send(0x26, names.Str("profile\\age"));
        std::optional<BnetMessage> reply = await(0x26);
        ASSERT_TRUE(reply);
        BnetReader answer(*reply);
        EXPECT_EQ(answer.U32(), 20u);
        EXPECT_EQ(RequestsSent(), COutsider::kAsksPerSecond);
        ++round;
    }
}

// The lines of the answers to a client's look-ups go through the peer log
// under the client's address: "not found" and the time-out alike. So does a
// "not found" that no request waits for (the late answer to one that timed
// out), under all addresses.
TEST_F(MainServerConnectionTest, AnswerLinesOfAClientsLookUpsAreThePeerLogs)
{
    ClockFreeze(2000000);
    ASSERT_TRUE(GoOnline());
    auto name = [](const char* prefix, int i) { return prefix + std::to_string(i); };
    // Twelve names over two connections of the address: within its bounds.
    auto ask = [&](const char* address, const char* prefix) {
        COutsider first(address), second(address);
        for (int i = 0; i < 12; ++i)
            EXPECT_TRUE(theUserListHooks.requestUser(name(prefix, i), kNobodyWaits, i % 2 ? &first : &second));
        EXPECT_EQ(RequestsSent(), 12u);
    };
    auto notFound = [&](const char* prefix) {
        for (int i = 0; i < 12; ++i) {
            const std::string text = name(prefix, i);
            ASSERT_TRUE(m_fake.Send(FrameBytes(MSG_USER_NOT_FOUND, std::string(text.c_str(), text.size() + 1))));
        }
    };
    const auto limited = static_cast<int>(CPeerLog::kLinesPerMinute);

    ask("10.0.0.8", "Answered");
    notFound("Answered");
    ASSERT_TRUE(PumpUntil([] { return theMainServer->GetPendingRequestCount() == 0; }));
    RequestsSent();
    EXPECT_EQ(m_log.CountContaining("Request Reply: User not found Answered"), limited);
    EXPECT_EQ(m_log.Count("Further mainserver reply lines from 10.0.0.8 are suppressed for a minute"), 1);

    ask("10.0.0.9", "Silent");
    ClockAdvance(CUserRequests::kAnswerTimeout);
    ASSERT_TRUE(PumpUntil([] { return theMainServer->GetPendingRequestCount() == 0; }));
    EXPECT_EQ(m_log.CountContaining("No answer from the mainserver for Silent"), limited);
    EXPECT_EQ(m_log.Count("Further mainserver reply lines from 10.0.0.9 are suppressed for a minute"), 1);

    notFound("Silent");
    RequestsSent();
    EXPECT_EQ(m_log.CountContaining("Request Reply: User not found Silent"), limited);
    EXPECT_EQ(m_log.Count("Further mainserver reply lines from all addresses are suppressed for a minute"), 1);
}

}  // namespace
