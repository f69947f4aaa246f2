/*
 * Drives the command processor's moderation commands (kick, ban, unban, admin, setmotd, announce,
 * reconnect and the network words) against a recording user world, and checks what each issuer and
 * target receives. The fixture points the configured directories and the registry environment
 * variable at a fresh test folder. It also replaces the command hooks with lambdas that record
 * each server event and admin digest in file-level variables, so a test can tell an action applied
 * locally from one handed to the network. Run clears the recorded events, executes one line and
 * returns the notice, error, list and broadcast events that user received.
 */
#include "world/CommandProcessor.h"

#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "interserver/MainServerConnection.h"
#include "platform/Files.h"
#include "tests/support/ChatWorldTest.h"
#include "tests/support/TestDir.h"
#include "world/CommandHooks.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One event a user received, kept as its event code and text; the defaulted equality lets whole
// reply lists be compared in a single EXPECT_EQ.
struct Reply {
    uint32_t event;
    std::string text;
    bool operator==(const Reply&) const = default;
};

// googletest uses this to print a Reply in a failed expectation, as the code followed by the
// quoted text.
std::ostream& operator<<(std::ostream& out, const Reply& reply)
{
    return out << reply.event << " \"" << reply.text << '"';
}

using Replies = std::vector<Reply>;

// The only event codes Received keeps; every other event a user gets is left out of the compared
// replies.
constexpr uint32_t kNotice = 18;
constexpr uint32_t kList = 5;
constexpr uint32_t kError = 19;
constexpr uint32_t kBroadcast = 6;

// Short names for the user flag bits that set the rank of an issuer or a target.
constexpr uint32_t kOp = USER_CHANNEL_OP;
constexpr uint32_t kAdmin = USER_SERVER_ADMIN;
constexpr uint32_t kNetAdmin = USER_NETWORK_ADMIN;

// One server event as the command handed it to the link.
struct SentEvent {
    uint32_t kind;
    std::string text1, text2, text3;
    // Kind and all three texts must match, so comparing s_sent checks the order and content of
    // every event exactly.
    bool operator==(const SentEvent&) const = default;
};

// Prints a SentEvent for failed expectations, with each text in brackets so empty texts stay
// visible.
std::ostream& operator<<(std::ostream& out, const SentEvent& event)
{
    return out << event.kind << " [" << event.text1 << "] [" << event.text2 << "] [" << event.text3 << ']';
}

// File-level because the hook lambdas capture nothing and cannot reach the fixture; SetUp clears
// all three before each test.
std::vector<SentEvent> s_sent;
// Name and 20-byte digest last handed to the admin digest hook; both stay empty when no digest was
// sent.
std::string s_digestUser;
std::vector<uint8_t> s_digest;

class ModerationCommandsTest : public ChatWorldTest {
protected:
    void SetUp() override
    {
        ChatWorldTest::SetUp();
        m_dir = FreshTestDir();
        // Files the commands write land in the folder that TearDown removes.
        theConfig.m_strPlayerDirectory = m_dir;
        theConfig.m_strDataDirectory = m_dir;
        // Channel lookup and message delivery go to the real channel list and command processor,
        // so a user's messages reach the recording world.
        theUserHooks.findChannel = [](const std::string& name) { return theChannelList.FindChannel(name); };
        theUserListHooks.sendMessage = [](CUser& user, const std::string& text, uint32_t event) {
            CCommandProcessor::SendMessage(&user, text, event);
        };
        // The store file sits in the test folder; the setmotd test reads the stored text back from
        // it.
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        // All hooks are reset before the recording ones are set, so isNetworkOnline stays unset
        // until GoOnline sets it.
        theCommandHooks = {};
        theCommandHooks.sendServerEvent = [](uint32_t kind, const std::string& text1, const std::string& text2,
                                             const std::string& text3) {
            s_sent.push_back({kind, text1, text2, text3});
        };
        theCommandHooks.sendAdminDigest = [](const std::string& user, const uint8_t digest[20]) {
            s_digestUser = user;
            s_digest.assign(digest, digest + 20);
        };
        // Reconnect goes through the real scheduler, and the reconnect test inspects it with
        // IsMainServerReplacementScheduled.
        theCommandHooks.scheduleMainServerReplacement = ScheduleMainServerReplacement;
        s_sent.clear();
        s_digestUser.clear();
        s_digest.clear();
    }
    void TearDown() override
    {
        // Users go first, then any main server link a reconnect scheduled, then the hooks and the
        // environment variable, the base fixture, and last the folder.
        world.reset();
        DeleteMainServerLink();
        theCommandHooks = {};
        theUserListHooks = {};
        unsetenv("VELK_REGISTRY");
        ChatWorldTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }

    // Everybody out, all channels gone.
    void FreshWorld()
    {
        // The old world is destroyed before the new one is made; the message hook is then set
        // again, as in SetUp.
        world.reset();
        world = std::make_unique<RecordingUsers>();
        theUserListHooks.sendMessage = [](CUser& user, const std::string& text, uint32_t event) {
            CCommandProcessor::SendMessage(&user, text, event);
        };
    }

    Replies Run(CUser* user, const std::string& line)
    {
        // Clearing first makes the replies hold only what this one command produced.
        world->Clear();
        theCommandProcessor.Execute(user, line);
        return Received(user);
    }

    Replies Received(CUser* user)
    {
        Replies replies;
        // Events keep the order the user received them in, so two-line replies compare in order.
        for (const RecordedEvent& event : world->Events(user))
            if (event.event == kNotice || event.event == kError || event.event == kList ||
                event.event == kBroadcast)
                replies.push_back({event.event, event.text});
        return replies;
    }

    static void Enter(CUser* user, const std::string& channel)
    {
        // A refused join reports its reason to the user as a text error, which is how the ban test
        // reads the refusal back through Received.
        theChannelList.JoinChannel(user, channel, nullptr, JOIN_TEXT_ERRORS);
    }

    // The user in the channel with exactly these flags (entering may make it operator).
    static void Place(CUser* user, const std::string& channel, uint32_t flags)
    {
        // An empty channel leaves the user where login put it, in no channel; the flags are set
        // after the join, so they replace whatever rank the join gave.
        if (!channel.empty())
            Enter(user, channel);
        user->SetFlags(flags);
    }

    static void GoOnline()
    {
        // Publishing and an online network are both needed before commands hand events on; a
        // published server that is offline acts alone.
        theConfig.m_bPublishServer = 1;
        theCommandHooks.isNetworkOnline = [] { return true; };
    }

    std::string m_dir;
};

// ---- kick ----

TEST_F(ModerationCommandsTest, KickChecksTargetPlaceAndRightsInOrder)
{
    struct Case {
        const char* line;
        uint32_t issuerFlags;
        const char* targetChannel;
        uint32_t targetFlags;
        Replies replies;
    };
    // Reply lists that several cases share.
    const Replies noSuch{{kError, "No such user in your channel"}};
    const Replies rights{{kError, "Insufficent rights"}};
    const Replies ok{{kNotice, "OK"}};
    // Checks run in this order: a missing or unknown name, then whether the target shares the
    // issuer's channel (even an administrator cannot kick in another channel), then rank. A plain
    // user cannot kick, and an issuer cannot kick a target of equal or higher rank, while a
    // network administrator can kick an operator who is also a server administrator. The lowercase
    // "kick bob" shows that names match without regard to case.
    const Case cases[] = {
        {"kick", kOp, "Room", 0, {{kError, "Invalid User"}}},
        {"kick Nobody", kOp, "Room", 0, {{kError, "Invalid User"}}},
        {"kick Bob", kOp, "", 0, noSuch},
        {"kick Bob", kAdmin, "Hall", 0, noSuch},
        {"kick Bob", 0, "Room", 0, rights},
        {"kick Bob", kOp, "Room", kOp, rights},
        {"kick Bob", kAdmin, "Room", kAdmin, rights},
        {"kick Bob", kAdmin, "Room", kNetAdmin, rights},
        {"kick bob", kOp, "Room", 0, ok},
        {"kick Bob", kAdmin, "Room", 0, ok},
        {"kick Bob", kNetAdmin, "Room", kOp | kAdmin, ok},
    };
    // Each case starts from a fresh world, so an earlier kick or the rank a join gave does not
    // carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + std::string(" by flags ") + std::to_string(c.issuerFlags) + " in " + c.targetChannel);
        FreshWorld();
        CUser* ann = world->Login("Ann");
        CUser* bob = world->Login("Bob");
        Place(ann, "Room", c.issuerFlags);
        Place(bob, c.targetChannel, c.targetFlags);
        EXPECT_EQ(Run(ann, c.line), c.replies);
        // Only an OK reply means the target was moved to "The Void" and told so; otherwise it
        // stays where it was placed, in no channel for the "" case.
        const bool kicked = c.replies == ok;
        EXPECT_EQ(bob->GetChannelName(), kicked ? "The Void" : c.targetChannel);
        if (kicked) {
            EXPECT_EQ(Received(bob), (Replies{{kNotice, "You have been kicked off the channel"}}));
        }
    }
}

TEST_F(ModerationCommandsTest, AKickedUserMayComeBackAtOnce)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    Place(ann, "Room", kOp);
    Place(bob, "Room", 0);
    ASSERT_EQ(Run(ann, "kick Bob"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(bob->GetChannelName(), "The Void");
    // A kick leaves nothing on the channel's list, so the target can join again at once.
    Enter(bob, "Room");
    EXPECT_EQ(bob->GetChannelName(), "Room");
}

TEST_F(ModerationCommandsTest, NetworkedKickOnlySendsTheServerEvent)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    Place(ann, "Room", kOp);
    Place(bob, "Room", 0);
    // While online, the command answers the issuer nothing and leaves the target in place. It
    // records one event naming target then issuer, with a different kind for an operator and for
    // an administrator.
    GoOnline();
    EXPECT_EQ(Run(ann, "kick bob"), Replies{});
    ann->SetFlags(kAdmin);
    EXPECT_EQ(Run(ann, "kick Bob"), Replies{});
    EXPECT_EQ(bob->GetChannelName(), "Room");
    EXPECT_EQ(s_sent, (std::vector<SentEvent>{{1, "Bob", "Ann", ""}, {11, "Bob", "Ann", ""}}));

    // Published but offline: the server acts alone.
    theCommandHooks.isNetworkOnline = [] { return false; };
    EXPECT_EQ(Run(ann, "kick Bob"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(bob->GetChannelName(), "The Void");
    // The offline kick acted locally and sent nothing, so the count stays at two.
    EXPECT_EQ(s_sent.size(), 2u);
}

// ---- ban, unban ----

TEST_F(ModerationCommandsTest, BanRefusals)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    CUser* cid = world->Login("Cid");
    Place(ann, "Room", kOp);
    Place(bob, "Hall", 0);
    EXPECT_EQ(Run(ann, "ban"), (Replies{{kError, "Invalid User"}}));
    EXPECT_EQ(Run(ann, "ban Nobody"), (Replies{{kError, "Invalid User"}}));
    // An operator rules only the own channel; a target in no channel has no ban list.
    EXPECT_EQ(Run(ann, "ban Bob"), (Replies{{kError, "No such user in your channel"}}));
    ann->SetFlags(kAdmin);
    EXPECT_EQ(Run(ann, "ban Cid"), (Replies{{kError, "No such user in your channel"}}));
    // Nobody bans a moderator, not even a network administrator.
    for (uint32_t flags : {kOp, kAdmin, kNetAdmin}) {
        bob->SetFlags(flags);
        ann->SetFlags(kNetAdmin);
        EXPECT_EQ(Run(ann, "ban Bob"), (Replies{{kError, "Insufficent rights"}}));
    }
    bob->SetFlags(0);
    // A plain user in the target's channel is refused on rank, and Hall's ban list is left alone.
    Place(cid, "Hall", 0);
    EXPECT_EQ(Run(cid, "ban Bob"), (Replies{{kError, "Insufficent rights"}}));
    EXPECT_TRUE(theChannelList.FindChannel("Hall")->IsAllowed("Bob"));
}

TEST_F(ModerationCommandsTest, BanLandsOnTheTargetsChannelAndMovesOnlyFromTheIssuersOwn)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    CUser* cid = world->Login("Cid");
    Place(ann, "Room", kAdmin);
    Place(bob, "Hall", 0);
    Place(cid, "Room", 0);

    // The name matches in any case. An administrator bans a target in another channel, the ban
    // lands on Hall, the target's channel, and the target is not moved because Hall is not the
    // issuer's channel.
    EXPECT_EQ(Run(ann, "ban BOB"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(Received(bob), (Replies{{kNotice, "You have been banned from channel Hall by Ann."}}));
    EXPECT_EQ(bob->GetChannelName(), "Hall");
    EXPECT_FALSE(theChannelList.FindChannel("Hall")->IsAllowed("Bob"));
    EXPECT_TRUE(theChannelList.FindChannel("Room")->IsAllowed("Bob"));

    // An operator banning someone in the issuer's own channel moves the target out, and the ban
    // then refuses the target's next join.
    ann->SetFlags(kOp);
    EXPECT_EQ(Run(ann, "ban Cid"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(cid->GetChannelName(), "The Void");
    // Cleared so that only the join refusal is read back.
    world->Clear();
    Enter(cid, "Room");
    EXPECT_NE(cid->GetChannelName(), "Room");
    EXPECT_EQ(Received(cid), (Replies{{kError, "You are banned from this Channel."}}));

    // Unban works on the issuer's channel, for a user online.
    EXPECT_EQ(Run(ann, "unban Cid"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(Received(cid), (Replies{{kNotice, "You have been unbanned from the channel Room"}}));
    Enter(cid, "Room");
    EXPECT_EQ(cid->GetChannelName(), "Room");
    // The server is not published, so none of these commands sent a network event.
    EXPECT_TRUE(s_sent.empty());
}

TEST_F(ModerationCommandsTest, UnbanRefusals)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    // Ann has operator rank but is in no channel: the name is checked before the channel, and the
    // channel before the rank.
    Place(ann, "", kOp);
    EXPECT_EQ(Run(ann, "unban"), (Replies{{kError, "Invalid User"}}));
    EXPECT_EQ(Run(ann, "unban Gone"), (Replies{{kError, "Invalid User"}}));
    EXPECT_EQ(Run(ann, "unban Bob"), (Replies{{kError, "You are in no channel"}}));
    Place(ann, "Room", 0);
    EXPECT_EQ(Run(ann, "unban Bob"), (Replies{{kError, "Insufficent rights"}}));
    // Refused unbans send the named user nothing.
    EXPECT_EQ(Received(bob), Replies{});
}

TEST_F(ModerationCommandsTest, NetworkedBanAndUnbanSendTheirEvents)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    Place(ann, "Room", kOp);
    Place(bob, "Room", 0);
    // While online, ban and unban still answer OK and change the local channel list, but leave
    // moving the target to the main server. An operator and a network administrator each produce
    // their own pair of event kinds, recorded in command order.
    GoOnline();
    EXPECT_EQ(Run(ann, "ban bob"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(bob->GetChannelName(), "Room") << "the main server moves the target";
    EXPECT_FALSE(theChannelList.FindChannel("Room")->IsAllowed("Bob"));
    EXPECT_EQ(Run(ann, "unban bob"), (Replies{{kNotice, "OK"}}));
    ann->SetFlags(kNetAdmin);
    EXPECT_EQ(Run(ann, "ban Bob"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(Run(ann, "unban Bob"), (Replies{{kNotice, "OK"}}));
    EXPECT_EQ(s_sent, (std::vector<SentEvent>{
                          {2, "Bob", "Ann", ""}, {16, "Bob", "Ann", ""}, {12, "Bob", "Ann", ""}, {17, "Bob", "Ann", ""}}));
}

// ---- admin, setmotd, announce ----

TEST_F(ModerationCommandsTest, AdminTogglesTheServerAdministratorFlagWithTheRightPassword)
{
    CUser* ann = world->Login("Ann");
    // Whether remote administration is allowed, the configured password, the typed line and
    // whether the flag should be granted.
    struct Case {
        uint32_t allow;
        const char* configured;
        const char* line;
        bool accepted;
    };
    // Only an allowed server with an exact, case-sensitive match is accepted. An empty configured
    // password refuses both no password and a typed one, and a server that does not allow it
    // refuses even the right password.
    const Case cases[] = {
        {0, "Secret", "admin Secret", false}, {1, "Secret", "admin secret", false}, {1, "Secret", "admin", false},
        {1, "", "admin", false},              {1, "", "admin x", false},            {1, "Secret", "admin Secret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        theConfig.m_bAllowRemoteAdmin = c.allow;
        theConfig.m_strRemoteAdminPassword = c.configured;
        // Flags are cleared before each case because a second accepted admin command takes the
        // flag back.
        ann->SetFlags(0);
        const Replies expected = c.accepted ? Replies{{kNotice, "OK"}} : Replies{{kError, "Wrong password!"}};
        EXPECT_EQ(Run(ann, c.line), expected);
        EXPECT_EQ(ann->HasFlags(kAdmin), c.accepted);
    }
    // The last case left Ann an administrator, so this accepted command removes the flag even
    // though the reply is still OK.
    EXPECT_EQ(Run(ann, "admin Secret"), (Replies{{kNotice, "OK"}}));
    EXPECT_FALSE(ann->HasFlags(kAdmin)) << "a second time takes the flag back";
}

// The remote administration password is guessed like a logon's: after 20
// wrong ones from an address, that address is refused without a check, and
// a user elsewhere with the right password is not held up.
TEST_F(ModerationCommandsTest, AdminPasswordGuessesCountAgainstTheAddress)
{
    theConfig.m_bAllowRemoteAdmin = 1;
    theConfig.m_strRemoteAdminPassword = "Secret";
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    // Bob gets an address of his own, so Ann's failures are counted apart from his.
    bob->SetIpAddress("10.0.0.2");
    // kFailuresPerAddress wrong guesses from Ann's address; after them even the right password is
    // refused from that address.
    for (uint32_t i = 0; i < CPasswordGuard::kFailuresPerAddress; ++i)
        ASSERT_EQ(Run(ann, "admin guess" + std::to_string(i)), (Replies{{kError, "Wrong password!"}}));
    EXPECT_EQ(Run(ann, "admin Secret"), (Replies{{kError, "Wrong password!"}}));
    EXPECT_FALSE(ann->HasFlags(kAdmin));
    // The same right password from Bob's address is accepted at once.
    EXPECT_EQ(Run(bob, "admin Secret"), (Replies{{kNotice, "OK"}}));
    EXPECT_TRUE(bob->HasFlags(kAdmin));
}

TEST_F(ModerationCommandsTest, SetMotdStoresTheTextForEveryLaterWelcome)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    // A plain user, an operator and a network administrator are all refused; only the server
    // administrator flag lets setmotd through.
    for (uint32_t flags : {0u, kOp, kNetAdmin}) {
        ann->SetFlags(flags);
        EXPECT_EQ(Run(ann, "setmotd Hi"), (Replies{{kError, "insufficent rights."}}));
    }
    EXPECT_EQ(theConfig.m_strMOTD, "");
    ann->SetFlags(kAdmin);
    // The text is kept exactly as typed, "%s" included, and is confirmed with two list lines.
    EXPECT_EQ(Run(ann, "setmotd Be nice %s"), (Replies{{kList, "MOTD set to:"}, {kList, "Be nice %s"}}));
    EXPECT_EQ(theConfig.m_strMOTD, "Be nice %s");
    std::vector<uint8_t> stored;
    // The store file, read whole up to 1 << 20 = 1048576 bytes, must hold the text, so the message
    // of the day is kept in the store and not only in memory.
    ASSERT_TRUE(ReadWholeFile(m_dir + "/velk.reg", stored, 1 << 20));
    EXPECT_NE(std::string(stored.begin(), stored.end()).find("Be nice %s"), std::string::npos);
    world->Clear();
    // The welcome's last event is the new text, with "%s" passed through unformatted.
    CCommandProcessor::SendWelcome(bob);
    ASSERT_FALSE(world->Events(bob).empty());
    EXPECT_EQ(world->Events(bob).back().text, "Be nice %s");
}

TEST_F(ModerationCommandsTest, AnnounceReachesEveryoneOnlyFromAServerAdministrator)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    // Cid logs in as a chat client, whose output is read as raw lines rather than events.
    CUser* cid = world->Login("Cid", ClientKind::Chat);
    Place(bob, "Room", 0);
    // A non-administrator's announce is dropped without any reply to anyone.
    EXPECT_EQ(Run(ann, "announce hello"), Replies{});
    EXPECT_EQ(Received(bob), Replies{});
    ann->SetFlags(kAdmin);
    // The issuer receives the broadcast too, and "%s" passes through as text.
    EXPECT_EQ(Run(ann, "announce Hello %s all"), (Replies{{kBroadcast, "Announcement from Ann: Hello %s all"}}));
    EXPECT_EQ(Received(bob), (Replies{{kBroadcast, "Announcement from Ann: Hello %s all"}}));
    ASSERT_EQ(world->Lines(cid).size(), 1u);
    EXPECT_NE(world->Lines(cid)[0].find("Announcement from Ann: Hello %s all"), std::string::npos);
    EXPECT_TRUE(s_sent.empty());

    // Anybody else's announcement goes to the network while it is online.
    ann->SetFlags(kNetAdmin);
    theConfig.m_bPublishServer = 1;
    EXPECT_EQ(Run(ann, "announce offline"), Replies{});
    GoOnline();
    EXPECT_EQ(Run(ann, "announce hi"), Replies{});
    EXPECT_EQ(Received(bob), Replies{});
    EXPECT_EQ(s_sent, (std::vector<SentEvent>{{6, "", "Ann", "hi"}}));
}

// ---- reconnect and the network words ----

TEST_F(ModerationCommandsTest, ReconnectSchedulesTheReplacementForAnAdministratorOfAPublishedServer)
{
    CUser* ann = world->Login("Ann");
    // Reconnect is an unknown command unless both hold: an administrator rank and a published
    // server.
    const Replies unknown{{kError, "Unknown command."}};
    ann->SetFlags(kOp);
    theConfig.m_bPublishServer = 1;
    EXPECT_EQ(Run(ann, "reconnect"), unknown);
    theConfig.m_bPublishServer = 0;
    ann->SetFlags(kAdmin);
    EXPECT_EQ(Run(ann, "reconnect"), unknown);
    EXPECT_FALSE(IsMainServerReplacementScheduled());
    theConfig.m_bPublishServer = 1;
    // A server administrator and a network administrator both schedule the replacement; the
    // command itself leaves theMainServer null, and the link is deleted before the next pass.
    for (uint32_t flags : {kAdmin, kNetAdmin}) {
        ann->SetFlags(flags);
        EXPECT_EQ(Run(ann, "reconnect"), (Replies{{kNotice, "OK"}}));
        EXPECT_TRUE(IsMainServerReplacementScheduled());
        EXPECT_EQ(theMainServer, nullptr) << "nothing is replaced inside the command";
        DeleteMainServerLink();
    }
}

TEST_F(ModerationCommandsTest, NetworkWordsAreUnknownOnAStandAloneServer)
{
    CUser* ann = world->Login("Ann");
    // On an unpublished server "velk" and "servers" are unknown, and "adminvelk" answers nothing
    // and sends no digest.
    EXPECT_EQ(Run(ann, "velk list"), (Replies{{kError, "Unknown Command"}}));
    EXPECT_EQ(Run(ann, "servers"), (Replies{{kError, "Unknown Command"}}));
    EXPECT_EQ(Run(ann, "adminvelk secret"), Replies{});
    EXPECT_TRUE(s_sent.empty());
    EXPECT_TRUE(s_digestUser.empty());

    // Once published, "velk" sends the rest of the line as the third text, while "servers" always
    // sends the word "servers" and drops its arguments.
    theConfig.m_bPublishServer = 1;
    EXPECT_EQ(Run(ann, "velk list all"), Replies{});
    EXPECT_EQ(Run(ann, "servers ignored"), Replies{});
    EXPECT_EQ(s_sent, (std::vector<SentEvent>{{239, "", "Ann", "list all"}, {239, "", "Ann", "servers"}}));

    // 25 typed characters, of which only the first 20 are hashed; "short" is hashed at its own
    // length of 5.
    const std::string typed = "abcdefghijklmnopqrstuvwxy";
    EXPECT_EQ(Run(ann, "adminvelk " + typed), Replies{});
    // kPasswordHashSize bytes, the same 20 the digest hook copies.
    uint8_t expected[kPasswordHashSize];
    HashPassword(typed.data(), 20, expected);
    EXPECT_EQ(s_digestUser, "Ann");
    EXPECT_EQ(s_digest, std::vector<uint8_t>(expected, expected + kPasswordHashSize));
    Run(ann, "adminvelk short");
    HashPassword("short", 5, expected);
    EXPECT_EQ(s_digest, std::vector<uint8_t>(expected, expected + kPasswordHashSize));
}

}  // namespace
