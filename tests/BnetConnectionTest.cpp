// The Battle.net connection driven in-process over loopback sockets with the
// test's own pump loop and a frozen clock: ping and latency, admission by
// state, the UDP test's fallback, parked requests, the account values, and the
// advertisement rotation with the statistics the messages count.
#include "protocols/BnetConnection.h"

#include "foundation/CreationLimit.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/UnreachableMainServer.h"
#include "tests/support/UserListPumpTest.h"
#include "world/BannerList.h"
#include "world/ServerStats.h"
#include "world/TeamList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr time_t kStart = 1000000000;

struct ParkedRequest {
    std::string name;
    uint32_t connection;
};
std::vector<ParkedRequest> g_requests;

bool RecordRequest(const std::string& name, uint32_t connection, COutsider*)
{
    g_requests.push_back({name, connection});
    return true;
}

class BnetConnectionTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        g_requests.clear();
        ClockFreeze(kStart);
        m_listener = new CNetSocket;
        ASSERT_TRUE(m_listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
        ASSERT_TRUE(m_listener->Listen(8));
    }

    // A client connected to a new Battle.net connection of the pump (from
    // another loopback address when one is given).
    CBnetConnection* Connect(BnetTestClient& client, const char* from = nullptr)
    {
        EXPECT_TRUE(client.Connect(LocalPort(*m_listener), false, from));
        auto* connection = new CBnetConnection;
        EXPECT_TRUE(m_listener->Accept(connection, nullptr, nullptr));
        connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
        return connection;
    }

    // Pumps until the client has a message with the id.
    std::optional<BnetMessage> Await(BnetTestClient& client, uint8_t id)
    {
        std::optional<BnetMessage> m;
        PumpUntil([&] { return (m = client.WaitFor(id, 0)).has_value(); });
        return m;
    }

    std::optional<uint32_t> AwaitResult(BnetTestClient& client, uint8_t id)
    {
        auto m = Await(client, id);
        if (!m || m->payload.size() < 4)
            return std::nullopt;
        return BnetReader(*m).U32();
    }

    // Hello, then the account created when asked, then the logon.
    std::optional<uint32_t> LogOn(BnetTestClient& client, const std::string& name, bool create = true)
    {
        client.Send(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4));
        if (!Await(client, 0x28))
            return std::nullopt;
        if (create) {
            client.Send(0x2A, BnetPayload().Bytes(HuntertwoHash()).Str(name));
            if (AwaitResult(client, 0x2A) != 1u)
                return std::nullopt;
        }
        Hash20 proof = LogonProof(77, client.ServerToken(), HuntertwoHash());
        client.Send(0x29, BnetPayload().U32(77).U32(client.ServerToken()).Bytes(proof).Str(name));
        return AwaitResult(client, 0x29);
    }

    // A game created with one of the create messages; the result word.
    std::optional<uint32_t> AwaitCreate(BnetTestClient& client, uint8_t id, const std::string& name)
    {
        client.Send(id, BnetPayload().U32(0).U32(0).U32(0).U32(0).U32(0).Str(name).Str("").Str("info\r"));
        return AwaitResult(client, id);
    }

    CNetSocket* m_listener = nullptr;
};

TEST_F(BnetConnectionTest, PingAnswerSetsTheLatencyOnlyWithTheCurrentTick)
{
    BnetTestClient client;
    Connect(client);
    // Before logon a ping answer changes nothing (and nothing breaks).
    client.Send(0x25, BnetPayload().U32(0));
    ASSERT_EQ(LogOn(client, "Pinger"), 1u);
    auto ping = Await(client, 0x25);
    ASSERT_TRUE(ping);
    uint32_t tick = BnetReader(*ping).U32();
    ASSERT_NE(tick, 0u);
    CUser* user = theUserList.FindUser("Pinger");
    ASSERT_NE(user, nullptr);

    ClockAdvance(1);
    client.Send(0x25, BnetPayload().U32(tick + 1));
    PumpTimes(20);
    EXPECT_EQ(user->GetLatency(), 0u);
    client.Send(0x25, BnetPayload().U32(tick));
    EXPECT_TRUE(PumpUntil([&] { return user->GetLatency() == 200u; }));
}

TEST_F(BnetConnectionTest, MessagesOutsideTheirStateAreIgnored)
{
    BnetTestClient client;
    CBnetConnection* connection = Connect(client);
    client.Send(0x00);
    client.Send(0x0E, BnetPayload().Str("hello"));
    PumpTimes(20);
    EXPECT_TRUE(client.ExpectSilence(50));
    EXPECT_EQ(connection->GetState(), 1);

    ASSERT_EQ(LogOn(client, "Admitted"), 1u);
    EXPECT_EQ(connection->GetState(), 2);
    client.ClearSetAside();
    ClockAdvance(50);
    client.Send(0x00);
    client.Send(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4));
    client.Send(0x29, BnetPayload().U32(0).U32(0));
    PumpTimes(20);
    EXPECT_TRUE(client.ExpectSilence(50));
    EXPECT_EQ(connection->GetLastKeepAlive(), kStart + 50);
    EXPECT_FALSE(connection->IsClosing());
}

// With the user's logging switch on, the commands of a game client are logged
// after they ran, except every spelling of "/admin", which carries a password.
TEST_F(BnetConnectionTest, NoSpellingOfAdminReachesTheLog)
{
    BnetTestClient client;
    Connect(client);
    ASSERT_EQ(LogOn(client, "Logged"), 1u);
    theUserList.FindUser("Logged")->ToggleLogging();
    for (const char* line : {"/admin lower-secret", "/ADMIN upper-secret", "/Admin title-secret", "/aDmIn mixed"}) {
        SCOPED_TRACE(line);
        client.Send(0x0E, BnetPayload().Str(line));
        std::optional<BnetMessage> refused = Await(client, 0x0F);
        ASSERT_TRUE(refused);
        BnetReader reader(*refused);
        EXPECT_EQ(reader.U32(), 19u);
        reader.Bytes(20);
        reader.Str();
        EXPECT_EQ(reader.Str(), "Wrong password!");
    }
    client.Send(0x0E, BnetPayload().Str("/time"));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("LOG Logged: /time") == 1; }));
    EXPECT_EQ(m_log.CountContaining("LOG Logged: /"), 1);
    EXPECT_EQ(m_log.CountContaining("secret"), 0);
}

TEST_F(BnetConnectionTest, VersionCheckDataComesAfterTheUdpWaitOrAtOnceWithProxySupport)
{
    BnetTestClient client;
    CBnetConnection* connection = Connect(client);
    client.Send(0x06, BnetPayload().Code("68xi").Code("RATS").U32(0).U32(0));
    auto udp = Await(client, 0x1D);
    ASSERT_TRUE(udp);
    BnetReader r(*udp);
    EXPECT_EQ(r.U32(), connection->GetHandle());
    EXPECT_EQ(r.U32(), connection->GetServerToken());
    ClockAdvance(9);
    PumpTimes(20);
    EXPECT_FALSE(client.WaitFor(0x06, 0));
    ClockAdvance(2);
    auto data = Await(client, 0x06);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload.size(), 85u);
    EXPECT_EQ(m_log.CountContaining("Timeout waiting for UDP. Fallback to old on 127.0.0.1."), 1);

    theConfig.m_dwProxySupport = 1;
    BnetTestClient proxied;
    Connect(proxied);
    proxied.Send(0x06, BnetPayload().Code("CAMP").Code("PXES").U32(0).U32(0));
    data = Await(proxied, 0x06);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload.size(), 85u);
    EXPECT_EQ(m_log.CountContaining("Sending Udp to 127.0.0.1:6112"), 1);

    BnetTestClient other;
    Connect(other);
    other.Send(0x06, BnetPayload().Code("XMAC").Code("RATS").U32(0).U32(0));
    EXPECT_TRUE(PumpUntil([&] { return m_log.CountContaining("Unsopported connect of XMACRATS.") == 1; }));
    EXPECT_FALSE(other.WaitFor(0x06, 0));
}

TEST_F(BnetConnectionTest, ParkedRequestsResumeOnlyForTheirOwnName)
{
    theConfig.m_bPublishServer = 1;
    theUserListHooks.requestUser = RecordRequest;
    BnetTestClient client;
    CBnetConnection* connection = Connect(client);

    client.Send(0x2A, BnetPayload().Bytes(HuntertwoHash()).Str("Faraway"));
    ASSERT_TRUE(PumpUntil([&] { return g_requests.size() == 1; }));
    EXPECT_EQ(g_requests[0].name, "Faraway");
    EXPECT_EQ(g_requests[0].connection, connection->GetHandle());
    EXPECT_TRUE(client.ExpectSilence(20));

    // An answer for another name, or for a handle that names nothing, resumes nothing.
    CBnetConnection::ResumePendingRequest(connection->GetHandle(), "Elsewhere", RequestAnswer::NotFound);
    CBnetConnection::ResumePendingRequest(connection->GetHandle() + 1000, "Faraway", RequestAnswer::NotFound);
    PumpTimes(10);
    EXPECT_TRUE(client.ExpectSilence(20));
    EXPECT_TRUE(connection->HasPendingRequest());

    // The main server has no such account: it is created here.
    theConfig.m_bPublishServer = 0;
    CBnetConnection::ResumePendingRequest(connection->GetHandle(), "FARAWAY", RequestAnswer::NotFound);
    EXPECT_EQ(AwaitResult(client, 0x2A), 1u);
    EXPECT_TRUE(fs::exists(m_dir / "Faraway"));
    EXPECT_FALSE(connection->HasPendingRequest());

    // A logon of an unknown name waits; "not found" answers result 0.
    theConfig.m_bPublishServer = 1;
    client.Send(0x29, BnetPayload().U32(1).U32(client.ServerToken()).Bytes(Hash20{}).Str("Nobody"));
    ASSERT_TRUE(PumpUntil([&] { return g_requests.size() == 2; }));
    CBnetConnection::ResumePendingRequest(connection->GetHandle(), "Nobody", RequestAnswer::NotFound);
    EXPECT_EQ(AwaitResult(client, 0x29), 0u);

    // No answer came: the creation is refused and creates nothing.
    client.Send(0x2A, BnetPayload().Bytes(HuntertwoHash()).Str("Unanswered"));
    ASSERT_TRUE(PumpUntil([&] { return g_requests.size() == 3; }));
    CBnetConnection::ResumePendingRequest(connection->GetHandle(), "Unanswered", RequestAnswer::Failed);
    EXPECT_EQ(AwaitResult(client, 0x2A), 0u);
    EXPECT_FALSE(fs::exists(m_dir / "Unanswered"));
    EXPECT_FALSE(connection->HasPendingRequest());
}

TEST_F(BnetConnectionTest, ReadUserDataShowsOthersOnlyProfileAndRecords)
{
    BnetTestClient owner;
    Connect(owner);
    ASSERT_EQ(LogOn(owner, "Owner"), 1u);
    CUser* self = theUserList.FindUser("Owner");
    self->SetRecord("profile\\location", "Here");
    self->SetRecord("WW\\Password", "secret");
    self->SetRecord("Record\\Star\\0\\wins", "3");
    theUserList.SaveUser(*self);

    BnetTestClient reader;
    Connect(reader);
    const std::vector<std::string> keys = {"profile\\location", "WW\\Password", "Velk\\Created",
                                           "record\\star\\0\\wins"};
    // Another client sees the profile and the records, nothing else; a name
    // without an account still counts, with empty values.
    BnetPayload request;
    request.U32(2).U32(4).U32(9).Str("owner").Str("Ghost");
    for (const auto& k : keys)
        request.Str(k);
    reader.Send(0x26, request);
    auto m = Await(reader, 0x26);
    ASSERT_TRUE(m);
    BnetReader r(*m);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 9u);
    std::vector<std::string> values;
    while (r.Remaining())
        values.push_back(r.Str());
    std::vector<std::string> expected = {"Here", "", "", "3", "", "", "", ""};
    EXPECT_EQ(values, expected);

    // The owner sees its own values, but never the Westwood password.
    BnetPayload own;
    own.U32(1).U32(3).U32(10).Str("");
    for (size_t i = 0; i < 3; ++i)
        own.Str(keys[i]);
    owner.Send(0x26, own);
    m = Await(owner, 0x26);
    ASSERT_TRUE(m);
    BnetReader o(*m);
    EXPECT_EQ(o.U32(), 1u);
    EXPECT_EQ(o.U32(), 3u);
    EXPECT_EQ(o.U32(), 10u);
    EXPECT_EQ(o.Str(), "Here");
    EXPECT_EQ(o.Str(), "");
    EXPECT_EQ(o.Str(), self->GetRecord("Velk\\Created"));
    EXPECT_NE(self->GetRecord("Velk\\Created"), "");

    // Counts larger than the strings present are cut to them; a client
    // without a user asking for its own values gets none.
    reader.Send(0x26, BnetPayload().U32(1000).U32(1000).U32(11).Str(""));
    m = Await(reader, 0x26);
    ASSERT_TRUE(m);
    BnetReader n(*m);
    EXPECT_EQ(n.U32(), 0u);
    EXPECT_EQ(n.U32(), 0u);
    EXPECT_EQ(n.U32(), 11u);
    EXPECT_EQ(n.Remaining(), 0u);

    // Many names and no keys: every name counts, and no account file is read.
    BnetPayload many;
    many.U32(700).U32(0).U32(12);
    for (int i = 0; i < 700; ++i)
        many.Str("n" + std::to_string(i));
    m_log.Clear();
    reader.Send(0x26, many);
    m = Await(reader, 0x26);
    ASSERT_TRUE(m);
    BnetReader k(*m);
    EXPECT_EQ(k.U32(), 700u);
    EXPECT_EQ(k.U32(), 0u);
    EXPECT_EQ(m_log.CountContaining("Could not load"), 0);
}

// A networked server creates an account only once the main server said it
// has none: when it cannot be asked, the creation fails at once.
TEST_F(BnetConnectionTest, ANetworkedServerThatCannotAskTheMainServerCreatesNothing)
{
    theConfig.m_bPublishServer = 1;
    for (const UnreachableMainServer& c : kUnreachableMainServers) {
        SCOPED_TRACE(c.what);
        theUserListHooks.requestUser = c.requestUser;
        m_log.Clear();
        BnetTestClient client;
        CBnetConnection* connection = Connect(client);
        client.Send(0x2A, BnetPayload().Bytes(HuntertwoHash()).Str("Newcomer"));
        EXPECT_EQ(AwaitResult(client, 0x2A), 0u);
        EXPECT_FALSE(connection->HasPendingRequest());
        EXPECT_FALSE(fs::exists(m_dir / "Newcomer"));
        EXPECT_EQ(m_log.Count("Account Newcomer not created: the mainserver cannot be asked"), 1);
    }
}

// Reading another account's values never writes it, even when its load
// changed it in memory (the operator's ladder reset clears its ladder records).
TEST_F(BnetConnectionTest, ReadingAnOfflineAccountNeverWritesIt)
{
    BnetTestClient owner;
    Connect(owner);
    ASSERT_EQ(LogOn(owner, "Owner"), 1u);
    theUserList.FindUser("Owner")->SetRecord("Record\\Star\\1\\wins", "12");
    owner.Disconnect();
    ASSERT_TRUE(PumpUntil([] { return theUserList.FindUser("Owner") == nullptr; }));
    std::vector<uint8_t> before;
    ASSERT_TRUE(ReadWholeFile((m_dir / "Owner").string(), before, 1 << 20));
    theConfig.m_bLocalLadder = 1;
    theConfig.m_dwLocalLadderReset = kStart + 1;

    BnetTestClient reader;
    Connect(reader);
    reader.Send(0x26, BnetPayload().U32(1).U32(1).U32(9).Str("Owner").Str("record\\star\\1\\wins"));
    auto m = Await(reader, 0x26);
    ASSERT_TRUE(m);
    BnetReader r(*m);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 9u);
    EXPECT_EQ(r.Str(), "") << "cleared by the reset";
    std::vector<uint8_t> after;
    ASSERT_TRUE(ReadWholeFile((m_dir / "Owner").string(), after, 1 << 20));
    EXPECT_EQ(after, before);
}

// The lines a client makes the server write with names of its choosing are
// lines of the peer log: ten of a kind a minute from its address, then one
// saying the rest are held back; an account holder's look-ups as well.
TEST_F(BnetConnectionTest, LinesOfNamesAClientChoseAreThePeerLogs)
{
    auto name = [](int i) { return "Nobody" + std::to_string(i); };
    const struct {
        const char* what;
        bool networked;  // with the main server out of reach
        uint8_t id;
        std::function<BnetPayload(int)> message;
        const char* line;
        const char* kind;
    } cases[] = {
        {"profiles of unknown names", false, 0x26,
         [&](int i) { return BnetPayload().U32(1).U32(1).U32(1).Str(name(i)).Str("profile\\age"); },
         "Could not load Nobody", "unknown name"},
        {"logons of unknown names", false, 0x29,
         [&](int i) { return BnetPayload().U32(1).U32(2).Bytes(Hash20{}).Str(name(i)); }, "Could not load Nobody",
         "unknown name"},
        {"creations", true, 0x2A, [&](int i) { return BnetPayload().Bytes(HuntertwoHash()).Str(name(i)); },
         "Could not load Nobody", "unknown name"},
        {"password changes", true, 0x31,
         [&](int i) { return BnetPayload().U32(1).U32(2).Bytes(Hash20{}).Bytes(Hash20{}).Str(name(i)); },
         "Password of Nobody", "password change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        theConfig.m_bPublishServer = c.networked;
        thePeerLog.Reset();
        BnetTestClient client;
        Connect(client);
        m_log.Clear();
        for (int i = 0; i < 12; ++i) {
            client.Send(c.id, c.message(i));
            ASSERT_TRUE(Await(client, c.id));
        }
        EXPECT_EQ(m_log.CountContaining(c.line), static_cast<int>(CPeerLog::kLinesPerMinute));
        EXPECT_EQ(m_log.Count(std::string("Further ") + c.kind + " lines from 127.0.0.1 are suppressed for a minute"),
                  1);
    }

    theConfig.m_bPublishServer = 0;
    BnetTestClient holder;
    Connect(holder);
    ASSERT_EQ(LogOn(holder, "Holder"), 1u);
    thePeerLog.Reset();
    m_log.Clear();
    for (int i = 0; i < 12; ++i) {
        holder.Send(0x26, cases[0].message(i));
        ASSERT_TRUE(Await(holder, 0x26));
    }
    EXPECT_EQ(m_log.CountContaining("Could not load Nobody"), static_cast<int>(CPeerLog::kLinesPerMinute));
    EXPECT_EQ(m_log.Count("Further unknown name lines from 127.0.0.1 are suppressed for a minute"), 1);
}

// What a logged-on client's game and banner messages write, it can write
// again at will: those lines are the peer log's too, ten of a kind a minute.
TEST_F(BnetConnectionTest, GameAndBannerLinesOfALoggedOnClientAreThePeerLogs)
{
    BnetTestClient client;
    Connect(client);
    ASSERT_EQ(LogOn(client, "Player"), 1u);
    const struct {
        const char* what;
        uint8_t id;
        BnetPayload payload;
        const char* line;
        const char* kind;
    } cases[] = {
        {"leaving no game", 0x02, BnetPayload(), "CloseGame from Player", "game"},
        {"reports without a game", 0x2C,
         BnetPayload().U32(0).U32(1).U32(1).Str("Player").Str("map").Str("report"), "GameReport from Player", "game"},
        {"banner checks", 0x15, BnetPayload().U32(0).U32(0), "Bannercheck", "banner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        thePeerLog.Reset();
        m_log.Clear();
        for (int i = 0; i < 12; ++i)
            client.Send(c.id, c.payload);
        // Messages are handled in order: the answer to this one comes after theirs.
        client.Send(0x26, BnetPayload().U32(1).U32(1).U32(1).Str("").Str("profile\\age"));
        ASSERT_TRUE(Await(client, 0x26));
        EXPECT_GT(m_log.CountContaining(c.line), 0);
        EXPECT_EQ(m_log.Lines().size(), CPeerLog::kLinesPerMinute + 1);
        EXPECT_EQ(m_log.Count(std::string("Further ") + c.kind + " lines from 127.0.0.1 are suppressed for a minute"),
                  1);
    }
}

// What a client's requests have the server do, it can have done again at
// will: a command that finds no help file, teams made and closed, a password
// change that cannot be stored on a full disk. Their lines, the store's own
// among them, are the peer log's, ten of a kind a minute.
TEST_F(BnetConnectionTest, LinesOfTheWorkAClientAsksForAgainAndAgainAreThePeerLogs)
{
    BnetTestClient player;
    Connect(player);
    ASSERT_EQ(LogOn(player, "Player"), 1u);
    ASSERT_TRUE(theUserList.CreateAccount("Changer", HuntertwoHash().data()));
    BnetTestClient changer;
    Connect(changer);
    changer.Send(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4));
    ASSERT_TRUE(Await(changer, 0x28));
    const auto command = [&](const std::string& line) {
        player.Send(0x0E, BnetPayload().Str(line));
        ASSERT_TRUE(Await(player, 0x0F)) << line;
    };
    const struct {
        const char* what;
        std::function<void()> request;
        std::vector<std::string> lines;
        const char* kind;
    } cases[] = {
        {"help without a help file", [&] { command("/help"); }, {"Error opening "}, "help"},
        {"teams made and closed",
         [&] {
             command("/team create T Team");
             command("/team close");
         },
         {"Team: Player created 'Team'"},
         "team"},
        {"password changes on a full disk",
         [&] {
             SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
             const Hash20 proof = LogonProof(77, changer.ServerToken(), HuntertwoHash());
             changer.Send(0x31,
                          BnetPayload().U32(77).U32(changer.ServerToken()).Bytes(proof).Bytes(Hash20{}).Str("Changer"));
             EXPECT_EQ(AwaitResult(changer, 0x31), 0u);
             SetAtomicWriteFault(nullptr);
         },
         {"Changepassword for Changer", "Could not save Changer(", "The new password of Changer could not be stored"},
         "password change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        thePeerLog.Reset();
        m_log.Clear();
        for (int i = 0; i < 12; ++i)
            c.request();
        ExpectBoundedLines(m_log, c.lines, c.kind, "127.0.0.1");
        EXPECT_EQ(m_log.Lines().size(), CPeerLog::kLinesPerMinute + 1);
    }
    theTeamList.ResetForTest();
}

TEST_F(BnetConnectionTest, WriteUserDataChangesOnlyTheWritersOwnProfile)
{
    BnetTestClient victimClient;
    Connect(victimClient);
    ASSERT_EQ(LogOn(victimClient, "Victim"), 1u);
    BnetTestClient writer;
    Connect(writer);
    ASSERT_EQ(LogOn(writer, "Writer"), 1u);

    // Someone else's account is left alone.
    writer.Send(0x27, BnetPayload().U32(1).U32(1).Str("Victim").Str("profile\\description").Str("pwned"));
    // Own account: profile keys only, at most 20, each cut to 255 characters.
    BnetPayload own;
    std::string longKey = "profile\\" + std::string(300, 'k');
    own.U32(1).U32(22).Str("");
    own.Str("profile\\sex").Str("WW\\Password").Str(longKey);
    for (int i = 0; i < 19; ++i)
        own.Str(FormatString("profile\\extra%d", i));
    own.Str("f").Str("hacked").Str("long");
    for (int i = 0; i < 19; ++i)
        own.Str("x");
    writer.Send(0x27, own);
    // Echo something to know the writes are done.
    writer.Send(0x26, BnetPayload().U32(1).U32(1).U32(1).Str("").Str("profile\\sex"));
    ASSERT_TRUE(Await(writer, 0x26));

    CUser* victim = theUserList.FindUser("Victim");
    CUser* self = theUserList.FindUser("Writer");
    EXPECT_EQ(victim->GetRecord("profile\\description"), "");
    EXPECT_EQ(self->GetRecord("profile\\sex"), "f");
    EXPECT_EQ(self->GetRecord("WW\\Password"), "");
    EXPECT_EQ(self->GetRecord(longKey.substr(0, 255)), "long");
    EXPECT_EQ(self->GetRecord("profile\\extra16"), "x");
    EXPECT_EQ(self->GetRecord("profile\\extra17"), "");
}

// The profile texts the clients write always fit; keys beyond 32 (or bytes
// beyond 8 KiB) are not written, with a log line, and the rest of the
// message still is.
TEST_F(BnetConnectionTest, ProfileWritesBeyondTheBoundsAreIgnoredWithALogLine)
{
    BnetTestClient writer;
    Connect(writer);
    ASSERT_EQ(LogOn(writer, "Writer"), 1u);
    writer.Send(0x27, BnetPayload()
                          .U32(1).U32(4).Str("")
                          .Str("profile\\sex").Str("profile\\age").Str("profile\\location")
                          .Str("profile\\description")
                          .Str("f").Str("29").Str(std::string(60, 'l')).Str(std::string(256, 'd')));
    for (int first : {0, 20}) {
        BnetPayload more;
        more.U32(1).U32(20).Str("");
        for (int i = first; i < first + 20; ++i)
            more.Str(FormatString("profile\\k%d", i));
        for (int i = 0; i < 20; ++i)
            more.Str("x");
        writer.Send(0x27, more);
    }
    writer.Send(0x26, BnetPayload().U32(1).U32(1).U32(1).Str("").Str("profile\\sex"));
    ASSERT_TRUE(Await(writer, 0x26));

    CUser* self = theUserList.FindUser("Writer");
    EXPECT_EQ(self->GetRecord("profile\\description"), std::string(256, 'd'));
    EXPECT_EQ(self->GetRecord("profile\\k27"), "x");
    EXPECT_EQ(self->GetRecord("profile\\k28"), "");
    EXPECT_EQ(self->GetProfileSize().keys, CUser::kMaxProfileKeys);
    EXPECT_EQ(m_log.Count("Profile value profile\\k28 of Writer not written: an account keeps at most 32 profile "
                          "keys and 8192 bytes of them"),
              1);
    EXPECT_EQ(m_log.CountContaining("Profile value"), 10) << "the peer log holds back the rest of a storm";
}

// Guessing on one connection ends at the fifth wrong password; twenty from
// one address within a minute hold the address, answered as a wrong password
// is, while the right password from another address passes at once. The
// logon and the password change both check the password.
TEST_F(BnetConnectionTest, WrongPasswordsCloseAtTheFifthAndHoldTheAddressAtTheTwentieth)
{
    uint8_t hash[kPasswordHashSize];
    std::copy_n(HuntertwoHash().begin(), kPasswordHashSize, hash);
    ASSERT_TRUE(theUserList.CreateAccount("Guarded", hash));
    Hash20 wrong = HuntertwoHash();
    wrong[0] ^= 1;
    const struct {
        uint8_t id;
        const char* line;
    } messages[] = {{0x29, "Passwordmismatch for Guarded"}, {0x31, "Changepass: Passwordmismatch for Guarded"}};
    for (const auto& m : messages) {
        SCOPED_TRACE(m.line);
        thePasswordGuard.Reset();
        thePeerLog.Reset();
        m_log.Clear();
        auto attempt = [&](BnetTestClient& client, const Hash20& password) {
            BnetPayload payload;
            payload.U32(77).U32(client.ServerToken()).Bytes(LogonProof(77, client.ServerToken(), password));
            if (m.id == 0x31)
                payload.Bytes(HuntertwoHash());
            client.Send(m.id, payload.Str("Guarded"));
            return AwaitResult(client, m.id);
        };
        auto greeted = [&](BnetTestClient& client, const char* from) {
            Connect(client, from);
            client.Send(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4));
            EXPECT_TRUE(Await(client, 0x28));
        };

        for (uint32_t connection = 0; connection < CPasswordGuard::kFailuresPerAddress /
                                                        CPasswordGuard::kFailuresPerConnection;
             ++connection) {
            BnetTestClient client;
            greeted(client, nullptr);
            for (uint32_t i = 0; i < CPasswordGuard::kFailuresPerConnection; ++i)
                EXPECT_EQ(attempt(client, wrong), 0u);
            EXPECT_TRUE(PumpUntil([&] { return client.WaitClosed(0); }));
            if (connection == 0) {
                EXPECT_EQ(m_log.Count(m.line), 5);
                EXPECT_EQ(m_log.Count("Closing a connection from 127.0.0.1 after 5 failed passwords"), 1);
            }
        }
        BnetTestClient held;
        greeted(held, nullptr);
        EXPECT_EQ(attempt(held, HuntertwoHash()), 0u) << "refused without a check";
        EXPECT_EQ(m_log.CountContaining("Logons from 127.0.0.1 are refused without a password check"), 1);

        BnetTestClient other;
        greeted(other, "127.0.0.2");
        EXPECT_EQ(attempt(other, HuntertwoHash()), 1u);
    }
}

// The loop's turns store new accounts in the background, so a creation is
// answered in a later turn, once stored. A connection that is gone by then
// is not touched (its account is stored all the same); one that is still
// there gets its answer.
TEST_F(BnetConnectionTest, ACreationIsAnsweredOnceStoredIfItsConnectionIsStillThere)
{
    auto pumpTurnsUntil = [this](const std::function<bool()>& done) {
        return PumpUntil([&] {
            CStorageTurn turn(theUserList, true);
            return done();
        });
    };
    BnetTestClient leaving;
    BnetTestClient staying;
    CBnetConnection* gone = Connect(leaving);
    Connect(staying);

    leaving.Send(0x2A, BnetPayload().Bytes(HuntertwoHash()).Str("Leaver"));
    {
        CStorageTurn turn(theUserList, true);
        ASSERT_TRUE(PumpUntil([] { return theUserList.AccountExists("Leaver"); }));
    }
    ASSERT_TRUE(theUserList.IsCommitting()) << "the turn ended without waiting for the disk";
    delete gone;
    staying.Send(0x2A, BnetPayload().Bytes(HuntertwoHash()).Str("Stayer"));
    std::optional<BnetMessage> answer;
    ASSERT_TRUE(pumpTurnsUntil([&] { return (answer = staying.WaitFor(0x2A, 0)).has_value(); }));
    EXPECT_EQ(BnetReader(*answer).U32(), 1u);
    ASSERT_TRUE(pumpTurnsUntil([] { return !theUserList.IsCommitting(); }));

    EXPECT_TRUE(fs::exists(m_dir / "Leaver"));
    EXPECT_TRUE(fs::exists(m_dir / "Stayer"));
    EXPECT_TRUE(leaving.WaitClosed(2000));
    EXPECT_EQ(m_log.CountContaining("New Player Leaver. created from"), 1);
}

// A creation refused on a full disk counts into its address's share all the
// same (a full disk must not free an attacker from it), and the lines of such
// refusals are an outsider's: the peer log holds them to a few a minute.
TEST_F(BnetConnectionTest, CreationsRefusedOnAFullDiskCountAndTheirLinesAreLimited)
{
    BnetTestClient client;
    Connect(client);
    client.Send(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4));
    ASSERT_TRUE(Await(client, 0x28));
    auto create = [&](const std::string& name) {
        client.Send(0x2A, BnetPayload().Bytes(HuntertwoHash()).Str(name));
        return AwaitResult(client, 0x2A);
    };
    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    for (uint32_t i = 0; i < CCreationLimit::kPerMinute; ++i)
        EXPECT_EQ(create("Full" + std::to_string(i)), 0u) << i;
    SetAtomicWriteFault(nullptr);
    EXPECT_EQ(create("Roomy"), 0u) << "the creations that failed count";
    EXPECT_FALSE(fs::exists(m_dir / "Roomy"));
    EXPECT_EQ(m_log.CountContaining("Could not save Full") +
                  m_log.CountContaining("was not created: it could not be stored"),
              static_cast<int>(CPeerLog::kLinesPerMinute));
    EXPECT_EQ(m_log.CountContaining("Further account creation lines from 127.0.0.1 are suppressed"), 1);
    EXPECT_EQ(m_log.CountContaining("32 accounts were created from 127.0.0.1 within a minute"), 1);

    ClockAdvance(CCreationLimit::kMinute);
    EXPECT_EQ(create("Roomy"), 1u);
    EXPECT_EQ(m_log.CountContaining("New Player Roomy. created from 127.0.0.1"), 1);
}

TEST_F(BnetConnectionTest, ThrownOutConnectionClosesAtItsNextMessage)
{
    BnetTestClient first;
    Connect(first);
    ASSERT_EQ(LogOn(first, "Twice"), 1u);
    // The user leaves the list by another path (as when thrown out elsewhere).
    theUserList.LogoutByName("Twice");
    first.Send(0x25, BnetPayload().U32(0));
    EXPECT_TRUE(PumpUntil([&] { return first.WaitClosed(0); }));
    EXPECT_EQ(m_log.CountContaining("Active connection to 127.0.0.1 had no user. closing."), 1);
}

TEST_F(BnetConnectionTest, AdvertisementsRotateEveryTwoMinutesAndTheStatisticsCount)
{
    // Two banners; the first one's file exists, the second one's does not.
    const time_t fileTime = 946684800;  // 2000-01-01
    {
        std::ofstream(m_dir / "banners.ini") << "2\r\nad0a1b2c.pcx\r\nhttp://one.example/\r\nad000001.smk\r\nhttp://two/\r\n";
        std::ofstream(m_dir / "ad0a1b2c.pcx") << "image";
        const struct timespec times[2] = {{fileTime, 0}, {fileTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (m_dir / "ad0a1b2c.pcx").c_str(), times, 0), 0);
    }
    theBannerList.Load(m_dir.string());
    ASSERT_EQ(theBannerList.GetCount(), 2u);
    theServerStats.Reset();

    BnetTestClient client;
    Connect(client);
    client.Locale("USA");
    ASSERT_TRUE(PumpUntil([] { return theServerStats.GetConnections() == 1; }));
    uint32_t count = 0;
    EXPECT_TRUE(theServerStats.GetCountries().Lookup("USA", count) && count == 1);
    EXPECT_TRUE(theServerStats.GetCountries().Lookup("Unknown", count) && count == 1);
    ASSERT_EQ(LogOn(client, "Viewer"), 1u);

    auto banner = [&](const char* expectedName) {
        auto reply = Await(client, 0x15);
        ASSERT_TRUE(reply);
        BnetReader r(*reply);
        const uint32_t id = r.U32();
        const uint32_t type = r.U32();
        const uint64_t time = r.U64();
        EXPECT_EQ(r.Str(), expectedName);
        const std::string url = r.Str();
        EXPECT_TRUE(r.Ok());
        EXPECT_EQ(r.Remaining(), 0u);
        if (std::string(expectedName) == "ad0a1b2c.pcx") {
            EXPECT_EQ(id, 0x002C1B0Au);
            EXPECT_EQ(type, 0x7863702Eu);  // ".pcx"
            EXPECT_EQ(time, (static_cast<uint64_t>(fileTime) + 11644473600u) * 10000000u);
            EXPECT_EQ(url, "http://one.example/");
        } else {
            EXPECT_EQ(id, 0x00010000u);
            EXPECT_EQ(type, 0x6B6D732Eu);  // ".smk"
            EXPECT_EQ(time, (static_cast<uint64_t>(kStart) + 11644473600u) * 10000000u) << "no file: the load time";
            EXPECT_EQ(url, "http://two/");
        }
    };
    client.Send(0x15, BnetPayload().U32(0).U32(0).U32(0).U32(0));
    banner("ad0a1b2c.pcx");
    // Within two minutes a check is not answered: the next reply is the later banner.
    ClockAdvance(119);
    client.Send(0x15, BnetPayload().U32(0).U32(0).U32(0).U32(0));
    ASSERT_TRUE(PumpUntil([&] { return m_log.CountContaining("Bannercheck") == 1; }));
    ClockAdvance(1);
    client.Send(0x15, BnetPayload().U32(0).U32(0).U32(0).U32(0));
    banner("ad000001.smk");
    ClockAdvance(120);
    client.Send(0x15, BnetPayload().U32(0).U32(0).U32(0).U32(0));
    banner("ad0a1b2c.pcx");
    EXPECT_EQ(theServerStats.GetAdRequests(), 4u);

    // Only the Brood War create message counts a game.
    EXPECT_EQ(AwaitCreate(client, 0x08, "Counted Not"), 1u);
    EXPECT_EQ(AwaitCreate(client, 0x1C, "Counted"), 0u);
    EXPECT_EQ(theServerStats.GetGames(), 1u);
    theBannerList.RemoveAll();
    theServerStats.Reset();
}

}  // namespace
