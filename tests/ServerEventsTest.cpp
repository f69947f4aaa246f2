// Server events against the scripted main server: what each hook of the
// commands, users and games sends, and what each kind that the main server
// passes on does here (kicks and bans of local users to "The Void",
// announcements, messages, game membership and starts, the network
// administrator toggle), with the kinds that have no handler logged.
#include "interserver/MainServerConnection.h"

#include "foundation/ClientWork.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "records/ChannelEvent.h"
#include "records/ServerEvent.h"
#include "records/TrackerGame.h"
#include "tests/support/MainServerLinkTest.h"
#include "world/ChannelList.h"
#include "world/CommandHooks.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

class ServerEventsTest : public MainServerLinkTest {
protected:
    // Online, with the local chat user Chatter and the remote user Bob (from
    // 10.9.9.9) in the channel "Chat".
    void SetUp() override
    {
        MainServerLinkTest::SetUp();
        ASSERT_TRUE(GoOnline());
        m_chatter = LocalChatUser("Chatter", &m_client);
        ASSERT_NE(m_chatter, nullptr);
        theChannelList.JoinChannel(m_chatter, "Chat", nullptr, JOIN_TEXT_ERRORS);
        ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Bob", "10.9.9.9")));
        ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_JOIN, 0, 0, "Chat", "Bob"))));
        m_bob = theUserList.FindUser("Bob");
        ASSERT_NE(m_bob, nullptr);
        ASSERT_EQ(m_bob->GetChannelName(), "Chat");
    }

    bool Event(const CServerEvent& event) { return Deliver(MSG_SERVER_EVENT, Stored(event)); }

    // What Chatter was sent up to a message with the marker text, which the
    // main server sends behind what the test looks at.
    std::string ChatterLinesUpToMarker()
    {
        if (!Event(CServerEvent(SERVER_EVENT_MESSAGE, "Chatter", "", "marker")))
            return "link down";
        return ReadUntil(m_client, "\"marker\"");
    }

    CUser* m_chatter = nullptr;
    CUser* m_bob = nullptr;
    int m_client = -1;
};

TEST_F(ServerEventsTest, EachHookSendsItsEvent)
{
    CGame* game = theGameList.AddGame("Game1");
    const uint8_t digest[20] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    struct Case {
        const char* what;
        std::function<void()> send;
        CServerEvent expected;
    };
    const Case cases[] = {
        {"kick", [] { theCommandHooks.sendServerEvent(SERVER_EVENT_KICK, "Bob", "Op", ""); },
         CServerEvent(SERVER_EVENT_KICK, "Bob", "Op")},
        {"passed-on command", [] { theCommandHooks.sendServerEvent(SERVER_EVENT_FORWARD_COMMAND, "", "Op", "servers"); },
         CServerEvent(SERVER_EVENT_FORWARD_COMMAND, "", "Op", "servers")},
        {"digest", [&] { theCommandHooks.sendAdminDigest("Op", digest); },
         CServerEvent(SERVER_EVENT_ADMIN_DIGEST, "Op", digest)},
        {"joined game", [] { theUserHooks.sendUserJoinedGame("Chatter", "Game1"); },
         CServerEvent(SERVER_EVENT_JOINED_GAME, "Chatter", "Game1")},
        {"left game", [] { theUserHooks.sendUserLeftGame("Chatter"); },
         CServerEvent(SERVER_EVENT_LEFT_GAME, "Chatter")},
        {"game update", [] { theGameHooks.sendGameUpdate("Game1"); },
         CServerEvent(SERVER_EVENT_GAME_UPDATE, "Game1")},
        {"game report", [&] { theGameHooks.sendGameReport(*game, *m_chatter, "I won", 1); },
         CServerEvent(SERVER_EVENT_GAME_REPORT, "Chatter", "Game1", "I won", 1)},
    };
    for (const Case& c : cases) {
        c.send();
        std::optional<Frame> frame = m_fake.Read();
        ASSERT_TRUE(frame) << c.what;
        EXPECT_EQ(frame->type, MSG_SERVER_EVENT) << c.what;
        EXPECT_EQ(Bytes(frame->payload), Stored(c.expected)) << c.what;
    }
    EXPECT_EQ(m_log.Count("Sending Gameupdate for Game1"), 1);
    EXPECT_EQ(m_log.Count("Sent Gamereport: Game Game1 Player Chatter Result 1"), 1);

    // A local user's game changes go out through these hooks.
    m_chatter->SetGame("Game1");
    std::optional<Frame> joined = m_fake.Read();
    ASSERT_TRUE(joined);
    EXPECT_EQ(Bytes(joined->payload), Stored(CServerEvent(SERVER_EVENT_JOINED_GAME, "Chatter", "Game1")));

    // Taken back with the link.
    DeleteMainServerLink();
    EXPECT_EQ(theCommandHooks.sendServerEvent, nullptr);
    EXPECT_EQ(theCommandHooks.sendAdminDigest, nullptr);
    EXPECT_EQ(theUserHooks.sendUserJoinedGame, nullptr);
    EXPECT_EQ(theGameHooks.sendGameReport, nullptr);
    EXPECT_EQ(theMainServerHooks.serverEvent, nullptr);
}

// A client's game messages send their game to the network again and again:
// the lines of those frames are bounded for the client, while the frames the
// server sends on its own are logged as they are.
TEST_F(ServerEventsTest, GameFramesOfAClientsMessagesWriteBoundedLines)
{
    CGame* game = theGameList.AddGame("Game1");
    const struct {
        const char* what;
        std::function<void()> send;
        const char* line;
    } cases[] = {
        {"publish", [&] { theGameHooks.sendPublishGame(*game); }, "Published Game: Game1"},
        {"update", [] { theGameHooks.sendGameUpdate("Game1"); }, "Sending Gameupdate for Game1"},
        {"report", [&] { theGameHooks.sendGameReport(*game, *m_chatter, "I won", 1); }, "Sent Gamereport: Game Game1"},
        {"removal", [] { theGameHooks.sendRemoveGame("Game1"); }, "Sending Removegame for Game1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        thePeerLog.Reset();
        m_log.Clear();
        {
            const CClientWork work(std::string("10.0.0.1"));
            for (int i = 0; i < 12; ++i)
                c.send();
        }
        ExpectBoundedLines(m_log, {c.line}, "game", "10.0.0.1");
        m_log.Clear();
        for (int i = 0; i < 12; ++i)
            c.send();
        EXPECT_EQ(m_log.CountContaining(c.line), 12);
    }
}

TEST_F(ServerEventsTest, KicksAndBansSendLocalUsersToTheVoid)
{
    struct Case {
        CServerEvent event;
        const char* text;  // what the user is told; NULL: nothing
    };
    const Case cases[] = {
        {CServerEvent(SERVER_EVENT_KICK, "Chatter", "Op"), "You have been kicked off the channel by Op"},
        {CServerEvent(SERVER_EVENT_ADMIN_KICK, "chatter", ""), nullptr},
        {CServerEvent(SERVER_EVENT_BAN, "Chatter", "Op"), "You have been banned from the channel by Op"},
        {CServerEvent(SERVER_EVENT_NETWORK_ADMIN_BAN, "Chatter", ""), "You have been banned from the channel by \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event.m_kind);
        theChannelList.JoinChannel(m_chatter, "Chat", nullptr, JOIN_TEXT_ERRORS);
        ASSERT_TRUE(Event(c.event));
        EXPECT_EQ(m_chatter->GetChannelName(), "The Void");
        const std::string lines = ChatterLinesUpToMarker();
        if (c.text)
            EXPECT_NE(lines.find(c.text), std::string::npos) << lines;
        else
            EXPECT_EQ(lines.find("kicked"), std::string::npos) << lines;
    }
    // Nobody in a channel, remote users and unknown names stay where they are;
    // the ban list of the channel is not touched.
    theChannelList.LeaveChannel(m_chatter);
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_KICK, "Chatter", "Op")));
    EXPECT_EQ(m_chatter->GetChannelName(), "");
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_BAN, "Bob", "Op")));
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_KICK, "Nobody", "Op")));
    EXPECT_EQ(m_bob->GetChannelName(), "Chat");
    theChannelList.JoinChannel(m_chatter, "Chat", nullptr, JOIN_TEXT_ERRORS);
    EXPECT_EQ(m_chatter->GetChannelName(), "Chat");
}

TEST_F(ServerEventsTest, AnnouncementsAndMessagesReachLocalUsers)
{
    int otherClient = -1;
    ASSERT_NE(LocalChatUser("Other", &otherClient), nullptr);
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_ANNOUNCE, "", "Op", "server going down")));
    for (int client : {m_client, otherClient}) {
        const std::string line = "1006 BROADCAST \"Announcement from Op: server going down\"";
        EXPECT_NE(ReadUntil(client, line).find(line), std::string::npos);
    }

    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_MESSAGE, "Chatter", "Op", "hello")));
    const std::string withSender = "1018 INFO \"Message from Op: hello\"";
    EXPECT_NE(ReadUntil(m_client, withSender).find(withSender), std::string::npos);
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_MESSAGE, "Chatter", "", "plain text")));
    const std::string plain = "1018 INFO \"plain text\"";
    EXPECT_NE(ReadUntil(m_client, plain).find(plain), std::string::npos);
    // A message for a user of another server is not delivered here.
    EXPECT_TRUE(Event(CServerEvent(SERVER_EVENT_MESSAGE, "Bob", "Op", "not here")));
}

TEST_F(ServerEventsTest, GameMembershipAndStartsFollowTheEvents)
{
    CTrackerGame record("Remote1", "", "info", 1, 0x0200007F, "10.9.9.9");
    ASSERT_TRUE(Deliver(MSG_PUBLISH_GAME, Stored(record)));
    CGame* remote = theGameList.FindGame("Remote1");
    ASSERT_NE(remote, nullptr);

    // A Brood War player makes the game an expansion game.
    m_bob->SetClientTag("PXES");
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_JOINED_GAME, "Bob", "remote1")));
    EXPECT_EQ(m_bob->GetGameName(), "Remote1");
    ASSERT_EQ(remote->GetPlayerCount(), 1u);
    EXPECT_EQ(remote->GetPlayers()[0].m_name, "Bob");
    EXPECT_EQ(remote->GetPlayers()[0].m_result, 0);
    EXPECT_TRUE(remote->IsExpansion());

    // A started game of another server still takes players; a started local one does not.
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_GAME_UPDATE, "Remote1")));
    EXPECT_TRUE(remote->IsStarted());
    ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Carl", "10.9.9.9")));
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_JOINED_GAME, "Carl", "Remote1")));
    EXPECT_EQ(remote->GetPlayerCount(), 2u);
    CGame* local = theGameList.AddGame("Mine");
    local->Start();
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_JOINED_GAME, "Carl", "Mine")));
    EXPECT_EQ(m_log.Count("Game Mine already started. invalid join for Carl"), 1);
    EXPECT_EQ(local->GetPlayerCount(), 0u);
    // Games and users that are not here are passed over.
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_JOINED_GAME, "Carl", "Nowhere")));
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_JOINED_GAME, "Nobody", "Remote1")));
    EXPECT_EQ(remote->GetPlayerCount(), 2u);

    // Leaving: the last player takes the game along.
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_LEFT_GAME, "Bob")));
    EXPECT_EQ(m_bob->GetGameName(), "");
    EXPECT_EQ(remote->GetPlayerCount(), 1u);
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_LEFT_GAME, "Carl")));
    EXPECT_EQ(theGameList.FindGame("Remote1"), nullptr);
}

TEST_F(ServerEventsTest, TheDigestAnswerTogglesTheNetworkAdministrator)
{
    int bystander = -1;
    CUser* watcher = LocalChatUser("Watcher", &bystander);
    theChannelList.JoinChannel(watcher, "Chat", nullptr, JOIN_TEXT_ERRORS);
    const uint8_t digest[20] = {};
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_ADMIN_DIGEST, "Chatter", digest)));
    EXPECT_TRUE(m_chatter->IsNetworkAdmin());
    // The channel hears the new flags (Chatter is its operator too, 0x02).
    const std::string line = "1009 FLAGS Chatter 001A";
    EXPECT_NE(ReadUntil(bystander, line).find(line), std::string::npos);
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_ADMIN_DIGEST, "Chatter", digest)));
    EXPECT_FALSE(m_chatter->IsNetworkAdmin());
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_ADMIN_DIGEST, "Bob", digest)));
    EXPECT_TRUE(m_bob->IsNetworkAdmin());
}

TEST_F(ServerEventsTest, KindsWithoutAHandlerAreLoggedAndDropped)
{
    CServerEvent list(SERVER_EVENT_STRING_LIST, "", "Op");
    list.m_list = {"a", "b"};
    const CServerEvent events[] = {
        CServerEvent(SERVER_EVENT_GAME_REPORT, "Bob", "Game1", "text", 1),
        CServerEvent(SERVER_EVENT_FORWARD_COMMAND, "", "Op", "servers"),
        CServerEvent(3, "Bob", "Op"),
        list,
    };
    for (const CServerEvent& event : events) {
        ASSERT_TRUE(Event(event));
        EXPECT_EQ(m_log.Count("Unknown Serverevent " + std::to_string(event.m_kind) + " from " + event.m_text2 +
                              "@127.0.0.1"),
                  1)
            << event.m_kind;
    }
    // Unbans have a handler that does nothing.
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_UNBAN, "Bob", "Op")));
    ASSERT_TRUE(Event(CServerEvent(SERVER_EVENT_UNBAN_NOT_OPERATOR, "Bob", "Op")));
    EXPECT_EQ(m_log.CountContaining("Unknown Serverevent 1"), 1);

    // A record that does not read is dropped; the link stays up.
    EXPECT_TRUE(Deliver(MSG_SERVER_EVENT, U32(SERVER_EVENT_KICK) + "\x05" + "ab"));
    EXPECT_EQ(m_log.CountContaining("Bad packet of Type 12"), 1);
}

}  // namespace
