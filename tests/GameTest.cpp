/*
 * Tests CGame and theGameList: players joining and leaving, state and flag rules, results and
 * agreement, and the closing steps that run when a game is removed. The closing steps are taking
 * the game off the view, writing its report, evaluating a team game, adjusting and saving ladder
 * ratings, and telling the main server. HookAll replaces the game and user hooks with lambdas, and
 * SetUp installs a log hook, so that both append to s_calls and a test can compare the exact
 * order. Online adds remote users with no connection. RecordingUsers logs users in with clients
 * whose received events can be read.
 */
#include "world/Game.h"
#include "world/GameList.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "protocols/BnetConnection.h"
#include "tests/support/RecordingUsers.h"
#include "tests/support/TestDir.h"
#include "world/ChannelList.h"
#include "world/GameHooks.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts the saves of the two local ladders.
class CountingLadder : public CLocalLadder {
public:
    bool Load(const std::string&) override { return true; }
    // Only saves are counted; the closing test adds up the saves of both ladders.
    void Save(const std::string&) override { ++m_saves; }
    void Clear() override {}
    void SetTextFileName(const std::string&) override {}
    void WriteText() override {}
    int m_saves = 0;
};

class GameTest : public testing::Test {
protected:
    void SetUp() override
    {
        theConfig.ResetForTest();
        theConfig.m_dwLogLevel = LOG_DETAIL;
        theGameHooks = {};
        theUserHooks = {};
        theUserListHooks = {};
        theChannelListHooks = {};
        theUserList.Reset();
        theGameList.Reset();
        theGameList.Start();
        s_calls.clear();
        // The log text is kept from the first space at or after index 9, so entries read like "log
        // Adjusting Ladderratings".
        SetLogLineHook([](const std::string& line) { s_calls.push_back("log " + line.substr(line.find(' ', 9) + 1)); });
        // The frozen clock makes each game's created time 1000000.
        ClockFreeze(1000000);
    }
    void TearDown() override
    {
        SetLogLineHook(nullptr);
        theGameList.Reset();
        theUserList.Reset();
        theGameHooks = {};
        theUserHooks = {};
        theUserListHooks = {};
        theChannelListHooks = {};
        theConfig.ResetForTest();
        ClockReset();
    }

    // Records every closing step and main-server notice.
    static void HookAll()
    {
        // Every game gets tree item 77, so each removal from the view shows as "view 77".
        theGameHooks.viewAddGame = [](const std::string&) -> HTREEITEM { return 77; };
        theGameHooks.viewRemoveItem = [](HTREEITEM item) { s_calls.push_back("view " + std::to_string(item)); };
        theGameHooks.sendPublishGame = [](CGame& g) { s_calls.push_back("publish " + g.GetName()); };
        theGameHooks.sendGameUpdate = [](const std::string& name) { s_calls.push_back("update " + name); };
        theGameHooks.sendRemoveGame = [](const std::string& name) { s_calls.push_back("remove " + name); };
        theGameHooks.report = [](CGame& g) { s_calls.push_back("report " + g.GetName()); };
        // The finished players are listed with their results: in the ladder case x, who set 1, and
        // y, who set nothing, appear as "x=1 y=4".
        theGameHooks.adjustRatings = [](CGame& g) {
            std::string line = "ratings";
            for (const CGamePlayer& p : g.GetFinishedPlayers())
                line += " " + p.m_name + "=" + std::to_string(p.m_result);
            s_calls.push_back(line);
        };
        theGameHooks.evaluateTeamGame = [](CGame& g) { s_calls.push_back("team " + g.GetName()); };
        theUserHooks.sendUserJoinedGame = [](const std::string& user, const std::string& game) {
            s_calls.push_back("joined " + user + " " + game);
        };
    }

    // A user online (as a remote user, which needs no connection), in the given game.
    static CUser* Online(const std::string& name, const std::string& game = "", const std::string& address = "10.0.0.1")
    {
        theUserList.AddRemoteUser(std::make_unique<CUser>(name), "192.0.2.9");
        CUser* user = theUserList.FindUser(name);
        user->SetIpAddress(address);
        if (!game.empty())
            user->SetGame(game);
        return user;
    }

    static std::vector<std::string> Names(const std::vector<CGamePlayer>& players)
    {
        std::vector<std::string> names;
        for (const CGamePlayer& p : players)
            names.push_back(p.m_name);
        return names;
    }

    // Pumps the sockets until the user's client has received count events.
    static bool PumpUntilEvents(RecordingUsers& world, CUser* user, size_t count)
    {
        // At most 500 polls, so a missing event fails the test rather than hanging it.
        for (int i = 0; i < 500 && world.Events(user).size() < count; ++i)
            theSocketManager.Poll();
        return world.Events(user).size() >= count;
    }

    static std::vector<std::string> s_calls;
};

// Cleared in SetUp, since the hooks are static lambdas writing here.
std::vector<std::string> GameTest::s_calls;

using Strings = std::vector<std::string>;

TEST_F(GameTest, NewGameIsOpenAndFoundWhateverTheCase)
{
    HookAll();
    CGame* game = theGameList.AddGame("Big Game");
    EXPECT_EQ(game->GetState(), CGame::kStateOpen);
    EXPECT_EQ(game->GetRequestedState(), CGame::kStateOpen);
    // A new game defaults to port 6112, no flags and kind 0.
    EXPECT_EQ(game->GetPort(), 6112u);
    EXPECT_EQ(game->GetFlags(), 0);
    EXPECT_EQ(game->GetKind(), 0u);
    EXPECT_FALSE(game->IsRemote());
    EXPECT_EQ(game->GetCreatedTime(), 1000000);
    EXPECT_EQ(game->GetTreeItem(), 77u);

    // Names match whatever their case, but only in full: "Big Gam" finds nothing.
    EXPECT_EQ(theGameList.FindGame("bIG gAME"), game);
    EXPECT_EQ(theGameList.FindGame("Big Gam"), nullptr);
    // A user's game is found through the list.
    CUser* user = Online("alice", "BIG GAME");
    EXPECT_EQ(user->GetGame(), game);
}

TEST_F(GameTest, PlayersJoinAtTheHeadAndAReturningNameReplacesItsEntry)
{
    Online("bob", "", "10.1.2.3");
    CGame* game = theGameList.AddGame("g");
    game->AddPlayer("alice");
    game->AddPlayer("bob");
    game->SetPlayerResult("alice", 1);
    game->AddPlayer("ALICE");
    ASSERT_EQ(Names(game->GetPlayers()), (Strings{"ALICE", "bob"}));
    const CGamePlayer& alice = game->GetPlayers()[0];
    EXPECT_EQ(alice.m_result, CGamePlayer::kNoResult);
    EXPECT_EQ(alice.m_report, "No Report received from ALICE\n");
    EXPECT_EQ(alice.m_address, "");  // not online
    EXPECT_EQ(alice.m_agreed, 0u);
    EXPECT_EQ(game->GetPlayers()[1].m_address, "10.1.2.3");
    EXPECT_EQ(game->GetPlayerNames(), "ALICE, bob");
    EXPECT_TRUE(game->GetFinishedPlayers().empty());  // replaced in an open game: gone
}

TEST_F(GameTest, LeavingAnOpenGameDropsThePlayerAndLeavingAStartedOneFinishesIt)
{
    CGame* game = theGameList.AddGame("g");
    // RemovePlayer returns whether players remain: false with none, true while others stay, and
    // false once the last one, a, leaves.
    EXPECT_FALSE(game->RemovePlayer("nobody"));  // no players: nothing
    for (const char* name : {"a", "b", "c", "d"})
        game->AddPlayer(name);
    EXPECT_TRUE(game->RemovePlayer("D"));
    EXPECT_TRUE(game->GetFinishedPlayers().empty());

    game->Start();
    game->SetPlayerResult("b", 2);
    game->SetPlayerReport("b", "b lost");
    game->SetPlayerResult("a", 1);
    EXPECT_TRUE(game->RemovePlayer("b"));
    EXPECT_TRUE(game->RemovePlayer("c"));
    EXPECT_FALSE(game->RemovePlayer("a"));
    // Leavers of a started game become finished in the order they left, keeping result and report;
    // c, which set none, has kNoResult.
    ASSERT_EQ(Names(game->GetFinishedPlayers()), (Strings{"b", "c", "a"}));
    EXPECT_EQ(game->GetFinishedPlayers()[0].m_result, 2);
    EXPECT_EQ(game->GetFinishedPlayers()[0].m_report, "b lost");
    EXPECT_EQ(game->GetFinishedPlayers()[1].m_result, CGamePlayer::kNoResult);
    // a, with result 1, is the first winner.
    EXPECT_EQ(game->GetFirstWinner(), &game->GetFinishedPlayers()[2]);
}

TEST_F(GameTest, AStartedLocalGameTakesNoNewPlayersButARemoteOneDoes)
{
    CGame* local = theGameList.AddGame("local");
    local->AddPlayer("a");
    local->Start();
    // A started local game ignores the new player, while a remote game in the same state takes it.
    local->AddPlayer("late");
    EXPECT_EQ(Names(local->GetPlayers()), (Strings{"a"}));

    CGame* remote = theGameList.AddGame("remote");
    remote->SetRemote(true);
    remote->SetState(CGame::kStateStarted);
    remote->AddPlayer("late");
    EXPECT_EQ(Names(remote->GetPlayers()), (Strings{"late"}));
}

TEST_F(GameTest, StateChangesStopAtStartAndTheStartIsAnnouncedOnlyForLocalGamesWhenPublishing)
{
    HookAll();
    CGame* game = theGameList.AddGame("g");
    game->SetState(7);
    EXPECT_EQ(game->GetState(), 7u);
    EXPECT_FALSE(game->IsOpen());
    game->SetState(CGame::kStateStarted);
    EXPECT_TRUE(game->IsStarted());
    // Once started, a game stays started, and a later state is kept only as the requested one.
    game->SetState(4);
    EXPECT_TRUE(game->IsStarted());
    EXPECT_EQ(game->GetRequestedState(), 4u);

    ClockAdvance(50);
    // Start sets the created time to now, 1000050, and the requested state to started. Nothing is
    // sent while not publishing.
    game->Start();
    EXPECT_EQ(game->GetCreatedTime(), 1000050);
    EXPECT_EQ(game->GetRequestedState(), CGame::kStateStarted);
    EXPECT_TRUE(s_calls.empty());

    theConfig.m_bPublishServer = 1;
    game->Start();
    CGame* remote = theGameList.AddGame("r");
    remote->SetRemote(true);
    remote->Start();
    // With publishing on, only the local game's start is sent, as "update g".
    EXPECT_EQ(s_calls, (Strings{"update g"}));
}

TEST_F(GameTest, FlagTestsAndTheStatisticsFieldTwo)
{
    CGame game;
    game.SetFlags(0x0009);
    EXPECT_TRUE(game.IsLadder());
    EXPECT_FALSE(game.TestFlags14());
    game.ResetFlags();
    // ResetFlags keeps only the 1 bit; SetTeamGame and ClearTeamGame add and remove 0x1000.
    EXPECT_EQ(game.GetFlags(), 1);
    EXPECT_FALSE(game.IsLadder());
    game.SetTeamGame();
    EXPECT_EQ(game.GetFlags(), 0x1001);
    EXPECT_TRUE(game.IsTeamGame());
    game.ClearTeamGame();
    EXPECT_EQ(game.GetFlags(), 1);
    game.SetFlags(0x000E);
    EXPECT_TRUE(game.TestFlags14());

    struct Case {
        uint32_t kind;
        const char* info;
        bool expected;
    };
    // The field is true only for kinds 2, 3 and 5 whose info has a fifth comma-separated field
    // reading 2; "02" and "2\r" count, while fewer than five fields, 3, and kinds 0 and 4 do not.
    const Case cases[] = {
        {2, "a,b,c,d,2,f", true},   {3, ",,,,2", true},        {5, "0,0,0,0,2\r", true},
        {2, "a,b,c,d,3,f", false},  {2, "a,b,c,d", false},     {2, "", false},
        {0, "a,b,c,d,2,f", false},  {4, "a,b,c,d,2,f", false}, {3, "1,2,3,4,02,x", true},
    };
    for (const Case& c : cases) {
        game.SetKind(c.kind);
        game.SetInfo(c.info);
        EXPECT_EQ(game.IsStatFieldTwo(), c.expected) << c.kind << " " << c.info;
    }
}

TEST_F(GameTest, OutcomesAgreementAndNoticesToPlayersOnline)
{
    RecordingUsers world;
    CUser* a = world.Login("a");
    CUser* b = world.Login("b");
    CGame* game = theGameList.AddGame("g");
    // With no current players, all of them count as agreed.
    EXPECT_TRUE(game->AllPlayersAgreed());  // no current players
    game->AddPlayer("a");
    game->AddPlayer("b");
    game->AddPlayer("offline");

    // "A" matches "a", which is index 2 since players join at the head. Outside a team game a 4 is
    // stored as given.
    game->SetPlayerOutcome("A", "timed out", 4);
    EXPECT_EQ(game->GetPlayers()[2].m_result, 4);
    EXPECT_EQ(game->GetPlayers()[2].m_report, "timed out");
    game->SetTeamGame();
    // In a team game an outcome of 4 is stored as 2, while 3 stays 3.
    game->SetPlayerOutcome("a", "", 4);
    EXPECT_EQ(game->GetPlayers()[2].m_result, 2);
    game->SetPlayerOutcome("a", "", 3);
    EXPECT_EQ(game->GetPlayers()[2].m_result, 3);

    game->AgreeTeamGame("nobody", false);
    game->AgreeTeamGame("b", true);
    game->AgreeTeamGame("A", false);
    EXPECT_FALSE(game->AllPlayersAgreed());
    // Only after "offline" also answers are all players agreed; "nobody" is ignored.
    game->AgreeTeamGame("offline", true);
    EXPECT_TRUE(game->AllPlayersAgreed());
    // One notice each, as talk; the player who is not online gets nothing.
    for (CUser* user : {a, b}) {
        ASSERT_TRUE(PumpUntilEvents(world, user, 1)) << user->GetName();
        ASSERT_EQ(world.Events(user).size(), 1u);
        // Each online player gets exactly one notice, event 5, naming the player as passed, "A".
        EXPECT_EQ(world.Events(user)[0].event, 5u);
        EXPECT_EQ(world.Events(user)[0].text, "A agreed to TEAMGAME");
    }
}

// The closing steps for local and remote games of each kind.
TEST_F(GameTest, ClosingRunsTheStepsThatTheGameCalls)
{
    struct Case {
        const char* what;
        bool remote;
        uint16_t flags;
        bool started;
        bool settled;
        bool publish;
        Strings expected;
    };
    // Only local games write a report. Ratings are adjusted and both ladders saved (2 saves) only
    // for a started, unsettled local ladder game when not publishing. Team evaluation runs for
    // remote games too. "remove g" is sent only for local games while publishing.
    const Case cases[] = {
        {"local plain game", false, 1, true, false, false, {"view 77"}},
        {"local team game", false, 0x1001, true, false, false, {"view 77", "report g", "team g"}},
        {"local ladder game", false, 9, true, false, false,
         {"view 77", "report g", "log Adjusting Ladderratings", "ratings x=1 y=4", "saves 2"}},
        {"settled ladder game", false, 9, true, true, false, {"view 77", "report g"}},
        {"open ladder game", false, 9, false, false, false, {"view 77", "report g"}},
        {"ladder game when publishing", false, 9, true, false, true, {"view 77", "report g", "remove g"}},
        {"remote ladder game", true, 9, true, false, false, {"view 77"}},
        {"remote team game", true, 0x1009, true, false, true, {"view 77", "team g"}},
        {"local plain game when publishing", false, 1, false, false, true, {"view 77", "remove g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookAll();
        CountingLadder broodWar, starcraft;
        // The ladders are locals of the loop, so they are unset at the end of each case.
        theConfig.SetLocalLadders(&broodWar, &starcraft);
        theConfig.m_bPublishServer = c.publish;
        CGame* game = theGameList.AddGame("g");
        game->SetRemote(c.remote);
        game->SetFlags(c.flags);
        game->AddPlayer("y");
        game->AddPlayer("x");
        if (c.started) {
            game->Start();
            game->SetPlayerResult("x", 1);
        }
        if (c.settled)
            game->SetSettled();
        s_calls.clear();
        // "G" closes "g", since lookup ignores case.
        theGameList.RemoveGame("G");
        if (broodWar.m_saves + starcraft.m_saves)
            s_calls.push_back("saves " + std::to_string(broodWar.m_saves + starcraft.m_saves));
        EXPECT_EQ(s_calls, c.expected);
        EXPECT_EQ(theGameList.GetCount(), 0u);
        theConfig.SetLocalLadders(nullptr, nullptr);
    }
}

TEST_F(GameTest, AFailingClosingStepIsLoggedAndTheRestStillRun)
{
    HookAll();
    theConfig.m_bPublishServer = 1;
    // A step throwing a std::exception is logged with its message, one throwing anything else
    // without one, and the later steps still run.
    theGameHooks.report = [](CGame&) { throw std::runtime_error("template gone"); };
    theGameHooks.evaluateTeamGame = [](CGame&) { throw 42; };
    CGame* game = theGameList.AddGame("g");
    game->SetFlags(0x1001);
    theGameList.RemoveGame("g");
    EXPECT_EQ(s_calls, (Strings{"view 77", "log Closing game g: report failed: template gone",
                                "log Closing game g: team game failed", "remove g"}));
}

TEST_F(GameTest, RemovingAnUnknownGameChangesNothing)
{
    theGameList.AddGame("a");
    theGameList.RemoveGame("b");
    EXPECT_EQ(theGameList.GetCount(), 1u);
}

TEST_F(GameTest, PurgeKeepsOnlyGamesThatAnOnlineUserIsIn)
{
    HookAll();
    theGameList.AddGame("empty");
    CGame* inChannel = theGameList.AddGame("left for chat");
    inChannel->AddPlayer("c");
    CUser* chatter = Online("c");
    chatter->SetChannel("Lobby");
    // The user is online but shown in the channel, so its game does not count as occupied.
    chatter->SetGame("left for chat");  // the location text is the channel's
    CGame* playing = theGameList.AddGame("Playing");
    playing->AddPlayer("p");
    Online("p", "PLAYING");
    CGame* nobodyOnline = theGameList.AddGame("offline");
    nobodyOnline->AddPlayer("gone");

    s_calls.clear();
    theGameList.PurgeEmptyGames();
    ASSERT_EQ(theGameList.GetCount(), 1u);
    EXPECT_EQ(theGameList.GetGame(0), playing);
    // The empty game, the one left for chat and the one with no player online are all removed, one
    // view removal each.
    EXPECT_EQ(s_calls, (Strings{"view 77", "view 77", "view 77"}));
}

TEST_F(GameTest, PublishingSendsEveryGameWithPlayersAndThem)
{
    HookAll();
    theGameList.AddGame("empty");
    CGame* game = theGameList.AddGame("full");
    game->AddPlayer("a");
    game->AddPlayer("b");
    s_calls.clear();
    theGameList.PublishAllToMainServer();
    // Empty games are not published, and the join notices follow the player list, newest first.
    EXPECT_EQ(s_calls, (Strings{"publish full", "joined b full", "joined a full"}));
}

TEST_F(GameTest, ShutdownTurnsPublishingOffAndClosesEveryGameInOrder)
{
    HookAll();
    theConfig.m_bPublishServer = 1;
    theGameList.AddGame("one")->SetFlags(0x1001);
    theGameList.AddGame("two")->SetFlags(0x1001);
    s_calls.clear();
    // Publishing is turned off before the games close, so no "remove" notice is sent; the games
    // close in the order they were added.
    theGameList.Shutdown();
    EXPECT_EQ(theConfig.m_bPublishServer, 0u);
    EXPECT_EQ(theGameList.GetCount(), 0u);
    EXPECT_EQ(s_calls, (Strings{"view 77", "report one", "team one", "view 77", "report two", "team two"}));
}

TEST_F(GameTest, EnteringAChannelLeavesTheGameAndTheLastToLeaveEndsIt)
{
    HookAll();
    CUser* a = Online("a", "g");
    CUser* b = Online("b", "g");
    CGame* game = theGameList.AddGame("g");
    game->AddPlayer("a");
    game->AddPlayer("b");
    game->Start();

    theChannelList.JoinChannel(a, "Lobby", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(a->GetGameName(), "");
    EXPECT_EQ(a->GetChannelName(), "Lobby");
    // Leaving a started game for a channel makes a finished player.
    EXPECT_EQ(Names(game->GetPlayers()), (Strings{"b"}));
    EXPECT_EQ(Names(game->GetFinishedPlayers()), (Strings{"a"}));

    s_calls.clear();
    theChannelList.JoinChannel(b, "Lobby", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(theGameList.FindGame("g"), nullptr);
    EXPECT_EQ(s_calls.front(), "view 77");
    // The channel list is not reset in TearDown, so it is reset here.
    theChannelList.Reset();
}

TEST_F(GameTest, AServerLeavingTheNetworkTakesItsGamesButNeverLocalOnes)
{
    HookAll();
    theGameList.AddGame("local");
    for (const char* name : {"first", "second", "third"}) {
        CGame* game = theGameList.AddGame(name);
        game->SetRemote(true);
        game->SetHomeServer(name == std::string("third") ? "192.0.2.3" : "192.0.2.1");
    }
    theGameList.FindGame("second")->SetFlags(0x1000);
    Online("remote user");  // a remote user of 192.0.2.9

    s_calls.clear();
    // Remote games homed on that server go with its users, in list order, and "second", flagged
    // 0x1000, also runs its team step; "third" and the local game stay.
    theUserList.RemoveRemoteUsers("192.0.2.1");
    EXPECT_NE(theUserList.FindUser("remote user"), nullptr) << "another server's user stays";
    ASSERT_EQ(theGameList.GetCount(), 2u);
    EXPECT_EQ(theGameList.GetGame(0)->GetName(), "local");
    EXPECT_EQ(theGameList.GetGame(1)->GetName(), "third");
    EXPECT_EQ(s_calls, (Strings{"view 77", "view 77", "team second"}));

    // The main-server link is gone: every remote user and game goes.
    theUserList.RemoveRemoteUsers("");
    EXPECT_EQ(theUserList.FindUser("remote user"), nullptr);
    ASSERT_EQ(theGameList.GetCount(), 1u);
    EXPECT_EQ(theGameList.GetGame(0)->GetName(), "local");
}

TEST_F(GameTest, AClientWithoutPingsLeavesItsGameAsADisconnect)
{
    const std::string dir = FreshTestDir();
    theConfig.m_strPlayerDirectory = dir;
    SetConnectionUsers(&theUserList);
    std::vector<std::unique_ptr<CBnetConnection>> connections;
    for (const char* name : {"Limited", "Alone", "Other"}) {
        connections.push_back(std::make_unique<CBnetConnection>());
        CUser* user = theUserList.Login(name, connections.back().get(), "10.0.0.9");
        // The two users tagged LTRD are dropped after the timeout below; Other, tagged RATS, stays
        // in the game.
        user->SetClientTag(name == std::string("Other") ? "RATS" : "LTRD");
        user->SetGame(name == std::string("Alone") ? "solo" : "g");
    }
    CGame* game = theGameList.AddGame("g");
    game->AddPlayer("Other");
    game->AddPlayer("Limited");
    game->Start();
    theGameList.AddGame("solo")->AddPlayer("Alone");

    ClockAdvance(181);
    theUserList.CheckTimeouts();
    EXPECT_EQ(theUserList.FindUser("Limited"), nullptr);
    EXPECT_EQ(Names(game->GetPlayers()), (Strings{"Other"}));
    ASSERT_EQ(Names(game->GetFinishedPlayers()), (Strings{"Limited"}));
    // The dropped player leaves as finished with result 4 and no report.
    EXPECT_EQ(game->GetFinishedPlayers()[0].m_result, 4);
    EXPECT_EQ(game->GetFinishedPlayers()[0].m_report, "");
    EXPECT_EQ(theGameList.FindGame("solo"), nullptr) << "its last player gone, the game ends";

    // The connections are destroyed before SetConnectionUsers is cleared.
    connections.clear();
    SetConnectionUsers(nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
