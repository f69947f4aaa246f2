// The Westwood chat in process: loopback clients speak the line protocol to
// connections accepted by a real CWestwoodListener in the test's own pump,
// with the real users online, channels and command interpreter behind them.
#include "protocols/WestwoodChatConnection.h"
#include "protocols/WestwoodListener.h"
#include "protocols/WestwoodListeners.h"

#include "foundation/DescriptorShare.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Version.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/RecordingUsers.h"
#include "tests/support/UserListPumpTest.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/CommandHooks.h"
#include "world/CommandProcessor.h"
#include "world/TeamList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// 127.0.0.1 as the unsigned number of the Westwood lines.
const std::string kLoopbackNumber = "2130706433";
const std::string kServer = "irc.westwood.com";

// A user of another kind of client: logged in on a plain buffered connection
// whose client end reads what the server sends it.
struct GameSide {
    int fd = -1;
    CBufferedConnection* connection = nullptr;
    CUser* user = nullptr;
    std::string bytes;

    // All bytes received so far.
    const std::string& Received()
    {
        char buffer[8192];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }

    // The chat event packets received so far.
    std::vector<RecordedEvent> Events()
    {
        Received();
        std::vector<RecordedEvent> events;
        size_t at = 0;
        while (bytes.size() - at >= 4) {
            size_t length = static_cast<uint8_t>(bytes[at + 2]) | static_cast<uint8_t>(bytes[at + 3]) << 8;
            if (length < 4 || bytes.size() - at < length)
                break;
            events.push_back(RecordingUsers::Decode(reinterpret_cast<const uint8_t*>(bytes.data() + at), length));
            at += length;
        }
        return events;
    }
};

class WestwoodChatTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        theConfig.m_bLocalize = 1;
        theConfig.m_strMOTD = "Play nice";
        theChannelList.Reset();
        StartChat();
        CreateStartupChannels();
        m_listener = new CWestwoodListener;
        ASSERT_TRUE(m_listener->Listen(0, "127.0.0.1"));
        m_port = LocalPort(*m_listener);
    }

    void TearDown() override
    {
        for (int fd : m_fds)
            CloseClient(fd);
        UserListPumpTest::TearDown();
        theChannelList.Reset();
        theTeamList.ResetForTest();
        theUserHooks = {};
    }

    struct Peer {
        int fd = -1;
        std::string received;
    };

    Peer Connect()
    {
        Peer peer;
        peer.fd = ConnectClient(m_port);
        m_fds.push_back(peer.fd);
        const size_t before = theSocketManager.GetCount();
        EXPECT_TRUE(PumpUntil([&] { return theSocketManager.GetCount() > before; }));
        return peer;
    }

    static bool Drain(Peer& peer)
    {
        char buffer[8192];
        for (;;) {
            ssize_t n = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                peer.received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (n < 0 && errno != EAGAIN);  // TRUE when the server closed
        }
    }

    bool Await(Peer& peer, const std::string& text)
    {
        return PumpUntil([&] {
            Drain(peer);
            return peer.received.find(text) != std::string::npos;
        });
    }

    bool AwaitClosed(Peer& peer)
    {
        return PumpUntil([&] { return Drain(peer); });
    }

    // The client closes its end.
    void HangUp(Peer& peer)
    {
        std::erase(m_fds, peer.fd);
        CloseClient(peer.fd);
        peer.fd = -1;
    }

    void Type(Peer& peer, const std::string& bytes)
    {
        ASSERT_TRUE(SendAll(peer.fd, bytes));
        PumpTimes(20);
    }

    // A stored account with its Westwood password.
    void CreateAccount(const std::string& name, const std::string& westwoodPassword)
    {
        uint8_t hash[kPasswordHashSize];
        HashPassword("pw", 2, hash);
        EXPECT_TRUE(theUserList.CreateWestwoodAccount(name, hash, westwoodPassword));
    }

    static std::string LogonLines(const std::string& nick, const std::string& apgar)
    {
        return "CVERS 11015 9472\r\nNICK " + nick + "\r\napgar " + apgar + "\r\nSETOPT 17,32\r\nUSER UserName HostName " +
               kServer + " :RealName\r\n";
    }

    static std::string MotdEnd(const std::string& nick)
    {
        return ":" + kServer + " 376 " + nick + " :End of /MOTD command.\r\n";
    }

    // A connected client logged on as nick; its output is cleared.
    Peer LogOn(const std::string& nick, const std::string& apgar = "abcdefgh")
    {
        Peer peer = Connect();
        Type(peer, LogonLines(nick, apgar));
        EXPECT_TRUE(Await(peer, MotdEnd(nick))) << peer.received;
        peer.received.clear();
        return peer;
    }

    // The lines received since the last clear that contain the text.
    static int CountLines(const Peer& peer, const std::string& text)
    {
        int n = 0;
        std::istringstream in(peer.received);
        for (std::string line; std::getline(in, line);)
            n += line.find(text) != std::string::npos;
        return n;
    }

    // A user logged in from the address on a plain connection that the listener accepted.
    GameSide PlainUser(CNetSocket& listener, const std::string& name, const std::string& address)
    {
        GameSide side;
        side.fd = ConnectClient(LocalPort(listener));
        m_fds.push_back(side.fd);
        side.connection = new CBufferedConnection;
        EXPECT_TRUE(listener.Accept(side.connection, nullptr, nullptr));
        side.user = theUserList.Login(name, side.connection, address);
        return side;
    }

    CWestwoodChatConnection* ConnectionOf(const std::string& name)
    {
        CUser* user = theUserList.FindUser(name);
        return user ? dynamic_cast<CWestwoodChatConnection*>(user->GetConnection()) : nullptr;
    }

    CWestwoodListener* m_listener = nullptr;
    uint16_t m_port = 0;
    std::vector<int> m_fds;
};

}  // namespace

// Events a Westwood client has no message for are logged, and a client's
// requests make them again and again (a whisper's echo to its sender, the new
// flags of a user another one ignores): their lines count for that client.
TEST_F(WestwoodChatTest, EventsWithoutAWestwoodMessageWriteBoundedLinesForTheClientThatMadeThem)
{
    CreateAccount("Alice", "abcdefgh");
    CreateAccount("Bob", "abcdefgh");
    Peer alice = LogOn("Alice");
    Peer bob = LogOn("Bob");
    Type(alice, "JOIN #Lob_18_0\r\n");
    Type(bob, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(alice, ":bob!UserName@HOST JOIN :0," + kLoopbackNumber + " #Lob_18_0\r\n"));
    const struct {
        const char* what;
        const char* request;
        const char* line;
    } cases[] = {
        {"whispers", "PRIVMSG Bob :psst\r\n", "Unknown event in Westwood: 10 "},
        {"ignoring and no longer ignoring", "/ignore Bob\r\n", "Unknown event in Westwood: 9 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        thePeerLog.Reset();
        m_log.Clear();
        for (int i = 0; i < 12; ++i)
            Type(alice, c.request);
        ExpectBoundedLines(m_log, {c.line}, "chat event", "127.0.0.1");
    }
}

// The logon of a nick on a connection that carried another before is one
// the client can repeat at will: bounded as the peer log bounds an address's
// lines, while the connection's first logon is written as ever.
TEST_F(WestwoodChatTest, LogonsOfNicksInTurnOnOneConnectionAreBoundedLines)
{
    CreateAccount("Alice", "abcdefgh");
    CreateAccount("Bob", "abcdefgh");
    Peer peer = LogOn("Alice");
    EXPECT_EQ(m_log.Count("Login: Alice"), 1);
    m_log.Clear();
    for (int i = 0; i < 30; ++i) {
        const std::string nick = i % 2 ? "Alice" : "Bob";
        Type(peer, "NICK " + nick + "\r\napgar abcdefgh\r\nUSER UserName HostName " + kServer + " :RealName\r\n");
        ASSERT_TRUE(Await(peer, MotdEnd(nick))) << i;
        peer.received.clear();
    }
    EXPECT_EQ(m_log.CountContaining("Login: "), static_cast<int>(CPeerLog::kLinesPerMinute));
    EXPECT_EQ(m_log.Count("Further logon lines from 127.0.0.1 are suppressed for a minute"), 1);
}

TEST_F(WestwoodChatTest, LogonSequence)
{
    CreateAccount("Alice", "abcdefgh");
    Peer peer = Connect();
    // Twelve characters of which the first eight match, in another letter case.
    Type(peer, LogonLines("Alice", "ABCDEFGHwxyz"));
    ASSERT_TRUE(Await(peer, MotdEnd("Alice"))) << peer.received;
    EXPECT_EQ(peer.received, ":irc.westwood.com 377 Alice :- Velk Game Server\r\n"
                             ":irc.westwood.com 375 Alice :- Welcome to Velk " +
                                 std::string(GetVersionText()) +
                                 "\r\n"
                                 ":irc.westwood.com 372 Alice :- Play nice\r\n"
                                 ":irc.westwood.com 372 Alice :- Have fun!\r\n" +
                                 MotdEnd("Alice"));
    CUser* user = theUserList.FindUser("Alice");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetClientTag(), "STWW");
    EXPECT_TRUE(user->IsTiberianSun());
    EXPECT_EQ(user->GetVersion(), "TSun");
    EXPECT_EQ(user->GetFlags(), 0u);
    EXPECT_FALSE(user->IsChatOnly());
    EXPECT_EQ(user->GetIpAddress(), "127.0.0.1");
    EXPECT_EQ(user->GetChannelName(), "");  // the client joins by itself
    EXPECT_EQ(m_log.Count("Login: Alice"), 1);
    EXPECT_EQ(m_log.Count("Westwood Connection attempt from 127.0.0.1"), 1);
    CWestwoodChatConnection* connection = ConnectionOf("Alice");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->GetServerName(), kServer);
    EXPECT_EQ(connection->GetClientProduct(), "9472");
    EXPECT_EQ(connection->GetTimeout(), 0) << "no log-in deadline once logged in";

    // QUIT closes with the refusal line; the user is logged out.
    Type(peer, "QUIT\r\nPRIVMSG #Lob_18_0 :never read\r\n");
    ASSERT_TRUE(AwaitClosed(peer));
    EXPECT_TRUE(peer.received.ends_with("ERROR :Closing Link Alice[Some.host]:(Closing link [])\r\n")) << peer.received;
    // The connection ends when the client closes its side.
    EXPECT_NE(theUserList.FindUser("Alice"), nullptr);
    HangUp(peer);
    EXPECT_TRUE(PumpUntil([] { return theUserList.FindUser("Alice") == nullptr; }));
    EXPECT_EQ(m_log.Count("Logout of Alice from 127.0.0.1"), 1);
}

TEST_F(WestwoodChatTest, RefusedLogonsCloseOnlyTheirConnection)
{
    CreateAccount("Alice", "abcdefgh");
    uint8_t hash[kPasswordHashSize];
    HashPassword("pw", 2, hash);
    EXPECT_TRUE(theUserList.CreateAccount("Plain", hash));  // no Westwood password
    Peer bystander = LogOn("Alice");

    const std::string password = "(Password needed for that nickname.)";
    const struct {
        const char* what;
        std::string lines;
        std::string nick;  // in the refusal line
        std::string reason;
    } cases[] = {
        {"guest", "NICK GuEsT\r\n", "GuEsT", password},
        {"a nick that is online", "NICK alice\r\n", "", "(User already logged in!)"},
        {"wrong apgar", "NICK Bob\r\napgar abcdefgh\r\n", "Bob", password},
        {"wrong apgar of an account", "NICK Alice2\r\napgar abcdefgx\r\n", "Alice2", password},
        {"no account", "NICK Nobody\r\napgar abcdefgh\r\n", "Nobody", password},
        {"a name that leaves the directory", "NICK ../Alice\r\napgar abcdefgh\r\n", "../Alice", password},
        {"control bytes in the nick", "NICK Al\x01ice\r\napgar abcdefgh\r\n", "Al ice", password},
        {"USER without apgar", "NICK Alice2\r\nUSER a b c d\r\n", "Alice2", password},
        {"NICK after apgar forgets it", "NICK Alice2\r\napgar abcdefgh\r\nNICK Alice2\r\nUSER a b c d\r\n", "Alice2",
         password},
        {"an empty Westwood password never matches", "NICK Plain\r\napgar\r\n", "Plain", password},
        {"command words are case-sensitive", "nick Alice2\r\nNICK Alice2\r\nuser a b c d\r\nUSER a b c d\r\n",
         "Alice2", password},
        {"QUIT before anything", "QUIT\r\nNICK Alice2\r\n", "", "(Closing link [])"},
    };
    CreateAccount("Alice2", "abcdefgh");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer = Connect();
        Type(peer, c.lines + "NICK Alice2\r\napgar abcdefgh\r\nUSER a b c d\r\n");
        ASSERT_TRUE(AwaitClosed(peer));
        EXPECT_EQ(peer.received, "ERROR :Closing Link " + c.nick + "[Some.host]:" + c.reason + "\r\n");
        EXPECT_EQ(theUserList.FindUser("Alice2"), nullptr) << "nothing after the refusal is handled";
    }
    EXPECT_EQ(m_log.CountContaining("Could not load ../Alice"), 0);
    ASSERT_NE(theUserList.FindUser("Alice"), nullptr);
    Type(bystander, "PAGE Alice :still\r\n");
    EXPECT_TRUE(Await(bystander, "389 Alice 0\r\n")) << bystander.received;
}

TEST_F(WestwoodChatTest, SecondLogonOfAnOnlineNickIsRefusedAtUser)
{
    CreateAccount("Alice", "abcdefgh");
    Peer first = Connect();
    Peer second = Connect();
    Type(first, "NICK Alice\r\napgar abcdefgh\r\n");
    Type(second, "NICK Alice\r\napgar abcdefgh\r\n");
    Type(first, "USER a b srv d\r\n");
    ASSERT_TRUE(Await(first, ":srv 376 Alice :End of /MOTD command.\r\n"));
    Type(second, "USER a b srv d\r\n");
    ASSERT_TRUE(AwaitClosed(second));
    EXPECT_EQ(second.received, "ERROR :Closing Link Alice[Some.host]:(User already logged in!)\r\n");
    EXPECT_NE(theUserList.FindUser("Alice"), nullptr);
    EXPECT_FALSE(Drain(first));
}

TEST_F(WestwoodChatTest, JoinNamesAndTalkWithWestwoodAndGameClients)
{
    theConfig.m_bChannelQuota = 0;
    theTeamList.ResetForTest();
    ASSERT_TRUE(theTeamList.CreateTeam("Alpha", "A", "Bob"));
    const std::string bobTeam = std::to_string(theTeamList.GetTeamIdOfPlayer("Bob"));
    ASSERT_NE(bobTeam, "0");
    CreateAccount("Alice", "abcdefgh");
    CreateAccount("Bob", "abcdefgh");
    Peer alice = LogOn("Alice");
    Peer bob = LogOn("Bob");

    // The client's lobby name enters the server's "Tiberian Sun-1".
    Type(alice, "JOIN #Lob_18_0 zotclot9\r\n");
    ASSERT_TRUE(Await(alice, ":irc.westwood.com 366 Alice #Lob_18_0 :\r\n")) << alice.received;
    EXPECT_EQ(alice.received, ":Alice!UserName@HOST JOIN :0," + kLoopbackNumber + " #Lob_18_0\r\n" +
                                  ":irc.westwood.com 353 Alice * #Lob_18_0 :alice,0," + kLoopbackNumber + " \r\n" +
                                  ":irc.westwood.com 366 Alice #Lob_18_0 :\r\n");
    EXPECT_EQ(theUserList.FindUser("Alice")->GetChannelName(), "Tiberian Sun-1");

    // A game client in the same channel, through the world's own join.
    CNetSocket plainListener;
    ASSERT_TRUE(plainListener.Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
    ASSERT_TRUE(plainListener.Listen(4));
    GameSide gamer = PlainUser(plainListener, "Gamer", "10.0.0.1");
    ASSERT_NE(gamer.user, nullptr);
    theChannelList.JoinChannel(gamer.user, "Tiberian Sun-1", nullptr, JOIN_EVENT_ERRORS);
    ASSERT_TRUE(Await(alice, ":gamer!UserName@HOST JOIN :0,167772161 #Lob_18_0\r\n")) << alice.received;

    alice.received.clear();
    Type(bob, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(bob, ":irc.westwood.com 366 Bob #Lob_18_0 :\r\n"));
    // The game client's address is its own; a member's team id is its team's.
    EXPECT_TRUE(bob.received.starts_with(":Bob!UserName@HOST JOIN :" + bobTeam + "," + kLoopbackNumber +
                                         " #Lob_18_0\r\n"))
        << bob.received;
    EXPECT_NE(bob.received.find(":irc.westwood.com 353 Bob * #Lob_18_0 :alice,0," + kLoopbackNumber +
                                " gamer,0,167772161 bob," + bobTeam + "," + kLoopbackNumber + " \r\n"),
              std::string::npos)
        << bob.received;
    ASSERT_TRUE(Await(alice, ":bob!UserName@HOST JOIN :0," + kLoopbackNumber + " #Lob_18_0\r\n"));

    // Talk to any '#' target is said in the speaker's own channel; it reaches
    // the other Westwood client and the game client, never the speaker.
    alice.received.clear();
    bob.received.clear();
    Type(alice, "PRIVMSG #Elsewhere :hello all\r\n");
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST PRIVMSG #Lob_18_0 :hello all\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return !gamer.Events().empty(); }));
    std::vector<RecordedEvent> events = gamer.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, static_cast<uint32_t>(EID_TALK));
    EXPECT_EQ(events.back().name, "Alice");
    EXPECT_EQ(events.back().text, "hello all");
    EXPECT_EQ(CountLines(alice, "hello all"), 0);

    // And the game client's talk reaches both Westwood clients.
    gamer.user->GetChannel()->Talk(gamer.user, "hi ww", TALK_KIND_TALK);
    ASSERT_TRUE(Await(alice, ":gamer!UserName@HOST PRIVMSG #Lob_18_0 :hi ww\r\n"));
    ASSERT_TRUE(Await(bob, ":gamer!UserName@HOST PRIVMSG #Lob_18_0 :hi ww\r\n"));

    // Emotes cross between the kinds of client. A game client's emote reaches
    // the Westwood clients as a framed action; a Westwood action reaches the
    // game client and a chat-gateway user as an emote of its text, without the
    // framing byte.
    GameSide terminal = PlainUser(plainListener, "Tess", "10.0.0.2");
    ASSERT_NE(terminal.user, nullptr);
    terminal.user->SetChatClient();
    theChannelList.JoinChannel(terminal.user, "Tiberian Sun-1", nullptr, JOIN_EVENT_ERRORS);
    theCommandProcessor.Execute(gamer.user, "me dances");
    ASSERT_TRUE(Await(alice, ":gamer!UserName@HOST PRIVMSG #Lob_18_0 :\x01" "ACTION dances\x01\r\n")) << alice.received;
    ASSERT_TRUE(Await(bob, ":gamer!UserName@HOST PRIVMSG #Lob_18_0 :\x01" "ACTION dances\x01\r\n")) << bob.received;
    Type(alice, "PRIVMSG #Lob_18_0 :\x01" "ACTION bows\x01\r\n");
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST PRIVMSG #Lob_18_0 :\x01" "ACTION bows\x01\r\n")) << bob.received;
    auto aliceEmote = [](const RecordedEvent& e) { return e.event == EID_EMOTE && e.name == "Alice"; };
    ASSERT_TRUE(PumpUntil([&] {
        events = gamer.Events();
        return std::any_of(events.begin(), events.end(), aliceEmote);
    }));
    EXPECT_EQ(std::find_if(events.begin(), events.end(), aliceEmote)->text, " bows");
    ASSERT_TRUE(PumpUntil([&] {
        const std::string& shown = terminal.Received();
        return shown.find("1023 EMOTE Alice ") != std::string::npos && shown.ends_with("\r\n");
    })) << terminal.bytes;
    const std::string emoteLine = terminal.bytes.substr(terminal.bytes.find("1023 EMOTE Alice "));
    EXPECT_TRUE(emoteLine.ends_with(" \" bows\"\r\n")) << emoteLine;
    EXPECT_EQ(emoteLine.find('\x01'), std::string::npos) << emoteLine;
    theUserList.Logout(terminal.connection);
    terminal.connection->SetClosing();

    // Channel operators and administrators carry '@'; a name without a
    // pairing is shown as it is.
    Type(alice, "JOIN #Other\r\n");
    ASSERT_TRUE(Await(alice, ":irc.westwood.com 366 Alice #Other :\r\n"));
    theUserList.FindUser("Gamer")->SetFlags(USER_SERVER_ADMIN);
    bob.received.clear();
    Type(bob, "JOIN #Other\r\n");
    ASSERT_TRUE(Await(bob, ":irc.westwood.com 366 Bob #Other :\r\n"));
    EXPECT_NE(bob.received.find(":irc.westwood.com 353 Bob * #Other :@alice,0," + kLoopbackNumber + " bob," + bobTeam + "," +
                                kLoopbackNumber + " \r\n"),
              std::string::npos)
        << bob.received;
    EXPECT_NE(theChannelList.FindChannel("#Other"), nullptr);
    Type(alice, "JOIN #Lob_18_0\r\n");
    bob.received.clear();
    Type(bob, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(bob, ":irc.westwood.com 366 Bob #Lob_18_0 :\r\n"));
    EXPECT_NE(bob.received.find("@gamer,0,167772161"), std::string::npos) << bob.received;

    // PART: the leaver sees its own PART, the others the channel's.
    Type(alice, "PART #Lob_18_0\r\n");
    ASSERT_TRUE(Await(alice, ":alice!UserName@HOST PART #Lob_18_0\r\n"));
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST PART #Lob_18_0\r\n"));
    EXPECT_EQ(theUserList.FindUser("Alice")->GetChannelName(), "");

    // A refused join comes back as the 475 line.
    theChannelList.CreateChannel("#Closed")->AddFlags(CHANNEL_RESTRICTED);
    alice.received.clear();
    Type(alice, "JOIN #Closed\r\n");
    ASSERT_TRUE(Await(alice, ":irc.westwood.com 475 Alice #channel :\r\n")) << alice.received;

    theUserList.Logout(gamer.connection);
    gamer.connection->SetClosing();
}

TEST_F(WestwoodChatTest, CommandsPagesAndWhispers)
{
    CreateAccount("Alice", "abcdefgh");
    CreateAccount("Bob", "abcdefgh");
    Peer alice = LogOn("Alice");
    Peer bob = LogOn("Bob");

    // A slash line and a PRIVMSG whose text is the same both reach the interpreter.
    Type(alice, "/time\r\nPRIVMSG #Lob_18_0 :/time\r\n");
    ASSERT_TRUE(PumpUntil([&] {
        Drain(alice);
        return CountLines(alice, ":irc.westwood.com 377 Alice :- Current local servertime is: ") == 2;
    })) << alice.received;
    alice.received.clear();
    Type(alice, "/nosuchcommand\r\n");
    ASSERT_TRUE(Await(alice, ":Unknown Command\r\n"));

    // PAGE: the first word behind the colon; 389 0 when delivered, 389 1 when nobody of that name is online.
    alice.received.clear();
    Type(alice, "PAGE Bob :hello there\r\nPAGE Nobody :hi\r\nPAGE\r\n");
    ASSERT_TRUE(Await(bob, "alice!Username@HOST PAGE Bob :hello\r\n")) << bob.received;
    ASSERT_TRUE(Await(alice, "irc.westwood.com 389 Alice 0\r\nirc.westwood.com 389 Alice 1\r\n"
                             "irc.westwood.com 389 Alice 1\r\n"))
        << alice.received;

    // A whisper event reaches a Westwood client as PRIVMSG to its own name,
    // a page of a user not online here as its name in the packet.
    CUser* bobUser = theUserList.FindUser("Bob");
    CUser* aliceUser = theUserList.FindUser("Alice");
    theUserList.SendChatEvent(bobUser, ChatEventPacket(MakeChatEventHeader(EID_WHISPER, *aliceUser), "Alice", "psst"));
    theUserList.SendChatEvent(bobUser, ChatEventPacket(MakeChatEventHeader(EID_PAGE, *aliceUser), "Faraway", "yo"));
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST PRIVMSG Bob :psst\r\nfaraway!Username@HOST PAGE Bob :yo\r\n"))
        << bob.received;

    // A whisper reaches its recipient; the sender's whisper-sent echo is no
    // Westwood line.
    bob.received.clear();
    Type(alice, "PRIVMSG Bob :psst now\r\n");
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST PRIVMSG Bob :psst now\r\n")) << bob.received;
    EXPECT_TRUE(PumpUntil([&] { return m_log.Count("Unknown event in Westwood: 10 psst now") == 1; }));

    // An action is an emote in the speaker's channel, which the speaker does
    // not get back. The closing 0x01 frames it and reaches the others framed
    // again; other control bytes become blanks, and a line end ends the line.
    Type(alice, "JOIN #Lob_18_0\r\n");
    Type(bob, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(bob, ":irc.westwood.com 366 Bob #Lob_18_0 :\r\n"));
    Type(alice, "PAGE Bob :ready\r\n");
    ASSERT_TRUE(Await(bob, "alice!Username@HOST PAGE Bob :ready\r\n")) << bob.received;
    alice.received.clear();
    const struct {
        const char* what;
        std::string sent;
        std::string arrives;
    } actions[] = {
        {"framed", "\x01" "ACTION waves\x01", "\x01" "ACTION waves\x01"},
        {"no closing byte", "\x01" "ACTION waves", "\x01" "ACTION waves\x01"},
        {"two closing bytes", "\x01" "ACTION waves\x01\x01", "\x01" "ACTION waves \x01"},
        {"control bytes inside", "\x01" "ACTION a\x01" "b\x02" "c\x01", "\x01" "ACTION a b c\x01"},
        {"CR dropped, LF ends the line", "\x01" "ACTION wa\rves\nrest\x01", "\x01" "ACTION waves\x01"},
        {"no blank after ACTION", "\x01" "ACTIONwaves\x01", "\x01" "ACTION waves\x01"},
        {"a text that looks like a format", "\x01" "ACTION %s%n%x\x01", "\x01" "ACTION %s%n%x\x01"},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.what);
        bob.received.clear();
        Type(alice, "PRIVMSG #Lob_18_0 :" + a.sent + "\r\nPAGE Bob :mark\r\n");
        ASSERT_TRUE(Await(bob, "alice!Username@HOST PAGE Bob :mark\r\n")) << bob.received;
        EXPECT_EQ(bob.received, ":alice!UserName@HOST PRIVMSG #Lob_18_0 :" + a.arrives +
                                    "\r\nalice!Username@HOST PAGE Bob :mark\r\n");
    }
    EXPECT_EQ(CountLines(alice, "ACTION"), 0);

    // Lines with missing fields do nothing and close nothing.
    const size_t channels = theChannelList.GetCount();
    Type(alice, "JOIN\r\nJOIN \r\nPRIVMSG\r\nPRIVMSG Bob\r\nPRIVMSG Bob :\r\nTOPIC\r\nPART\r\nKICK\r\nCVERS\r\n"
                "LIST\r\nJOINGAME\r\nGAMEOPT\r\nSTARTG\r\nSQUADINFO\r\nUNKNOWN words\r\n\r\n");
    EXPECT_EQ(theChannelList.GetCount(), channels);
    bob.received.clear();
    Type(alice, "PAGE Bob :after\r\n");
    ASSERT_TRUE(Await(bob, "alice!Username@HOST PAGE Bob :after\r\n"));
}

// An action sent to a user reaches that user alone, as a whisper of its
// text; any other client-to-client request reaches nobody, sent to a user or
// to a channel, so no third member of the channel sees anything.
TEST_F(WestwoodChatTest, PrivateActionsStayPrivateAndOtherRequestsReachNobody)
{
    CreateAccount("Alice", "abcdefgh");
    CreateAccount("Bob", "abcdefgh");
    CreateAccount("Carol", "abcdefgh");
    Peer alice = LogOn("Alice");
    Peer bob = LogOn("Bob");
    Peer carol = LogOn("Carol");
    for (Peer* peer : {&alice, &bob, &carol})
        Type(*peer, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(carol, ":irc.westwood.com 366 Carol #Lob_18_0 :\r\n"));
    ASSERT_TRUE(PumpUntil([&] {
        Drain(alice);
        Drain(bob);
        return CountLines(alice, "JOIN :0,") == 3 && CountLines(bob, "JOIN :0,") == 2;
    }));
    for (Peer* peer : {&alice, &bob, &carol})
        peer->received.clear();

    Type(alice, "PRIVMSG Bob :\x01" "ACTION winks at you\x01\r\n"
                "PRIVMSG Bob :\x01" "PING 1234567\x01\r\n"
                "PRIVMSG #Lob_18_0 :\x01" "PING 1234567\x01\r\n"
                "PRIVMSG #Lob_18_0 :\x01" "VERSION\x01\r\n"
                "PAGE Bob :mark\r\nPAGE Carol :mark\r\n");
    ASSERT_TRUE(Await(bob, "alice!Username@HOST PAGE Bob :mark\r\n")) << bob.received;
    ASSERT_TRUE(Await(carol, "alice!Username@HOST PAGE Carol :mark\r\n")) << carol.received;
    EXPECT_EQ(bob.received, ":alice!UserName@HOST PRIVMSG Bob :winks at you\r\nalice!Username@HOST PAGE Bob :mark\r\n");
    EXPECT_EQ(carol.received, "alice!Username@HOST PAGE Carol :mark\r\n");
    EXPECT_EQ(CountLines(alice, "PRIVMSG"), 0);
}

// The talk quota holds back lines said in a channel only: pages, whispers and
// private actions, each reaching one user, all arrive however many come at
// once and however often their text repeats; then the channel lines of the
// same second are held back after the fourth.
TEST_F(WestwoodChatTest, OnlyChannelLinesCountIntoTheTalkQuota)
{
    theConfig.m_bChannelQuota = 1;
    ClockFreeze(1'000'000);
    CreateAccount("Alice", "abcdefgh");
    CreateAccount("Bob", "abcdefgh");
    Peer alice = LogOn("Alice");
    Peer bob = LogOn("Bob");
    for (int i = 0; i < 6; ++i)
        Type(alice, "PAGE Bob :ok\r\nPRIVMSG Bob :ok\r\nPRIVMSG Bob :\x01" "ACTION nods\x01\r\n");
    Type(alice, "PAGE Bob :mark\r\n");
    ASSERT_TRUE(Await(bob, "alice!Username@HOST PAGE Bob :mark\r\n")) << bob.received;
    EXPECT_EQ(CountLines(bob, "alice!Username@HOST PAGE Bob :ok"), 6);
    EXPECT_EQ(CountLines(bob, ":alice!UserName@HOST PRIVMSG Bob :ok"), 6);
    EXPECT_EQ(CountLines(bob, ":alice!UserName@HOST PRIVMSG Bob :nods"), 6);
    ASSERT_TRUE(PumpUntil([&] {
        Drain(alice);
        return CountLines(alice, "irc.westwood.com 389 Alice 0") == 7;
    })) << alice.received;
    EXPECT_EQ(CountLines(alice, "Quota exceeded"), 0);

    Type(alice, "JOIN #Lob_18_0\r\n");
    Type(bob, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(bob, ":irc.westwood.com 366 Bob #Lob_18_0 :\r\n"));
    bob.received.clear();
    for (const char* line : {"one", "two", "three", "four", "five"})
        Type(alice, std::string("PRIVMSG #Lob_18_0 :") + line + "\r\n");
    ASSERT_TRUE(Await(alice, ":Message not sent. Quota exceeded.\r\n")) << alice.received;
    Type(alice, "PAGE Bob :after\r\n");
    ASSERT_TRUE(Await(bob, "alice!Username@HOST PAGE Bob :after\r\n")) << bob.received;
    EXPECT_EQ(CountLines(bob, "PRIVMSG #Lob_18_0"), 4);
    EXPECT_EQ(CountLines(bob, "PRIVMSG #Lob_18_0 :five"), 0);
}

// A page to a user of another server goes to the main server as a whisper
// would, within the same bound on the link; one the link does not take is
// answered as a page that reached nobody.
TEST_F(WestwoodChatTest, APageToAUserOfAnotherServerGoesThroughTheMainServer)
{
    CreateAccount("Alice", "abcdefgh");
    Peer alice = LogOn("Alice");
    static std::vector<std::pair<std::string, RecordedEvent>> relayed;
    static size_t backlog;
    relayed.clear();
    backlog = 0;
    theConfig.m_bPublishServer = 1;
    theCommandHooks.isNetworkOnline = [] { return true; };
    theCommandHooks.linkBacklog = [] { return backlog; };
    theCommandHooks.relayChatEvent = [](CUser& recipient, const PacketBuffer& packet) {
        relayed.emplace_back(recipient.GetName(), RecordingUsers::Decode(packet.Data(), packet.GetLength()));
        return true;
    };
    theUserList.AddRemoteUser(std::make_unique<CUser>("Far"), "10.9.9.9");

    Type(alice, "PAGE Far :over there\r\n");
    ASSERT_TRUE(Await(alice, "irc.westwood.com 389 Alice 0\r\n")) << alice.received;
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].first, "Far");
    EXPECT_EQ(relayed[0].second.event, static_cast<uint32_t>(EID_PAGE));
    EXPECT_EQ(relayed[0].second.name, "Alice");
    EXPECT_EQ(relayed[0].second.text, "over");

    alice.received.clear();
    backlog = 1'000'000;
    Type(alice, "PAGE Far :again\r\n");
    ASSERT_TRUE(Await(alice, "irc.westwood.com 389 Alice 1\r\n")) << alice.received;
    EXPECT_EQ(relayed.size(), 1u);
    theCommandHooks = {};
}

TEST_F(WestwoodChatTest, EventRendering)
{
    CreateAccount("Alice", "abcdefgh");
    Peer alice = LogOn("Alice");
    CWestwoodChatConnection* connection = ConnectionOf("Alice");
    ASSERT_NE(connection, nullptr);
    CUser* own = theUserList.FindUser("Alice");
    CUser other("Bob\x02Z");
    other.SetIpAddress("10.0.0.1");
    CChannel* channel = theChannelList.FindChannel("Tiberian Sun-1");
    ASSERT_NE(channel, nullptr);

    const struct {
        uint32_t event;
        CUser* user;
        CChannel* channel;
        const char* text;
        std::string line;  // "" when nothing is sent
    } cases[] = {
        {EID_JOIN, &other, channel, "", ":bob_z!UserName@HOST JOIN :0,167772161 #Lob_18_0\r\n"},
        {EID_JOIN, own, channel, "", ""},
        {EID_LEAVE, own, channel, "", ":alice!UserName@HOST PART #Lob_18_0\r\n"},
        {EID_WHISPER, &other, nullptr, "psst", ":bob_z!UserName@HOST PRIVMSG Alice :psst\r\n"},
        {EID_TALK, &other, channel, "hi\r\nERROR :x", ":bob_z!UserName@HOST PRIVMSG #Lob_18_0 :hi  ERROR :x\r\n"},
        {EID_TALK, own, channel, "hi", ""},
        // A Westwood action's text brings its blank; another client's emote gets one.
        {EID_EMOTE, &other, channel, " waves", ":bob_z!UserName@HOST PRIVMSG #Lob_18_0 :\x01" "ACTION waves\x01\r\n"},
        {EID_EMOTE, &other, channel, "waves", ":bob_z!UserName@HOST PRIVMSG #Lob_18_0 :\x01" "ACTION waves\x01\r\n"},
        {EID_EMOTE, &other, channel, "a\r\nb\x01", ":bob_z!UserName@HOST PRIVMSG #Lob_18_0 :\x01" "ACTION a  b \x01\r\n"},
        {EID_EMOTE, &other, channel, "", ":bob_z!UserName@HOST PRIVMSG #Lob_18_0 :\x01" "ACTION \x01\r\n"},
        {EID_EMOTE, own, channel, "waves", ""},
        {EID_BROADCAST, nullptr, nullptr, "news", ":irc.westwood.com 377 Alice :- news\r\n"},
        {EID_INFO, own, nullptr, "list", ":irc.westwood.com 377 Alice :- list\r\n"},
        {EID_NOTICE, own, nullptr, "note", ":irc.westwood.com 377 Alice :- note\r\n"},
        {EID_CHANNELFULL, own, nullptr, "Tiberian Sun-1", ":irc.westwood.com 475 Alice #channel :\r\n"},
        {EID_RESTRICTED, own, channel, "", ":irc.westwood.com 475 Alice #Lob_18_0 :\r\n"},
        {EID_ERROR, own, nullptr, "Invalid User", ":Invalid User\r\n"},
        {EID_PAGE, &other, nullptr, "yo", "bob_z!Username@HOST PAGE Alice :yo\r\n"},
        {EID_STARTGAME, own, channel, "Alice :x:1 2", ":alice!UserName@HOST STARTG Alice :x:1 2\r\n"},
        {EID_GAMEOPTIONS, &other, channel, "#g :opts", ":bob_z!UserName@HOST GAMEOPT #g :opts\r\n"},
        {EID_GAMEOPTIONS, own, channel, "#g :opts", ""},
        {EID_TOPIC, own, channel, "fun", ":alice!UserName@HOST TOPIC #Lob_18_0 fun\r\n"},
        {EID_CHANNEL, own, channel, "Tiberian Sun-1", ""},
        {EID_WHISPERSENT, own, nullptr, "psst", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        alice.received.clear();
        connection->OnChannelEvent(c.event, c.channel, c.user, c.text);
        connection->OnChannelEvent(EID_ERROR, nullptr, own, "end");
        ASSERT_TRUE(Await(alice, ":end\r\n"));
        EXPECT_EQ(alice.received, c.line + ":end\r\n");
    }
    EXPECT_EQ(m_log.Count("Unknown event in Westwood: 7 Tiberian Sun-1"), 1);
    EXPECT_EQ(m_log.Count("Unknown event in Westwood: 10 psst"), 1);
}

TEST_F(WestwoodChatTest, GameChannelJoinTopicAndStartedPart)
{
    CreateAccount("Alice", "abcdefgh");
    Peer alice = LogOn("Alice");
    CUser* user = theUserList.FindUser("Alice");
    theChannelList.JoinGameChannel(user, "game1", "", "8 1 0 0 2130706433 0");
    ASSERT_TRUE(Await(alice, ":irc.westwood.com 366 Alice #game1 :\r\n")) << alice.received;
    EXPECT_TRUE(alice.received.starts_with(":Alice!UserName@HOST JOINGAME 1 8 1 0 0 2130706433 0 :#game1\r\n"
                                           ":irc.westwood.com 353 Alice = #game1 :"))
        << alice.received;
    CChannel* game = theChannelList.FindChannel("game1");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->GetMaxUsers(), 8u) << "the first number of the game data is the player limit";

    // Only the first word of the topic counts; the own TOPIC is echoed.
    alice.received.clear();
    Type(alice, "TOPIC #any three word topic\r\n");
    ASSERT_TRUE(Await(alice, ":alice!UserName@HOST TOPIC #game1 three\r\n"));
    EXPECT_EQ(game->GetProperty("WW\\Topic"), "three");

    // A started game keeps its players: PART does nothing.
    game->SetProperty("G\\Status", "1");
    alice.received.clear();
    Type(alice, "PART game1\r\nPAGE Alice :x\r\n");
    ASSERT_TRUE(Await(alice, "389 Alice 0\r\n"));
    EXPECT_EQ(CountLines(alice, "PART"), 0);
    EXPECT_EQ(user->GetChannelName(), "game1");

    // TOPIC in a chat channel does nothing.
    theChannelList.JoinChannel(user, "Tiberian Sun-1", nullptr, JOIN_EVENT_ERRORS);
    alice.received.clear();
    Type(alice, "TOPIC #Lob_18_0 chat\r\nPAGE Alice :y\r\n");
    ASSERT_TRUE(Await(alice, "389 Alice 0\r\n"));
    EXPECT_EQ(CountLines(alice, "TOPIC"), 0);
}

TEST_F(WestwoodChatTest, LongMemberListIsSplitBelow512Characters)
{
    std::vector<std::unique_ptr<CBufferedConnection>> idle;
    std::set<std::string> expected;
    for (int i = 0; i < 99; ++i) {
        idle.push_back(std::make_unique<CBufferedConnection>());
        std::string name = "Member_with_long_name_" + std::to_string(i);
        CUser* member = theUserList.Login(name, idle.back().get(), "127.0.0.1");
        member->ClearChatOnly();
        member->SetClientTag("STWW");  // renders through its (silent) connection hook
        theChannelList.JoinChannel(member, "Tiberian Sun-1", nullptr, JOIN_EVENT_ERRORS);
        expected.insert(name);
    }
    CreateAccount("Alice", "abcdefgh");
    Peer alice = LogOn("Alice");
    expected.insert("Alice");
    Type(alice, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(alice, ":irc.westwood.com 366 Alice #Lob_18_0 :\r\n"));

    const std::string start = ":irc.westwood.com 353 Alice * #Lob_18_0 :";
    std::multiset<std::string> seen;
    int lines = 0;
    std::istringstream in(alice.received);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(start))
            continue;
        ++lines;
        EXPECT_LT(line.size() + 1, 512u);  // with the CR LF that getline leaves half of
        std::istringstream entries(line.substr(start.size()));
        for (std::string entry; entries >> entry;) {
            std::string name = entry.substr(entry[0] == '@' ? 1 : 0);
            seen.insert(theUserList.FindUser(ConnectionOf("Alice")->TargetName(name.substr(0, name.find(','))))->GetName());
        }
    }
    EXPECT_GT(lines, 1);
    EXPECT_EQ(seen, std::multiset<std::string>(expected.begin(), expected.end()));
    for (auto& connection : idle)
        theUserList.Logout(connection.get());
}

TEST_F(WestwoodChatTest, OverlongLineClosesOnlyThatConnection)
{
    CreateAccount("Alice", "abcdefgh");
    CreateAccount("Bob", "abcdefgh");
    Peer alice = LogOn("Alice");
    Peer bob = LogOn("Bob");
    Type(alice, "JOIN #Lob_18_0\r\n");
    Type(bob, "JOIN #Lob_18_0\r\n");
    ASSERT_TRUE(Await(bob, ":irc.westwood.com 366 Bob"));

    // The longest line that fits the 4096-byte buffer with its CR LF is handled.
    Type(alice, "/time " + std::string(4094 - 6, 'x') + "\r\n");
    ASSERT_TRUE(Await(alice, ":irc.westwood.com 377 Alice :- Current local servertime is: "));

    // A reply line longer than the send buffer is not sent; the next one is.
    const std::string prefix = "PRIVMSG #Lob_18_0 :";
    Type(alice, prefix + std::string(4094 - prefix.size(), 'x') + "\r\n" + prefix + "short\r\n");
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST PRIVMSG #Lob_18_0 :short\r\n"));
    EXPECT_EQ(CountLines(bob, "xxxx"), 0);

    // One byte more and no line end: closed with a log line.
    Type(alice, std::string(4096, 'y'));
    ASSERT_TRUE(AwaitClosed(alice));
    EXPECT_EQ(m_log.Count("Line from 127.0.0.1 longer than 4095 bytes. Closing connection"), 1);
    EXPECT_EQ(theUserList.FindUser("Alice"), nullptr);
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST PART #Lob_18_0\r\n"));
    EXPECT_FALSE(Drain(bob));
}

TEST_F(WestwoodChatTest, SilentClientIsClosedBeforeLogin)
{
    ClockFreeze(2'000'000'000);
    Peer silent = Connect();
    CreateAccount("Alice", "abcdefgh");
    Peer alice = LogOn("Alice");
    ClockAdvance(CWestwoodChatConnection::kLoginTimeout + 1);
    ASSERT_TRUE(AwaitClosed(silent));
    EXPECT_EQ(m_log.Count("Westwood connection from 127.0.0.1 did not log in. Closing"), 1);
    PumpTimes(20);
    EXPECT_FALSE(Drain(alice));
    EXPECT_NE(theUserList.FindUser("Alice"), nullptr);
}

TEST_F(WestwoodChatTest, BannedAddressIsClosedAtOnce)
{
    theConfig.m_arrBannedIP = {"127.0.0.1"};
    Peer peer;
    peer.fd = ConnectClient(m_port);
    m_fds.push_back(peer.fd);
    ASSERT_TRUE(AwaitClosed(peer));
    EXPECT_EQ(m_log.Count("Westwood Connection attempt from 127.0.0.1"), 1);
    EXPECT_EQ(m_log.Count("Ip matches banlist. aborted."), 1);
    EXPECT_EQ(peer.received, "");
}

TEST_F(WestwoodChatTest, ConnectionsPastTheUsableDescriptorsAreClosedAtOnce)
{
    theDescriptorShare.SetUsableLimitForTest(SocketOpenCount());  // every one in use
    Peer peer;
    peer.fd = ConnectClient(m_port);
    m_fds.push_back(peer.fd);
    ASSERT_TRUE(AwaitClosed(peer));
    EXPECT_EQ(m_log.CountContaining("Connection from 127.0.0.1 refused: all "), 1);
    EXPECT_EQ(peer.received, "");
}

TEST_F(WestwoodChatTest, StartUpOpensTheListenerOnTheConfiguredPort)
{
    setenv("VELK_WESTWOOD_PORT", "0", 1);
    setenv("VELK_WESTWOOD_SERVERLIST_PORT", "0", 1);
    setenv("VELK_WESTWOOD_REGISTER_PORT", "0", 1);
    EXPECT_EQ(OpenWestwoodListeners(), std::vector<std::string>{});
    unsetenv("VELK_WESTWOOD_PORT");
    CWestwoodListener* listener = GetWestwoodListener();
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(listener->IsPersistent());
    EXPECT_EQ(listener->GetKind(), static_cast<uint32_t>(SOCKET_KIND_LISTENER));
    EXPECT_EQ(m_log.Count("Setup Blizzard and Westwood listener"), 1);
    m_port = LocalPort(*listener);
    ASSERT_NE(m_port, 0);
    CreateAccount("Alice", "abcdefgh");
    Peer alice = LogOn("Alice");
    EXPECT_NE(theUserList.FindUser("Alice"), nullptr);

    // A port already taken: logged, and the listener object stays.
    uint16_t taken = LocalPort(*m_listener);
    setenv("VELK_WESTWOOD_PORT", std::to_string(taken).c_str(), 1);
    theUserList.Reset();
    CloseWestwoodListeners();
    const std::vector<std::string> failures = OpenWestwoodListeners();
    unsetenv("VELK_WESTWOOD_PORT");
    EXPECT_EQ(m_log.Count("Error setting up WW-Listener"), 1);
    EXPECT_EQ(failures, std::vector<std::string>{"Could not listen on the Westwood chat port " + std::to_string(taken) +
                                                 ": WSAEADDRINUSE - Address is in use"});
    EXPECT_NE(GetWestwoodListener(), nullptr);
    CloseWestwoodListeners();
}

// The line buffers without a socket: what is sent stays queued.
namespace {

class QueuedLines : public CLineConnection {
public:
    void OnSend(int) override {}
    bool HandleLine() override
    {
        std::string line;
        if (!GetLine(line))
            return false;
        lines.push_back(line);
        return true;
    }
    std::vector<std::string> lines;
};

void Feed(CLineConnection& connection, const std::string& bytes)
{
    connection.TakeReceived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(LineConnection, LinesAndLimits)
{
    QueuedLines connection;
    Feed(connection, "first\r\nsecond\nthi");
    EXPECT_EQ(connection.lines, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(connection.GetLineFill(), 3u);
    Feed(connection, "rd\r\n\n");
    EXPECT_EQ(connection.lines, (std::vector<std::string>{"first", "second", "third", ""}));
    EXPECT_EQ(connection.GetLineFill(), 0u);

    EXPECT_TRUE(connection.SendLine(std::string(4094, 'a'), false, true));
    EXPECT_EQ(connection.GetSendLength(), 4096u);
    EXPECT_FALSE(connection.SendLine(std::string(4095, 'a'), false, true));
    EXPECT_FALSE(connection.SendLine(std::string(4094, 'a'), true, true));
    EXPECT_TRUE(connection.SendLine("x", true, false));
    EXPECT_EQ(connection.GetSendLength(), 4098u);
    EXPECT_FALSE(connection.IsClosing());
}

TEST(LineConnection, UndrainedRepliesCloseAtTheQueueCap)
{
    QueuedLines connection;
    size_t queued = 0;
    while (connection.SendLine(std::string(1022, 'a'), false, true))
        queued += 1024;
    EXPECT_EQ(queued, CLineConnection::kMaxSendQueue);
    EXPECT_TRUE(connection.IsClosing());
}
