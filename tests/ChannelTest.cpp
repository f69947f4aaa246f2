/*
 * Checks how a channel spreads membership, talk and status among its members. Each test makes
 * users through the fixture's world, puts them in a CChannel, and reads back what each user
 * received from the world's recordings: events for game clients, text lines for chat-gateway
 * clients, and hooks for Westwood clients. Enter seeds a channel in a fixed order and then clears
 * the recordings, so assertions see only what the step under test produced. Entry order also
 * decides who is first when operator status moves. RecordMainServer swaps the channel hook for one
 * that writes into a static vector, which the publishing test reads.
 */
#include "world/Channel.h"

#include "tests/support/ChatWorldTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Each test gets its own "Lobby" channel, which starts with no members.
class ChannelTest : public ChatWorldTest {
protected:
    // Members enter in order; the recordings start empty afterwards.
    void Enter(std::initializer_list<CUser*> users)
    {
        // Order matters: AddUser appends, as the member list in the first test shows, and the
        // operator tests rely on the first entrant staying first.
        for (CUser* u : users) {
            u->SetChannel(channel.GetName());
            channel.AddUser(u);
        }
        // Without this, the join events from seeding would be counted by every assertion that
        // follows.
        world->Clear();
    }

    static void RecordMainServer()
    {
        // The vector is static and outlives a test, so it is emptied before each recording starts.
        s_mainServer.clear();
        // A captureless lambda can only reach static state, hence the static vector. Each call
        // becomes one string of kind, user name, channel and text separated by single blanks, so
        // an empty text leaves a trailing blank, as in "1 Local Lobby ".
        theChannelHooks.sendChannelEvent = [](uint32_t kind, const CUser& user, const std::string& channel,
                                              const std::string& text) {
            s_mainServer.push_back(std::to_string(kind) + " " + user.GetName() + " " + channel + " " + text);
        };
    }

    CChannel channel{"Lobby"};
    static std::vector<std::string> s_mainServer;
};

std::vector<std::string> ChannelTest::s_mainServer;

// A newcomer joins three members of different client kinds. It receives event 7 naming itself and
// the channel, then one event 1 per member in member order with itself last, and no entry event 2
// about itself.
TEST_F(ChannelTest, NewcomerGetsChannelThenEveryMemberAndNoOwnJoin)
{
    CUser* first = world->Login("First");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    CUser* ww = world->Login("Tiber", ClientKind::Westwood);
    Enter({first, chat, ww});

    CUser* newcomer = world->Login("Newcomer");
    first->SetLatency(10);
    newcomer->SetLatency(20);
    channel.AddUser(newcomer);

    const auto& got = world->Events(newcomer);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].event, 7u);
    EXPECT_EQ(got[0].name, "Newcomer");
    EXPECT_EQ(got[0].text, "Lobby");
    const char* names[] = {"First", "Chatter", "Tiber", "Newcomer"};
    // The list reports each latency plus one: First's 10 gives 11, the Newcomer's 20 gives 21, and
    // Chatter and Tiber, with no latency set, give 1.
    const uint32_t pings[] = {11, 1, 1, 21};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i + 1].event, 1u);
        EXPECT_EQ(got[i + 1].name, names[i]);
        EXPECT_EQ(got[i + 1].ping, pings[i]);
    }
    // The chat-gateway member is the one listed with flags 0x10.
    EXPECT_EQ(got[2].flags, 0x10u);
    // Each list entry carries that member's stat string as its text.
    EXPECT_EQ(got[4].text, newcomer->GetStatString());
    EXPECT_EQ(got[1].text, first->GetStatString());

    // The others hear the entry once, with the latency itself.
    ASSERT_EQ(world->Events(first).size(), 1u);
    EXPECT_EQ(world->Events(first)[0].event, 2u);
    EXPECT_EQ(world->Events(first)[0].ping, 20u);
    EXPECT_EQ(world->Events(first)[0].text, newcomer->GetStatString());
    // Each kind hears the same entry its own way: a game client as event 2, a chat-gateway client
    // as a JOIN text line, and a Westwood client as a hook naming the user and pointing at the
    // channel.
    EXPECT_EQ(world->Lines(chat), std::vector<std::string>{"1002 JOIN Newcomer 0000 [STAR]\r\n"});
    ASSERT_EQ(world->Hooks(ww).size(), 1u);
    EXPECT_EQ(world->Hooks(ww)[0].event, 2u);
    EXPECT_EQ(world->Hooks(ww)[0].user, "Newcomer");
    EXPECT_EQ(world->Hooks(ww)[0].channel, &channel);
    EXPECT_EQ(channel.GetUserCount(), 4u);
}

// A chat-gateway newcomer gets the channel and member list as text lines instead of events, with
// its own USER line last showing 0010. The game-client member's entry event carries flags 0x10.
TEST_F(ChannelTest, ChatGatewayNewcomerGetsTextLines)
{
    CUser* first = world->Login("First");
    Enter({first});
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    channel.AddUser(chat);
    EXPECT_EQ(world->Lines(chat), (std::vector<std::string>{
                                      "1007 CHANNEL \"Lobby\"\r\n",
                                      "1001 USER First 0000 [STAR]\r\n",
                                      "1001 USER Chatter 0010 [CHAT]\r\n",
                                  }));
    ASSERT_EQ(world->Events(first).size(), 1u);
    EXPECT_EQ(world->Events(first)[0].flags, 0x10u);
}

// A Westwood newcomer gets a single hook, event 0, instead of a member list, while the member
// already there hears only the entry event 2.
TEST_F(ChannelTest, WestwoodNewcomerRendersItsOwnEntry)
{
    CUser* first = world->Login("First");
    Enter({first});
    CUser* ww = world->Login("Tiber", ClientKind::Westwood);
    channel.AddUser(ww);
    ASSERT_EQ(world->Hooks(ww).size(), 1u);
    EXPECT_EQ(world->Hooks(ww)[0].event, 0u);  // the channel-joined hook
    EXPECT_EQ(world->Hooks(ww)[0].channel, &channel);
    EXPECT_EQ(world->EventIds(first), std::vector<uint32_t>{2});
}

// The speaker hears nothing back, the game member gets event 5 with name and text, and the chat
// member gets a TALK line. The member marked with SetRemote gets no event at all.
TEST_F(ChannelTest, TalkReachesOthersButNotTheSpeaker)
{
    CUser* a = world->Login("A");
    CUser* b = world->Login("B");
    CUser* chat = world->Login("C", ClientKind::Chat);
    CUser* remote = world->Login("R");
    remote->SetRemote(true);
    Enter({a, b, chat, remote});
    channel.Talk(a, "hello", TALK_KIND_TALK);
    EXPECT_TRUE(world->Events(a).empty());
    ASSERT_EQ(world->Events(b).size(), 1u);
    EXPECT_EQ(world->Events(b)[0].event, 5u);
    EXPECT_EQ(world->Events(b)[0].name, "A");
    EXPECT_EQ(world->Events(b)[0].text, "hello");
    EXPECT_EQ(world->Lines(chat), std::vector<std::string>{"1005 TALK A 0000 \"hello\"\r\n"});
    EXPECT_TRUE(world->Events(remote).empty());
}

TEST_F(ChannelTest, IgnoredUserIsMarkedButNotHeard)
{
    CUser* loud = world->Login("Loud");
    CUser* quiet = world->Login("Quiet");
    // The ignore is set before Quiet enters, and it matches "Loud" despite the different letter
    // case.
    quiet->ToggleIgnore("LOUD");
    Enter({quiet});
    channel.AddUser(loud);
    channel.Talk(loud, "hi", TALK_KIND_TALK);
    channel.Talk(loud, "waves", TALK_KIND_EMOTE);
    channel.UpdateUserFlags(loud);
    channel.RemoveUser(loud);
    std::vector<uint32_t> aboutLoud;
    for (const RecordedEvent& e : world->Events(quiet)) {
        if (e.name != "Loud")
            continue;
        aboutLoud.push_back(e.event);
        EXPECT_EQ(e.flags & 0x20, 0x20u) << e.event;
    }
    // Loud's entry 2, flags 9 and leave 3 arrive, each with bit 0x20 set, while the talk and the
    // emote between them leave no event for Quiet.
    EXPECT_EQ(aboutLoud, (std::vector<uint32_t>{2, 9, 3}));
}

TEST_F(ChannelTest, ModeratedChannelIsHeardByNetworkAdminsOnly)
{
    CUser* speaker = world->Login("Speaker");
    CUser* listener = world->Login("Listener");
    CUser* admin = world->Login("Admin");
    admin->SetFlags(USER_NETWORK_ADMIN);
    channel.AddFlags(CHANNEL_MODERATED);
    Enter({speaker, listener, admin});

    // In a moderated channel, a plain member's talk reaches only the network admin, as event 5.
    channel.Talk(speaker, "plain", TALK_KIND_TALK);
    EXPECT_TRUE(world->Events(listener).empty());
    EXPECT_EQ(world->EventIds(admin), std::vector<uint32_t>{5});

    world->Clear();
    // Talk by the admin reaches every other member.
    channel.Talk(admin, "official", TALK_KIND_TALK);
    EXPECT_EQ(world->EventIds(listener), std::vector<uint32_t>{5});
    EXPECT_EQ(world->EventIds(speaker), std::vector<uint32_t>{5});
    // Talk by the admin leaves the moderation flag in place.
    EXPECT_TRUE(channel.HasFlags(CHANNEL_MODERATED));

    // Entries and leaves still reach everybody.
    world->Clear();
    channel.RemoveUser(speaker);
    // front() is checked because more may follow the leave: Speaker was first, so a flags event
    // for the new first member comes after it.
    EXPECT_EQ(world->EventIds(listener).front(), 3u);
}

TEST_F(ChannelTest, OperatorStatusPassesToTheFirstRemainingMember)
{
    CUser* op = world->Login("Op");
    CUser* second = world->Login("Second");
    CUser* third = world->Login("Third");
    // Op is the only operator when the members are seeded.
    op->SetFlags(USER_CHANNEL_OP);
    Enter({op, second, third});

    // True: the channel still has members, so it is kept.
    EXPECT_TRUE(channel.RemoveUser(op));
    EXPECT_TRUE(second->HasFlags(USER_CHANNEL_OP));
    EXPECT_FALSE(third->HasFlags(USER_CHANNEL_OP));
    // LEAVE, then FLAGS of the new operator to every member, the operator included.
    EXPECT_EQ(world->EventIds(third), (std::vector<uint32_t>{3, 9}));
    EXPECT_EQ(world->Events(third)[1].name, "Second");
    EXPECT_EQ(world->Events(third)[1].flags & USER_CHANNEL_OP, USER_CHANNEL_OP);
    EXPECT_EQ(world->EventIds(second), (std::vector<uint32_t>{3, 9}));

    // Even a leave by someone else hands the status to the first member again.
    world->Clear();
    EXPECT_TRUE(channel.RemoveUser(third));
    // Second already holds the status, yet Third's leave is again followed by a flags event 9.
    EXPECT_EQ(world->EventIds(second), (std::vector<uint32_t>{3, 9}));
}

TEST_F(ChannelTest, OperatorStatusSkipsMembersNoLongerOnline)
{
    CUser* op = world->Login("Op");
    CUser* gone = world->Login("Gone");
    CUser* next = world->Login("Next");
    Enter({op, gone, next});
    // The logout takes Gone out of the member array, as the last test shows, and sends Next no
    // event. Next is therefore the first member when Op leaves.
    world->Logout(gone);
    channel.RemoveUser(op);
    EXPECT_TRUE(next->HasFlags(USER_CHANNEL_OP));
    EXPECT_EQ(world->EventIds(next), (std::vector<uint32_t>{3, 9}));
}

TEST_F(ChannelTest, NoOperatorForChannelsTheConfigurationMarks)
{
    CChannel starcraft("StarCraft USA-1");
    CUser* a = world->Login("A");
    CUser* b = world->Login("B");
    starcraft.AddUser(a);
    starcraft.AddUser(b);
    world->Clear();
    // A's leave hands no operator status to B here, so B's only event is the leave 3. Only the
    // channel name differs from the operator tests.
    starcraft.RemoveUser(a);
    EXPECT_FALSE(b->HasFlags(USER_CHANNEL_OP));
    EXPECT_EQ(world->EventIds(b), std::vector<uint32_t>{3});
}

TEST_F(ChannelTest, EmptyChannelIsDeletedUnlessPermanent)
{
    CUser* a = world->Login("A");
    Enter({a});
    // False: the last member has left a channel without CHANNEL_PERMANENT. The fixture still owns
    // the object, so only the return value is checked.
    EXPECT_FALSE(channel.RemoveUser(a));
    channel.AddFlags(CHANNEL_PERMANENT);
    Enter({a});
    // With CHANNEL_PERMANENT the same last leave returns true and leaves an empty, kept channel.
    EXPECT_TRUE(channel.RemoveUser(a));
    EXPECT_EQ(channel.GetUserCount(), 0u);
}

TEST_F(ChannelTest, BanListCountsEachBan)
{
    // Names compare without letter case, and each Ban adds one count. Two bans of the same name
    // need two Unbans before the name is allowed again, while UnbanAll drops every entry at once.
    channel.Ban("Troll");
    channel.Ban("TROLL");
    EXPECT_FALSE(channel.IsAllowed("troll"));
    channel.Unban("tRoLl");
    EXPECT_FALSE(channel.IsAllowed("Troll"));
    channel.Unban("troll");
    EXPECT_TRUE(channel.IsAllowed("Troll"));
    channel.Ban("a");
    channel.Ban("b");
    channel.UnbanAll();
    EXPECT_TRUE(channel.IsAllowed("a"));
    EXPECT_TRUE(channel.IsAllowed("b"));
}

TEST_F(ChannelTest, Properties)
{
    // Keys compare without letter case, and a missing key reads as an empty string. Any value
    // under "WW\\Data" makes HasGameData true.
    EXPECT_EQ(channel.GetProperty("C\\Pw"), "");
    channel.SetProperty("C\\Pw", "Secret");
    EXPECT_EQ(channel.GetProperty("c\\pw"), "Secret");
    channel.RemoveProperty("C\\PW");
    EXPECT_EQ(channel.GetProperty("C\\Pw"), "");
    EXPECT_FALSE(channel.HasGameData());
    channel.SetProperty("WW\\Data", "x");
    EXPECT_TRUE(channel.HasGameData());
    // IsGameStarted reads "G\\Status" as a number: 1 counts as started and -2 does not.
    // SetIntProperty stores the number as its decimal text.
    channel.SetIntProperty("G\\Status", 1);
    EXPECT_TRUE(channel.IsGameStarted());
    channel.SetIntProperty("G\\Status", -2);
    EXPECT_EQ(channel.GetProperty("G\\Status"), "-2");
    EXPECT_FALSE(channel.IsGameStarted());
}

// Four different lines within 5 seconds of the first pass, the fifth does not;
// a repeat passes once per 30 seconds.
TEST_F(ChannelTest, FloodQuota)
{
    // Switches quota checking on and freezes the clock, so each step's advance sets the exact
    // second at which the line is spoken.
    theConfig.m_bChannelQuota = 1;
    ClockFreeze(1000000);
    CUser* speaker = world->Login("Speaker");
    CUser* listener = world->Login("Listener");
    Enter({speaker, listener});

    struct Step {
        int advance;
        const char* line;
        bool heard;
    };
    // The advances add up, so the lines fall at 0, 1, 2, 3, 4 and 5 s. "five" is the fifth line in
    // the window opened at 0 and is refused, while "six" at 5 s passes. The repeat that passes at
    // 5 s holds back repeats until 35 s, where "six" passes again, and that repeat in turn holds
    // back the repeat of "other" at 35 s and of "again" at 40 s.
    const Step steps[] = {
        {0, "one", true},       {1, "two", true},     {1, "three", true},  {1, "four", true},
        {1, "five", false},     {1, "six", true},     // 5 s after the burst's first line
        {0, "six", true},       {0, "SIX", false},    // the first repeat passes, a second one not
        {29, "six", false},     {1, "six", true},     // 30 s after the last repeat that passed
        {0, "other", true},     {0, "other", false},  // a repeat of any line within 30 s of the last one
        {5, "again", true},     {0, "again", false},
    };
    for (const Step& s : steps) {
        // Cleared per step, so each check counts only the reaction to that one line.
        world->Clear();
        ClockAdvance(s.advance);
        channel.Talk(speaker, s.line, TALK_KIND_TALK);
        EXPECT_EQ(world->Events(listener).size(), s.heard ? 1u : 0u) << s.line;
        if (s.heard) {
            EXPECT_TRUE(world->Events(speaker).empty());
        } else {
            ASSERT_EQ(world->Events(speaker).size(), 1u) << s.line;
            // A refused line is answered to the speaker alone, with event 19 and this text, and
            // the listener gets nothing.
            EXPECT_EQ(world->Events(speaker)[0].event, 19u);
            EXPECT_EQ(world->Events(speaker)[0].text, "Message not sent. Quota exceeded.");
        }
    }
}

TEST_F(ChannelTest, InformationGoesToGameClientsAsTalk)
{
    CUser* game = world->Login("Gamer");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    Enter({game, chat});
    // The header's first word is 16 going in.
    ChatEventHeader header{16, 0, 0, 0, 0, 0};
    channel.Broadcast(header, "", "notice", false);
    // Broadcast rewrites that word in place to 18, the number the chat line shows as 1018. The
    // game client gets the notice as event 5 with flags 1 instead.
    EXPECT_EQ(header[0], 18u);
    ASSERT_EQ(world->Events(game).size(), 1u);
    EXPECT_EQ(world->Events(game)[0].event, 5u);
    EXPECT_EQ(world->Events(game)[0].flags, 1u);
    EXPECT_EQ(world->Lines(chat), std::vector<std::string>{"1018 INFO \"notice\"\r\n"});
}

TEST_F(ChannelTest, MainServerHearsLocalUsersWhilePublishing)
{
    // Installs the recording hook before any traffic. With m_bPublishServer still off, the first
    // round sends nothing.
    RecordMainServer();
    CUser* local = world->Login("Local");
    CUser* remote = world->Login("Remote");
    remote->SetRemote(true);

    channel.AddUser(local);
    channel.Talk(local, "hi", TALK_KIND_TALK);
    channel.RemoveUser(local);
    EXPECT_TRUE(s_mainServer.empty());

    // Traced against the expected list: Local's entry gives kind 1 and Remote's entry gives
    // nothing. Talk and emote each give kind 4 with the text, and UpdateUserFlags gives kind 3.
    // ResyncMembers gives kind 1 for Local only, Remote's leave gives kind 3 for Local, and
    // Local's leave gives kind 2. No line ever names Remote.
    theConfig.m_bPublishServer = 1;
    channel.AddUser(local);
    channel.AddUser(remote);
    channel.Talk(local, "hi", TALK_KIND_TALK);
    channel.Talk(local, "waves", TALK_KIND_EMOTE);
    channel.UpdateUserFlags(local);
    channel.ResyncMembers();
    channel.RemoveUser(remote);
    channel.RemoveUser(local);
    // The remote member's leave makes Local the operator: a flags event.
    EXPECT_EQ(s_mainServer, (std::vector<std::string>{"1 Local Lobby ", "4 Local Lobby hi", "4 Local Lobby waves",
                                                      "3 Local Lobby ", "1 Local Lobby ", "3 Local Lobby ",
                                                      "2 Local Lobby "}));
}

TEST_F(ChannelTest, UsersAndChannelsThatGoFirstLeaveNoEntryBehind)
{
    CUser* a = world->Login("A");
    CUser* b = world->Login("B");
    Enter({a, b});
    // Heap-owned so it can be destroyed before its last member, which the end of the test needs.
    auto other = std::make_unique<CChannel>("Other");
    other->AddUser(b);
    other->AddUser(a);

    // The fixture's channel is no channel of the list, so the logout does not
    // leave it; the user's deletion takes it out of both member arrays.
    world->Logout(b);
    // B is gone from both member arrays, though it never left either channel itself.
    EXPECT_EQ(channel.GetUsers(), std::vector<CUser*>{a});
    EXPECT_EQ(channel.GetUserCount(), 1u);
    EXPECT_EQ(other->GetUsers(), std::vector<CUser*>{a});
    world->Clear();
    channel.Talk(a, "still here", TALK_KIND_TALK);
    // A is now alone, and the speaker hears nothing of its own talk, as the talk test showed.
    EXPECT_TRUE(world->Events(a).empty());

    // A channel deleted first: its member's later deletion does not reach it.
    other.reset();
    world->Logout(a);
    // Only the fixture's channel still held A, and it ends empty.
    EXPECT_EQ(channel.GetUserCount(), 0u);
}

TEST_F(ChannelTest, MemberNamesAndNotifications)
{
    CUser* a = world->Login("A");
    CUser* gone = world->Login("Gone");
    CUser* ww = world->Login("W", ClientKind::Westwood);
    Enter({a, gone, ww});
    world->Logout(gone);
    // Each remaining member's name is followed by one blank. Gone's logout removed it, so it is
    // not listed.
    EXPECT_EQ(channel.GetMemberNames(), "A W ");
    // The Westwood member receives this as hook 252 naming A. The logged-out Gone receives no
    // hook.
    channel.NotifyMembers(252, a, "started");
    ASSERT_EQ(world->Hooks(ww).size(), 1u);
    EXPECT_EQ(world->Hooks(ww)[0].event, 252u);
    EXPECT_EQ(world->Hooks(ww)[0].user, "A");
    EXPECT_TRUE(world->Hooks(gone).empty());
}

}  // namespace
