/*
 * Tests the user list's handling of logins, logouts and saves against a frozen clock and the
 * account directory m_dir of the UserListPumpTest fixture. The cases cover second logins by name
 * or on the same connection, saving changed accounts, watch-list notices, remote users offered by
 * other servers, saves deferred within a storage turn, housekeeping time-outs and delivery of chat
 * events. RecordNotice is installed as theUserListHooks.sendMessage, so each notice lands in
 * g_notices as a (recipient, text) pair and a test can compare the exact sequence. NewConnection
 * hands out socketless connections that the fixture owns until TearDown. Tests that need real
 * traffic accept loopback sockets instead and pump until a condition holds.
 */
#include "world/UserList.h"

#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "protocols/BnetConnection.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/UserListPumpTest.h"
#include "world/User.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The clock is frozen here, so every expected time is an exact offset from it. For example,
// CheckTimeouts after 181 seconds of ClockAdvance returns kStart + 181.
constexpr time_t kStart = 1000000000;

// Tests clear this before the step they check, so a comparison sees only the notices that step
// produced, in the order they were sent.
std::vector<std::pair<std::string, std::string>> g_notices;  // (recipient, text)

// Besides recording the notice, each call checks that it was sent with event code 16. A different
// code fails the test, but the notice is still recorded so the sequence comparison stays
// meaningful.
void RecordNotice(CUser& user, const std::string& text, uint32_t event)
{
    EXPECT_EQ(event, 16u);
    g_notices.emplace_back(user.GetName(), text);
}

class UserListTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        // The base setup runs first; the hook, the empty notice list and the frozen clock set
        // after it are what every test starts from.
        UserListPumpTest::SetUp();
        theUserListHooks.sendMessage = RecordNotice;
        g_notices.clear();
        // With the clock frozen, only ClockAdvance moves time, so the time-out tests can land
        // exactly on an edge and one second past it.
        ClockFreeze(kStart);
    }

    void TearDown() override
    {
        // The socketless connections are destroyed before the base fixture tears down, so none
        // outlives the fixture that the list belongs to.
        m_connections.clear();
        UserListPumpTest::TearDown();
    }

    // A connection without a socket, owned by the test.
    template <class T = CBufferedConnection>
    T* NewConnection()
    {
        // T must derive from CBufferedConnection, because ownership goes into m_connections. The
        // returned pointer stays valid until TearDown clears that vector.
        auto c = std::make_unique<T>();
        T* raw = c.get();
        m_connections.push_back(std::move(c));
        return raw;
    }

    // Owns every connection made by NewConnection; the user list only holds raw pointers to them.
    std::vector<std::unique_ptr<CBufferedConnection>> m_connections;
};

// A second login whose name differs only in letter case replaces the first session. The first
// connection is set closing, and the account is saved under the first session's spelling. The new
// session then reads back the change the first session made.
TEST_F(UserListTest, SecondLoginInAnyCaseThrowsTheFirstSessionOutAndSavesIt)
{
    CBufferedConnection* first = NewConnection();
    CBufferedConnection* second = NewConnection();
    CUser* alice = theUserList.Login("Alice", first, "10.0.0.1");
    alice->SetRecord("profile\\location", "Berlin");
    ASSERT_TRUE(alice->IsChanged());

    // "ALICE" matches the online "Alice" because name lookups ignore case, as FindUser("alice")
    // shows below.
    CUser* again = theUserList.Login("ALICE", second, "10.0.0.2");

    EXPECT_TRUE(first->IsClosing());
    EXPECT_FALSE(second->IsClosing());
    EXPECT_EQ(theUserList.GetCount(), 1u);
    EXPECT_EQ(theUserList.FindByConnection(first), nullptr);
    EXPECT_EQ(theUserList.FindUser("alice"), again);
    EXPECT_EQ(again->GetConnection(), second);
    // The first session's change was saved before the second loaded the account.
    EXPECT_TRUE(fs::exists(m_dir / "Alice"));
    EXPECT_EQ(again->GetRecord("profile\\location"), "Berlin");
    EXPECT_EQ(theUserList.CountLocalUsers(), 1u);
}

// Reusing a connection for another name logs out the user it carried and saves that account. The
// connection itself stays open and now maps to the new user.
TEST_F(UserListTest, LoginOnAConnectionThatCarriesAUserLogsThatUserOutAndSavesIt)
{
    CBufferedConnection* c = NewConnection();
    CUser* first = theUserList.Login("First", c, "10.0.0.1");
    first->SetRecord("profile\\location", "Oslo");

    CUser* second = theUserList.Login("Second", c, "10.0.0.1");

    EXPECT_FALSE(c->IsClosing());
    EXPECT_EQ(theUserList.GetCount(), 1u);
    EXPECT_EQ(theUserList.FindUser("First"), nullptr);
    EXPECT_EQ(theUserList.FindByConnection(c), second);
    EXPECT_TRUE(fs::exists(m_dir / "First"));
    // After this logout both counts drop to zero, so the replaced user left no second entry
    // behind.
    theUserList.Logout(c);
    EXPECT_EQ(theUserList.GetCount(), 0u);
    EXPECT_EQ(theUserList.CountLocalUsers(), 0u);
}

// Logout saves a changed account and drops it from the list. A second logout of the same
// connection finds nothing and changes nothing.
TEST_F(UserListTest, LogoutSavesAChangedAccountAndForgetsTheUser)
{
    CBufferedConnection* c = NewConnection();
    CUser* bob = theUserList.Login("Bob", c, "10.0.0.3");
    bob->SetRecord("profile\\age", "30");
    theUserList.Logout(c);
    EXPECT_EQ(theUserList.GetCount(), 0u);
    // An index past the end yields null rather than failing.
    EXPECT_EQ(theUserList.GetUser(0), nullptr);
    EXPECT_TRUE(fs::exists(m_dir / "Bob"));

    theUserList.Logout(c);  // nothing left to do
    EXPECT_EQ(theUserList.FindByConnection(nullptr), nullptr);
}

// Watch notices for a local login and logout, and for a remote user. Local and remote login texts
// differ: only the local one ends with a period. A remote user keeps the server address as its
// home server and is not counted by CountLocalUsers, which here counts only Watcher.
TEST_F(UserListTest, WatchersHearOfLoginsAndLogouts)
{
    CUser* watcher = theUserList.Login("Watcher", NewConnection(), "10.0.0.4");
    watcher->ToggleWatch("Carol");
    watcher->ToggleWatch("Dave");
    // Drops the notices from the watcher's own login, so only Carol's and Dave's are compared.
    g_notices.clear();

    CBufferedConnection* carolConnection = NewConnection();
    theUserList.Login("Carol", carolConnection, "10.0.0.5");
    theUserList.Logout(carolConnection);
    auto remote = std::make_unique<CUser>("Dave");
    // Adding a remote user notifies its watchers just as a local login does, with the unpunctuated
    // text expected below.
    theUserList.AddRemoteUser(std::move(remote), "192.0.2.7");

    std::vector<std::pair<std::string, std::string>> expected = {
        {"Watcher", "Watch: Carol logged in."},
        {"Watcher", "Watch: Carol logged out"},
        {"Watcher", "Watch: Dave logged in"},
    };
    EXPECT_EQ(g_notices, expected);
    CUser* dave = theUserList.FindUser("dave");
    ASSERT_NE(dave, nullptr);
    EXPECT_TRUE(dave->IsRemote());
    EXPECT_EQ(dave->GetHomeServer(), "192.0.2.7");
    EXPECT_EQ(theUserList.CountLocalUsers(), 1u);

    g_notices.clear();
    // Carol has left by now, so only Dave is reported, and in the "is online." form.
    theUserList.SendWatchedOnline(watcher);
    expected = {{"Watcher", "Watch: Dave is online."}};
    EXPECT_EQ(g_notices, expected);

    g_notices.clear();
    // Removing by server address drops the remote users of that server, and each watcher hears of
    // it as a logout.
    theUserList.RemoveRemoteUsers("192.0.2.7");
    EXPECT_EQ(theUserList.FindUser("Dave"), nullptr);
    expected = {{"Watcher", "Watch: Dave logged out"}};
    EXPECT_EQ(g_notices, expected);
}

// Notices follow the online users in login order, not the order in which they started watching.
// Every toggle or load of a watch list changes who is told.
TEST_F(UserListTest, WatchNoticesFollowEveryChangeOfTheWatchListsAndGoInLoginOrder)
{
    CUser* first = theUserList.Login("First", NewConnection(), "10.0.0.4");
    CUser* second = theUserList.Login("Second", NewConnection(), "10.0.0.5");
    // The later login watches first; the notices still go in login order.
    second->ToggleWatch("carol");
    // Watches "CAROL" while Second watches "carol"; the match against "Carol" ignores case for
    // both.
    first->ToggleWatch("CAROL");
    // Logs a name in and straight out on a fresh connection and returns only the notices of that
    // pair.
    auto loginAndOut = [&](const char* name) {
        CBufferedConnection* c = NewConnection();
        g_notices.clear();
        theUserList.Login(name, c, "10.0.0.9");
        theUserList.Logout(c);
        return g_notices;
    };
    using Notices = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(loginAndOut("Carol"), (Notices{{"First", "Watch: Carol logged in."},
                                             {"Second", "Watch: Carol logged in."},
                                             {"First", "Watch: Carol logged out"},
                                             {"Second", "Watch: Carol logged out"}}));

    // Toggling a watched name a second time removes it.
    first->ToggleWatch("Carol");  // taken off again
    // A load replaces the whole list: Second now watches Dave only.
    CUser stored("Second");
    stored.ToggleWatch("Dave");
    // Loading a stream into a user who is online replaces its watch list with the one rebuilt from
    // the stream's record. Carol is therefore dropped from Second's list too.
    ASSERT_TRUE(second->LoadStream(stored.StoreStream(), "Second"));
    // First took Carol off and Second's list was replaced, so nobody watches Carol any more.
    EXPECT_EQ(loginAndOut("Carol"), Notices{});
    EXPECT_EQ(loginAndOut("Dave"),
              (Notices{{"Second", "Watch: Dave logged in."}, {"Second", "Watch: Dave logged out"}}));

    // A watcher that left hears nothing more.
    theUserList.Logout(second->GetConnection());
    // Second logged out, and nobody else watches Dave, so this pair sends nothing.
    EXPECT_EQ(loginAndOut("Dave"), Notices{});

    // The names online that a user watches, each once, in login order.
    theUserList.Login("Amy", NewConnection(), "10.0.0.6");
    // Zed logs in after Amy but is toggled first; the report still lists Amy first. "Nobody" is
    // never online, so it adds no line.
    theUserList.Login("Zed", NewConnection(), "10.0.0.7");
    first->ToggleWatch("Zed");
    first->ToggleWatch("amy");
    first->ToggleWatch("Nobody");
    g_notices.clear();
    theUserList.SendWatchedOnline(first);
    EXPECT_EQ(g_notices, (Notices{{"First", "Watch: Amy is online."}, {"First", "Watch: Zed is online."}}));
}

// A remote offer is dropped when its name is already online here in any case, or when it comes
// from this server's own address. Nothing changes in either case and no notice is sent.
TEST_F(UserListTest, RemoteOfferOfAnOnlineNameOrOfThisServerIsDropped)
{
    // Set to the address passed with Frank below, which makes that offer come from this server.
    theConfig.m_strOwnAddress = "192.0.2.1";
    CUser* watcher = theUserList.Login("Watcher", NewConnection(), "10.0.0.4");
    watcher->ToggleWatch("Erin");
    theUserList.Login("Erin", NewConnection(), "10.0.0.6");
    g_notices.clear();

    theUserList.AddRemoteUser(std::make_unique<CUser>("ERIN"), "192.0.2.9");
    theUserList.AddRemoteUser(std::make_unique<CUser>("Frank"), "192.0.2.1");

    // Two users remain: Watcher and the local Erin.
    EXPECT_EQ(theUserList.GetCount(), 2u);
    EXPECT_FALSE(theUserList.FindUser("Erin")->IsRemote());
    EXPECT_EQ(theUserList.FindUser("Frank"), nullptr);
    EXPECT_TRUE(g_notices.empty());
    // Exactly one of the two dropped offers writes this line.
    EXPECT_EQ(m_log.Count("Got own user from mainserver. ignored."), 1);
}

// SaveDirtyUsers writes only accounts marked changed and clears the mark. An unchanged account
// gets no file at all.
TEST_F(UserListTest, SaveDirtyUsersSavesOnlyChangedLocalAccounts)
{
    CUser* kept = theUserList.Login("Kept", NewConnection(), "10.0.0.7");
    theUserList.Login("Clean", NewConnection(), "10.0.0.8");
    kept->SetRecord("profile\\sex", "f");
    theUserList.SaveDirtyUsers();
    EXPECT_TRUE(fs::exists(m_dir / "Kept"));
    EXPECT_FALSE(fs::exists(m_dir / "Clean"));
    EXPECT_FALSE(kept->IsChanged());
}

// A logout in a turn leaves its save to the turn's end; a login of the same
// account before then already finds what was saved.
TEST_F(UserListTest, ALoginInTheTurnOfTheLogoutFindsWhatTheLogoutSaved)
{
    CBufferedConnection* first = NewConnection();
    {
        // While this turn is in scope, a logout's save waits until the turn ends, which happens at
        // the closing brace.
        CStorageTurn turn(theUserList);
        theUserList.Login("Alice", first, "10.0.0.1")->SetRecord("profile\\location", "Berlin");
        theUserList.Logout(first);
        // The logout has run, yet the file is not written while the turn is open.
        EXPECT_FALSE(fs::exists(m_dir / "Alice")) << "stored when the turn ends";
        // The new session still sees "Berlin" although no file exists yet, so the pending save
        // reaches a login made in the same turn.
        CUser* again = theUserList.Login("alice", NewConnection(), "10.0.0.2");
        EXPECT_EQ(again->GetRecord("profile\\location"), "Berlin");
    }
    // Leaving the scope ends the turn, and the deferred save is written then.
    EXPECT_TRUE(fs::exists(m_dir / "Alice"));
}

// The housekeeping's time-outs, each at the edge and one second past it.
TEST_F(UserListTest, TimeoutsLogOutIdleChatUsersAndSilentLimitedClientsOnly)
{
    // The chat-gateway time-out applies only while this setting is nonzero. The next test shows
    // the opposite case.
    theConfig.m_dwEnableChatTimeout = 1;
    // A chat-gateway user: idle since its last receive.
    CNetSocket* listener = new CNetSocket;
    // A real loopback connection is used, so that the chat user's idle time starts from a real
    // receive.
    ASSERT_TRUE(listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
    ASSERT_TRUE(listener->Listen(4));
    int client = ConnectClient(LocalPort(*listener));
    auto* chat = new CBufferedConnection;
    ASSERT_TRUE(listener->Accept(chat, nullptr, nullptr));
    SendAll(client, "x");
    // Waits until the byte has arrived, so the last activity is exactly kStart, the base of the
    // ten-minute idle limit.
    ASSERT_TRUE(PumpUntil([&] { return chat->GetLastActivity() == kStart; }));
    CUser* chatUser = theUserList.Login("Chatter", chat, "127.0.0.1");
    chatUser->SetChatClient();

    // A limited client and a game client that never send keep-alives.
    auto* limited = NewConnection<CBnetConnection>();
    // A tag of "LTRD" is held to a three-minute no-ping limit, while "RATS" below is never timed
    // out.
    theUserList.Login("Limited", limited, "10.0.0.9")->SetClientTag("LTRD");
    auto* game = NewConnection<CBnetConnection>();
    theUserList.Login("Gamer", game, "10.0.0.10")->SetClientTag("RATS");

    // At exactly 180 seconds nobody is logged out; one more second is needed, so the limit is
    // strictly greater than 180.
    ClockAdvance(180);
    theUserList.CheckTimeouts();
    EXPECT_EQ(theUserList.GetCount(), 3u);

    ClockAdvance(1);
    // CheckTimeouts returns the current clock here, 181 seconds after kStart.
    EXPECT_EQ(theUserList.CheckTimeouts(), kStart + 181);
    EXPECT_EQ(theUserList.FindUser("Limited"), nullptr);
    EXPECT_TRUE(limited->IsClosing());
    EXPECT_EQ(m_log.CountContaining("Limited no ping for 3 minutes. Logging out."), 1);

    // Brings the clock to kStart + 600, exactly ten minutes after the chat user's last receive,
    // and the user is still kept.
    ClockAdvance(600 - 181);
    theUserList.CheckTimeouts();
    EXPECT_NE(theUserList.FindUser("Chatter"), nullptr);

    ClockAdvance(1);
    theUserList.CheckTimeouts();
    EXPECT_EQ(theUserList.FindUser("Chatter"), nullptr);
    EXPECT_EQ(m_log.CountContaining("Chatconnection to Chatter idle for 10 minutes. Logging out."), 1);
    // Timing out the chat user also closes its socket, which the loopback client then sees.
    EXPECT_TRUE(PumpUntil([&] { return WaitClosed(client, 1); }));

    // Far beyond both limits, the game client is still online and its connection is not closing.
    ClockAdvance(100000);
    theUserList.CheckTimeouts();
    EXPECT_NE(theUserList.FindUser("Gamer"), nullptr);
    EXPECT_FALSE(game->IsClosing());
    CloseClient(client);
}

// This test leaves m_dwEnableChatTimeout untouched, and a chat-only user is not logged out however
// long it stays idle.
TEST_F(UserListTest, ChatOnlyUsersDoNotTimeOutWhenTheSettingIsOff)
{
    CBufferedConnection* c = NewConnection();
    theUserList.Login("Quiet", c, "10.0.0.11")->SetChatClient();
    ClockAdvance(100000);
    theUserList.CheckTimeouts();
    EXPECT_NE(theUserList.FindUser("Quiet"), nullptr);
}

// One chat event reaches a game client as the raw packet bytes and a chat-only client as a single
// text line. A user who is not online receives nothing.
TEST_F(UserListTest, ChatEventsReachEachKindOfClientInItsOwnForm)
{
    PacketBuffer packet;
    packet.Begin(0xFF, 0x0F);
    const uint32_t header[6] = {5, 0x10, 3, 0, 0, 0};
    // Appends each header word in little-endian order, one byte at a time.
    for (uint32_t w : header) {
        uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        CBufferedConnection::AppendToPacket(packet, 4, b);
    }
    CBufferedConnection::AppendStringToPacket(packet, "Bob");
    CBufferedConnection::AppendStringToPacket(packet, "hello");

    // Raw packet for a game client, a text line for a chat-only client; a user
    // who is not online gets nothing.
    CNetSocket* listener = new CNetSocket;
    ASSERT_TRUE(listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
    ASSERT_TRUE(listener->Listen(4));
    int gameClient = ConnectClient(LocalPort(*listener));
    auto* gameConnection = new CBufferedConnection;
    ASSERT_TRUE(listener->Accept(gameConnection, nullptr, nullptr));
    int chatClient = ConnectClient(LocalPort(*listener));
    auto* chatConnection = new CBufferedConnection;
    ASSERT_TRUE(listener->Accept(chatConnection, nullptr, nullptr));
    theUserList.Login("Gamer", gameConnection, "127.0.0.1");
    theUserList.Login("Chatter", chatConnection, "127.0.0.1")->SetChatClient();
    CUser stranger("Stranger");

    // Broadcasting reaches every online user, and each gets the form that matches its client kind.
    theUserList.BroadcastChatEvent(packet);
    // The stranger is not in the list and has no connection, so this send produces nothing.
    theUserList.SendChatEvent(&stranger, packet);

    // The game client's bytes must equal the packet exactly, with nothing added before or after.
    std::string raw = ReadSome(gameClient, packet.GetLength());
    EXPECT_EQ(raw, std::string(reinterpret_cast<const char*>(packet.Data()), packet.GetLength()));
    // The chat client gets one line ended by CR LF, with the text in double quotes.
    EXPECT_EQ(ReadSome(chatClient, 100, 500), "1005 TALK Bob 0010 \"hello\"\r\n");
    CloseClient(gameClient);
    CloseClient(chatClient);
}

}  // namespace
