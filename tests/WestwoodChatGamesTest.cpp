// Westwood chat games over loopback: lists, creating, joining, options and
// starting a game, the game lists that follow, the team query and the names
// shown to a client.
#include "protocols/WestwoodChatConnection.h"
#include "protocols/WestwoodListener.h"

#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/UserListPumpTest.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/TeamList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The number is the address read as one 32-bit value: 127 × 16777216 + 1 = 2130706433.
const std::string kAddress = "2130706433";  // 127.0.0.1 as the lines carry it

// Every test here runs against the global channel, team and user lists and a listener on loopback;
// the test thread pumps the server itself, so nothing arrives unless a helper pumps.
class WestwoodChatGamesTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        // With the clock frozen, STARTG's start time is the fixed 1700000000, so the expected
        // reply and the G\Start property can be written as literals.
        ClockFreeze(1700000000);
        theConfig.m_bLocalize = 1;
        theConfig.m_bChannelQuota = 0;
        // The lists are globals shared by every test, so they are reset here and again in
        // TearDown; otherwise games and teams would leak from one test into the next.
        theChannelList.Reset();
        theTeamList.ResetForTest();
        // The startup channels include the lobby that clients join as #Lob_18_0 and that the
        // server holds as "Tiberian Sun-1".
        StartChat();
        CreateStartupChannels();
        m_listener = new CWestwoodListener;
        // Port 0 lets the system pick a free port; LocalPort reads it back for ConnectClient.
        ASSERT_TRUE(m_listener->Listen(0, "127.0.0.1"));
        m_port = LocalPort(*m_listener);
    }

    void TearDown() override
    {
        // Every client opened through LogOnInLobby or by hand is recorded in m_fds, so all of them
        // are closed before the base fixture tears down.
        for (int fd : m_fds)
            CloseClient(fd);
        UserListPumpTest::TearDown();
        theChannelList.Reset();
        theTeamList.ResetForTest();
        ClockReset();
    }

    struct Peer {
        int fd = -1;
        std::string received;
    };

    static void Drain(Peer& peer)
    {
        // MSG_DONTWAIT keeps this from blocking: the loop ends at the first recv that returns 0 or
        // fails, for example when nothing is queued, and everything read before that is appended
        // to received.
        char buffer[8192];
        for (ssize_t n; (n = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            peer.received.append(buffer, static_cast<size_t>(n));
    }

    bool Await(Peer& peer, const std::string& text)
    {
        // Each pass drains the socket and then checks the whole accumulated text, so a match split
        // across several recv calls is still found; the result is what PumpUntil returns.
        return PumpUntil([&] {
            Drain(peer);
            return peer.received.find(text) != std::string::npos;
        });
    }

    void Type(Peer& peer, const std::string& bytes)
    {
        // ASSERT_TRUE in a void helper returns only from Type, so the caller's test body goes on
        // after a failed send.
        ASSERT_TRUE(SendAll(peer.fd, bytes));
        PumpTimes(20);
    }

    // Sends the lines and a PAGE to oneself behind them, and waits for its
    // answer: everything the lines caused has arrived by then.
    void Settle(Peer& peer, const std::string& nick, const std::string& lines)
    {
        Type(peer, lines + "PAGE " + nick + " :mark\r\n");
        // 389 is the answer to the PAGE; the server handles one client's lines in order, so once
        // it arrives everything the earlier lines caused has been read.
        ASSERT_TRUE(Await(peer, "389 " + nick + " 0\r\n")) << peer.received;
        const size_t mark = peer.received.find("!Username@HOST PAGE " + nick + " :mark\r\n");
        ASSERT_NE(mark, std::string::npos) << peer.received;
        // Everything from the start of the echoed PAGE line onward is cut, the 389 included. For
        // "X\r\n:Alice!Username@HOST PAGE Alice :mark\r\n…", rfind finds the '\n' after X and only
        // "X\r\n" stays; if the mark line comes first, rfind gives npos and everything is erased.
        const size_t lineStart = peer.received.rfind('\n', mark);
        peer.received.erase(lineStart == std::string::npos ? 0 : lineStart + 1);
    }

    // A logged-on client in the lobby; its output is cleared.
    Peer LogOnInLobby(const std::string& nick)
    {
        uint8_t hash[kPasswordHashSize];
        HashPassword("pw", 2, hash);
        // The account's last argument is the same "abcdefgh" that the apgar line sends at logon.
        EXPECT_TRUE(theUserList.CreateWestwoodAccount(nick, hash, "abcdefgh"));
        Peer peer;
        peer.fd = ConnectClient(m_port);
        m_fds.push_back(peer.fd);
        // 366, the end of the names list, shows the JOIN to the lobby has completed; only then is
        // the client counted as in the lobby.
        Type(peer, "NICK " + nick + "\r\napgar abcdefgh\r\nUSER u h irc.westwood.com :r\r\nJOIN #Lob_18_0\r\n");
        EXPECT_TRUE(Await(peer, ":irc.westwood.com 366 " + nick + " #Lob_18_0 :\r\n")) << peer.received;
        peer.received.clear();
        return peer;
    }

    static std::string GameList(const std::string& nick, const std::string& games)
    {
        // A list is framed by 321 and 323 with the entries in between; with empty games the result
        // is an empty list.
        return ":irc.westwood.com 321 " + nick + " Channel:Users Names\r\n" + games + ":irc.westwood.com 323 " + nick +
               "  :\r\n";
    }

    CWestwoodListener* m_listener = nullptr;
    uint16_t m_port = 0;
    std::vector<int> m_fds;
};

}  // namespace

TEST_F(WestwoodChatGamesTest, NamesShownToAClient)
{
    CWestwoodChatConnection connection;
    const struct {
        const char* name;
        const char* channel;  // shown channel name
        const char* alias;    // shown user alias
    } cases[] = {
        {"Tiberian Sun-1", "#Lob_18_0", "#Lob_18_0"},
        {"#Lob_18_0", "Tiberian Sun-1", "Tiberian Sun-1"},
        {"Two Words", "#Two_Words", "#Two_Words"},
        {"#Two_Words", "Two Words", "Two Words"},
        {"#own", "#own", "_own"},
        {"Long Name One", "#Long_Name_One", "#Long_Name_One"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connection.MapChannelName(c.name), c.channel);
        // Mapping each name twice returns the original, so a lobby name and its shown name trade
        // places; only a "#" name with no lobby counterpart, such as "#own", gets a different
        // alias.
        EXPECT_EQ(connection.MapUserName(c.name), c.alias) << "the map is its own inverse";
    }

    // Aliases: lower case, a-z and 0-9 only, eight characters; a clash with a
    // stored alias keeps six and numbers from 01.
    EXPECT_EQ(connection.MapUserName("Alice"), "alice");
    // "Big Player" lowercases to "big player", the space becomes "_", and the result is cut to
    // eight characters.
    EXPECT_EQ(connection.MapUserName("Big Player"), "big_play");
    // "big-player" would also give "big_play", which "Big Player" already holds, so six characters
    // are kept and 01 is added; the next clash gets 02.
    EXPECT_EQ(connection.MapUserName("big-player"), "big_pl01");
    EXPECT_EQ(connection.MapUserName("BIG PLAYER 3"), "big_pl02");
    EXPECT_EQ(connection.MapUserName("Big Player"), "big_play") << "an alias stays once given";
    EXPECT_EQ(connection.MapUserName("big_pl01"), "big-player") << "an alias maps back";
    // CR, LF and ':' each become "_", so the alias cannot break the line it is sent in.
    EXPECT_EQ(connection.MapUserName("Ab\r\n:x"), "ab___x");
}

TEST_F(WestwoodChatGamesTest, CreateJoinOptionsAndStartAGame)
{
    // The team must exist before Alice logs on: its id appears in the game data and in her names
    // line.
    ASSERT_TRUE(theTeamList.CreateTeam("Alpha Squad", "AS", "Alice"));
    const std::string aliceTeam = std::to_string(theTeamList.GetTeamIdOfPlayer("Alice"));
    theChannelList.CreateChannel("Ladder Games");
    Peer alice = LogOnInLobby("Alice");
    Peer bob = LogOnInLobby("Bob");
    Peer carol = LogOnInLobby("Carol");

    // Chat channels: hidden ones not listed, kind 2 without operators, 0 for
    // a permanent one.
    Settle(carol, "Carol", "LIST 0 0\r\nLIST 18 0\r\nLIST 5 0\r\n");
    // The three LIST lines yield just these two lists, in this order: the chat list (the lobby
    // with its 3 users, then the empty #Ladder_Games), then one empty game list.
    EXPECT_EQ(carol.received, GameList("Carol", ":irc.westwood.com 327 Carol #Lob_18_0 3 0 388:\r\n"
                                                ":irc.westwood.com 327 Carol #Ladder_Games 0 2 388:\r\n") +
                                  GameList("Carol", ""));

    // Alice hosts a game with a password and option 6 set.
    Settle(alice, "Alice", "");
    alice.received.clear();
    carol.received.clear();
    Type(alice, "JOINGAME #alices 1 4 0 1 0 1 0 secret\r\n");
    const std::string data = "4 0 1 " + aliceTeam + " " + kAddress + " 384";
    ASSERT_TRUE(Await(alice, ":irc.westwood.com 366 Alice #alices :\r\n")) << alice.received;
    EXPECT_TRUE(alice.received.starts_with(":Alice!UserName@HOST JOINGAME 1 " + data + " :#alices\r\n"
                                           ":irc.westwood.com 353 Alice = #alices :alice," +
                                           aliceTeam + "," + kAddress + " \r\n"))
        << alice.received;
    CChannel* game = theChannelList.FindChannel("#alices");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->GetProperty("WW\\Data"), data);
    EXPECT_EQ(game->GetProperty("C\\Pw"), "secret");
    // The game's user limit comes from the first number after the create flag, 4 here.
    EXPECT_EQ(game->GetMaxUsers(), 4u);
    // The clients in chat channels get the new list at once.
    const std::string listed = ":irc.westwood.com 326 Carol #alices 1 " + data + ":\r\n";
    // Carol asked for nothing: being in a chat channel is what brings her the refreshed list.
    ASSERT_TRUE(Await(carol, GameList("Carol", listed))) << carol.received;
    ASSERT_TRUE(Await(bob, ":irc.westwood.com 326 Bob #alices 1 " + data + ":\r\n"));

    // A wrong password is refused; the join way of JOINGAME enters with the right one.
    bob.received.clear();
    Settle(bob, "Bob", "JOINGAME #alices 0 wrong\r\n");
    EXPECT_EQ(bob.received, ":irc.westwood.com 475 Bob #alices :\r\n");
    alice.received.clear();
    Type(bob, "JOINGAME #alices 0 secret\r\n");
    ASSERT_TRUE(Await(bob, ":Bob!UserName@HOST JOINGAME 2 " + data + " :#alices\r\n")) << bob.received;
    // Alice sees Bob under his alias "bob"; Bob has no team, so 0 fills the place where Alice's
    // own line carries her team id.
    ASSERT_TRUE(Await(alice, ":bob!UserName@HOST JOIN :0," + kAddress + " #alices\r\n")) << alice.received;

    // The first topic refreshes the lists; options reach the others only.
    carol.received.clear();
    Type(alice, "TOPIC #alices fun\r\n");
    ASSERT_TRUE(Await(carol, GameList("Carol", ":irc.westwood.com 326 Carol #alices 2 " + data + ":fun\r\n")))
        << carol.received;
    alice.received.clear();
    bob.received.clear();
    // "nobody" names no user, so that option goes nowhere; the PAGE mark still ends the batch.
    Settle(alice, "Alice", "GAMEOPT #alices :opts 1\r\nGAMEOPT bob :just you\r\nGAMEOPT nobody :x\r\n");
    ASSERT_TRUE(Await(bob, ":alice!UserName@HOST GAMEOPT #alices :opts 1\r\n"
                           ":alice!UserName@HOST GAMEOPT bob :just you\r\n"))
        << bob.received;
    // The sender gets no echo of its own GAMEOPT lines.
    EXPECT_EQ(alice.received.find("GAMEOPT"), std::string::npos) << alice.received;

    // STARTG: every member, the host included, gets the player list; the game
    // leaves the lists and keeps its players.
    carol.received.clear();
    Type(alice, "STARTG #alices bob\r\n");
    // STARTG takes effect within Type's pumping, so the properties can be checked before any reply
    // is read.
    ASSERT_EQ(game->GetProperty("G\\Status"), "1");
    EXPECT_EQ(game->GetProperty("G\\Start"), "1700000000");
    const std::string started = ":alice!UserName@HOST STARTG Alice :alice 127.0.0.1 bob 127.0.0.1 :" +
                                game->GetProperty("G\\Serial") + " 1700000000\r\n";
    ASSERT_TRUE(Await(alice, started)) << alice.received;
    ASSERT_TRUE(Await(bob, started)) << bob.received;
    ASSERT_TRUE(Await(carol, GameList("Carol", ""))) << carol.received;
    Settle(bob, "Bob", "PART #alices\r\n");
    // After the start, PART does not take Bob out of the game.
    EXPECT_EQ(theUserList.FindUser("Bob")->GetChannelName(), "#alices");
    carol.received.clear();
    // A started game no longer appears in the game list.
    Settle(carol, "Carol", "LIST 18 18\r\n");
    EXPECT_EQ(carol.received, GameList("Carol", ""));
}

TEST_F(WestwoodChatGamesTest, LeavingAnOpenGameRefreshesTheLists)
{
    Peer alice = LogOnInLobby("Alice");
    Peer carol = LogOnInLobby("Carol");
    Type(alice, "JOINGAME #g 1 2 3 4 5 0 7\r\n");
    // Alice has no team here, so 0 fills the team place in the data.
    const std::string data = "2 3 0 0 " + kAddress + " 0";
    ASSERT_TRUE(Await(carol, ":irc.westwood.com 326 Carol #g 1 " + data + ":\r\n")) << carol.received;
    carol.received.clear();
    Type(alice, "PART #g\r\n");
    ASSERT_TRUE(Await(alice, ":alice!UserName@HOST PART #g\r\n"));
    ASSERT_TRUE(Await(carol, GameList("Carol", ""))) << carol.received;
    // Once its last member leaves, the game channel is deleted and the lists are refreshed.
    EXPECT_EQ(theChannelList.FindChannel("#g"), nullptr);
}

TEST_F(WestwoodChatGamesTest, RefusedGameJoinsNameTheGameAskedFor)
{
    Peer alice = LogOnInLobby("Alice");
    Peer bob = LogOnInLobby("Bob");
    Peer carol = LogOnInLobby("Carol");
    // #solo allows one user, so Alice alone fills it; #locked needs the password "secret".
    Settle(alice, "Alice", "JOINGAME #solo 1 1 0 1 0 0 0\r\n");
    Settle(carol, "Carol", "JOINGAME #locked 1 4 0 1 0 0 0 secret\r\n");
    ASSERT_EQ(theChannelList.FindChannel("#solo")->GetMaxUsers(), 1u);
    Settle(bob, "Bob", "");

    const struct {
        const char* what;
        std::string line;
        std::string refusal;
    } cases[] = {
        {"wrong password", "JOINGAME #locked 0 wrong\r\n", "#locked"},
        {"no password", "JOINGAME #locked\r\n", "#locked"},
        {"full, the join way", "JOINGAME #solo 0\r\n", "#solo"},
        {"full, the create way, named as asked", "JOINGAME #SOLO 1 1 0 1 0 0 0\r\n", "#SOLO"},
        // Outside JOINGAME a refusal keeps the placeholder.
        {"JOIN of a full game", "JOIN #solo\r\n", "#channel"},
    };
    // Each refusal is 475; within JOINGAME it names the game as typed, case included ("#SOLO"),
    // while JOIN answers with "#channel".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bob.received.clear();
        Settle(bob, "Bob", c.line);
        EXPECT_EQ(bob.received, ":irc.westwood.com 475 Bob " + c.refusal + " :\r\n");
    }
    // None of the refused attempts leaves Bob in any channel, the lobby included.
    EXPECT_EQ(theUserList.FindUser("Bob")->GetChannelName(), "");
}

TEST_F(WestwoodChatGamesTest, SquadInfo)
{
    // The CR LF in the team name comes back as two spaces ("Alpha  Squad"), keeping the reply on
    // one line.
    ASSERT_TRUE(theTeamList.CreateTeam("Alpha\r\nSquad", "AS", "Alice"));
    ASSERT_TRUE(theTeamList.CreateTeam("Beta", "B", "Dave"));
    const std::string alpha = std::to_string(theTeamList.GetTeamIdOfPlayer("Alice"));
    const std::string beta = std::to_string(theTeamList.GetTeamIdOfPlayer("Dave"));
    Peer alice = LogOnInLobby("Alice");
    Peer bob = LogOnInLobby("Bob");
    Settle(alice, "Alice", "");
    const std::string colours = "`16`-16776961`18`-65536`29`-256\r\n";
    const struct {
        Peer* peer;
        const char* nick;
        std::string argument;
        std::string reply;
    } cases[] = {
        {&alice, "Alice", "0", ":irc.westwood.com 358 Alice " + alpha + "`AS`Alpha  Squad" + colours},
        {&alice, "Alice", "", ":irc.westwood.com 358 Alice " + alpha + "`AS`Alpha  Squad" + colours},
        {&alice, "Alice", "x", ":irc.westwood.com 358 Alice " + alpha + "`AS`Alpha  Squad" + colours},
        {&alice, "Alice", beta, ":irc.westwood.com 358 Alice " + beta + "`B`Beta" + colours},
        {&alice, "Alice", "99999999999", ":irc.westwood.com 439 Alice ID does not exist\r\n"},
        {&alice, "Alice", "-1", ":irc.westwood.com 439 Alice ID does not exist\r\n"},
        {&bob, "Bob", "0", ":irc.westwood.com 439 Bob ID does not exist\r\n"},
        {&bob, "Bob", alpha, ":irc.westwood.com 358 Bob " + alpha + "`AS`Alpha  Squad" + colours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        c.peer->received.clear();
        Settle(*c.peer, c.nick, "SQUADINFO " + c.argument + "\r\n");
        EXPECT_EQ(c.peer->received, c.reply);
    }
}

TEST_F(WestwoodChatGamesTest, MalformedAndEarlyGameLinesDoNothing)
{
    // Before login: no list, no game, no team reply.
    Peer early;
    early.fd = ConnectClient(m_port);
    m_fds.push_back(early.fd);
    const size_t channels = theChannelList.GetCount();
    // None of these lines is acted on before logon; the unchanged channel count shows that no game
    // was created.
    Type(early, "LIST 0 0\r\nJOINGAME #e 1 2 3 4 5 6 7\r\nSQUADINFO 0\r\nSTARTG\r\nGAMEOPT #e :x\r\n");
    EXPECT_EQ(theChannelList.GetCount(), channels);

    Peer alice = LogOnInLobby("Alice");
    // Even the game-list refresh that Alice's arrival could cause never reaches a client that has
    // not logged on.
    Drain(early);
    EXPECT_EQ(early.received, "");
    // Game commands outside a game, and JOINGAME lines that are no creation:
    // too few numbers, a number that is not one, no name at all.
    Settle(alice, "Alice",
           "STARTG\r\nGAMEOPT #Lob_18_0 :x\r\nJOINGAME\r\nJOINGAME #Lob_18_0 x 1 2 3 4 5 6 7\r\n"
           "JOINGAME #h 1 2 3 4 5 6\r\nLIST\r\n");
    EXPECT_EQ(alice.received.find("STARTG"), std::string::npos) << alice.received;
    EXPECT_EQ(alice.received.find("GAMEOPT"), std::string::npos) << alice.received;
    EXPECT_EQ(alice.received.find("JOINGAME"), std::string::npos) << alice.received;
    // The lobby is named here as the server holds it; "JOINGAME #Lob_18_0 x …" must not have
    // turned it into a game.
    CChannel* lobby = theChannelList.FindChannel("Tiberian Sun-1");
    ASSERT_NE(lobby, nullptr);
    EXPECT_FALSE(lobby->HasGameData());
    EXPECT_EQ(lobby->GetProperty("G\\Status"), "");
    // "#h" with six numbers went the join way: a chat channel, no game data.
    CChannel* h = theChannelList.FindChannel("#h");
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->HasGameData());
}
