// The bound on the lines a user's own actions put on the main-server link:
// every kind of line counts into one allowance per user, a bot that answers
// the whispers of a busy second is never held back, a backed-up link refuses
// users' lines whole (nothing said locally either) at no cost to the
// allowance, and lines that never go over the link are not bounded.
#include "world/CommandProcessor.h"

#include "foundation/PacketBuffer.h"
#include "platform/Clock.h"
#include "tests/support/ChatWorldTest.h"
#include "tests/support/TestDir.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/CommandHooks.h"
#include "world/RelayAllowance.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kError = 19;
constexpr uint32_t kWhisperSent = 10;
constexpr uint32_t kTalk = 5;
constexpr uint32_t kEmote = 23;

// Lines that reached the network through any hook, joins announced to it, and
// whether the link takes more.
int g_toNetwork = 0;
int g_joins = 0;
bool g_linkTakes = true;
bool g_online = true;

// How the speaker's line went: whether it reached the network, whether the
// speaker was told "Message not sent.", whether Bob heard anything.
struct Outcome {
    bool toNetwork;
    bool refused;
    bool heardByBob;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << "{network " << o.toNetwork << ", refused " << o.refused << ", heard " << o.heardByBob << "}";
}

const Outcome kRefused{false, true, false};

class RelayBoundTest : public ChatWorldTest {
protected:
    void SetUp() override
    {
        ChatWorldTest::SetUp();
        m_dir = FreshTestDir();
        theConfig.m_strPlayerDirectory = m_dir;
        theConfig.m_strDataDirectory = m_dir;
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        theConfig.m_bPublishServer = 1;
        theUserHooks.findChannel = [](const std::string& name) { return theChannelList.FindChannel(name); };
        theUserListHooks.sendMessage = [](CUser& user, const std::string& text, uint32_t event) {
            CCommandProcessor::SendMessage(&user, text, event);
        };
        theCommandHooks = {};
        theCommandHooks.isNetworkOnline = [] { return g_online; };
        theCommandHooks.linkBacklog = [] { return g_linkTakes ? size_t{0} : size_t{1'000'000}; };
        theCommandHooks.relayChatEvent = [](CUser&, const PacketBuffer&) { return ++g_toNetwork, true; };
        theCommandHooks.sendServerEvent = [](uint32_t, const std::string&, const std::string&, const std::string&) {
            ++g_toNetwork;
        };
        theCommandHooks.sendAdminDigest = [](const std::string&, const uint8_t*) { ++g_toNetwork; };
        theChannelHooks.sendChannelEvent = [](uint32_t kind, const CUser&, const std::string&, const std::string&) {
            if (kind == CHANNEL_EVENT_TALK || kind == CHANNEL_EVENT_EMOTE)
                ++g_toNetwork;
            g_joins += kind == CHANNEL_EVENT_JOIN;
        };
        g_toNetwork = 0;
        g_linkTakes = true;
        g_online = true;
        ClockFreeze(1'000'000);
    }
    void TearDown() override
    {
        world.reset();
        theCommandHooks = {};
        theUserListHooks = {};
        unsetenv("VELK_REGISTRY");
        ChatWorldTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }

    // A fresh world: the speaker and Bob in Room (the speaker operator, so
    // that the moderation commands go to the network), Far on another server.
    void FreshWorld()
    {
        world.reset();
        world = std::make_unique<RecordingUsers>();
        speaker = world->Login("Speaker");
        bob = world->Login("Bob");
        theChannelList.JoinChannel(speaker, "Room", nullptr, JOIN_TEXT_ERRORS);
        theChannelList.JoinChannel(bob, "Room", nullptr, JOIN_TEXT_ERRORS);
        speaker->SetFlags(USER_CHANNEL_OP);
        theUserList.AddRemoteUser(std::make_unique<CUser>("Far"), "10.9.9.9");
        world->Clear();
        g_toNetwork = 0;
    }

    Outcome Say(const std::function<void()>& line)
    {
        world->Clear();
        const int before = g_toNetwork;
        line();
        bool refused = false;
        for (const RecordedEvent& event : world->Events(speaker))
            refused = refused || (event.event == kError && event.text == "Message not sent.");
        return {g_toNetwork > before, refused, !world->Events(bob).empty()};
    }

    struct Kind {
        const char* what;
        std::function<void(CUser*)> line;
    };
    static std::vector<Kind> Kinds()
    {
        auto command = [](std::string text) {
            return [text](CUser* user) { theCommandProcessor.Execute(user, text); };
        };
        return {
            {"whisper", command("w Far hi")},
            {"page", command("page Far hi")},
            {"channel talk", [](CUser* user) { theChannelList.FindChannel("Room")->Talk(user, "hi", TALK_KIND_TALK); }},
            {"emote", command("me waves")},
            {"forwarded word", command("velk servers")},
            {"servers", command("servers")},
            {"announcement", command("announce hi")},
            {"admin digest", command("adminvelk secret")},
            {"kick", command("kick Bob")},
            {"ban", command("ban Bob")},
            {"unban", command("unban Bob")},
        };
    }

    std::string m_dir;
    CUser* speaker = nullptr;
    CUser* bob = nullptr;
};

TEST_F(RelayBoundTest, EveryKindOfLineToTheNetworkCountsIntoOneAllowancePerUser)
{
    const std::vector<Kind> kinds = Kinds();
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        FreshWorld();
        const auto say = [&] { kind.line(speaker); };
        // A burst, then one more refused: nothing of it goes anywhere.
        for (uint32_t i = 0; i < CRelayAllowance::kBurstLines; ++i)
            ASSERT_TRUE(Say(say).toNetwork) << "line " << i;
        EXPECT_EQ(Say(say), kRefused);
        // Each second brings the rate back, no more.
        ClockAdvance(1);
        for (uint32_t i = 0; i < CRelayAllowance::kLinesPerSecond; ++i)
            ASSERT_TRUE(Say(say).toNetwork) << "line " << i << " of the next second";
        EXPECT_EQ(Say(say), kRefused);
        // Another user has an allowance of its own.
        world->Clear();
        theCommandProcessor.Execute(bob, "w Far hi");
        EXPECT_EQ(world->EventIds(bob), std::vector<uint32_t>{kWhisperSent});
    }

    // The kinds share one allowance.
    FreshWorld();
    for (uint32_t i = 0; i < CRelayAllowance::kBurstLines; ++i)
        ASSERT_TRUE(Say([&] { kinds[i % kinds.size()].line(speaker); }).toNetwork) << kinds[i % kinds.size()].what;
    for (const Kind& kind : kinds)
        EXPECT_EQ(Say([&] { kind.line(speaker); }), kRefused) << kind.what;
}

TEST_F(RelayBoundTest, ABotAnsweringTenWhispersEverySecondIsNeverHeldBack)
{
    FreshWorld();
    CUser* bot = speaker;
    // Ten answers within each second, a minute long, some in the channel.
    for (int second = 0; second < 60; ++second) {
        for (int i = 0; i < 10; ++i) {
            const Outcome answer = Say([&] {
                if (i == 9)
                    theChannelList.FindChannel("Room")->Talk(bot, "next round", TALK_KIND_TALK);
                else
                    theCommandProcessor.Execute(bot, "w Far answer " + std::to_string(i));
            });
            ASSERT_EQ(answer, (Outcome{true, false, i == 9})) << "second " << second << ", answer " << i;
        }
        ClockAdvance(1);
    }
}

TEST_F(RelayBoundTest, ABackedUpLinkRefusesUsersLinesWholeAtNoCostToTheirAllowance)
{
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.what);
        FreshWorld();
        g_linkTakes = false;
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(Say([&] { kind.line(speaker); }), kRefused) << "line " << i;
        // Nothing was done here either: Bob is still in Room and not banned.
        EXPECT_EQ(bob->GetChannelName(), "Room");
        EXPECT_TRUE(theChannelList.FindChannel("Room")->IsAllowed("bob"));

        g_linkTakes = true;
        for (uint32_t i = 0; i < CRelayAllowance::kBurstLines; ++i)
            ASSERT_TRUE(Say([&] { kind.line(speaker); }).toNetwork) << "line " << i << " once the link drained";
    }
}

TEST_F(RelayBoundTest, ChangesOfChannelShareTheAllowanceAndWaitForABackedUpLink)
{
    FreshWorld();
    const auto command = [](std::string text) {
        return [text](CUser* user) { theCommandProcessor.Execute(user, text); };
    };
    const std::function<void(CUser*)> changes[] = {
        command("join Hall"),
        command("rejoin"),
        [](CUser* user) { theChannelList.JoinChannel(user, "Room", nullptr, JOIN_EVENT_ERRORS); },
        [](CUser* user) { theChannelList.JoinGameChannel(user, "Lobby", "", "8 0 1"); },
    };
    // Bob asks for channels: a burst goes, with its lines, then nothing.
    g_joins = 0;
    for (uint32_t i = 0; i < CRelayAllowance::kBurstLines; ++i)
        changes[i % std::size(changes)](bob);
    EXPECT_EQ(g_joins, static_cast<int>(CRelayAllowance::kBurstLines));
    const std::string where = bob->GetChannelName();
    world->Clear();
    for (const auto& change : changes)
        change(bob);
    theCommandProcessor.Execute(bob, "w Far hi");
    EXPECT_EQ(g_joins, static_cast<int>(CRelayAllowance::kBurstLines));
    EXPECT_EQ(bob->GetChannelName(), where);
    EXPECT_EQ(world->EventIds(bob), std::vector<uint32_t>(std::size(changes) + 1, kError));

    // While the link is backed up a change costs nothing and is refused: a
    // Westwood client hears its join refused.
    ClockAdvance(60);
    g_linkTakes = false;
    CUser* wes = world->Login("Wes", ClientKind::Westwood);
    theChannelList.JoinChannel(wes, "Room", nullptr, JOIN_EVENT_ERRORS);
    world->Clear();
    for (const auto& change : changes) {
        change(bob);
        change(wes);
    }
    EXPECT_EQ(g_joins, static_cast<int>(CRelayAllowance::kBurstLines) + 1);
    EXPECT_EQ(bob->GetChannelName(), where);
    EXPECT_EQ(wes->GetChannelName(), "Room");
    EXPECT_EQ(world->EventIds(bob), std::vector<uint32_t>(std::size(changes), kError));
    std::vector<uint32_t> wesHeard;
    for (const RecordedHook& hook : world->Hooks(wes))
        wesHeard.push_back(hook.event);
    // "/join" answers with its error text, the other ways as a refused join.
    EXPECT_EQ(wesHeard, (std::vector<uint32_t>{kError, EID_RESTRICTED, EID_RESTRICTED, EID_RESTRICTED}));

    // A session's first entry is part of its logon, and the server's moves go.
    CUser* newcomer = world->Login("Newcomer");
    theChannelList.JoinChannel(newcomer, "Room", nullptr, JOIN_EVENT_ERRORS);
    EXPECT_EQ(newcomer->GetChannelName(), "Room");
    theChannelList.MoveToChannel(bob, "The Void");
    EXPECT_EQ(bob->GetChannelName(), "The Void");

    g_linkTakes = true;
    theCommandProcessor.Execute(wes, "join Hall");
    EXPECT_EQ(wes->GetChannelName(), "Hall");
}

TEST_F(RelayBoundTest, LinesThatDoNotGoOverTheLinkAreNotBounded)
{
    FreshWorld();
    CChannel* room = theChannelList.FindChannel("Room");
    CUser* far = theUserList.FindUser("Far");
    theChannelList.JoinChannel(far, "Room", nullptr, JOIN_TEXT_ERRORS);
    world->Clear();
    // A remote member's lines were bounded by its home server.
    for (int i = 0; i < 100; ++i)
        room->Talk(far, "from afar " + std::to_string(i), TALK_KIND_TALK);
    EXPECT_EQ(world->Events(bob).size(), 100u);

    // Whispers to a user of this server, and anything while the link is not online.
    world->Clear();
    for (int i = 0; i < 100; ++i)
        theCommandProcessor.Execute(speaker, "w Bob local " + std::to_string(i));
    EXPECT_EQ(g_toNetwork, 0);
    g_online = false;
    for (int i = 0; i < 100; ++i) {
        room->Talk(speaker, "offline " + std::to_string(i), TALK_KIND_TALK);
        theCommandProcessor.Execute(speaker, "me offline");
    }
    size_t talk = 0;
    size_t emotes = 0;
    size_t whispers = 0;
    for (const RecordedEvent& event : world->Events(bob)) {
        talk += event.event == kTalk;
        emotes += event.event == kEmote;
        whispers += event.event == 4;
    }
    EXPECT_EQ(whispers, 100u);
    EXPECT_EQ(talk, 100u);
    EXPECT_EQ(emotes, 100u);
}

}  // namespace
