/*
 * Drives the chat server's informational commands (whisper, emote, ignore, watch, status, version,
 * whois, who, stats, assess, set and help) through CCommandProcessor::Execute against a recorded
 * test world and checks the exact replies each user receives. The fixture points the player and
 * data directories at a fresh directory, binds the user hooks to the global channel and game
 * lists, and clears the command and game hooks before and after each test. Run drops earlier
 * recorded events before executing a line, so its result holds only what that line produced for
 * one user. Tests that need networking switch theConfig.m_bPublishServer on and install hook
 * lambdas that record into static vectors, then switch the flag off again.
 */
#include "world/CommandProcessor.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/ChatWorldTest.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestDir.h"
#include "world/CommandHooks.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a game client shows of one reply: notices (18) and errors (19) keep
// their ids, information lines (16) arrive as talk (5) with an empty name.
struct Reply {
    // The event id as the recorder saw it, compared against kNotice, kList, kError or a plain
    // number.
    uint32_t event;
    std::string text;
    // The defaulted equality lets EXPECT_EQ compare whole vectors of replies, id and text
    // together.
    bool operator==(const Reply&) const = default;
};

// Lets GoogleTest print a Reply as its id and quoted text when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Reply& reply)
{
    return out << reply.event << " \"" << reply.text << '"';
}

constexpr uint32_t kNotice = 18;
constexpr uint32_t kList = 5;
constexpr uint32_t kError = 19;

// Fixture on top of ChatWorldTest that gives each test its own directory for account files, the
// help file and the registry file, plus helpers to run one command line and to set up accounts,
// remote users, channels and games.
class InfoCommandsTest : public ChatWorldTest {
protected:
    void SetUp() override
    {
        ChatWorldTest::SetUp();
        // A fresh directory per test keeps account files written by one test from being found by
        // the next; TearDown removes it again.
        m_dir = FreshTestDir();
        theConfig.m_strPlayerDirectory = m_dir;
        theConfig.m_strDataDirectory = m_dir;
        // The user code finds channels and games only through these hooks; binding them to the
        // global lists lets whois and who see what the tests create.
        theUserHooks.findChannel = [](const std::string& name) { return theChannelList.FindChannel(name); };
        theUserHooks.findGame = [](const std::string& name) { return theGameList.FindGame(name); };
        // Messages sent by the user list, such as watch notices, go through
        // CCommandProcessor::SendMessage and so reach the recording world like any other reply.
        theUserListHooks.sendMessage = [](CUser& user, const std::string& text, uint32_t event) {
            CCommandProcessor::SendMessage(&user, text, event);
        };
        // The third argument overwrites any value already in the environment; TearDown unsets it.
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        // The hook sets are global, so a hook installed by an earlier test is cleared here as well
        // as in TearDown.
        theCommandHooks = {};
        theGameHooks = {};
        theGameList.Reset();
        // The hook lambdas in these tests have no captures and record into these static vectors,
        // which therefore must be emptied for each test.
        s_relayed.clear();
        s_channelEvents.clear();
    }
    void TearDown() override
    {
        // The recorded world is released before the game list, hooks and environment are reset,
        // and the directory is removed last.
        world.reset();
        theGameList.Reset();
        theCommandHooks = {};
        theGameHooks = {};
        theUserListHooks = {};
        unsetenv("VELK_REGISTRY");
        ChatWorldTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }

    // Events recorded before this call are cleared first, so the vector holds only this line's
    // output for user; of each event only the id and text are kept, names and flags are dropped.
    std::vector<Reply> Run(CUser* user, const std::string& line)
    {
        world->Clear();
        theCommandProcessor.Execute(user, line);
        std::vector<Reply> replies;
        for (const RecordedEvent& event : world->Events(user))
            replies.push_back({event.event, event.text});
        return replies;
    }

    // Creates a stored account and, only when records are given, loads it, writes each record as
    // an integer, saves it and releases the loaded user. ASSERT_NE inside this helper returns from
    // the helper only, not from the calling test.
    static void CreateAccount(const std::string& name, const std::vector<std::pair<std::string, int32_t>>& records = {})
    {
        const uint8_t hash[kPasswordHashSize] = {};
        EXPECT_TRUE(theUserList.CreateAccount(name, hash));
        if (records.empty())
            return;
        CUser* account = theUserList.LoadUser(name);
        ASSERT_NE(account, nullptr);
        for (const auto& [key, value] : records)
            account->SetRecordInt(key, value);
        theUserList.SaveUser(*account);
        theUserList.ReleaseUser(account);
    }

    // Registers a user as logged in on another server, identified by that server's address, which
    // whois and who later show.
    static void AddRemote(const std::string& name, const std::string& server)
    {
        theUserList.AddRemoteUser(std::make_unique<CUser>(name), server);
    }

    // Joins through the channel list directly rather than through a command, with JOIN_TEXT_ERRORS
    // as the join mode.
    static void Enter(CUser* user, const std::string& channel)
    {
        theChannelList.JoinChannel(user, channel, nullptr, JOIN_TEXT_ERRORS);
    }

    // Reuses a game of that name when one exists, so several users can be put into one game; the
    // player is added to the game by name and the user's own game is set as well.
    static CGame* PutInGame(CUser* user, const std::string& game)
    {
        CGame* found = theGameList.FindGame(game);
        if (!found)
            found = theGameList.AddGame(game);
        found->AddPlayer(user->GetName());
        user->SetGame(game);
        return found;
    }

    // Writes help.txt into m_dir, which SetUp made the data directory; binary mode keeps the \r\n
    // line ends exactly as written.
    void WriteHelp(const std::string& text)
    {
        std::ofstream(m_dir + "/help.txt", std::ios::binary) << text;
    }

    std::string m_dir;
    static std::vector<std::string> s_relayed;
    static std::vector<std::string> s_channelEvents;
};

std::vector<std::string> InfoCommandsTest::s_relayed;
std::vector<std::string> InfoCommandsTest::s_channelEvents;

// ---- whisper ----

TEST_F(InfoCommandsTest, WhisperReachesOnlyItsTargetAndEchoesToTheSender)
{
    CUser* sender = world->Login("Sender");
    CUser* bob = world->Login("Bob");
    CUser* third = world->Login("Third");
    for (CUser* user : {sender, bob, third})
        Enter(user, "Room");
    // Joining the channel recorded events; clearing them leaves only the whisper's.
    world->Clear();

    // The name "bob" is matched without regard to case, and the text after it is kept as typed,
    // with its inner double space and trailing space.
    theCommandProcessor.Execute(sender, "whisper bob hello  there ");
    ASSERT_EQ(world->Events(bob).size(), 1u);
    // The recipient gets id 4 with the sender's name; the sender gets id 10 with the recipient's
    // stored spelling "Bob", not the typed "bob".
    EXPECT_EQ(world->Events(bob)[0].event, 4u);
    EXPECT_EQ(world->Events(bob)[0].name, "Sender");
    EXPECT_EQ(world->Events(bob)[0].text, "hello  there ");
    ASSERT_EQ(world->Events(sender).size(), 1u);
    EXPECT_EQ(world->Events(sender)[0].event, 10u);
    EXPECT_EQ(world->Events(sender)[0].name, "Bob");
    EXPECT_EQ(world->Events(sender)[0].text, "hello  there ");
    EXPECT_TRUE(world->Events(third).empty());

    // A text longer than a packet arrives cut, with both NULs.
    world->Clear();
    theCommandProcessor.Execute(sender, "w Bob " + std::string(5000, 'x'));
    ASSERT_EQ(world->Events(bob).size(), 1u);
    EXPECT_EQ(world->Events(bob)[0].length, 4096u);
    // 28 + 7 + 1 is 36, so 4060 of the 5000 characters are expected in the 4096-byte event.
    EXPECT_EQ(world->Events(bob)[0].text, std::string(4096 - 28 - 7 - 1, 'x'));

    // Every whisper word, and the chat gateway's text form on both ends.
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    // w, m, msg and whiz all act as the whisper command, each giving one line on the chat client.
    for (const char* line : {"w Chatter a", "m Chatter b", "msg Chatter c", "whiz Chatter d"})
        theCommandProcessor.Execute(sender, line);
    // The sender is the channel's operator (0x02).
    EXPECT_EQ(world->Lines(chat), (std::vector<std::string>{"1004 WHISPER Sender 0002 \"a\"\r\n",
                                                             "1004 WHISPER Sender 0002 \"b\"\r\n",
                                                             "1004 WHISPER Sender 0002 \"c\"\r\n",
                                                             "1004 WHISPER Sender 0002 \"d\"\r\n"}));
    world->Clear();
    // The CR LF inside the text comes back as two spaces in the echo, so the whole text stays
    // within one echoed line.
    theCommandProcessor.Execute(chat, "w Bob hi\r\n1005 TALK forged");
    EXPECT_EQ(world->Lines(chat),
              std::vector<std::string>{"1010 WHISPER Bob 0010 \"hi  1005 TALK forged\"\r\n"});
}

TEST_F(InfoCommandsTest, WhisperRefusals)
{
    CUser* sender = world->Login("Sender");
    CUser* bob = world->Login("Bob");
    CreateAccount("Offline");
    struct Case {
        const char* line;
        const char* error;
    };
    // A missing name, missing text, an unknown name, an offline account, an empty name from a
    // double space and an overlong name all give the same error, and Bob receives nothing.
    const Case cases[] = {
        {"w", "Invalid User"},
        {"w Bob", "Invalid User"},
        {"w Nobody hi", "Invalid User"},
        {"w Offline hi", "Invalid User"},
        {"w  Bob hi", "Invalid User"},
        {"w ThisNameIsFarTooLongForAnyAccountAtAll hi", "Invalid User"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(sender, c.line), (std::vector<Reply>{{kError, c.error}})) << c.line;
        EXPECT_TRUE(world->Events(bob).empty()) << c.line;
    }

    // Ignored names match without regard to case: set as "BOB", cleared again as "Bob".
    sender->ToggleIgnore("BOB");
    EXPECT_EQ(Run(sender, "w Bob hi"), (std::vector<Reply>{{kError, "You can't whisper to users you ignore!"}}));
    sender->ToggleIgnore("Bob");
    // When the recipient ignores the sender, the sender is told so by the recipient's name and
    // nothing is delivered.
    bob->ToggleIgnore("sender");
    EXPECT_EQ(Run(sender, "w bob hi"), (std::vector<Reply>{{kError, "Bob ignores you."}}));
    EXPECT_TRUE(world->Events(bob).empty());
}

TEST_F(InfoCommandsTest, AwayAndDndAnswerWhispers)
{
    CUser* sender = world->Login("Sender");
    CUser* bob = world->Login("Bob");
    EXPECT_EQ(Run(bob, "away at lunch"), (std::vector<Reply>{{kNotice, "You are now marked as: Bob is away at lunch"}}));
    // Away does not hold the whisper back: Bob still gets id 4, and the sender gets the echo
    // followed by the away text as an information line.
    EXPECT_EQ(Run(sender, "w Bob hi"), (std::vector<Reply>{{10, "hi"}, {kList, "Bob is away at lunch."}}));
    EXPECT_EQ(world->EventIds(bob), std::vector<uint32_t>{4});

    EXPECT_EQ(Run(bob, "dnd busy now"), (std::vector<Reply>{{kNotice, "You are now in DND mode: Bob is in DND mode. busy now"}}));
    // DND refuses the whisper outright: the sender gets an error carrying the DND text and Bob
    // gets nothing.
    EXPECT_EQ(Run(sender, "w Bob hi"), (std::vector<Reply>{{kError, "Bob is currently in DND mode. busy now"}}));
    EXPECT_TRUE(world->Events(bob).empty());

    // Each command given without text switches its mode off again.
    EXPECT_EQ(Run(bob, "dnd"), (std::vector<Reply>{{kNotice, "You are no longer in DND mode."}}));
    EXPECT_EQ(Run(bob, "away"), (std::vector<Reply>{{kNotice, "You are no longer marked as away."}}));
    EXPECT_EQ(Run(sender, "w Bob hi"), (std::vector<Reply>{{10, "hi"}}));
}

TEST_F(InfoCommandsTest, WhisperToARemoteUserGoesThroughTheMainServerOnly)
{
    CUser* sender = world->Login("Sender");
    AddRemote("Far", "10.1.2.3");

    // Stand-alone, or networked without a link that takes it: not delivered.
    EXPECT_EQ(Run(sender, "w Far hi"), (std::vector<Reply>{{kError, "Invalid User"}}));
    theConfig.m_bPublishServer = 1;
    EXPECT_EQ(Run(sender, "w Far hi"), (std::vector<Reply>{{kError, "Invalid User"}}));
    theCommandHooks.relayChatEvent = [](CUser&, const PacketBuffer&) { return false; };
    EXPECT_EQ(Run(sender, "w Far hi"), (std::vector<Reply>{{kError, "Invalid User"}}));

    // The relay hook decodes the packet built for the remote recipient and records recipient, id,
    // sender name and text.
    theCommandHooks.relayChatEvent = [](CUser& recipient, const PacketBuffer& packet) {
        const RecordedEvent event = RecordingUsers::Decode(packet.Data(), packet.GetLength());
        s_relayed.push_back(recipient.GetName() + " " + std::to_string(event.event) + " " + event.name + " " + event.text);
        return true;
    };
    // The lowercase "far" still finds the remote user, and the sender gets the usual echo.
    EXPECT_EQ(Run(sender, "w far hello"), (std::vector<Reply>{{10, "hello"}}));
    EXPECT_EQ(s_relayed, std::vector<std::string>{"Far 4 Sender hello"});
    // theConfig is global, so the published flag is put back for the tests that follow.
    theConfig.m_bPublishServer = 0;
}

// ---- emote ----

TEST_F(InfoCommandsTest, EmoteReachesTheChannelAndTheSpeaker)
{
    CUser* speaker = world->Login("Speaker");
    CUser* other = world->Login("Other");
    CUser* outside = world->Login("Outside");
    // Speaking while in no channel gives the speaker no reply at all.
    EXPECT_TRUE(Run(speaker, "me waves").empty());  // in no channel: nothing

    Enter(speaker, "Room");
    Enter(other, "Room");
    world->Clear();
    // With the talk quota off nothing holds emotes back.
    for (int i = 0; i < 8; ++i)
        theCommandProcessor.Execute(speaker, "me waves");
    // Speaker and listener each get all eight emotes, as id 23 with the speaker's name.
    for (CUser* user : {speaker, other}) {
        ASSERT_EQ(world->Events(user).size(), 8u);
        EXPECT_EQ(world->Events(user)[0].event, 23u);
        EXPECT_EQ(world->Events(user)[0].name, "Speaker");
        EXPECT_EQ(world->Events(user)[0].text, "waves");
    }
    EXPECT_TRUE(world->Events(outside).empty());

    // Networked: the emote is told to the main server as kind 5.
    theChannelHooks.sendChannelEvent = [](uint32_t kind, const CUser& user, const std::string& channel,
                                          const std::string& text) {
        // Records kind, speaker, channel and text as one string per channel event sent to the main
        // server.
        s_channelEvents.push_back(std::to_string(kind) + " " + user.GetName() + " " + channel + " " + text);
    };
    theConfig.m_bPublishServer = 1;
    // The command word matches without regard to case and only the first space separates it, so
    // the text is " grins" with its leading space, which the recorded string joins as "Room
    // grins".
    theCommandProcessor.Execute(speaker, "ME  grins");
    theConfig.m_bPublishServer = 0;
    EXPECT_EQ(s_channelEvents, std::vector<std::string>{"5 Speaker Room  grins"});
}

// With the talk quota on, it holds back the lines said in a channel, talk and
// emotes alike; whispers and pages reach one user, who can ignore the sender,
// and never count into it nor are held back by it.
TEST_F(InfoCommandsTest, OnlyLinesSaidInAChannelCountIntoTheTalkQuota)
{
    // Turns the talk quota on and freezes the clock, so every line below is said at the same
    // instant unless ClockAdvance moves it.
    theConfig.m_bChannelQuota = 1;
    ClockFreeze(1'000'000);
    CUser* bot = world->Login("Bot");
    CUser* bob = world->Login("Bob");
    CUser* carol = world->Login("Carol");
    CUser* dave = world->Login("Dave");
    Enter(bot, "Room");
    Enter(bob, "Room");
    // The error a speaker gets when a channel line is held back.
    const std::vector<Reply> refused = {{kError, "Message not sent. Quota exceeded."}};

    // A bot answers 10 whispers received within one second, with texts of its
    // own or always the same one: all 10 answers arrive; so do 10 pages.
    const struct {
        const char* what;
        std::string answer;  // the number of the question follows unless it is the same text
        bool sameText;
        uint32_t event;      // what Bob gets
    } answers[] = {{"whispers", "w Bob answer ", false, 4},
                   {"the same whisper", "w Bob pong", true, 4},
                   {"pages", "page Bob answer ", false, 251},
                   {"the same page", "page Bob pong", true, 251}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.what);
        // Each round starts a minute after the previous one, apart in time from the earlier lines.
        ClockAdvance(60);
        world->Clear();
        std::vector<uint32_t> atBot;
        for (int i = 0; i < 10; ++i) {
            theCommandProcessor.Execute(bob, "w Bot question " + std::to_string(i));
            // Each answer follows a question from Bob, so all ten answers are sent at one frozen
            // instant.
            theCommandProcessor.Execute(bot, a.sameText ? a.answer : a.answer + std::to_string(i));
            // For each exchange the bot receives Bob's whisper (4) and, when it answered by
            // whisper, its own echo (10); a page has none, so 0 marks the slot and is erased
            // below.
            atBot.insert(atBot.end(), {4, a.event == 4 ? 10u : 0u});
        }
        std::erase(atBot, 0u);  // a page has no echo
        EXPECT_EQ(world->EventIds(bot), atBot);
        // Bob also receives echoes of his own questions, so only events with the answer's id are
        // counted.
        EXPECT_EQ(std::ranges::count_if(world->Events(bob), [&](const RecordedEvent& e) { return e.event == a.event; }),
                  10);
    }

    // "ok" by whisper, in the channel, then by whisper again, 8 s apart; and a
    // moderator's same warning to three users: every line arrives.
    ClockAdvance(60);
    world->Clear();
    theCommandProcessor.Execute(bot, "w Bob ok");
    ClockAdvance(8);
    theCommandProcessor.Execute(bot, "me ok");
    ClockAdvance(8);
    theCommandProcessor.Execute(bot, "w Bob ok");
    // Bob gets whisper, emote, whisper; the bot is in Room too, so it also sees its own emote
    // between its two echoes.
    EXPECT_EQ(world->EventIds(bob), (std::vector<uint32_t>{4, 23, 4}));
    EXPECT_EQ(world->EventIds(bot), (std::vector<uint32_t>{10, 23, 10}));
    // Three identical whispers to three users each give the bot its echo.
    for (CUser* user : {bob, carol, dave})
        EXPECT_EQ(Run(bot, "w " + user->GetName() + " Stop flooding, please."),
                  (std::vector<Reply>{{10, "Stop flooding, please."}}));

    // Channel talk and emotes share the burst; whispers and pages in between
    // do not count, and still arrive once the channel is refused.
    ClockAdvance(60);
    world->Clear();
    CChannel* room = theChannelList.FindChannel("Room");
    // Four whispers and pages before any channel line.
    for (const char* line : {"w Bob one", "page Bob two", "w Bob three", "page Bob four"})
        theCommandProcessor.Execute(bot, line);
    // Talk and emotes alternate here: four channel lines pass and the fifth, an emote, is refused.
    room->Talk(bot, "talk 1", TALK_KIND_TALK);
    theCommandProcessor.Execute(bot, "me emote 2");
    room->Talk(bot, "talk 3", TALK_KIND_TALK);
    room->Talk(bot, "emote 4", TALK_KIND_EMOTE);
    EXPECT_EQ(Run(bot, "me emote 5"), refused);
    world->Clear();
    room->Talk(bot, "talk 6", TALK_KIND_TALK);
    // After the refusal, a direct Talk gives the bot exactly one event.
    EXPECT_EQ(world->Events(bot).size(), 1u);
    // A whisper is still delivered after the channel refusal; Run cleared the events, so Bob holds
    // just this one.
    EXPECT_EQ(Run(bot, "w Bob after"), (std::vector<Reply>{{10, "after"}}));
    EXPECT_EQ(world->EventIds(bob), (std::vector<uint32_t>{4}));
}

// ---- ignore ----

TEST_F(InfoCommandsTest, IgnoreStopsTalkAndWhispersAndMarksTheMember)
{
    CUser* user = world->Login("User");
    CUser* bob = world->Login("Bob");
    Enter(user, "Room");
    Enter(bob, "Room");

    // With an empty list the header is followed by "-No One-", both as id 5.
    EXPECT_EQ(Run(user, "ignore"), (std::vector<Reply>{{5, "You are currently ingoring: "}, {5, "-No One-"}}));
    // "squelsh" acts as the ignore command; the notice keeps the name as typed.
    std::vector<Reply> replies = Run(user, "squelsh bob");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], (Reply{kNotice, "You are now ignoring bob."}));
    // The member list shows the mark at once.
    EXPECT_EQ(world->Events(user)[1].event, 9u);
    // The second event is the member update for Bob, whose flags carry bit 0x20.
    EXPECT_EQ(world->Events(user)[1].name, "Bob");
    EXPECT_EQ(world->Events(user)[1].flags & 0x20, 0x20u);

    world->Clear();
    // Bob's talk, emote and whisper all fail to reach User; only the whisper draws a reply to Bob.
    theChannelList.FindChannel("Room")->Talk(bob, "hello", TALK_KIND_TALK);
    theCommandProcessor.Execute(bob, "me waves");
    theCommandProcessor.Execute(bob, "w User psst");
    EXPECT_TRUE(world->Events(user).empty());
    EXPECT_EQ(world->Events(bob).back().text, "User ignores you.");

    // The list shows each name as it was typed, preceded by ", ".
    EXPECT_EQ(Run(user, "ignore"), (std::vector<Reply>{{5, "You are currently ingoring: "}, {5, ", bob"}}));
    // Naming an ignored name again, in any case, removes it.
    EXPECT_EQ(Run(user, "ignore BOB")[0], (Reply{kNotice, "You no longer ignore BOB."}));
    world->Clear();
    theCommandProcessor.Execute(bob, "w User psst");
    EXPECT_EQ(world->EventIds(user), std::vector<uint32_t>{4});

    // Outside the channel nothing is shown but the notice.
    EXPECT_EQ(Run(user, "ignore Nobody"), (std::vector<Reply>{{kNotice, "You are now ignoring Nobody."}}));
}

TEST_F(InfoCommandsTest, AFullIgnoreListRefusesTheNextNameWithALogLine)
{
    LogCapture log;
    log.Start();
    // Detail level is needed for the log line checked below.
    theConfig.m_dwLogLevel = LOG_DETAIL;
    CUser* user = world->Login("User");
    // Fills the list to exactly CUser::kMaxIgnoredNames entries.
    for (size_t i = 0; i < CUser::kMaxIgnoredNames; ++i)
        ASSERT_EQ(Run(user, "ignore pest" + std::to_string(i))[0].event, kNotice);
    EXPECT_EQ(Run(user, "ignore Bob"), (std::vector<Reply>{{kError, "Your ignore list is full."}}));
    // The expected text spells out 100, so it holds only while kMaxIgnoredNames is 100.
    EXPECT_EQ(log.Count("Bob not added to the ignore list of User: it holds 100 names"), 1);
    EXPECT_FALSE(user->IsIgnoring("Bob"));
    // "PEST3" removes the stored "pest3", freeing one place, which Bob then takes.
    EXPECT_EQ(Run(user, "ignore PEST3"), (std::vector<Reply>{{kNotice, "You no longer ignore PEST3."}}));
    EXPECT_EQ(Run(user, "ignore Bob"), (std::vector<Reply>{{kNotice, "You are now ignoring Bob."}}));
    // No account has a name like this one.
    EXPECT_EQ(Run(user, "ignore two words"), (std::vector<Reply>{{kError, "Invalid User"}}));
    log.Stop();
}

// ---- watch ----

TEST_F(InfoCommandsTest, WatchListCommands)
{
    CUser* user = world->Login("User");
    CreateAccount("Bob");
    CreateAccount("Carl");
    struct Case {
        const char* line;
        std::vector<Reply> replies;
    };
    // The cases run in order on one user, so each sees the list the earlier ones left; own name,
    // duplicates and removals all match without regard to case.
    const std::vector<Case> cases = {
        {"watch", {{kList, "There is currently no one on your watch list."}}},
        {"watch user", {{kError, "You should know when yourself logs in. If not you might want to visit a doctor :-D"}}},
        {"watch Nobody", {{kError, "No such user."}}},
        {"watch Bo|b", {{kError, "No such user."}}},
        {"watch ThisNameIsFarTooLongForAnyAccountAtAll", {{kError, "No such user."}}},
        {"watch Bob", {{kList, "Bob added to your watch list."}}},
        {"watch BOB", {{kList, "BOB is already on your watch list. Use /unwatch to remove someone."}}},
        {"watch Carl", {{kList, "Carl added to your watch list."}}},
        {"unwatch Nobody", {{kError, "No such user on your watchlist!"}}},
        {"unwatch", {{kError, "No such user on your watchlist!"}}},
        {"unwatch carl", {{kList, "carl removed from your watch list."}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(user, c.line), c.replies) << c.line;
    // Only Bob remains, spelled as when first added.
    EXPECT_EQ(user->GetWatchList(), std::vector<std::string>{"Bob"});

    // Online names carry "(*)".
    world->Login("Bob");
    // Names of users online are marked "(*)" in the listing.
    EXPECT_EQ(Run(user, "watch"), (std::vector<Reply>{{kList, "People on your watch list:"}, {kList, "Bob(*)"}}));
}

TEST_F(InfoCommandsTest, WatchListHoldsFiftyNamesShownTwentyANotice)
{
    CUser* user = world->Login("User");
    CreateAccount("Last");
    // ToggleWatch is called directly, so these names need no accounts; the command path checks
    // accounts, which is why "Last" is created.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(user->ToggleWatch("Name" + std::to_string(i)), WATCH_ADDED);
    // The fifty-first name is refused although Last has an account.
    EXPECT_EQ(Run(user, "watch Last"), (std::vector<Reply>{{kError, "Your watch list is full."}}));
    EXPECT_EQ(user->GetWatchList().size(), 50u);

    // The header is followed by the 50 names in lines of at most 20: Name0 to Name19, Name20 to
    // Name39, Name40 to Name49.
    const std::vector<Reply> replies = Run(user, "watch");
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].text, "People on your watch list:");
    EXPECT_EQ(replies[1].text.rfind("Name0, Name1, ", 0), 0u);
    EXPECT_EQ(replies[1].text.substr(replies[1].text.size() - 6), "Name19");
    EXPECT_EQ(replies[3].text.substr(0, 8), "Name40, ");
    EXPECT_EQ(replies[3].text.substr(replies[3].text.size() - 6), "Name49");

    EXPECT_EQ(Run(user, "unwatch Name7"), (std::vector<Reply>{{kList, "Name7 removed from your watch list."}}));
    // With one place freed the lowercase "last" is accepted and kept as typed.
    EXPECT_EQ(Run(user, "watch last"), (std::vector<Reply>{{kList, "last added to your watch list."}}));
}

TEST_F(InfoCommandsTest, WatchNoticesOnLoginAndLogout)
{
    CUser* watcher = world->Login("Watcher");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    CUser* bystander = world->Login("Bystander");
    CreateAccount("Bob");
    CreateAccount("Far");
    for (CUser* user : {watcher, chat}) {
        theCommandProcessor.Execute(user, "watch Bob");
        theCommandProcessor.Execute(user, "watch Far");
    }
    world->Clear();

    // Bob logs in under the lowercase spelling "bob"; Near, added below, is watched by no one.
    CUser* bob = world->Login("bob");
    AddRemote("Far", "10.1.2.3");
    AddRemote("Near", "10.1.2.3");
    world->Logout(bob);
    theUserList.LogoutByName("Far");
    const std::vector<RecordedEvent>& events = world->Events(watcher);
    std::vector<std::string> texts;
    for (const RecordedEvent& event : events) {
        EXPECT_EQ(event.event, 5u);
        EXPECT_EQ(event.name, "");
        texts.push_back(event.text);
    }
    // The exact texts matter: only the local login line ends with a period and carries the login's
    // spelling.
    const std::vector<std::string> expected = {"Watch: bob logged in.", "Watch: Far logged in",
                                               "Watch: Bob logged out", "Watch: Far logged out"};
    EXPECT_EQ(texts, expected);
    std::vector<std::string> lines;
    // The chat client gets the same four texts as 1018 INFO lines.
    for (const std::string& text : expected)
        lines.push_back("1018 INFO \"" + text + "\"\r\n");
    EXPECT_EQ(world->Lines(chat), lines);
    // Bystander watches no one and so gets no notice.
    EXPECT_TRUE(world->Events(bystander).empty());
}

// ---- status, version ----

TEST_F(InfoCommandsTest, StatusCountsUsersChannelsAndGames)
{
    CUser* user = world->Login("User");
    CUser* other = world->Login("Other");
    Enter(user, "Room");
    Enter(other, "Hall");
    theGameList.AddGame("G1");
    AddRemote("Far", "10.1.2.3");
    // The three users are User, Other and the remote Far; the two channels are Room and Hall; the
    // game is G1.
    EXPECT_EQ(Run(user, "status"),
              (std::vector<Reply>{{kNotice, "There are currently 3 Users online in 2 Channels and 1 Games."},
                                  {kNotice, "This Server is not connected to the Velk-Network."}}));

    theConfig.m_bPublishServer = 1;
    // Published, the count adds the number of local users, and the second line reports the
    // connection offline until isNetworkOnline returns true.
    EXPECT_EQ(Run(user, "USERS"),
              (std::vector<Reply>{{kNotice, "There are currently 3 Users online (2 local) in 2 Channels and 1 Games."},
                                  {kNotice, "The connection to the Velk-Network is offline."}}));
    theCommandHooks.isNetworkOnline = [] { return true; };
    EXPECT_EQ(Run(user, "users")[1], (Reply{kNotice, "The connection to the Velk-Network is online."}));
    theConfig.m_bPublishServer = 0;
}

TEST_F(InfoCommandsTest, VersionShowsTheBuildAndUptime)
{
    CUser* user = world->Login("User");
    ClockFreeze(1000000);
    // The start time is taken with the clock frozen, so uptime is exactly the advance of 2 days, 3
    // hours, 4 minutes and 59 seconds, shown without the seconds.
    theUserList.Start();
    ClockAdvance(2 * 86400 + 3 * 3600 + 4 * 60 + 59);
    EXPECT_EQ(Run(user, "version"), (std::vector<Reply>{{kNotice, std::string("Velk Version ") + GetVersionText()},
                                                        {kNotice, "Uptime: 2 days 3 hours 4 minutes"}}));
}

// ---- whois, who ----

TEST_F(InfoCommandsTest, WhoIsTellsWhereAUserIs)
{
    CUser* user = world->Login("User");
    CUser* admin = world->Login("Admin");
    admin->SetFlags(USER_SERVER_ADMIN);
    CUser* bob = world->Login("Bob");
    CUser* gamer = world->Login("Gamer");
    world->Login("Idle");
    CreateAccount("Offline");
    AddRemote("Far", "10.1.2.3");

    // Bob is in a channel, Gamer in a game, Idle in neither, and Far on another server.
    Enter(bob, "Brood War");
    PutInGame(gamer, "Big Game");
    struct Case {
        const char* line;
        Reply reply;
    };
    // Names match without regard to case and the reply uses the stored spelling; offline accounts
    // and unknown names are refused alike.
    const Case cases[] = {
        {"whois bob", {kNotice, "Bob is currently in the Channel Brood War"}},
        {"whereis Idle", {kNotice, "Idle is currently in the VOID"}},
        {"whois gamer", {kNotice, "Gamer is currently in  the Game Big Game"}},
        {"whois Far", {kNotice, "Far is logged in at 10.1.2.3 in the VOID"}},
        {"whois", {kError, "Invalid User"}},
        {"whois Nobody", {kError, "Invalid User"}},
        {"whois Offline", {kError, "Invalid User"}},
        {"whois ThisNameIsFarTooLongForAnyAccountAtAll", {kError, "Invalid User"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(user, c.line), std::vector<Reply>{c.reply}) << c.line;

    // A password on the game adds a note to the game line.
    theGameList.FindGame("Big Game")->SetPassword("secret");
    EXPECT_EQ(Run(user, "whois Gamer"),
              (std::vector<Reply>{{kNotice, "Gamer is currently in  the Game Big Game (this game is password proteced)"}}));

    // A hidden channel (as channels that users make are) is private to
    // everybody but administrators.
    Enter(bob, "Room");
    ASSERT_TRUE(theChannelList.FindChannel("Room")->HasFlags(CHANNEL_HIDDEN));
    // Other users see only that the channel is private.
    EXPECT_EQ(Run(user, "whois Bob"), (std::vector<Reply>{{kNotice, "Bob is currently in a private channel"}}));
    // A user with USER_SERVER_ADMIN is shown the hidden channel's name.
    EXPECT_EQ(Run(admin, "whois Bob"), (std::vector<Reply>{{kNotice, "Bob is currently in the Channel Room"}}));
}

TEST_F(InfoCommandsTest, WhoListsChannelsServersLocalUsersAndGames)
{
    ClockFreeze(6000);
    CUser* user = world->Login("User");
    CUser* bob = world->Login("Bob");
    CUser* gamer = world->Login("Gamer");
    Enter(user, "Room");
    Enter(bob, "Room");
    // Marked permanent and left without members, so who on it shows only an empty member line.
    theChannelList.CreateChannel("Empty")->AddFlags(CHANNEL_PERMANENT);
    AddRemote("Far", "10.1.2.3");
    AddRemote("Away", "10.1.2.3");
    AddRemote("Other", "10.9.9.9");
    CGame* game = PutInGame(gamer, "G1");
    // Far joins G1 by name, so the game's player list mixes local and remote players.
    game->AddPlayer("Far");

    struct Case {
        const char* line;
        std::vector<Reply> replies;
    };
    // Bare "who" gives nothing; channel and game names ignore case, a server address must match in
    // full, and "local" and "idle" work only in lowercase, as "LOCAL" shows.
    const std::vector<Case> cases = {
        {"who", {}},
        {"who room", {{kNotice, "Players in channel Room:"}, {kNotice, "User Bob "}}},
        {"who Empty", {{kNotice, "Players in channel Empty:"}, {kNotice, " "}}},
        {"who 10.1.2.3", {{kList, "Players on server '10.1.2.3':"}, {kNotice, "Far, Away"}}},
        {"who local", {{kList, "Locally logged on players:"}, {kNotice, "User, Bob, Gamer"}}},
        {"who idle", {{kList, "Locally idle on players:"}, {kNotice, "User 100, Bob 100, Gamer 100"}}},
        {"who g1", {{kList, "Players in game 'G1':"}, {kNotice, "Far, Gamer"}}},
        {"who LOCAL", {{kError, "No such channel/server/game."}}},
        {"who 10.1.2", {{kError, "No such channel/server/game."}}},
        {"who Nothing", {{kError, "No such channel/server/game."}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(user, c.line), c.replies) << c.line;

    game->Start();
    // Once the game has started, its listing ends with this line.
    EXPECT_EQ(Run(user, "who G1").back(), (Reply{kNotice, "The game is in progress."}));
    // A player in the game gets the replies as errors.
    EXPECT_EQ(Run(gamer, "who G1"), (std::vector<Reply>{{kError, "Players in game 'G1':"},
                                                        {kError, "Far, Gamer"},
                                                        {kError, "The game is in progress."}}));
}

TEST_F(InfoCommandsTest, WhoSplitsLongListsAt240Characters)
{
    CUser* user = world->Login("User");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(FormatString("Remote%04d", i));  // 10 characters, 12 with ", "
        AddRemote(names.back(), "10.1.2.3");
    }
    // The forty remote names on one server give a header and two list lines.
    const std::vector<Reply> replies = Run(user, "who 10.1.2.3");
    ASSERT_EQ(replies.size(), 3u);
    // 20 names make 238 characters, the 21st passes 240 and sends.
    EXPECT_EQ(replies[1].text.size(), 21u * 12 - 2);
    EXPECT_EQ(replies[1].text.substr(replies[1].text.size() - 10), "Remote0020");
    EXPECT_EQ(replies[2].text.substr(0, 10), "Remote0021");
    // The remaining 19 names make 19 * 12 - 2 = 226 characters.
    EXPECT_EQ(replies[2].text.size(), 19u * 12 - 2);
}

// ---- stats, assess ----

TEST_F(InfoCommandsTest, StatsForEachProduct)
{
    CUser* user = world->Login("User");
    // Keys are Record\product\index\field; the expected lines show index 0 as normal and index 1
    // as ladder games, as wins-losses-disconnects, with ladder rating and rank after them.
    user->SetRecordInt("Record\\STAR\\0\\wins", 3);
    user->SetRecordInt("Record\\STAR\\0\\losses", 2);
    user->SetRecordInt("Record\\STAR\\0\\disconnects", 1);
    user->SetRecordInt("Record\\STAR\\1\\wins", 7);
    user->SetRecordInt("Record\\STAR\\1\\rating", 1234);
    user->SetRecordInt("Record\\STAR\\1\\rank", 5);
    user->SetRecordInt("Record\\SEXP\\0\\wins", 9);
    user->SetRecordInt("Record\\W2BN\\0\\losses", 4);
    CUser* broodWar = world->Login("Brood");
    // With no product named, Brood's own stats come from its SEXP records, User's from its STAR
    // records.
    broodWar->SetClientTag("PXES");
    broodWar->SetRecordInt("Record\\SEXP\\1\\losses", 6);

    struct Case {
        CUser* who;
        const char* line;
        std::vector<Reply> replies;
    };
    // Brood asking for User shows User's SEXP records, so the default product follows the asker;
    // "astat" is accepted too, and missing records show as 0.
    const std::vector<Case> cases = {
        {user, "stats", {{kNotice, "Stats for User:"}, {kNotice, "Normal Games: 3-2-1"}, {kNotice, "Ladder Games: 7-0-0 1234 (#5)"}}},
        {user, "astat user SEXP", {{kNotice, "Stats for User:"}, {kNotice, "Normal Games: 9-0-0"}, {kNotice, "Ladder Games: 0-0-0 0 (#0)"}}},
        {user, "stats User W2BN", {{kNotice, "Stats for User:"}, {kNotice, "Normal Games: 0-4-0"}, {kNotice, "Ladder Games: 0-0-0 0 (#0)"}}},
        {broodWar, "stats", {{kNotice, "Stats for Brood:"}, {kNotice, "Normal Games: 0-0-0"}, {kNotice, "Ladder Games: 0-6-0 0 (#0)"}}},
        {broodWar, "stats user", {{kNotice, "Stats for User:"}, {kNotice, "Normal Games: 9-0-0"}, {kNotice, "Ladder Games: 0-0-0 0 (#0)"}}},
        {user, "stats Nobody", {{kError, "Invalid User"}}},
        {user, "stats Nobody STAR", {{kError, "Invalid User"}}},
        {user, "stats ThisNameIsFarTooLongForAnyAccountAtAll", {{kError, "Invalid User"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.who, c.line), c.replies) << c.line;
}

TEST_F(InfoCommandsTest, StatsOfAnOfflineAccountLoadsItForTheMoment)
{
    CUser* user = world->Login("User");
    CreateAccount("Offline", {{"Record\\STAR\\0\\wins", 11}});
    // The team name from this hook appears in the header line.
    theGameHooks.playerTeam = [](const std::string& name) { return name == "Offline" ? std::string("Red") : std::string(); };
    EXPECT_EQ(Run(user, "stats offline"), (std::vector<Reply>{{kNotice, "Stats for Offline (Team 'Red'):"},
                                                               {kNotice, "Normal Games: 11-0-0"},
                                                               {kNotice, "Ladder Games: 0-0-0 0 (#0)"}}));
    // The account loaded for the look-up is not left in the user list afterwards.
    EXPECT_EQ(theUserList.FindUser("Offline"), nullptr);
}

// Looking at an account never writes it, even when its load changed it in
// memory (here the operator's ladder reset clears its ladder records).
TEST_F(InfoCommandsTest, LookingAtAnOfflineAccountNeverWritesIt)
{
    CUser* user = world->Login("User");
    CreateAccount("Offline", {{"Record\\STAR\\1\\wins", 12}, {"Record\\STAR\\1\\rating", 1800}});
    std::vector<uint8_t> before;
    // Reads at most 1 << 20 bytes of the stored account for the comparison below.
    ASSERT_TRUE(ReadWholeFile(m_dir + "/Offline", before, 1 << 20));
    theConfig.m_bLocalLadder = 1;
    theConfig.m_dwLocalLadderReset = static_cast<uint32_t>(ClockNow()) + 1;

    // The account was saved with 12 ladder wins and rating 1800 but shows ladder 0-0-0, so its
    // load changed it in memory.
    EXPECT_EQ(Run(user, "stats Offline STAR"), (std::vector<Reply>{{kNotice, "Stats for Offline:"},
                                                                   {kNotice, "Normal Games: 0-0-0"},
                                                                   {kNotice, "Ladder Games: 0-0-0 0 (#0)"}}));
    // assess loads the offline account too.
    EXPECT_EQ(Run(user, "assess STAR Offline User").size(), 3u);
    std::vector<uint8_t> after;
    ASSERT_TRUE(ReadWholeFile(m_dir + "/Offline", after, 1 << 20));
    // The file is byte for byte the same after both look-ups.
    EXPECT_EQ(after, before);
}

TEST_F(InfoCommandsTest, StatsInAGameFollowTheGamesProduct)
{
    CUser* user = world->Login("User");
    user->SetRecordInt("Record\\STAR\\1\\wins", 1);
    user->SetRecordInt("Record\\SEXP\\1\\wins", 2);
    user->SetRecordInt("Record\\SEXP\\0\\wins", 3);
    CGame* game = PutInGame(user, "G1");
    // In a game every notice arrives as an error.
    EXPECT_EQ(Run(user, "stats SomeoneElse W2BN"), (std::vector<Reply>{{kError, "Invalid User"}}));
    // In G1 plain stats lists the STAR ladder line first (1 win) and then normal games, where User
    // has no STAR records.
    EXPECT_EQ(Run(user, "stats"), (std::vector<Reply>{{kError, "Stats for User:"},
                                                      {kError, "Ladder Games: 1-0-0 0 (#0)"},
                                                      {kError, "Normal Games: 0-0-0"}}));
    game->SetExpansion();
    game->SetFlags(14);
    // Although STAR is asked for, the lines follow the game: SEXP ladder 2 wins, SEXP normal 3
    // wins, then STAR ladder 1 win.
    EXPECT_EQ(Run(user, "stats user STAR"), (std::vector<Reply>{{kError, "Stats for User:"},
                                                                {kError, "Ladder Games: 2-0-0 0 (#0)"},
                                                                {kError, "Normal Games: 3-0-0"},
                                                                {kError, "Ladder Games: 1-0-0 0 (#0)"}}));
}

TEST_F(InfoCommandsTest, AssessForecastsOrAsksForHelp)
{
    CUser* user = world->Login("User");
    world->Login("Bob");
    // Given one name, the asker is the first player.
    std::vector<Reply> replies = Run(user, "assess Bob");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], (Reply{kList, "Assessing laddergame between User and Bob:"}));
    EXPECT_EQ(replies[1].text.rfind("User wins: User +", 0), 0u) << replies[1].text;

    // A product first, then both players in the order given.
    replies = Run(user, "assess SEXP Bob User");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], (Reply{kList, "Assessing laddergame between Bob and User:"}));
    // W2BN is refused with an information line, not an error.
    EXPECT_EQ(Run(user, "assess W2BN Bob User"), (std::vector<Reply>{{kList, "Only Starcarft and Broodwar ladder supported."}}));
    EXPECT_EQ(Run(user, "assess Nobody"), (std::vector<Reply>{{kError, "User not found"}}));

    // assess without arguments shows the ASSESS topic of the help file, headed "[assess]".
    WriteHelp("#ASSESS\r\nassess [product] [player1] player2\r\n");
    EXPECT_EQ(Run(user, "assess"), (std::vector<Reply>{{kList, "[assess]"}, {kList, "assess [product] [player1] player2"}}));
}

// ---- set, help ----

TEST_F(InfoCommandsTest, SetChangesTheGameListFilter)
{
    CUser* user = world->Login("User");
    struct Case {
        const char* line;
        Reply reply;
        bool localOnly;
    };
    // The cases run in order on one user; a value other than on or off changes nothing and reports
    // the current setting.
    const Case cases[] = {
        {"set local", {kList, "You see all games. Local and Remote ones."}, false},
        {"set local on", {kList, "You will now only see local games in the gamelist."}, true},
        {"set local", {kList, "You currently only see local games."}, true},
        {"set local maybe", {kList, "You currently only see local games."}, true},
        {"set local off", {kList, "You will now see all games in the gamelist."}, false},
        {"set", {kError, "No such option available."}, false},
        {"set remote on", {kError, "No such option available."}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(user, c.line), std::vector<Reply>{c.reply}) << c.line;
        EXPECT_EQ(user->IsLocalOnly(), c.localOnly) << c.line;
    }
}

TEST_F(InfoCommandsTest, HelpReadsTopicsFromTheHelpFile)
{
    CUser* user = world->Login("User");
    static std::vector<std::string> logged;
    logged.clear();
    // The hook takes a lambda without captures, so the lines go into a static vector cleared at
    // the start of the test.
    SetLogLineHook([](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(Run(user, "help"), (std::vector<Reply>{{kError, "Helpfile not found. no help available."}}));
    SetLogLineHook(nullptr);
    // Exactly one log line, naming the full path and the system's error text.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Error opening " + m_dir + "/help.txt: No such file or directory"), std::string::npos)
        << logged[0];

    // "intro" comes before the first topic; each topic ends at an empty line or at the end of the
    // file.
    WriteHelp("intro\r\n#ALL\r\nCommands: whisper, who\r\n\r\n#LADDER_GAMES\r\nLadder <BR>games\r\ncount\r\n\r\n"
              "#RED\r\nkept?\r\n<RED>Careful<RED>!\r\nafter\r\n");
    // No topic means #ALL, with an empty header "[]".
    EXPECT_EQ(Run(user, "help"), (std::vector<Reply>{{kList, "[]"}, {kList, "Commands: whisper, who"}}));
    // "ladder games" finds #LADDER_GAMES, the header keeps the typed words in lowercase, and <BR>
    // is removed from the text.
    EXPECT_EQ(Run(user, "HELP ladder games"),
              (std::vector<Reply>{{kList, "[ladder games]"}, {kList, "Ladder games"}, {kList, "count"}}));
    // A line with <RED> marks is sent as an error with the marks removed; the following line is
    // ordinary again.
    EXPECT_EQ(Run(user, "help red"), (std::vector<Reply>{{kList, "[red]"}, {kError, "Careful!"}, {kList, "after"}}));
    // An unknown topic gives its header and then an error.
    EXPECT_EQ(Run(user, "help nothing"),
              (std::vector<Reply>{{kList, "[nothing]"}, {kError, "No help for 'nothing' available."}}));
}

// The names an account holder asks about are of its choosing too: the lines
// of those that have no account are the peer log's, under the holder's
// address, and the answers are the ordinary ones.
TEST_F(InfoCommandsTest, UnknownNamesInAnAccountHoldersCommandsWriteBoundedLines)
{
    LogCapture log;
    log.Start();
    // Detail level is needed for the lines counted below.
    theConfig.m_dwLogLevel = LOG_DETAIL;
    CUser* user = world->Login("Asker");
    const struct {
        const char* command;
        Reply answer;
    } cases[] = {
        {"stats Nobody", {kError, "Invalid User"}},
        {"watch Nobody", {kError, "No such user."}},
        {"assess star Asker Nobody", {kError, "User not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Peer log and capture are reset per command, so each command starts with a full
        // allowance.
        thePeerLog.Reset();
        log.Clear();
        // Twelve different names, Nobody0 to Nobody11, all get the ordinary answer, also once the
        // lines are bounded.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(Run(user, c.command + std::to_string(i)), std::vector<Reply>{c.answer});
        // Exactly kLinesPerMinute such lines are written, which presumes that constant is below
        // 12.
        EXPECT_EQ(log.CountContaining("Could not load Nobody"), static_cast<int>(CPeerLog::kLinesPerMinute));
        // A single line announces the further lines from this user's address.
        EXPECT_EQ(log.CountContaining("Further unknown name lines from "), 1);
    }
    log.Stop();
    thePeerLog.Reset();
}

// A damaged account file is reported at every look-up of its name, and an
// account holder can look it up again and again: the lines are bounded for it.
TEST_F(InfoCommandsTest, DamagedAccountsInAnAccountHoldersCommandsWriteBoundedLines)
{
    LogCapture log;
    log.Start();
    // Junk contents stored under the account name Broken in the player directory.
    std::ofstream(m_dir + "/Broken", std::ios::binary) << "this is no account stream";
    CUser* user = world->Login("Asker");
    // Reset after the login so the twelve look-ups start with a full allowance.
    thePeerLog.Reset();
    // Each look-up of the damaged account answers like an unknown name.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Run(user, "stats Broken"), (std::vector<Reply>{{kError, "Invalid User"}}));
    // The line names the account and its full path, and is written at most kLinesPerMinute times.
    EXPECT_EQ(log.CountContaining("Account Broken(" + m_dir + "/Broken) is damaged and was not loaded"),
              static_cast<int>(CPeerLog::kLinesPerMinute));
    // One line announces the further damaged-account lines.
    EXPECT_EQ(log.CountContaining("Further damaged account lines from "), 1);
    log.Stop();
    thePeerLog.Reset();
}

}  // namespace
