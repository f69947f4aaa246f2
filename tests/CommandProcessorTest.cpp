/*
 * Tests the chat command processor through the ChatWorldTest fixture. Each test passes a line and
 * a logged-in user to theCommandProcessor.Execute, then compares the events or protocol lines the
 * fixture recorded for each user. CommandOf repeats how Execute picks a command: it lower-cases
 * the word before the first space and looks it up with FindCommand, so the table test covers
 * aliases and short forms without running any handler. The channel list and mail list are global,
 * and world->Clear() comes before each step whose output is counted, so earlier replies don't
 * reach the assertions.
 */
#include "world/CommandProcessor.h"

#include "platform/AsciiString.h"
#include "world/MailList.h"
#include "tests/support/ChatWorldTest.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using CommandProcessorTest = ChatWorldTest;

// The command a line's word selects, as Execute splits and lower-cases it.
std::string CommandOf(const std::string& line)
{
    // substr(0, npos) takes the whole line when it has no space, so "astat" looks up "astat". An
    // empty line looks up "", and " join x" looks up the empty word before its leading space.
    std::string word = AsciiLower(line.substr(0, line.find(' ')));
    const CCommandProcessor::CommandEntry* entry = CCommandProcessor::FindCommand(word);
    // FindCommand returns null for a word it does not know; that is reported as "(unknown)", the
    // text the table uses for misses.
    return entry ? entry->command : "(unknown)";
}

TEST_F(CommandProcessorTest, WordsSelectCommands)
{
    struct Case {
        const char* line;
        const char* command;
    };
    // Lookup ignores case, and several words select one command: "whi", "whiz", "w", "m" and "msg"
    // all give whisper. "wh" selects nothing while "who" does. Only the whole word up to the first
    // space is matched, so "joinx" and " join x" miss, and "admin"/"adminvelk" and
    // "team"/"teamgame" are separate commands.
    const Case cases[] = {
        {"whois x", "whois"},    {"WhoIs x", "whois"},     {"whereis x", "whois"}, {"whi x", "whisper"},
        {"whis x", "whisper"},   {"whisper x", "whisper"}, {"whiz x", "whisper"},  {"w x", "whisper"},
        {"msg x", "whisper"},    {"m x", "whisper"},       {"MSG x", "whisper"},   {"wh x", "(unknown)"},
        {"who x", "who"},        {"join x", "join"},       {"channel x", "join"},  {"squelsh x", "ignore"},
        {"astat", "stats"},      {"users", "status"},      {"me waves", "emote"},  {"", "(unknown)"},
        {"joinx", "(unknown)"},  {" join x", "(unknown)"}, {"adminvelk", "adminvelk"}, {"admin", "admin"},
        {"set local", "set"},    {"setmotd", "setmotd"},   {"team", "team"},        {"teamgame", "teamgame"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandOf(c.line), c.command) << '"' << c.line << '"';
}

TEST_F(CommandProcessorTest, UnknownWordsAndNetworkWordsOfAStandAloneServerAreUnknownCommands)
{
    CUser* user = world->Login("User");
    // Each of these lines, whether empty, unknown, or a network word such as "servers" or "velk
    // list", gets exactly one event back to the sender. The event carries the sender's own name
    // and the text "Unknown Command".
    for (const char* line : {"", "wh", "frobnicate now", "servers", "velk list"}) {
        // Cleared on every pass, so the size check counts only this line's reply.
        world->Clear();
        theCommandProcessor.Execute(user, line);
        ASSERT_EQ(world->Events(user).size(), 1u) << line;
        EXPECT_EQ(world->Events(user)[0].event, 19u);
        EXPECT_EQ(world->Events(user)[0].name, "User");
        EXPECT_EQ(world->Events(user)[0].text, "Unknown Command") << line;
    }
}

TEST_F(CommandProcessorTest, SilentCommands)
{
    CUser* user = world->Login("User");
    // With no argument, "join" and "channel" do nothing, as do "channels", "news" in any case, and
    // "rejoin" by a user who is in no channel. A null user is accepted without creating a channel,
    // so the channel list stays empty.
    for (const char* line : {"join", "channel", "channels", "news", "NEWS anything", "rejoin"})
        theCommandProcessor.Execute(user, line);
    theCommandProcessor.Execute(nullptr, "join Room");
    EXPECT_TRUE(world->Events(user).empty());
    EXPECT_EQ(theChannelList.GetCount(), 0u);
}

TEST_F(CommandProcessorTest, JoinKeepsTheArgumentAsTyped)
{
    CUser* user = world->Login("User");
    // The channel name is everything after the first space, with inner and trailing spaces kept;
    // only the command word is case-folded.
    theCommandProcessor.Execute(user, "JOIN Blue  Room ");
    EXPECT_EQ(user->GetChannelName(), "Blue  Room ");
    theCommandProcessor.Execute(user, "channel Green");
    EXPECT_EQ(user->GetChannelName(), "Green");
}

TEST_F(CommandProcessorTest, JoinReportsRefusalsAsErrorsRejoinAsEvents)
{
    CUser* user = world->Login("User");
    // A join refused by a restricted channel comes back as event 19 carrying the refusal text.
    theChannelList.CreateChannel("Closed")->AddFlags(CHANNEL_RESTRICTED);
    theCommandProcessor.Execute(user, "join Closed");
    ASSERT_EQ(world->Events(user).size(), 1u);
    EXPECT_EQ(world->Events(user)[0].event, 19u);
    EXPECT_EQ(world->Events(user)[0].text, "This channel is restricted.");

    // Rejoin of a channel restricted meanwhile: the refusal as an event.
    theCommandProcessor.Execute(user, "join Room");
    // Room is restricted only after the user is in it, so it is the rejoin that meets the
    // restriction.
    theChannelList.FindChannel("Room")->AddFlags(CHANNEL_RESTRICTED);
    theChannelList.FindChannel("Room")->AddFlags(CHANNEL_PERMANENT);
    world->Clear();
    theCommandProcessor.Execute(user, "rejoin");
    // The rejoin reports its refusal as a single event with id 15, not as the error text seen by a
    // plain join.
    EXPECT_EQ(world->EventIds(user), std::vector<uint32_t>{15});
}

TEST_F(CommandProcessorTest, RejoinLeavesAndEntersAgain)
{
    CUser* user = world->Login("User");
    CUser* other = world->Login("Other");
    theCommandProcessor.Execute(other, "join Room");
    theCommandProcessor.Execute(user, "join Room");
    world->Clear();
    // The user leaves and re-enters Room. Other joined first and receives the three events of that
    // sequence in this order.
    theCommandProcessor.Execute(user, "rejoin");
    // The leave hands the operator status to the first member again: FLAGS.
    EXPECT_EQ(world->EventIds(other), (std::vector<uint32_t>{3, 9, 2}));
    EXPECT_EQ(user->GetChannelName(), "Room");
}

TEST_F(CommandProcessorTest, TimeIsAnInformationLine)
{
    // ClockFreeze fixes the server clock at this value, so the expected text is built from the
    // same instant with localtime_r and strftime("%c") and matches in any local time zone.
    ClockFreeze(946684800);
    // A Chat client receives numbered text lines ending in CRLF rather than events; the time reply
    // is code 1018 INFO with the quoted text.
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    theCommandProcessor.Execute(chat, "time");
    const time_t now = 946684800;
    struct tm local;
    localtime_r(&now, &local);
    char text[128];
    strftime(text, sizeof text, "%c", &local);
    EXPECT_EQ(world->Lines(chat),
              std::vector<std::string>{std::string("1018 INFO \"Current local servertime is: ") + text + "\"\r\n"});
}

TEST_F(CommandProcessorTest, BotVersionMarksTheClientSilently)
{
    CUser* user = world->Login("Robot");
    // botversion stores the rest of the line after "BOT: " as the version and sets the client tag,
    // sending nothing back.
    theCommandProcessor.Execute(user, "botversion 1.2 beta");
    EXPECT_EQ(user->GetVersion(), "BOT: 1.2 beta");
    EXPECT_EQ(user->GetClientTag(), "TOBC");
    EXPECT_TRUE(world->Events(user).empty());
}

TEST_F(CommandProcessorTest, ReadMailIsNotYetImplemented)
{
    CUser* user = world->Login("User");
    theCommandProcessor.Execute(user, "readmail");
    ASSERT_EQ(world->Events(user).size(), 1u);
    EXPECT_EQ(world->Events(user)[0].text, "Not yet implemented.");
}

TEST_F(CommandProcessorTest, MailCheckNoticesOnlyWaitingMail)
{
    CUser* user = world->Login("User");
    // The mail list is global, so it is emptied first. Mail addressed to "uSER" shows that the
    // recipient is matched without regard to case.
    theMailList.RemoveAll();
    theMailList.AddMail("from", "uSER", "text");
    theMailList.AddMail("from", "Other", "text");
    struct Case {
        const char* line;
        const char* reply;
    };
    // Only the subcommand "check", in any case, is handled by itself. No subcommand, another
    // subcommand, or a trailing space after "check" all get the general mail reply.
    const Case cases[] = {
        {"mail check", "You have new mail waiting."},
        {"MAIL CHECK", "You have new mail waiting."},
        {"mail", "Not yet implemented."},
        {"mail read", "Not yet implemented."},
        {"mail check ", "Not yet implemented."},
    };
    for (const Case& c : cases) {
        world->Clear();
        theCommandProcessor.Execute(user, c.line);
        ASSERT_EQ(world->Events(user).size(), 1u) << c.line;
        EXPECT_EQ(world->Events(user)[0].event, 19u);
        EXPECT_EQ(world->Events(user)[0].text, c.reply) << c.line;
    }

    // Without mail for the user the check says nothing.
    CUser* third = world->Login("Third");
    world->Clear();
    theCommandProcessor.Execute(third, "mail check");
    EXPECT_TRUE(world->Events(third).empty());
    // Emptied again so later tests start with no mail.
    theMailList.RemoveAll();
}

TEST_F(CommandProcessorTest, PageGoesToTheNamedUserOnly)
{
    CUser* sender = world->Login("Sender");
    CUser* recipient = world->Login("Recipient");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    // The recipient name is matched without regard to case, and the message is the rest of the
    // line with its spacing kept; event 251 carries the sender's name.
    theCommandProcessor.Execute(sender, "page recipient come  here ");
    ASSERT_EQ(world->Events(recipient).size(), 1u);
    EXPECT_EQ(world->Events(recipient)[0].event, 251u);
    EXPECT_EQ(world->Events(recipient)[0].name, "Sender");
    EXPECT_EQ(world->Events(recipient)[0].text, "come  here ");

    theCommandProcessor.Execute(sender, "page Chatter");
    // For a chat client the page becomes a 1251 PAGE line with the sender, a 0000 field and the
    // quoted text, here empty.
    EXPECT_EQ(world->Lines(chat), std::vector<std::string>{"1251 PAGE Sender 0000 \"\"\r\n"});

    world->Clear();
    // An unknown recipient, a missing name, or a double space that leaves the name empty delivers
    // nothing and sends no reply to the sender.
    for (const char* line : {"page Nobody hello", "page", "page  Recipient hi"})
        theCommandProcessor.Execute(sender, line);
    EXPECT_TRUE(world->Events(sender).empty());
    EXPECT_TRUE(world->Events(recipient).empty());
}

}  // namespace
