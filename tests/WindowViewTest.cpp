// The server view's decisions: which rows the tree's selection lets in, the
// log pane's bound, the housekeeping schedule, the status line, and the hooks
// through which every login and logout reaches the view.
#include "window/ServerViewModel.h"
#include "window/ViewHooks.h"

#include "foundation/BufferedConnection.h"
#include "interserver/MainServerConnection.h"
#include "platform/Clock.h"
#include "tests/support/UserListPumpTest.h"
#include "world/ChannelList.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A fixed start for the frozen clock, so tick counts never depend on the real time.
constexpr time_t kStart = 1000000000;

// Channel and game names match regardless of case. "UNKNOWN" under the channel kind shows every
// user outside a channel, including Bob, who is in a game.
TEST(UserFilterTest, ChannelAndGameNodesShowTheirUsersOnly)
{
    CUser inChannel("Alice");
    inChannel.SetChannel("Brood War USA-1");
    CUser inGame("Bob");
    inGame.SetGame("Big Game");
    CUser nowhere("Carl");

    struct Case {
        uint32_t kind;
        const char* text;
        bool alice, bob, carl;
    };
    const Case cases[] = {
        {kNodeUsers, "Users", true, true, true},
        {kNodeChannel, "brood war usa-1", true, false, false},
        {kNodeChannel, "Brood War USA-2", false, false, false},
        {kNodeGame, "BIG GAME", false, true, false},
        {kNodeGame, "Brood War USA-1", false, false, false},
        {kNodeChannel, "UNKNOWN", false, true, true},  // the place of users not in a channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CUserFilter filter;
        filter.Select(c.kind, c.text);
        EXPECT_EQ(filter.Shows(inChannel), c.alice);
        EXPECT_EQ(filter.Shows(inGame), c.bob);
        EXPECT_EQ(filter.Shows(nowhere), c.carl);
    }
    // The second argument decides between selectable and not for the Channel and Game kinds; the
    // Users node can be selected with it true.
    EXPECT_TRUE(CUserFilter::CanSelect(kNodeUsers, true));
    EXPECT_FALSE(CUserFilter::CanSelect(kNodeChannel, true)) << "the Channels root with channels";
    EXPECT_TRUE(CUserFilter::CanSelect(kNodeChannel, false));
    EXPECT_FALSE(CUserFilter::CanSelect(kNodeGame, true));
}

// The place column puts "Game " before a game's name and shows VOID for a user in neither channel
// nor game. The last column is Y or N for remote.
TEST(UserRowTest, ColumnsShowNameVersionPlaceLatencyAndRemote)
{
    CUser user("Alice");
    user.SetVersion("Starcraft 1.08");
    user.SetGame("Big Game");
    user.SetLatency(231);
    user.SetRemote(true);
    EXPECT_EQ(UserRowTexts(user),
              (std::array<std::string, 5>{"Alice", "Starcraft 1.08", "Game Big Game", "231", "Y"}));
    CUser local("Bob");
    EXPECT_EQ(UserRowTexts(local)[2], "VOID");
    EXPECT_EQ(UserRowTexts(local)[4], "N");
}

TEST(LogLinesTest, TheFiftiethLineLeavesFortyNineAndTheWidthNeverShrinks)
{
    CLogLines lines;
    size_t dropped = 0;
    for (int i = 1; i <= 49; ++i)
        dropped += lines.Add("line " + std::to_string(i) + (i == 3 ? " is the longest of them all" : ""));
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(lines.Lines().size(), 49u);
    EXPECT_EQ(lines.Add("line 50"), 1u);
    EXPECT_EQ(lines.Lines().size(), 49u);
    EXPECT_EQ(lines.Lines().front(), "line 2");
    EXPECT_EQ(lines.Lines().back(), "line 50");
    for (int i = 0; i < 3; ++i)
        lines.Add("x");
    EXPECT_EQ(lines.Longest(), std::string("line 3 is the longest of them all").size()) << "after it left the pane";
}

class ViewTimerTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        // The clock is frozen after the base SetUp, so every tick below sees an exact time.
        ClockFreeze(kStart);
    }
};

TEST_F(ViewTimerTest, HousekeepingFirstAfter900SecondsThenEvery181Ticks)
{
    CViewTimer timer(ClockNow());
    std::vector<time_t> runs;
    // Runs 900 + 362 + 1 = 1263 seconds. The first housekeeping comes at second 901, the first
    // tick past 900 seconds, then at 1082 and 1263. The loop stops right on the third run.
    for (time_t second = 1; second <= 900 + 2 * 181 + 1; ++second) {
        ClockAdvance(1);
        if (timer.OnTick(ClockNow()).housekeeping)
            runs.push_back(second);
    }
    EXPECT_EQ(runs, (std::vector<time_t>{901, 901 + 181, 901 + 2 * 181}));
}

TEST_F(ViewTimerTest, HousekeepingSavesChangedAccounts)
{
    CBufferedConnection connection;
    CUser* alice = theUserList.Login("Alice", &connection, "127.0.0.1");
    // Changing a record marks the account as changed, so housekeeping has something to save.
    alice->SetRecord("profile\\location", "Berlin");
    CViewTimer timer(ClockNow());
    ClockAdvance(901);
    ASSERT_TRUE(timer.OnTick(ClockNow()).housekeeping);
    { CStorageTurn turn(theUserList); }  // the pump's next turn saves it
    EXPECT_FALSE(alice->IsChanged());
    EXPECT_TRUE(std::filesystem::exists(m_dir / "Alice"));
    theUserList.Logout(&connection);
}

TEST_F(ViewTimerTest, TheDayChangesOnceAtLocalMidnight)
{
    tm noon{};
    noon.tm_year = 2001 - 1900;
    noon.tm_mon = 8;
    noon.tm_mday = 9;
    noon.tm_hour = 23;
    noon.tm_min = 59;
    noon.tm_sec = 58;
    // Letting mktime decide daylight saving keeps the frozen time at 23:59:58 local time in any
    // zone.
    noon.tm_isdst = -1;
    ClockFreeze(mktime(&noon));
    CViewTimer timer(ClockNow());
    std::vector<bool> changes;
    // The ticks land at 23:59:59, 00:00:00, 00:00:01 and 00:00:02. Only the second crosses
    // midnight.
    for (int i = 0; i < 4; ++i) {
        ClockAdvance(1);
        changes.push_back(timer.OnTick(ClockNow()).dayChanged);
    }
    EXPECT_EQ(changes, (std::vector<bool>{false, true, false, false}));
}

// A view that writes down what reaches it.
class RecordingView : public CServerViewSink {
public:
    void AddUser(CUser& user) override { calls.push_back("add " + user.GetName()); }
    void RemoveUser(CUser& user) override { calls.push_back("remove " + user.GetName()); }
    void UpdateUser(CUser& user) override { calls.push_back("update " + user.GetName()); }
    HTREEITEM AddChannel(const std::string& name) override
    {
        calls.push_back("channel " + name);
        // Nodes are numbered 1, 2, 3 in order of creation, so RemoveItem's "node N" shows which
        // channel or game went.
        return ++nodes;
    }
    HTREEITEM AddGame(const std::string& name) override
    {
        calls.push_back("game " + name);
        return ++nodes;
    }
    void RemoveItem(HTREEITEM item) override { calls.push_back("node " + std::to_string(item)); }
    void AddLogLine(const std::string&) override {}
    void UpdateStatusLine() override { calls.push_back("status"); }

    std::vector<std::string> calls;
    HTREEITEM nodes = 0;
};

class ViewHooksTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        // Hooks cleared and channels reset, so the view sees only this test's events.
        theUserHooks = {};
        theChannelList.Reset();
        ConnectServerView(&m_view);
    }
    void TearDown() override
    {
        // Disconnected before the channel list is reset, so no removal reaches the member view
        // during teardown.
        ConnectServerView(nullptr);
        theChannelList.Reset();
        UserListPumpTest::TearDown();
    }

    RecordingView m_view;
};

TEST_F(ViewHooksTest, EveryLoginRemoteLoginAndLogoutReachesTheView)
{
    CBufferedConnection first;
    CBufferedConnection second;
    theUserList.Login("Alice", &first, "127.0.0.1");
    auto remote = std::make_unique<CUser>("Faraway");
    theUserList.AddRemoteUser(std::move(remote), "10.1.2.3");
    // The old session is removed before the new one is added, so "remove Alice" comes before "add
    // ALICE".
    theUserList.Login("ALICE", &second, "127.0.0.1");  // throws the first session out
    theUserList.Logout(&second);
    theUserList.RemoveRemoteUsers("");
    EXPECT_EQ(m_view.calls, (std::vector<std::string>{"add Alice", "add Faraway", "remove Alice", "add ALICE",
                                                      "remove ALICE", "remove Faraway"}));
}

TEST_F(ViewHooksTest, ChannelsGetNodesAndMembersRowUpdates)
{
    CBufferedConnection connection;
    CUser* alice = theUserList.Login("Alice", &connection, "127.0.0.1");
    m_view.calls.clear();
    // Joining creates the Lobby node and updates Alice's row. Leaving removes node 1 and updates
    // the row again, and a new latency updates it a third time.
    theChannelList.JoinChannel(alice, "Lobby", nullptr, JOIN_TEXT_ERRORS);
    theChannelList.LeaveChannel(alice);
    alice->SetLatency(80);
    EXPECT_EQ(m_view.calls,
              (std::vector<std::string>{"channel Lobby", "update Alice", "node 1", "update Alice", "update Alice"}));

    // Once disconnected, no join, logout or status request reaches the view.
    ConnectServerView(nullptr);
    m_view.calls.clear();
    theChannelList.JoinChannel(alice, "Lobby", nullptr, JOIN_TEXT_ERRORS);
    theUserList.Logout(&connection);
    UpdateViewStatusLine();
    EXPECT_TRUE(m_view.calls.empty());
}

// The channels and games made before the window (the configuration's
// "Tiberian Sun-1") get their nodes when it connects, and their removal then
// reaches it like that of any other.
TEST_F(ViewHooksTest, AViewThatConnectsGetsANodeForEveryChannelAndGameThereIs)
{
    // Nothing is recorded while the view is disconnected. Connecting then gives one node per
    // existing channel and game, in the order seen below.
    ConnectServerView(nullptr);
    CreateStartupChannels();
    CBufferedConnection connection;
    CUser* alice = theUserList.Login("Alice", &connection, "127.0.0.1");
    theChannelList.JoinChannel(alice, "Lobby", nullptr, JOIN_TEXT_ERRORS);
    theGameList.AddGame("First");

    ConnectServerView(&m_view);
    EXPECT_EQ(m_view.calls, (std::vector<std::string>{"channel Tiberian Sun-1", "channel Lobby", "game First"}));
    m_view.calls.clear();
    theChannelList.LeaveChannel(alice);
    theGameList.RemoveGame("First");
    // Lobby's node was numbered 2 and First's node 3 on connecting, so these are the nodes
    // removed.
    EXPECT_EQ(m_view.calls, (std::vector<std::string>{"node 2", "update Alice", "node 3"}));
    theUserList.Logout(&connection);
}

// The window rewrites its status line when a channel's or a game's node is
// added: by then the new channel or game is counted.
TEST_F(ViewHooksTest, StatusLineCountsTheChannelOrGameWhoseNodeIsAdded)
{
    // Formats the status line from inside AddChannel and AddGame. This shows the new channel or
    // game is already counted when its node is added.
    class StatusLineView : public RecordingView {
    public:
        HTREEITEM AddChannel(const std::string& name) override
        {
            Record();
            return RecordingView::AddChannel(name);
        }
        HTREEITEM AddGame(const std::string& name) override
        {
            Record();
            return RecordingView::AddGame(name);
        }
        void Record()
        {
            std::string text;
            EXPECT_TRUE(FormatStatusLine(text));
            lines.push_back(text);
        }
        std::vector<std::string> lines;
    } view;
    ConnectServerView(&view);
    // FormatStatusLine fails without a main server connection, so one is made for the counts to be
    // formatted.
    theMainServer = new CMainServerConnection("Main.Example.Net");
    CBufferedConnection first;
    CBufferedConnection second;
    theChannelList.JoinChannel(theUserList.Login("Alice", &first, "127.0.0.1"), "Lobby", nullptr, JOIN_TEXT_ERRORS);
    theChannelList.JoinChannel(theUserList.Login("Bob", &second, "127.0.0.1"), "Backroom", nullptr, JOIN_TEXT_ERRORS);
    theGameList.AddGame("First");
    theGameList.AddGame("Second");
    EXPECT_EQ(view.lines, (std::vector<std::string>{
                              "   1 Users (   1 Local) |    1 Channels |    0 Games | 0 K sent | 0 K recv",
                              "   2 Users (   2 Local) |    2 Channels |    0 Games | 0 K sent | 0 K recv",
                              "   2 Users (   2 Local) |    2 Channels |    1 Games | 0 K sent | 0 K recv",
                              "   2 Users (   2 Local) |    2 Channels |    2 Games | 0 K sent | 0 K recv"}));
    // Games are cleared and the main server deleted before the logouts, so every global is left
    // empty for the next test.
    theGameList.Reset();
    delete theMainServer;
    theMainServer = nullptr;
    theUserList.Logout(&first);
    theUserList.Logout(&second);
}

TEST_F(ViewHooksTest, StatusLineNeedsTheMainServerConnection)
{
    std::string text = "unchanged";
    ASSERT_EQ(theMainServer, nullptr);
    // Without the connection, FormatStatusLine returns false and leaves the text as it was.
    EXPECT_FALSE(FormatStatusLine(text));
    EXPECT_EQ(text, "unchanged");

    CBufferedConnection connection;
    theUserList.Login("Alice", &connection, "127.0.0.1");
    theUserList.AddRemoteUser(std::make_unique<CUser>("Faraway"), "10.1.2.3");
    theMainServer = new CMainServerConnection("Main.Example.Net");  // idle: not publishing
    EXPECT_TRUE(FormatStatusLine(text));
    // The remote user counts among the users but not among the local ones: 2 users, 1 local.
    EXPECT_EQ(text, "   2 Users (   1 Local) |    0 Channels |    0 Games | 0 K sent | 0 K recv");
    delete theMainServer;
    theMainServer = nullptr;
    theUserList.Logout(&connection);
}

}  // namespace
