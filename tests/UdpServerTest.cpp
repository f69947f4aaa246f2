// The game port's UDP socket driven in-process over loopback: the client
// tests (and a Battle.net connection that goes on at once when its test
// arrives), the text queries and their one-datagram limit, short and garbage
// datagrams, and the datagrams that reach a query host the test binds.
#include "protocols/UdpServer.h"

#include "protocols/UdpAnswerLimit.h"

#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Archive.h"
#include "platform/Clock.h"
#include "protocols/BnetConnection.h"
#include "protocols/GameListener.h"
#include "service/ServerParts.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/UserListPumpTest.h"
#include "world/GameList.h"
#include "world/ServerStats.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr time_t kStart = 1000000000;
const std::string kTestReply("\x05\x00\x00\x00tenb", 8);

// A datagram socket of the test's own on 127.0.0.1 (plain POSIX, sharing
// nothing with the server's socket layer).
class UdpPeer {
public:
    UdpPeer()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa = Loopback(0);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~UdpPeer() { close(m_fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t Port() const { return m_port; }
    void Send(uint16_t port, const std::string& bytes)
    {
        sockaddr_in sa = Loopback(port);
        EXPECT_EQ(sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next datagram waiting, if any.
    std::optional<std::string> Take()
    {
        char buffer[70000];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    }

private:
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        return sa;
    }

    int m_fd = -1;
    uint16_t m_port = 0;
};

std::string U32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

class UdpServerTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        ClockFreeze(kStart);
        theServerStats.Reset();
        theGameList.Reset();
        theBnetUdpHooks = {};
        theConfig.m_strInternetAddress = "127.0.0.1";
        theConfig.m_dwServerQuery = 1;
        theConfig.m_strLocation = "Somewhere";
        m_queryHost = std::make_unique<UdpPeer>();
        setenv("VELK_QUERY_HOST", ("127.0.0.1:" + std::to_string(m_queryHost->Port())).c_str(), 1);
    }
    void TearDown() override
    {
        m_listener.reset();
        DeleteUdpServer();
        theGameList.Reset();
        m_connections.clear();
        UserListPumpTest::TearDown();
        theServerStats.Reset();
        theBnetUdpHooks = {};
        unsetenv("VELK_QUERY_HOST");
        ClockReset();
    }

    // theUdpServer on a port of its own; the start datagram is taken from the query host.
    void StartServer()
    {
        CreateUdpServer(0);
        ASSERT_NE(theUdpServer, nullptr);
        ASSERT_NE(theUdpServer->GetHandle(), INVALID_SOCKET);
        m_port = LocalPort(*theUdpServer);
        ASSERT_TRUE(m_queryHost->Take());
    }

    // Pumps until the peer has a datagram.
    std::optional<std::string> Await(UdpPeer& peer)
    {
        std::optional<std::string> d;
        PumpUntil([&] { return (d = peer.Take()).has_value(); });
        return d;
    }

    // Sends the datagram and a plain test datagram behind it; the replies to
    // the first, which end where the second's pair of test replies has come
    // (so silence is seen without waiting). Each exchange is a second after
    // the one before, so the answers of one never crowd out the next.
    std::vector<std::string> Exchange(UdpPeer& peer, const std::string& bytes)
    {
        ClockAdvance(1);
        peer.Send(m_port, bytes);
        peer.Send(m_port, "\x07");
        const char first = bytes.empty() ? 0 : bytes[0];
        const bool isTest = first == 0x07 || first == 0x20 || first == 0x08 || first == 0x09;
        std::vector<std::string> replies;
        size_t tests = 0;
        while (tests < (isTest ? 4u : 2u)) {
            std::optional<std::string> d = Await(peer);
            if (!d) {
                ADD_FAILURE() << "no reply";
                return replies;
            }
            tests += *d == kTestReply;
            replies.push_back(*d);
        }
        replies.resize(replies.size() - 2);
        return replies;
    }

    // A local user online (on a connection without a socket) in the channel.
    CUser* LocalUser(const std::string& name, const std::string& channel = "")
    {
        m_connections.push_back(std::make_unique<CBufferedConnection>());
        CUser* user = theUserList.Login(name, m_connections.back().get(), "10.0.0.1");
        if (!channel.empty())
            user->SetChannel(channel);
        return user;
    }
    static void RemoteUser(const std::string& name)
    {
        theUserList.AddRemoteUser(std::make_unique<CUser>(name), "192.0.2.9");
    }

    // A Battle.net client logging on, up to its UDP test: its connection and the tokens of the test.
    void StartLogon(BnetTestClient& client, CBnetConnection*& connection, uint32_t& udpToken, uint32_t& serverToken)
    {
        m_listener = std::make_unique<CNetSocket>();
        ASSERT_TRUE(m_listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
        ASSERT_TRUE(m_listener->Listen(8));
        ASSERT_TRUE(client.Connect(LocalPort(*m_listener), false));
        connection = new CBnetConnection;
        ASSERT_TRUE(m_listener->Accept(connection, nullptr, nullptr));
        connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
        client.Send(0x06, BnetPayload().Code("68XI").Code("RATS").U32(0).U32(0));
        std::optional<BnetMessage> request;
        ASSERT_TRUE(PumpUntil([&] { return (request = client.WaitFor(0x1D, 0)).has_value(); }));
        BnetReader r(*request);
        udpToken = r.U32();
        serverToken = r.U32();
    }

    std::unique_ptr<CNetSocket> m_listener;
    std::unique_ptr<UdpPeer> m_queryHost;
    std::vector<std::unique_ptr<CBufferedConnection>> m_connections;
    uint16_t m_port = 0;
};

TEST_F(UdpServerTest, IsAPersistentDatagramSocketThatStartsByReportingToTheQueryHost)
{
    theConfig.m_bAnnounceServer = 1;
    CreateUdpServer(0);
    ASSERT_NE(theUdpServer, nullptr);
    EXPECT_EQ(theUdpServer->GetKind(), SOCKET_KIND_UDP);
    EXPECT_TRUE(theUdpServer->IsPersistent());
    EXPECT_EQ(theUdpServer->GetEventMask(), FD_READ);
    EXPECT_EQ(theUdpServer->GetLastHeartbeat(), kStart);
    EXPECT_EQ(m_log.Count("UDP is on port 0, retval is 1, addr is 127.0.0.1"), 1);
    EXPECT_EQ(m_log.CountContaining("Reg Check ok is "), 1);
    EXPECT_EQ(m_queryHost->Take(), "1/458769/1/1/" + theServerStats.GetOwnCountry() + std::string(1, '\0'));
    EXPECT_EQ(m_queryHost->Take(), std::nullopt);
}

TEST_F(UdpServerTest, TestDatagramsAreAnsweredTwice)
{
    StartServer();
    UdpPeer peer;
    for (const char* first : {"\x07", "\x20", "\x07 and more"}) {
        SCOPED_TRACE(first);
        peer.Send(m_port, first);
        EXPECT_EQ(Await(peer), kTestReply);
        EXPECT_EQ(Await(peer), kTestReply);
    }
    EXPECT_EQ(m_log.Count("Received 1 bytes from 127.0.0.1:" + std::to_string(peer.Port())), 2);
}

// Datagrams from one source cannot push the rest of the log out: ten lines a
// minute are written for it, then one says that more are held back.
TEST_F(UdpServerTest, JunkDatagramsFromOneSourceWriteTenLinesAMinute)
{
    theConfig.m_dwServerQuery = 0;
    StartServer();
    m_log.Clear();
    UdpPeer peer;
    for (int i = 0; i < 30; ++i)
        peer.Send(m_port, "junk");
    Exchange(peer, "\x07");
    EXPECT_EQ(m_log.CountContaining("Received "), 10);
    EXPECT_EQ(m_log.Count("Further datagram lines from 127.0.0.1 are suppressed for a minute"), 1);
    EXPECT_EQ(m_log.Lines().size(), 11u);
}

TEST_F(UdpServerTest, ClientTestLetsTheWaitingBattleNetConnectionGoOnAtOnce)
{
    StartServer();
    BnetTestClient client;
    CBnetConnection* connection = nullptr;
    uint32_t udpToken = 0;
    uint32_t serverToken = 0;
    ASSERT_NO_FATAL_FAILURE(StartLogon(client, connection, udpToken, serverToken));
    EXPECT_EQ(udpToken, connection->GetHandle());

    UdpPeer peer;
    // Datagrams that do not name this connection with its token: only the test replies.
    const std::string strangers[] = {
        "\x09" + std::string(3, '\0') + U32(serverToken + 1) + U32(udpToken),
        "\x09" + std::string(3, '\0') + U32(serverToken) + U32(udpToken + 1000),
        "\x08" + std::string(3, '\0') + U32(serverToken) + U32(theUdpServer->GetHandle()),
    };
    for (const std::string& d : strangers) {
        EXPECT_EQ(Exchange(peer, d), std::vector<std::string>({kTestReply, kTestReply}));
    }
    EXPECT_EQ(m_log.Count("No Socket for udp from 127.0.0.1."), 3);
    EXPECT_NE(connection->GetTimeout(), 0);

    // The clock stands still: the version-check data comes from the datagram, not the fallback.
    peer.Send(m_port, "\x09" + std::string(3, '\0') + U32(serverToken) + U32(udpToken));
    std::optional<BnetMessage> data;
    ASSERT_TRUE(PumpUntil([&] { return (data = client.WaitFor(0x06, 0)).has_value(); }));
    EXPECT_EQ(data->payload.size(), 85u);
    EXPECT_EQ(Await(peer), kTestReply);
    EXPECT_EQ(Await(peer), kTestReply);
    EXPECT_EQ(connection->GetTimeout(), 0);
    EXPECT_EQ(connection->GetUdpPort(), peer.Port());
    EXPECT_EQ(m_log.Count("No Socket for udp from 127.0.0.1."), 3);

    // A repeated datagram, or the time the fallback would have taken, sends nothing more.
    EXPECT_EQ(Exchange(peer, "\x09" + std::string(3, '\0') + U32(serverToken) + U32(udpToken)),
              std::vector<std::string>({kTestReply, kTestReply}));
    ClockAdvance(11);
    PumpTimes(20);
    EXPECT_TRUE(client.ExpectSilence(50));
    EXPECT_EQ(m_log.CountContaining("Timeout waiting for UDP"), 0);
}

// No amplifier: a source address gets ten answers a second, a large one
// counting as several; the test replies of a logon in progress from there
// still go, and the next second the address is answered again.
TEST_F(UdpServerTest, AnswersToOneAddressAreLimitedButALogonsTestIsAlwaysAnswered)
{
    StartServer();
    BnetTestClient client;
    CBnetConnection* connection = nullptr;
    uint32_t udpToken = 0;
    uint32_t serverToken = 0;
    ASSERT_NO_FATAL_FAILURE(StartLogon(client, connection, udpToken, serverToken));
    m_log.Clear();

    UdpPeer peer;
    for (int i = 0; i < 100; ++i)
        peer.Send(m_port, "players");
    peer.Send(m_port, "\x07");
    peer.Send(m_port, "\x09" + std::string(3, '\0') + U32(serverToken) + U32(udpToken));
    ASSERT_TRUE(PumpUntil([&] { return client.WaitFor(0x06, 0).has_value(); }));
    std::vector<std::string> replies;
    while (std::optional<std::string> d = Await(peer)) {
        replies.push_back(*d);
        if (replies.size() == CUdpAnswerLimit::kPerAddress + 2)
            break;
    }
    PumpTimes(20);
    while (std::optional<std::string> d = peer.Take())
        replies.push_back(*d);
    const std::string players = std::string("\\players\\0\\allplayers\\0\\") + std::string(1, '\0');
    std::vector<std::string> expected(CUdpAnswerLimit::kPerAddress, players);
    expected.push_back(kTestReply);
    expected.push_back(kTestReply);
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(m_log.Count("Too many UDP answers to 127.0.0.1: held back for this second"), 1);

    // A large answer costs more: with 60 players online it fills a datagram.
    for (int i = 0; i < 60; ++i)
        LocalUser("Player" + std::to_string(100 + i), "A rather long channel name " + std::to_string(i));
    ClockAdvance(1);
    for (int i = 0; i < 10; ++i)
        peer.Send(m_port, "players");
    peer.Send(m_port, "\x07");  // what is left of the second takes a small answer
    size_t large = 0;
    for (size_t tests = 0; tests < 2;) {
        std::optional<std::string> d = Await(peer);
        ASSERT_TRUE(d);
        tests += *d == kTestReply;
        large += *d != kTestReply;
    }
    EXPECT_EQ(large, CUdpAnswerLimit::kPerAddress / 4);
}

TEST_F(UdpServerTest, BattleNetConnectionsSendTheirTestRepliesAndHeartbeatsThroughTheServer)
{
    StartServer();
    ASSERT_NE(theBnetUdpHooks.sendTestReply, nullptr);
    ASSERT_NE(theBnetUdpHooks.sendHeartbeat, nullptr);
    UdpPeer peer;
    EXPECT_EQ(theBnetUdpHooks.sendTestReply("127.0.0.1", peer.Port()), 8);
    EXPECT_EQ(peer.Take(), kTestReply);
    ClockAdvance(CUdpServer::kHeartbeatInterval);
    theBnetUdpHooks.sendHeartbeat(false);
    EXPECT_EQ(theUdpServer->GetLastHeartbeat(), kStart + CUdpServer::kHeartbeatInterval);

    DeleteUdpServer();
    EXPECT_EQ(theUdpServer, nullptr);
    EXPECT_EQ(theBnetUdpHooks.sendTestReply, nullptr);
    EXPECT_EQ(theBnetUdpHooks.sendHeartbeat, nullptr);
}

TEST_F(UdpServerTest, TextQueriesGetTheirReplies)
{
    StartServer();
    LocalUser("Alice", "Starcraft Chat");
    RemoteUser("Faraway");
    CUser* bob = LocalUser("Bob");
    bob->SetGame("Big Game");
    LocalUser("Carol");
    theGameList.AddGame("Big Game");
    theConfig.m_bPublishServer = 1;
    const std::string country = theServerStats.GetOwnCountry();
    const std::string info =
        "\\Game\\Velk\\hostname\\Somewhere\\num_players\\3\\num_games\\1\\interconnected\\1\\Country\\" + country + "\\";
    const std::string players =
        std::string("\\players\\3\\allplayers\\4\\\\name\\Alice\\where\\Channel Starcraft Chat\\") +
        "\\name\\Bob\\where\\Game Big Game\\\\name\\Carol\\where\\VOID\\" + std::string(1, '\0');

    struct Case {
        std::string query;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"info", {info}},
        {"INFO", {info}},
        {"information please", {info}},
        {std::string("info\0garbage", 12), {info}},
        {"Players", {players}},
        {"players\n", {players}},
        {"update", {}},
        {"inf", {}},
        {"status", {}},
        {std::string("\0info", 5), {}},
    };
    UdpPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        thePeerLog.Reset();  // each case's lines are written, however many came before
        EXPECT_EQ(Exchange(peer, c.query), c.replies);
    }
    EXPECT_EQ(m_log.Count("Update available."), 1);

    // With "ServerQuery" off no text is answered.
    theConfig.m_dwServerQuery = 0;
    EXPECT_EQ(Exchange(peer, "info"), std::vector<std::string>());
    EXPECT_EQ(Exchange(peer, "players"), std::vector<std::string>());
    EXPECT_EQ(Exchange(peer, "update"), std::vector<std::string>());
    EXPECT_EQ(m_log.Count("Update available."), 1);
}

TEST_F(UdpServerTest, PlayersWithoutLocalUsersIsTheCountsAlone)
{
    StartServer();
    RemoteUser("Faraway");
    RemoteUser("Elsewhere");
    UdpPeer peer;
    EXPECT_EQ(Exchange(peer, "players"),
              std::vector<std::string>({std::string("\\players\\0\\allplayers\\2\\") + std::string(1, '\0')}));
}

TEST_F(UdpServerTest, RepliesThatWouldPassOneDatagramAreCutAtAnEntry)
{
    StartServer();
    std::string expected = "\\players\\60\\allplayers\\60\\";
    size_t listed = 0;
    for (int i = 0; i < 60; ++i) {
        std::string name = "Player" + std::to_string(100 + i);
        std::string channel = "A rather long channel name " + std::to_string(i);
        LocalUser(name, channel);
        std::string entry = "\\name\\" + name + "\\where\\Channel " + channel + "\\";
        if (listed == static_cast<size_t>(i) && expected.size() + entry.size() + 1 <= 1024) {
            expected += entry;
            ++listed;
        }
    }
    ASSERT_LT(listed, 60u);
    UdpPeer peer;
    std::vector<std::string> replies = Exchange(peer, "players");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_LE(replies[0].size(), 1024u);
    EXPECT_GT(replies[0].size(), 1024u - 70);
    EXPECT_EQ(replies[0], expected + std::string(1, '\0'));

    // A location that cannot fit leaves its entry and those behind it out.
    theConfig.m_strLocation = std::string(1100, 'x');
    replies = Exchange(peer, "info");
    EXPECT_EQ(replies, std::vector<std::string>({"\\Game\\Velk\\"}));
    theConfig.m_strLocation = std::string(1024 - 10 - 10 - 1, 'y');  // the hostname entry just fits
    replies = Exchange(peer, "info");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "\\Game\\Velk\\hostname\\" + theConfig.m_strLocation + "\\");
    EXPECT_EQ(replies[0].size(), 1024u);
}

TEST_F(UdpServerTest, ShortOversizedAndGarbageDatagramsDoNoHarm)
{
    StartServer();
    UdpPeer peer;
    // A keyed test too short for its token fields: the replies, no lookup.
    for (std::string d : {std::string("\x09"), std::string("\x08\0\0\0", 4), std::string("\x09\0\0\0\1\2\3\4\5\6\7", 11)}) {
        SCOPED_TRACE(d.size());
        EXPECT_EQ(Exchange(peer, d), std::vector<std::string>({kTestReply, kTestReply}));
    }
    EXPECT_EQ(m_log.CountContaining("No Socket for udp"), 0);

    // Nothing at all, a datagram past 1024 bytes, and bytes that mean nothing.
    EXPECT_EQ(Exchange(peer, ""), std::vector<std::string>());
    EXPECT_EQ(Exchange(peer, "players" + std::string(1100, 'p')), std::vector<std::string>());
    EXPECT_EQ(Exchange(peer, std::string("\xff\xfe\x00\x01", 4)), std::vector<std::string>());
    EXPECT_EQ(m_log.CountContaining("Received 0 bytes"), 0);

    // A datagram of the full 1024 bytes has no NUL: its length ends the text.
    std::vector<std::string> replies = Exchange(peer, "players" + std::string(1024 - 7, ' '));
    EXPECT_EQ(replies, std::vector<std::string>({std::string("\\players\\0\\allplayers\\0\\") + std::string(1, '\0')}));
    EXPECT_TRUE(theUdpServer->IsAlive());
}

TEST_F(UdpServerTest, HeartbeatCarriesTheStatisticsAtMostEvery1801Seconds)
{
    StartServer();
    LocalUser("Alice");
    LocalUser("Bob");
    RemoteUser("Faraway");
    theServerStats.CountConnection("Germany");
    theServerStats.CountGame();
    theServerStats.CountAdRequest();
    theServerStats.CountAdRequest();

    ClockAdvance(CUdpServer::kHeartbeatInterval - 1);
    SendHeartbeat();
    EXPECT_EQ(m_queryHost->Take(), std::nullopt);
    EXPECT_EQ(theServerStats.GetConnections(), 1u);

    ClockAdvance(1);
    SendHeartbeat();
    std::optional<std::string> first = m_queryHost->Take();
    ASSERT_TRUE(first);
    EXPECT_EQ(m_queryHost->Take(), first);
    const std::string head = std::string("\x02", 1) + U32(1) + U32(1) + U32(2) + U32(2);
    EXPECT_EQ(first->substr(0, head.size()), head);
    CServerStats sent;
    ArchiveReader ar({reinterpret_cast<const uint8_t*>(first->data()) + 1, first->size() - 1});
    sent.Serialize(ar);
    EXPECT_TRUE(ar.AtEnd());
    uint32_t count = 0;
    EXPECT_TRUE(sent.GetCountries().Lookup("Germany", count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(theServerStats.GetLastReport(), kStart + CUdpServer::kHeartbeatInterval);
    EXPECT_EQ(theServerStats.GetConnections(), 0u);  // storing emptied them
    EXPECT_EQ(theUdpServer->GetLastHeartbeat(), kStart + CUdpServer::kHeartbeatInterval);

    // A second one within 1800 seconds sends nothing; a forced one always goes
    // and does not move the time of the last one.
    ClockAdvance(1800);
    theUdpServer->SendHeartbeat(false);
    EXPECT_EQ(m_queryHost->Take(), std::nullopt);
    theUdpServer->SendHeartbeat(true);
    std::optional<std::string> forced = m_queryHost->Take();
    ASSERT_TRUE(forced);
    EXPECT_EQ(*forced, std::string("\x02", 1) + U32(0) + U32(0) + U32(0) + U32(2) + std::string(2, '\0'));
    EXPECT_EQ(m_queryHost->Take(), forced);
    EXPECT_EQ(theUdpServer->GetLastHeartbeat(), kStart + CUdpServer::kHeartbeatInterval);

    // Its end: a forced heartbeat, then the stop datagram twice.
    DeleteUdpServer();
    EXPECT_EQ(m_queryHost->Take(), forced);
    EXPECT_EQ(m_queryHost->Take(), forced);
    EXPECT_EQ(m_queryHost->Take(), std::string("0\0", 2));
    EXPECT_EQ(m_queryHost->Take(), std::string("0\0", 2));
    EXPECT_EQ(m_queryHost->Take(), std::nullopt);
}

TEST_F(UdpServerTest, AnEmptyQueryHostIsSentNothing)
{
    setenv("VELK_QUERY_HOST", "", 1);
    CreateUdpServer(0);
    ASSERT_NE(theUdpServer, nullptr);
    theServerStats.CountConnection("Germany");
    ClockAdvance(CUdpServer::kHeartbeatInterval);
    theUdpServer->SendHeartbeat(false);
    theUdpServer->SendHeartbeat(true);
    DeleteUdpServer();
    // Behind anything the server sent, a marker: it arrives first.
    UdpPeer marker;
    marker.Send(m_queryHost->Port(), "marker");
    EXPECT_EQ(m_queryHost->Take(), "marker");
}

TEST_F(UdpServerTest, QueryHostTakesAHostAndAnOptionalPort)
{
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"", "", 6113},
        {"query.example.net", "query.example.net", 6113},
        {"127.0.0.1:7000", "127.0.0.1", 7000},
        {"127.0.0.1:0", "127.0.0.1", 6113},
        {"127.0.0.1:70000", "127.0.0.1", 6113},
        {"127.0.0.1:x", "127.0.0.1", 6113},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setenv("VELK_QUERY_HOST", c.text, 1);
        std::string host;
        uint16_t port = 0;
        CUdpServer::GetQueryHost(&host, &port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST_F(UdpServerTest, TheGameListenerBringsTheServerAndTakesItAway)
{
    theGameListener = new CGameListener(0);
    ASSERT_TRUE(theGameListener->IsAlive());
    ASSERT_NE(theUdpServer, nullptr);
    EXPECT_TRUE(m_queryHost->Take());  // the start datagram
    m_port = LocalPort(*theUdpServer);
    UdpPeer peer;
    peer.Send(m_port, "\x07");
    EXPECT_EQ(Await(peer), kTestReply);

    delete theGameListener;
    EXPECT_EQ(theUdpServer, nullptr);
    EXPECT_TRUE(m_queryHost->Take());  // the forced heartbeat
    EXPECT_TRUE(m_queryHost->Take());
    EXPECT_EQ(m_queryHost->Take(), std::string("0\0", 2));
    EXPECT_EQ(m_queryHost->Take(), std::string("0\0", 2));
}

}  // namespace
