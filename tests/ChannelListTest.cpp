/*
 * Tests how the channel list admits, refuses and removes users, using the ChatWorldTest fixture.
 * `world` logs users in and records what each one receives: events, text lines and hook calls.
 * Each test drives `theChannelList` through `JoinChannel`, `JoinGameChannel` or `LeaveChannel`,
 * then checks the recorded output, the user's channel name and the channel's member count. The
 * cases cover the order of refusals in both error modes, passwords, user caps, operator hand-over,
 * deletion of empty channels, case-insensitive lookup, game lobbies and the channel names offered
 * or put into a packet.
 */
#include "world/ChannelList.h"

#include "tests/support/ChatWorldTest.h"
#include "tests/support/TestDir.h"
#include "world/CommandProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ChannelListTest = ChatWorldTest;

// Conditions a channel can refuse an entry for; several may hold at once.
enum Condition : unsigned {
    // Bit values, so a case can combine several conditions with `|`. Each bit maps to one setup
    // step in the loop below.
    FULL = 1,
    PASSWORD = 2,
    LOBBY = 4,
    RESTRICTED = 8,
    BANNED = 16,
};

// Each condition alone, then pairs that show which refusal comes first.
TEST_F(ChannelListTest, RefusalsInOrderInBothErrorModes)
{
    struct Case {
        unsigned conditions;
        uint32_t event;         // event mode: the event, naming the channel
        const char* textError;  // text mode: the error text; NULL when the event comes here too
    };
    // Each of the last four rows drops the first condition of the row before it, so together they
    // rank the refusals. FULL|... gives 13 with "Channel full.", so full is checked first. Without
    // FULL the password wins (15, no text). Then lobby, then restricted wins over banned.
    const Case cases[] = {
        {FULL, 13, "Channel full."},
        {PASSWORD, 15, nullptr},
        {LOBBY, 15, "This channel is restricted."},
        {RESTRICTED, 15, "This channel is restricted."},
        {BANNED, 19, "You are banned from this Channel."},
        {FULL | PASSWORD | LOBBY | RESTRICTED | BANNED, 13, "Channel full."},
        {PASSWORD | LOBBY | RESTRICTED | BANNED, 15, nullptr},
        {LOBBY | RESTRICTED | BANNED, 15, "This channel is restricted."},
        {RESTRICTED | BANNED, 15, "This channel is restricted."},
    };
    // Every case runs in both modes, so each refusal is checked once as an event and once as a
    // text error.
    for (JoinErrorMode mode : {JOIN_EVENT_ERRORS, JOIN_TEXT_ERRORS}) {
        for (const Case& c : cases) {
            // The list is reset and the world cleared for each case, so the login sees exactly one
            // recorded event and the channel has only the conditions of its row.
            theChannelList.Reset();
            CChannel* channel = theChannelList.CreateChannel("Guarded");
            if (c.conditions & FULL)
                channel->SetMaxUsers(0);
            if (c.conditions & PASSWORD)
                channel->SetProperty("C\\Pw", "Secret");
            if (c.conditions & LOBBY)
                channel->SetProperty("WW\\Data", "game");
            if (c.conditions & RESTRICTED)
                channel->AddFlags(CHANNEL_RESTRICTED);
            if (c.conditions & BANNED)
                channel->Ban("Joiner");

            world->Clear();
            CUser* user = world->Login("Joiner");
            // The name is given in lower case while the channel is "Guarded", so the join also
            // relies on case-insensitive lookup.
            theChannelList.JoinChannel(user, "guarded", "", mode);
            SCOPED_TRACE(testing::Message() << "mode " << mode << " conditions " << c.conditions);
            ASSERT_EQ(world->Events(user).size(), 1u);
            const RecordedEvent& e = world->Events(user)[0];
            // The event carries the channel's name, except event 19, whose text is the error
            // itself. For example, BANNED in event mode gives 19 with "You are banned from this
            // Channel.". In text mode every refusal with a text becomes event 19 with that text
            // and the joiner's name. The password refusal has no text, so it keeps 15 in both
            // modes.
            if (mode == JOIN_EVENT_ERRORS || !c.textError) {
                EXPECT_EQ(e.event, c.event);
                EXPECT_EQ(e.text, c.event == 19 ? c.textError : "Guarded");
            } else {
                EXPECT_EQ(e.event, 19u);
                EXPECT_EQ(e.text, c.textError);
                EXPECT_EQ(e.name, "Joiner");
            }
            // After any refusal the user is in no channel and the channel counts no members.
            EXPECT_EQ(user->GetChannelName(), "");
            EXPECT_EQ(channel->GetUserCount(), 0u);
        }
    }
}

// A chat-gateway client gets a text line rather than an event. A password refusal reaches it as a
// RESTRICTED reply naming the channel.
TEST_F(ChannelListTest, ChatGatewayJoinOfAPasswordChannelGetsRestrictedLine)
{
    theChannelList.CreateChannel("Private")->SetProperty("C\\Pw", "Secret");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    theChannelList.JoinChannel(chat, "Private", nullptr, JOIN_TEXT_ERRORS);
    EXPECT_EQ(world->Lines(chat), std::vector<std::string>{"1015 RESTRICTED \"Private\"\r\n"});
}

// The first join creates "Club" with the creator's password. The name matches in any case, but the
// password does not: "secret" is refused and "Secret" admitted. The channel keeps the creator's
// spelling.
TEST_F(ChannelListTest, PasswordSetByCreator)
{
    CUser* creator = world->Login("Creator");
    CUser* guest = world->Login("Guest");
    theChannelList.JoinChannel(creator, "Club", "Secret", JOIN_EVENT_ERRORS);
    theChannelList.JoinChannel(guest, "CLUB", "secret", JOIN_EVENT_ERRORS);
    EXPECT_EQ(guest->GetChannelName(), "");
    theChannelList.JoinChannel(guest, "CLUB", "Secret", JOIN_EVENT_ERRORS);
    EXPECT_EQ(guest->GetChannelName(), "Club");
}

// A channel created by a join admits 40 users. The 41st gets event 13, the event the FULL row
// expects, and the count stays 40.
TEST_F(ChannelListTest, FortyFirstUserIsRefused)
{
    for (int i = 0; i < 40; ++i) {
        CUser* user = world->Login("User" + std::to_string(i));
        theChannelList.JoinChannel(user, "Crowded", nullptr, JOIN_EVENT_ERRORS);
        ASSERT_EQ(user->GetChannelName(), "Crowded");
    }
    CUser* late = world->Login("Late");
    world->Clear();
    theChannelList.JoinChannel(late, "Crowded", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(world->EventIds(late), std::vector<uint32_t>{13});
    EXPECT_EQ(theChannelList.FindChannel("crowded")->GetUserCount(), 40u);

    // "StarCraft Chat" takes all 41 logins, so that name is not held to the 40-user cap.
    for (int i = 0; i < 41; ++i)
        theChannelList.JoinChannel(world->Login("Fan" + std::to_string(i)), "StarCraft Chat", nullptr,
                                   JOIN_EVENT_ERRORS);
    EXPECT_EQ(theChannelList.FindChannel("starcraft chat")->GetUserCount(), 41u);
}

// A refused join still takes the user out of the old channel, and "Old", left empty, is deleted.
TEST_F(ChannelListTest, RefusedUserHasLeftItsOldChannel)
{
    CUser* user = world->Login("Mover");
    theChannelList.JoinChannel(user, "Old", nullptr, JOIN_EVENT_ERRORS);
    theChannelList.CreateChannel("Closed")->AddFlags(CHANNEL_RESTRICTED);
    theChannelList.JoinChannel(user, "Closed", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(user->GetChannelName(), "");
    EXPECT_EQ(theChannelList.FindChannel("Old"), nullptr);
    // An empty channel that refused an entry stays.
    theChannelList.CreateChannel("Fresh")->Ban("mover");
    theChannelList.JoinChannel(user, "Fresh", nullptr, JOIN_EVENT_ERRORS);
    ASSERT_NE(theChannelList.FindChannel("Fresh"), nullptr);
    EXPECT_EQ(theChannelList.FindChannel("Fresh")->GetUserCount(), 0u);
}

// `USER_SERVER_ADMIN` gets through `CHANNEL_RESTRICTED`, which refuses an ordinary user in the
// table above.
TEST_F(ChannelListTest, RestrictedChannelAdmitsPrivilegedUsers)
{
    theChannelList.CreateChannel("Staff")->AddFlags(CHANNEL_RESTRICTED);
    CUser* admin = world->Login("Admin");
    admin->SetFlags(USER_SERVER_ADMIN);
    theChannelList.JoinChannel(admin, "Staff", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(admin->GetChannelName(), "Staff");
}

TEST_F(ChannelListTest, FirstUserOfAChannelIsOperator)
{
    CUser* first = world->Login("First");
    CUser* second = world->Login("Second");
    theChannelList.JoinChannel(first, "Room", nullptr, JOIN_EVENT_ERRORS);
    theChannelList.JoinChannel(second, "Other", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_TRUE(first->HasFlags(USER_CHANNEL_OP));
    EXPECT_TRUE(second->HasFlags(USER_CHANNEL_OP));
    // An operator loses the status on entering a channel with members.
    theChannelList.JoinChannel(second, "Room", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_FALSE(second->HasFlags(USER_CHANNEL_OP));
    EXPECT_TRUE(first->HasFlags(USER_CHANNEL_OP));
    // The configuration marks the name: nobody becomes operator.
    CUser* third = world->Login("Third");
    theChannelList.JoinChannel(third, "StarCraft USA-1", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_FALSE(third->HasFlags(USER_CHANNEL_OP));
}

// When the operator leaves, the status passes to the member who remains, and the leaver loses both
// the flag and the channel.
TEST_F(ChannelListTest, LeavingOperatorHandsOver)
{
    CUser* first = world->Login("First");
    CUser* second = world->Login("Second");
    theChannelList.JoinChannel(first, "Room", nullptr, JOIN_EVENT_ERRORS);
    theChannelList.JoinChannel(second, "Room", nullptr, JOIN_EVENT_ERRORS);
    theChannelList.LeaveChannel(first);
    EXPECT_FALSE(first->HasFlags(USER_CHANNEL_OP));
    EXPECT_EQ(first->GetChannelName(), "");
    EXPECT_TRUE(second->HasFlags(USER_CHANNEL_OP));
}

// The chat part's start-up: the configuration's load makes the fixed channel,
// and accounts find their channel.
TEST_F(ChannelListTest, StartChatHooksIntoTheConfigurationLoad)
{
    // The registry path points into a fresh directory, and both variables are unset and the
    // directory removed after the load, so later tests do not read them.
    std::string dir = FreshTestDir();
    setenv("VELK_REGISTRY", (dir + "/velk.reg").c_str(), 1);
    setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);
    // `StartChat` must come before `theConfig.Load()`: the fixed channel appears only through the
    // load.
    StartChat();
    theConfig.Load();
    unsetenv("VELK_REGISTRY");
    unsetenv("VELK_MAIN_SERVER");
    std::filesystem::remove_all(dir);

    CChannel* tiberian = theChannelList.FindChannel("Tiberian Sun-1");
    ASSERT_NE(tiberian, nullptr);
    EXPECT_EQ(tiberian->GetMaxUsers(), 300u);
    CUser* user = world->Login("User", ClientKind::Westwood);
    theChannelList.JoinChannel(user, "tiberian sun-1", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(user->GetChannel(), tiberian);

    // A member's latency change reaches the channel as FLAGS.
    CUser* other = world->Login("Other");
    theChannelList.JoinChannel(other, "Tiberian Sun-1", nullptr, JOIN_EVENT_ERRORS);
    world->Clear();
    // One member's latency change reaches the other member as a single event 9 carrying the new
    // ping and the changer's name.
    user->SetLatency(250);
    ASSERT_EQ(world->EventIds(other), std::vector<uint32_t>{9});
    EXPECT_EQ(world->Events(other)[0].ping, 250u);
    EXPECT_EQ(world->Events(other)[0].name, "User");
}

TEST_F(ChannelListTest, LoggingOutLeavesTheChannel)
{
    CUser* first = world->Login("First");
    CUser* second = world->Login("Second");
    theChannelList.JoinChannel(first, "Room", nullptr, JOIN_EVENT_ERRORS);
    theChannelList.JoinChannel(second, "Room", nullptr, JOIN_EVENT_ERRORS);
    world->Clear();
    world->Logout(first);
    // The logout sends the remaining member a 3 and then a 9. The test below calls these the leave
    // and the operator change, and `second` does become operator.
    EXPECT_EQ(world->EventIds(second), (std::vector<uint32_t>{3, 9}));
    EXPECT_TRUE(second->HasFlags(USER_CHANNEL_OP));
    EXPECT_EQ(theChannelList.FindChannel("Room")->GetUsers(), std::vector<CUser*>{second});
    world->Logout(second);
    // The last member's logout deletes the channel, since it is not permanent.
    EXPECT_EQ(theChannelList.FindChannel("Room"), nullptr);
}

// A delivery that logs a later member out: that member is passed over, the
// rest still hear the event.
TEST_F(ChannelListTest, MemberLoggedOutDuringABroadcastIsPassedOver)
{
    CUser* speaker = world->Login("Speaker");
    CUser* ww = world->Login("Tiber", ClientKind::Westwood);
    CUser* doomed = world->Login("Doomed");
    CUser* last = world->Login("Last");
    for (CUser* u : {speaker, ww, doomed, last})
        theChannelList.JoinChannel(u, "Room", nullptr, JOIN_EVENT_ERRORS);
    world->Clear();
    // The hook runs while `ww` is being sent the talk. `doomed` joined after `ww`, so the
    // broadcast has not reached it yet.
    world->OnNextChannelEvent(ww, [&] { world->Logout(doomed); });
    theChannelList.FindChannel("Room")->Talk(speaker, "hello", TALK_KIND_TALK);
    EXPECT_EQ(world->EventIds(doomed), std::vector<uint32_t>{});
    // `last` receives the events of the logout before the talk, so the logout's events are
    // delivered in full before the broadcast goes on to the remaining members.
    EXPECT_EQ(world->EventIds(last), (std::vector<uint32_t>{3, 9, 5}));  // the leave, the operator, the talk
    EXPECT_EQ(theChannelList.FindChannel("Room")->GetUserCount(), 3u);
}

TEST_F(ChannelListTest, EmptyChannelIsDeletedPermanentIsKept)
{
    CUser* user = world->Login("User");
    theChannelList.JoinChannel(user, "Passing", nullptr, JOIN_EVENT_ERRORS);
    theChannelList.LeaveChannel(user);
    EXPECT_EQ(theChannelList.FindChannel("Passing"), nullptr);

    // After this, `GetCount` of 1 shows that "Passing" stayed deleted and only the permanent
    // channel was added.
    CreateStartupChannels();
    CChannel* tiberian = theChannelList.FindChannel("tiberian sun-1");
    ASSERT_NE(tiberian, nullptr);
    EXPECT_EQ(tiberian->GetMaxUsers(), 300u);
    EXPECT_TRUE(tiberian->HasFlags(CHANNEL_PERMANENT | CHANNEL_NO_OPERATOR));
    theChannelList.JoinChannel(user, "Tiberian Sun-1", nullptr, JOIN_EVENT_ERRORS);
    theChannelList.LeaveChannel(user);
    EXPECT_EQ(theChannelList.FindChannel("Tiberian Sun-1"), tiberian);
    EXPECT_EQ(theChannelList.GetCount(), 1u);
}

// A name finds the first of its channels in any letter case; once that one
// is deleted the next of the name is found, and after the last none.
TEST_F(ChannelListTest, ChannelsAreFoundByNameWithoutRegardToCase)
{
    // Names differing only in case make two channels, and lookup returns the one created first.
    CChannel* first = theChannelList.CreateChannel("Room");
    CChannel* second = theChannelList.CreateChannel("ROOM");
    theChannelList.CreateChannel("Other");
    EXPECT_EQ(theChannelList.FindChannel("rOOm"), first);

    CUser* user = world->Login("User");
    // Leaving deletes the empty channel that was found, so the next join by the same name lands in
    // the second one. After both are gone, the name finds nothing.
    for (CChannel* expected : {first, second}) {
        theChannelList.JoinChannel(user, "room", nullptr, JOIN_EVENT_ERRORS);
        EXPECT_EQ(expected->GetUserCount(), 1u);
        theChannelList.LeaveChannel(user);
    }
    EXPECT_EQ(theChannelList.FindChannel("Room"), nullptr);
    EXPECT_NE(theChannelList.FindChannel("OTHER"), nullptr);
}

TEST_F(ChannelListTest, ModeratedChannelWarnsNewcomer)
{
    // The moderation warning is the last event the newcomer receives after joining, sent as event
    // 19.
    theChannelList.CreateChannel("Quiet")->AddFlags(CHANNEL_MODERATED);
    CUser* user = world->Login("User");
    theChannelList.JoinChannel(user, "Quiet", nullptr, JOIN_EVENT_ERRORS);
    ASSERT_FALSE(world->Events(user).empty());
    const RecordedEvent& last = world->Events(user).back();
    EXPECT_EQ(last.event, 19u);
    EXPECT_EQ(last.text, "This channel is moderated. No one except Velk Officals can hear you. To talk to others "
                         "than officals you must use /whisper.");
}

TEST_F(ChannelListTest, JoiningLeavesTheGame)
{
    // These are static so the hook lambdas can use them without captures. `someGame` serves only
    // as an address to compare against.
    static char someGame;
    static std::vector<std::string> left;
    left.clear();
    theUserHooks.findGame = [](const std::string&) { return reinterpret_cast<CGame*>(&someGame); };
    theChannelListHooks.leaveGame = [](CUser& user, CGame& game) {
        left.push_back(user.GetName() + (&game == reinterpret_cast<CGame*>(&someGame) ? " game" : " ?"));
    };
    CUser* player = world->Login("Player");
    player->SetGame("Match");
    // Joining a channel clears the user's game and calls `leaveGame` once, with the game that
    // `findGame` returned.
    theChannelList.JoinChannel(player, "Afterwards", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(player->GetGameName(), "");
    EXPECT_EQ(left, std::vector<std::string>{"Player game"});
    EXPECT_EQ(player->GetChannelName(), "Afterwards");
}

TEST_F(ChannelListTest, GameLobbies)
{
    CUser* host = world->Login("Host", ClientKind::Westwood);
    CUser* guest = world->Login("Guest", ClientKind::Westwood);
    CUser* outsider = world->Login("Outsider");
    // The create form stores the password under "C\\Pw" and the lobby data under "WW\\Data".
    theChannelList.JoinGameChannel(host, "#Lob_1", "pw", "map data");
    CChannel* lobby = theChannelList.FindChannel("#lob_1");
    ASSERT_NE(lobby, nullptr);
    EXPECT_EQ(lobby->GetProperty("WW\\Data"), "map data");
    EXPECT_EQ(lobby->GetProperty("C\\Pw"), "pw");
    // An existing lobby's password holds for the create form too; only the
    // first member is operator.
    for (const char* wrong : {static_cast<const char*>(nullptr), "", "PW"}) {
        theChannelList.JoinGameChannel(guest, "#LOB_1", wrong, "other data");
        EXPECT_EQ(guest->GetChannelName(), "");
        ASSERT_FALSE(world->Hooks(guest).empty());
        EXPECT_EQ(world->Hooks(guest).back().event, 15u);
    }
    theChannelList.JoinGameChannel(guest, "#LOB_1", "pw", nullptr);
    EXPECT_EQ(guest->GetChannelName(), "#Lob_1");
    EXPECT_EQ(lobby->GetProperty("WW\\Data"), "map data");
    EXPECT_TRUE(host->HasFlags(USER_CHANNEL_OP));
    EXPECT_FALSE(guest->HasFlags(USER_CHANNEL_OP));
    // Game clients are refused from a lobby.
    theChannelList.JoinChannel(outsider, "#Lob_1", "pw", JOIN_EVENT_ERRORS);
    EXPECT_EQ(outsider->GetChannelName(), "");
    EXPECT_EQ(world->EventIds(outsider), std::vector<uint32_t>{15});
}

TEST_F(ChannelListTest, GameLobbyRefusesWhenFull)
{
    CUser* host = world->Login("Host", ClientKind::Westwood);
    CUser* guest = world->Login("Guest", ClientKind::Westwood);
    theChannelList.JoinGameChannel(host, "#Lob_2", nullptr, "data");
    // A cap of 1 with the host inside makes the lobby full, and the guest gets hook event 13.
    theChannelList.FindChannel("#Lob_2")->SetMaxUsers(1);
    theChannelList.JoinGameChannel(guest, "#Lob_2", nullptr, nullptr);
    EXPECT_EQ(guest->GetChannelName(), "");
    ASSERT_FALSE(world->Hooks(guest).empty());
    EXPECT_EQ(world->Hooks(guest).back().event, 13u);
}

TEST_F(ChannelListTest, OfferedChannelNames)
{
    // The expected list is the configured defaults followed by each other listed channel that is
    // not hidden. "Open Default" appears only once, and "Secret" is left out.
    theConfig.m_arrDefaultChannels = {"Clan Home", "Open Default"};
    theChannelList.CreateChannel("Open Default");
    theChannelList.CreateChannel("Secret")->AddFlags(CHANNEL_HIDDEN);
    theChannelList.CreateChannel("Ladder Games");
    for (const auto& channel : theChannelList.GetChannels())
        ASSERT_FALSE(channel->GetName() != "Secret" && channel->HasFlags(CHANNEL_HIDDEN)) << channel->GetName();
    EXPECT_EQ(theChannelList.GetOfferedChannelNames(),
              (std::vector<std::string>{"Clan Home", "Open Default", "Ladder Games"}));
    // With publishing on, three fixed names come first. "Ladder Games" then appears twice, so that
    // prefix is not merged with the rest.
    theConfig.m_bPublishServer = 1;
    EXPECT_EQ(theChannelList.GetOfferedChannelNames(),
              (std::vector<std::string>{"Velk Tech Support", "Ladder Games", "Zelmor Challenges", "Clan Home",
                                        "Open Default", "Ladder Games"}));
}

TEST_F(ChannelListTest, ChannelNamesInAPacketAreWholeNames)
{
    theChannelList.CreateChannel("Brood 1");
    theChannelList.CreateChannel("Brood 2");
    PacketBuffer packet;
    packet.Begin(0xFF, 0x0B);
    theChannelList.AppendChannelNames(packet);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.Data()) + 4, packet.GetLength() - 4),
              std::string("Brood 1\0Brood 2\0", 16));

    // A name that does not fit whole is left out, and so is every later one.
    packet.Begin(0xFF, 0x0B);
    // 7 bytes of room: "Brood 1" with its NUL needs 8, so nothing is appended, and "Brood 2",
    // later in order, is left out too.
    packet.SetLength(static_cast<uint16_t>(PacketBuffer::kSize - 7));
    theChannelList.AppendChannelNames(packet);
    EXPECT_EQ(packet.GetLength(), PacketBuffer::kSize - 7);
    // 12 bytes of room: "Brood 1" takes 8, leaving 4, too few for "Brood 2". The length therefore
    // ends at kSize - 4.
    packet.SetLength(static_cast<uint16_t>(PacketBuffer::kSize - 12));
    theChannelList.AppendChannelNames(packet);
    EXPECT_EQ(packet.GetLength(), PacketBuffer::kSize - 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.Data()) + PacketBuffer::kSize - 12, 8),
              std::string("Brood 1\0", 8));
}

TEST_F(ChannelListTest, NumberedChannelFull)
{
    // The check looks at the channel named base, dash, number. A missing channel or one with room
    // is not full. The base matches in any case, and number 2 names no channel.
    EXPECT_FALSE(theChannelList.IsNumberedChannelFull("StarCraft USA", 1));
    CChannel* channel = theChannelList.CreateChannel("StarCraft USA-1");
    channel->SetMaxUsers(1);
    EXPECT_FALSE(theChannelList.IsNumberedChannelFull("StarCraft USA", 1));
    theChannelList.JoinChannel(world->Login("A"), "StarCraft USA-1", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_TRUE(theChannelList.IsNumberedChannelFull("starcraft usa", 1));
    EXPECT_FALSE(theChannelList.IsNumberedChannelFull("StarCraft USA", 2));
}

TEST_F(ChannelListTest, NullUserDoesNothing)
{
    // A null user is ignored: no channel is created for the name.
    theChannelList.JoinChannel(nullptr, "Nowhere", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(theChannelList.GetCount(), 0u);
}

}  // namespace
