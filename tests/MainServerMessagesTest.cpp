// The messages between this server and the main server, against the fake main
// server on loopback: what each sending operation puts into its frame, what
// each incoming message does to the users, channels, games and user database,
// and that a message that cannot be read is dropped while the link stays up.
#include "interserver/MainServerConnection.h"

#include "foundation/ServerConfig.h"
#include "platform/Archive.h"
#include "platform/Clock.h"
#include "records/ChannelEvent.h"
#include "records/TrackerGame.h"
#include "records/TrackerUser.h"
#include "tests/support/MainServerLinkTest.h"
#include "world/AccountStorage.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/CommandHooks.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserDatabase.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One call of the resumeNickRegistration hook as the test saw it: the waiting connection's handle,
// the name asked for and the answer given.
struct Resumed {
    uint32_t handle;
    std::string name;
    RequestAnswer answer;
};
// Filled by the captureless hook lambda set in SetUp, so it lives at namespace scope; SetUp
// empties it so each test sees only its own calls.
std::vector<Resumed> g_resumed;

// A registered socket of the Westwood nick-registration kind, standing for a
// connection that waits for an answer.
class WaitingSocket : public CNetSocket {
public:
    // Only the handle of this socket is used: it is passed to RequestUser as the connection whose
    // request stays pending until a user record answers it.
    WaitingSocket()
    {
        SetKind(SOCKET_KIND_WWREGISTER);
        Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0);
    }
};

class MainServerMessagesTest : public MainServerLinkTest {
protected:
    void SetUp() override
    {
        MainServerLinkTest::SetUp();
        // Replaces the hook, so a resumed registration is recorded in g_resumed instead of being
        // acted on.
        theMainServerHooks.resumeNickRegistration = [](uint32_t handle, const std::string& name,
                                                       RequestAnswer answer) {
            g_resumed.push_back({handle, name, answer});
        };
        g_resumed.clear();
    }

    // Goes online with the local chat-gateway user Chatter in the channel
    // "Chat" and Bob of the server 10.9.9.9 logged in; Chatter, or NULL.
    CUser* OnlineWithChatterAndBob(int* client)
    {
        // LocalChatUser is only called once GoOnline has succeeded; either failure yields nullptr.
        CUser* chatter = GoOnline() ? LocalChatUser("Chatter", client) : nullptr;
        if (!chatter)
            return nullptr;
        // Chatter must be in "Chat" so that channel events the main server delivers for "Chat"
        // show up on its client.
        theChannelList.JoinChannel(chatter, "Chat", nullptr, JOIN_TEXT_ERRORS);
        return Deliver(MSG_USER_LOGIN, UserRecordBytes("Bob", "10.9.9.9")) ? chatter : nullptr;
    }
};

// Each hook is called once and the next frame on the fake main server must match its type and its
// payload byte for byte.
TEST_F(MainServerMessagesTest, EachSentMessageCarriesItsExactPayload)
{
    CUser alice("Alice");
    // The hash bytes run 1, 2, 3 and so on, so that the frames that carry it differ visibly from
    // those that do not.
    uint8_t hash[kPasswordHashSize];
    for (size_t i = 0; i < kPasswordHashSize; ++i)
        hash[i] = static_cast<uint8_t>(i + 1);
    alice.SetPasswordHash(hash);
    alice.SetLatency(77);
    CTrackerUser plain("Alice", "10.1.2.3");
    plain.m_userStream = alice.StoreStream();
    // plain is what a login carries, with no hash; hashed, with the hash copied in, is what the
    // user record and the update carry.
    CTrackerUser hashed = plain;
    std::memcpy(hashed.m_hash, hash, sizeof hash);

    CGame* game = theGameList.AddGame("Game1");
    game->SetPassword("pw");
    game->SetInfo("info");
    game->SetFlags(9);
    game->SetAddress(0x0100007F);
    game->SetKind(2);
    game->SetProduct(0x53455850);
    game->SetPort(6200);
    CTrackerGame published("Game1", "pw", "info", 9, 0x0100007F, "10.1.2.3");
    published.m_kind = 2;
    published.m_state = game->GetState();
    published.m_product = 0x53455850;
    published.m_port = 6200;

    // Forty characters, more than the relay's name field holds: the expected relay frame has 31
    // 'L's, then one NUL, 32 bytes in all, then the packet.
    const std::string longName(40, 'L');
    CUser longUser(longName);
    ASSERT_TRUE(GoOnline());
    const ChatEventPacket whisper({EID_WHISPER, 0, 0, 0, 0, 0}, "Alice", "hi");
    const std::string whisperBytes(reinterpret_cast<const char*>(whisper.Data()), whisper.GetLength());

    struct Case {
        const char* what;
        // A plain function pointer, so each lambda below must capture nothing and gets Alice, the
        // long-named user, the game and the whisper through its parameters.
        void (*send)(CUser&, CUser&, CGame&, const PacketBuffer&);
        uint32_t type;
        std::string payload;
    };
    // String payloads are sized one past their text, so each carries its terminating NUL, e.g.
    // "Alice" as 6 bytes.
    const Case cases[] = {
        {"login", [](CUser& u, CUser&, CGame&, const PacketBuffer&) { theUserListHooks.sendLogin(u); },
         MSG_USER_LOGIN, Stored(plain)},
        {"logout", [](CUser& u, CUser&, CGame&, const PacketBuffer&) { theUserListHooks.sendLogout(u); },
         MSG_USER_LOGOUT, std::string("Alice", 6)},
        {"user record", [](CUser& u, CUser&, CGame&, const PacketBuffer&) { theAccountNetworkHooks.sendUser(u); },
         MSG_USER_RECORD, Stored(hashed)},
        {"update", [](CUser& u, CUser&, CGame&, const PacketBuffer&) { theUserHooks.sendUpdateUser(u); },
         MSG_UPDATE_USER, Stored(hashed)},
        {"channel event",
         [](CUser& u, CUser&, CGame&, const PacketBuffer&) {
             // The expected event carries Alice's flags and the latency of 77 set above, taken
             // from the user passed in.
             theChannelHooks.sendChannelEvent(CHANNEL_EVENT_EMOTE, u, "Chat", "waves");
         },
         MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_EMOTE, alice.GetFlags(), 77, "Chat", "Alice", "waves"))},
        {"relay, name cut to 31",
         [](CUser&, CUser& l, CGame&, const PacketBuffer& p) { EXPECT_TRUE(theCommandHooks.relayChatEvent(l, p)); },
         MSG_RELAY_PACKET, std::string(31, 'L') + std::string(1, '\0') + whisperBytes},
        {"publish game", [](CUser&, CUser&, CGame& g, const PacketBuffer&) { theGameHooks.sendPublishGame(g); },
         MSG_PUBLISH_GAME, Stored(published)},
        {"remove game", [](CUser&, CUser&, CGame&, const PacketBuffer&) { theGameHooks.sendRemoveGame("Game1"); },
         MSG_REMOVE_GAME, std::string("Game1", 6)},
    };
    // Every send must produce exactly one frame before the next one, since the read takes whatever
    // frame comes next.
    for (const Case& c : cases) {
        c.send(alice, longUser, *game, whisper);
        std::optional<Frame> frame = m_fake.Read();
        ASSERT_TRUE(frame) << c.what;
        EXPECT_EQ(frame->type, c.type) << c.what;
        EXPECT_EQ(Bytes(frame->payload), c.payload) << c.what;
    }
    EXPECT_EQ(m_log.Count("Published Game: Game1"), 1);
    EXPECT_EQ(m_log.Count("Sending Removegame for Game1"), 1);
    EXPECT_TRUE(theCommandHooks.isNetworkOnline());

    // A remote user's account is not sent back as this server's.
    alice.SetRemote(true);
    // With Alice remote the update puts nothing on the link, so the next frame the fake main
    // server reads is the logout.
    theUserHooks.sendUpdateUser(alice);
    theUserListHooks.sendLogout(alice);
    EXPECT_EQ(m_fake.NextType(), MSG_USER_LOGOUT);

    // Taken back at the end of the run: nothing reaches a link that is gone.
    DeleteMainServerLink();
    EXPECT_EQ(theUserListHooks.sendLogin, nullptr);
    EXPECT_EQ(theGameHooks.sendRemoveGame, nullptr);
    EXPECT_EQ(theCommandHooks.isNetworkOnline, nullptr);
    EXPECT_EQ(theMainServerHooks.userLogin, nullptr);
}

TEST_F(MainServerMessagesTest, RemoteUsersLogInAndOutAndLeaveWithTheirServer)
{
    // The database is opened because each delivered login and record is also stored there, as the
    // FindUser checks show.
    OpenUserDatabase(nullptr);
    ASSERT_TRUE(GoOnline());
    ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Bob", "10.9.9.9")));
    CUser* bob = theUserList.FindUser("Bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->IsRemote());
    EXPECT_EQ(bob->GetHomeServer(), "10.9.9.9");
    EXPECT_EQ(m_log.Count("Login of Bob at 10.9.9.9"), 1);
    EXPECT_TRUE(theUserDatabase->FindUser("Bob", nullptr));

    // This server's own user comes back: only the database takes it.
    ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Mine", "10.1.2.3")));
    EXPECT_EQ(theUserList.FindUser("Mine"), nullptr);
    EXPECT_EQ(m_log.Count("Ignored!"), 1);
    EXPECT_TRUE(theUserDatabase->FindUser("Mine", nullptr));

    // The lowercase "bob" still removes Bob, and the log line uses the stored spelling.
    ASSERT_TRUE(Deliver(MSG_USER_LOGOUT, std::string("bob", 4)));
    EXPECT_EQ(theUserList.FindUser("Bob"), nullptr);
    EXPECT_EQ(m_log.Count("Logout of Bob at 10.9.9.9"), 1);
    // An unknown name only logs an error; Deliver still succeeds, so the link stays up.
    ASSERT_TRUE(Deliver(MSG_USER_LOGOUT, std::string("Nobody", 7)));
    EXPECT_EQ(m_log.Count("Err: Logout of Nobody, but not found."), 1);

    // A local session is never ended by another server.
    int client = -1;
    ASSERT_NE(LocalChatUser("Local", &client), nullptr);
    // The logout names a local chat user; that session must survive it.
    ASSERT_TRUE(Deliver(MSG_USER_LOGOUT, std::string("Local", 6)));
    EXPECT_NE(theUserList.FindUser("Local"), nullptr);

    // A server that shut down takes its users along; an empty address is ignored.
    ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Carl", "10.9.9.9")));
    ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Dora", "10.8.8.8")));
    ASSERT_TRUE(Deliver(MSG_SERVER_DOWN, std::string("", 1)));
    EXPECT_NE(theUserList.FindUser("Carl"), nullptr);
    ASSERT_TRUE(Deliver(MSG_SERVER_DOWN, std::string("10.9.9.9", 9)));
    EXPECT_EQ(m_log.Count("Server at 10.9.9.9 shut down."), 1);
    EXPECT_EQ(theUserList.FindUser("Carl"), nullptr);
    EXPECT_NE(theUserList.FindUser("Dora"), nullptr);
}

TEST_F(MainServerMessagesTest, ChannelEventsOfRemoteUsersReachTheLocalMembers)
{
    int client = -1;
    CUser* chatter = OnlineWithChatterAndBob(&client);
    ASSERT_NE(chatter, nullptr);

    // A join moves the remote Bob into "Chat", and Chatter's client is told of it.
    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_JOIN, 0, 20, "Chat", "Bob"))));
    CUser* bob = theUserList.FindUser("Bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->GetChannelName(), "Chat");
    EXPECT_NE(ReadUntil(client, "JOIN Bob").find("JOIN Bob"), std::string::npos);

    // The flags 0x08 must read back as USER_NETWORK_ADMIN, and the latency of 150 is taken as
    // well.
    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_FLAGS, 0x08, 150, "Chat", "Bob"))));
    EXPECT_TRUE(bob->HasFlags(USER_NETWORK_ADMIN));
    EXPECT_EQ(bob->GetLatency(), 150u);

    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_TALK, 0, 0, "Chat", "Bob", "hello"))));
    { std::string got = ReadUntil(client, "\"hello\""); EXPECT_NE(got.find("TALK Bob"), std::string::npos) << got; }
    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_EMOTE, 0, 0, "Chat", "Bob", "waves"))));
    EXPECT_NE(ReadUntil(client, "\"waves\"").find("EMOTE Bob"), std::string::npos);

    // Events of nobody online, or of a local user, change nothing.
    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_LEAVE, 0, 0, "Chat", "Ghost"))));
    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_LEAVE, 0, 0, "Chat", "Chatter"))));
    EXPECT_EQ(chatter->GetChannelName(), "Chat");

    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_LEAVE, 0, 0, "Chat", "Bob"))));
    // A leave empties Bob's channel name and is shown to Chatter.
    EXPECT_EQ(bob->GetChannelName(), "");
    EXPECT_NE(ReadUntil(client, "LEAVE Bob").find("LEAVE Bob"), std::string::npos);
}

// The speaker's own server has let each relayed line through its talk quota:
// here every one reaches the members, however many come within a second and
// however often one text repeats, talk and emotes alike.
TEST_F(MainServerMessagesTest, RelayedTalkIsNotCheckedAgainstTheQuotaAgain)
{
    // A quota of 1 with a frozen clock puts all eight lines within one second and repeats "five"
    // three times, so any quota check would drop some of them.
    theConfig.m_bChannelQuota = 1;
    ClockFreeze(1'000'000);
    int client = -1;
    ASSERT_NE(OnlineWithChatterAndBob(&client), nullptr);
    ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(CHANNEL_EVENT_JOIN, 0, 20, "Chat", "Bob"))));
    // What came up to the join is kept, so the comparison below can cut everything before Bob's
    // first talk line.
    std::string got = ReadUntil(client, "JOIN Bob");

    const struct {
        uint32_t kind;
        const char* text;
    } lines[] = {{CHANNEL_EVENT_TALK, "one"},  {CHANNEL_EVENT_TALK, "two"},  {CHANNEL_EVENT_EMOTE, "three"},
                 {CHANNEL_EVENT_TALK, "four"}, {CHANNEL_EVENT_TALK, "five"}, {CHANNEL_EVENT_TALK, "five"},
                 {CHANNEL_EVENT_EMOTE, "five"}, {CHANNEL_EVENT_TALK, "last"}};
    for (const auto& line : lines)
        ASSERT_TRUE(Deliver(MSG_CHANNEL_EVENT, Stored(CChannelEvent(line.kind, 0, 0, "Chat", "Bob", line.text))));
    got += ReadUntil(client, "\"last\"\r\n");
    std::string expected;
    for (const auto& line : lines)
        expected += (line.kind == CHANNEL_EVENT_EMOTE ? "1023 EMOTE Bob 0000 \"" : "1005 TALK Bob 0000 \"") +
                    std::string(line.text) + "\"\r\n";
    // std::min turns a missing match into got.size(), so substr returns "" and the expectation
    // fails instead of substr throwing std::out_of_range.
    EXPECT_EQ(got.substr(std::min(got.find("1005 TALK Bob"), got.size())), expected);
}

TEST_F(MainServerMessagesTest, RelayedWhispersReachTheLocalUser)
{
    ASSERT_TRUE(GoOnline());
    int client = -1;
    ASSERT_NE(LocalChatUser("Chatter", &client), nullptr);
    const ChatEventPacket whisper({EID_WHISPER, 0, 0, 0, 0, 0}, "Bob", "psst");
    const std::string packet(reinterpret_cast<const char*>(whisper.Data()), whisper.GetLength());
    std::string field("Chatter");
    field.resize(32, '\0');
    // A relay payload is the recipient's name padded with NULs to 32 bytes, followed by the raw
    // chat event packet.
    ASSERT_TRUE(Deliver(MSG_RELAY_PACKET, field + packet));
    const std::string line = ReadUntil(client, "\"psst\"");
    EXPECT_NE(line.find("WHISPER Bob"), std::string::npos) << line;

    // Nobody of that name: nothing happens; the link stays up.
    std::string nobody("Nobody");
    nobody.resize(32, '\0');
    // Only Deliver's success is checked: no recipient still leaves the link up.
    EXPECT_TRUE(Deliver(MSG_RELAY_PACKET, nobody + packet));
}

TEST_F(MainServerMessagesTest, RemoteGamesAreListedAndRemovedButLocalOnesStay)
{
    ASSERT_TRUE(GoOnline());
    CTrackerGame record("Remote1", "pw", "info", 9, 0x0200007F, "10.9.9.9");
    record.m_kind = 2;
    record.m_product = 0x53455850;
    record.m_state = 4;
    record.m_port = 6300;
    ASSERT_TRUE(Deliver(MSG_PUBLISH_GAME, Stored(record)));
    CGame* game = theGameList.FindGame("Remote1");
    ASSERT_NE(game, nullptr);
    EXPECT_TRUE(game->IsRemote());
    EXPECT_EQ(game->GetPassword(), "pw");
    EXPECT_EQ(game->GetInfo(), "info");
    EXPECT_EQ(game->GetFlags(), 9);
    EXPECT_EQ(game->GetAddress(), 0x0200007Fu);
    EXPECT_EQ(game->GetHomeServer(), "10.9.9.9");
    EXPECT_EQ(game->GetKind(), 2u);
    EXPECT_EQ(game->GetProduct(), 0x53455850u);
    EXPECT_EQ(game->GetPort(), 6300u);

    // A second publication of the name changes nothing.
    CTrackerGame again = record;
    again.m_info = "other";
    ASSERT_TRUE(Deliver(MSG_PUBLISH_GAME, Stored(again)));
    EXPECT_EQ(theGameList.GetCount(), 1u);
    EXPECT_EQ(theGameList.FindGame("Remote1")->GetInfo(), "info");

    ASSERT_TRUE(Deliver(MSG_REMOVE_GAME, std::string("Remote1", 8)));
    EXPECT_EQ(theGameList.FindGame("Remote1"), nullptr);

    theGameList.AddGame("Mine");
    // A removal naming a local game leaves it listed, and a name that matches no game changes
    // nothing.
    ASSERT_TRUE(Deliver(MSG_REMOVE_GAME, std::string("Mine", 5)));
    ASSERT_TRUE(Deliver(MSG_REMOVE_GAME, std::string("None", 5)));
    EXPECT_NE(theGameList.FindGame("Mine"), nullptr);
}

TEST_F(MainServerMessagesTest, UserRecordsAnswerWaitingRequestsAndReloadOnlineUsers)
{
    OpenUserDatabase(nullptr);
    ASSERT_TRUE(GoOnline());
    WaitingSocket waiting;
    // RequestUser registers the waiting handle and sends MSG_REQUEST_USER; the record delivered
    // next answers it through the hook with Found and empties the pending requests.
    ASSERT_TRUE(theMainServer->RequestUser("Carol", waiting.GetHandle()));
    ASSERT_EQ(m_fake.NextType(), MSG_REQUEST_USER);
    ASSERT_TRUE(Deliver(MSG_USER_RECORD, UserRecordBytes("Carol", "10.9.9.9")));
    ASSERT_EQ(g_resumed.size(), 1u);
    EXPECT_EQ(g_resumed[0].name, "Carol");
    EXPECT_EQ(g_resumed[0].answer, RequestAnswer::Found);
    EXPECT_EQ(m_log.Count("Request Reply: User found Carol"), 1);
    EXPECT_TRUE(theUserDatabase->FindUser("Carol", nullptr));
    EXPECT_EQ(theMainServer->GetPendingRequestCount(), 0u);

    // An update of a user online as a remote user reloads it, and it stays remote.
    ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Bob", "10.9.9.9")));
    // The third argument shows up as the wins record "12", both on the online Bob and in the
    // database copy read back below.
    ASSERT_TRUE(Deliver(MSG_UPDATE_USER, UserRecordBytes("Bob", "10.9.9.9", 12)));
    CUser* bob = theUserList.FindUser("Bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->IsRemote());
    EXPECT_EQ(bob->GetRecord("record\\WAR3\\0\\wins"), "12");
    CTrackerUser stored;
    ASSERT_TRUE(theUserDatabase->FindUser("Bob", &stored));
    CUser reread;
    ASSERT_TRUE(reread.LoadFromTrackerUser(stored));
    EXPECT_EQ(reread.GetRecord("record\\WAR3\\0\\wins"), "12");
}

TEST_F(MainServerMessagesTest, MessagesThatCannotBeReadAreDroppedAndTheLinkStaysUp)
{
    ASSERT_TRUE(GoOnline());
    std::string badStream = UserRecordBytes("Eve", "10.9.9.9");
    CTrackerUser broken("Eve", "10.9.9.9");
    // A stream of three arbitrary bytes that a user cannot be loaded from.
    broken.m_userStream = {1, 2, 3};
    const ChatEventPacket whisper({EID_WHISPER, 0, 0, 0, 0, 0}, "Bob", "psst");
    std::string packet(reinterpret_cast<const char*>(whisper.Data()), whisper.GetLength());
    std::string field("Chatter");
    field.resize(32, '\0');
    // Dropping the last byte leaves a relay whose packet no longer reads in full.
    std::string cutPacket = packet.substr(0, packet.size() - 1);
    // A record under one name that carries another account.
    CTrackerUser disguised;
    // The stream holds Mallory's account while the record names Eve, so name and account disagree.
    CUser("Mallory").ToTrackerUser(disguised);
    disguised.m_name = "Eve";
    struct Case {
        uint32_t type;
        std::string payload;
        const char* line;
    };
    const Case cases[] = {
        {MSG_USER_LOGIN, "xy", "TU invalid: Location says OnHandleLogin!"},
        {MSG_USER_LOGIN, Stored(broken), "Bad packet of Type 4"},
        {MSG_USER_RECORD, badStream.substr(0, badStream.size() - 3), "TU invalid: Location says OnUpdateUser!"},
        {MSG_UPDATE_USER, Stored(broken), "Bad packet of Type 15"},
        {MSG_USER_RECORD, Stored(disguised), "Bad packet of Type 14"},
        {MSG_CHANNEL_EVENT, "\x01\x00", "Bad packet of Type 6"},
        {MSG_RELAY_PACKET, "short", "Bad packet of Type 8"},
        {MSG_RELAY_PACKET, field + cutPacket, "Bad packet of Type 8"},
        {MSG_PUBLISH_GAME, "\x05\x00\x00\x00", "Bad packet of Type 9"},
    };
    for (const Case& c : cases) {
        // The count is taken before each case because two relay cases log the same line; each bad
        // message must add exactly one.
        const int before = m_log.CountContaining(c.line);
        ASSERT_TRUE(Deliver(c.type, c.payload)) << c.line;
        EXPECT_EQ(m_log.CountContaining(c.line), before + 1) << c.line;
    }
    // None of the unreadable messages may leave a user Eve or a game behind.
    EXPECT_EQ(theUserList.FindUser("Eve"), nullptr);
    EXPECT_EQ(theGameList.GetCount(), 0u);
}

}  // namespace
