/*
 * Checks how chat events are rendered: as one text line for terminal chat clients through
 * FormatChatEventText, as a binary ChatEventPacket capped at kSize bytes, and as whichever form
 * CCommandProcessor's SendMessage, SendWelcome, SendError and Page choose for each client kind.
 * Users come from the ChatWorldTest world, which records binary events (Events), text lines
 * (Lines) and Westwood hook calls (Hooks) for each user. Clear empties these records between
 * cases.
 */
#include "world/ChatEvent.h"

#include "foundation/Version.h"
#include "tests/support/ChatWorldTest.h"
#include "world/CommandProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ChatEventTest = ChatWorldTest;

// Each line is the id plus 1000, a word, then the name and flags for the per-user ids, then the
// text, and it ends in CR LF. Ids 1 to 3 leave the text unquoted.
TEST_F(ChatEventTest, TextFormOfEveryEventId)
{
    struct Case {
        uint32_t id;
        const char* line;
    };
    const Case cases[] = {
        {1, "1001 USER Bob 0010 [TAHC]\r\n"},
        {2, "1002 JOIN Bob 0010 [TAHC]\r\n"},
        {3, "1003 LEAVE Bob 0010 [TAHC]\r\n"},
        {4, "1004 WHISPER Bob 0010 \"[TAHC]\"\r\n"},
        {5, "1005 TALK Bob 0010 \"[TAHC]\"\r\n"},
        {6, "1006 BROADCAST \"[TAHC]\"\r\n"},
        {7, "1007 CHANNEL \"[TAHC]\"\r\n"},
        {9, "1009 FLAGS Bob 0010 \"[TAHC]\"\r\n"},
        {10, "1010 WHISPER Bob 0010 \"[TAHC]\"\r\n"},
        {13, "1013 CHANNELFULL \"[TAHC]\"\r\n"},
        {14, "1014 NOCHANNEL \"[TAHC]\"\r\n"},
        {15, "1015 RESTRICTED \"[TAHC]\"\r\n"},
        {16, "1016 INFO \"[TAHC]\"\r\n"},
        {18, "1018 INFO \"[TAHC]\"\r\n"},
        {19, "1019 ERROR \"[TAHC]\"\r\n"},
        {23, "1023 EMOTE Bob 0010 \"[TAHC]\"\r\n"},
        {251, "1251 PAGE Bob 0010 \"[TAHC]\"\r\n"},
        {252, "1252 STARTG Bob 0010 \"[TAHC]\"\r\n"},
        {253, "1253 GAMEOPT Bob 0010 \"[TAHC]\"\r\n"},
        {254, "1254 TOPIC Bob 0010 \"[TAHC]\"\r\n"},
        {255, "1255 MOTD \"[TAHC]\"\r\n"},
        // Ids without a word: ERROR, and the text quoted from id 4 up.
        {0, "1000 ERROR [TAHC]\r\n"},
        {8, "1008 ERROR \"[TAHC]\"\r\n"},
        {17, "1017 ERROR \"[TAHC]\"\r\n"},
        {256, "1256 ERROR \"[TAHC]\"\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatChatEventText({c.id, 0x10, 0, 0, 0, 0}, "Bob", "[TAHC]"), c.line) << "id " << c.id;
    EXPECT_EQ(FormatChatEventText({5, 0x12345, 0, 0, 0, 0}, "Bob", "x"), "1005 TALK Bob 12345 \"x\"\r\n");
}

// Every byte below 0x20 in the name or text becomes one space, so an embedded "\r\n" becomes two
// spaces, while 0x7f passes through. The name is never quoted, so its replaced bytes stay visible
// in the JOIN case.
TEST_F(ChatEventTest, TextFormCannotForgeALine)
{
    const std::string forged = "hi\r\n1019 ERROR \"You are banned\"\r\n";
    struct Case {
        uint32_t id;
        std::string name;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {5, "Bob", forged, "1005 TALK Bob 0000 \"hi  1019 ERROR \"You are banned\"  \"\r\n"},
        {2, "Bob\r\n1005 TALK Eve", "x\ny", "1002 JOIN Bob  1005 TALK Eve 0000 x y\r\n"},
        {19, "Bob", std::string("a\tb\x01\x1f\x7f", 6), "1019 ERROR \"a b  \x7f\"\r\n"},
        {77, "Bob", "x\rEVIL", "1077 ERROR \"x EVIL\"\r\n"},
    };
    for (const Case& c : cases) {
        const std::string line = FormatChatEventText({c.id, 0, 0, 0, 0, 0}, c.name, c.text);
        EXPECT_EQ(line, c.line);
        // One line: its only CR and LF are the closing pair.
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << line;
    }
}

TEST_F(ChatEventTest, PacketLayout)
{
    // The packet starts with FF 0F and a little-endian total length. Here that is 4 + 24 bytes of
    // six 32-bit fields + "Bob\0" + "hi\0" = 35, and the fifth field 0x0100007F is written as 7F
    // 00 00 01.
    ChatEventPacket packet({5, 0x10, 7, 0, 0x0100007F, 0}, "Bob", "hi");
    const std::vector<uint8_t> expected = {
        0xFF, 0x0F, 35, 0,                               //
        5, 0, 0, 0, 0x10, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,  //
        0x7F, 0, 0, 1, 0, 0, 0, 0,                       //
        'B', 'o', 'b', 0, 'h', 'i', 0};
    EXPECT_EQ(std::vector<uint8_t>(packet.Data(), packet.Data() + packet.GetLength()), expected);
    EXPECT_EQ(packet.GetName(), "Bob");
    EXPECT_EQ(packet.GetText(), "hi");
}

// Name and text that would pass 4096 bytes are cut so that both NULs stay inside.
TEST_F(ChatEventTest, OversizedEventIsCutWithBothNulsInside)
{
    struct Case {
        size_t name;
        size_t text;
        size_t keptName;
        size_t keptText;
    };
    // Header and fields take 28 bytes and the two NULs take 2, so name plus text may hold at most
    // 4066 bytes. For example, 3 + 4063 fits exactly. With a 4000-byte name only 66 bytes of text
    // remain, and a name longer than 4066 is itself cut to 4066, leaving the text empty.
    const Case cases[] = {
        {3, 4063, 3, 4063},       // exactly 4096 bytes
        {3, 4064, 3, 4063},       // one byte too many: the text loses it
        {3, 10000, 3, 4063},
        {4000, 4000, 4000, 66},
        {4066, 50, 4066, 0},      // the name fills the packet: an empty text
        {5000, 5000, 4066, 0},
        {10000, 0, 4066, 0},
    };
    for (const Case& c : cases) {
        ChatEventPacket packet({5, 0, 0, 0, 0, 0}, std::string(c.name, 'n'), std::string(c.text, 't'));
        const RecordedEvent e = RecordingUsers::Decode(packet.Data(), packet.GetLength());
        EXPECT_LE(packet.GetLength(), ChatEventPacket::kSize);
        EXPECT_EQ(e.name.size(), c.keptName) << c.name << "/" << c.text;
        EXPECT_EQ(e.text.size(), c.keptText) << c.name << "/" << c.text;
    }
}

TEST_F(ChatEventTest, SendMessageRendersPerClient)
{
    CUser* game = world->Login("Gamer");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    CUser* ww = world->Login("Tiber", ClientKind::Westwood);
    game->SetLatency(42);

    struct Case {
        uint32_t event;
        uint32_t gameEvent;
        uint32_t gameFlags;
        const char* chatLine;
        uint32_t hookEvent;
    };
    // A game client always gets its latency as ping and an empty name, with ids 0 and 16 sent as
    // 5. Id 255 also becomes 5 for a game client, but with flags 1, while chat and Westwood
    // clients see it as 18 INFO. The Westwood hook id always matches the id of the chat line.
    const Case cases[] = {
        {0, 5, 0, "1005 TALK Chatter 0010 \"note\"\r\n", 5},
        {5, 5, 0, "1005 TALK Chatter 0010 \"note\"\r\n", 5},
        {16, 5, 0, "1018 INFO \"note\"\r\n", 18},
        {18, 18, 0, "1018 INFO \"note\"\r\n", 18},
        {255, 5, 1, "1018 INFO \"note\"\r\n", 18},
        {19, 19, 0, "1019 ERROR \"note\"\r\n", 19},
    };
    for (const Case& c : cases) {
        world->Clear();
        for (CUser* u : {game, chat, ww})
            CCommandProcessor::SendMessage(u, "note", c.event);
        ASSERT_EQ(world->Events(game).size(), 1u);
        const RecordedEvent& e = world->Events(game)[0];
        EXPECT_EQ(e.event, c.gameEvent) << c.event;
        EXPECT_EQ(e.flags, c.gameFlags) << c.event;
        EXPECT_EQ(e.ping, 42u);
        EXPECT_EQ(e.name, "");
        EXPECT_EQ(e.text, "note");
        EXPECT_EQ(world->Lines(chat), std::vector<std::string>{c.chatLine}) << c.event;
        ASSERT_EQ(world->Hooks(ww).size(), 1u);
        EXPECT_EQ(world->Hooks(ww)[0].event, c.hookEvent);
        EXPECT_EQ(world->Hooks(ww)[0].user, "Tiber");
        EXPECT_EQ(world->Hooks(ww)[0].text, "note");
    }
}

TEST_F(ChatEventTest, SendMessageToAUserInAGameIsAnError)
{
    static char someGame;
    // Any non-null game pointer from findGame makes the users count as in game "g1". The pointer
    // here is the address of a local static byte.
    theUserHooks.findGame = [](const std::string&) { return reinterpret_cast<CGame*>(&someGame); };
    CUser* game = world->Login("Gamer");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    game->SetGame("g1");
    chat->SetGame("g1");
    // For a user in a game, SendMessage turns id 18 into error 19. The game client's event also
    // carries that user's own name.
    CCommandProcessor::SendMessage(game, "note", 18);
    CCommandProcessor::SendMessage(chat, "note", 18);
    ASSERT_EQ(world->Events(game).size(), 1u);
    EXPECT_EQ(world->Events(game)[0].event, 19u);
    EXPECT_EQ(world->Events(game)[0].name, "Gamer");
    EXPECT_EQ(world->Lines(chat), std::vector<std::string>{"1019 ERROR \"note\"\r\n"});
}

TEST_F(ChatEventTest, SendMessageWithoutUserReachesEverybody)
{
    CUser* a = world->Login("A");
    CUser* b = world->Login("B", ClientKind::Chat);
    CUser* gone = world->Login("Gone");
    world->Logout(gone);
    // A null user means every logged-in user receives the message: game clients as event 6 with
    // zero flags, chat clients as a BROADCAST line. The logged-out user gets nothing.
    CCommandProcessor::SendMessage(nullptr, "Announcement from X: hi", 6);
    ASSERT_EQ(world->Events(a).size(), 1u);
    EXPECT_EQ(world->Events(a)[0].event, 6u);
    EXPECT_EQ(world->Events(a)[0].flags, 0u);
    EXPECT_EQ(world->Lines(b), std::vector<std::string>{"1006 BROADCAST \"Announcement from X: hi\"\r\n"});
    EXPECT_TRUE(world->Events(gone).empty());
}

TEST_F(ChatEventTest, WelcomeAndVersionNotices)
{
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    theConfig.m_strKeeper = "Keeper";
    theConfig.m_strLocation = "Home";
    CCommandProcessor::SendWelcome(chat);
    EXPECT_EQ(world->Lines(chat),
              std::vector<std::string>{"1018 INFO \"This Server is hosted by Keeper at Home.\"\r\n"});

    world->Clear();
    // When a MOTD is set, SendWelcome sends it as a second INFO line, cut to its first 250
    // characters, so the trailing "cut" is dropped.
    theConfig.m_strMOTD = std::string(250, 'm') + "cut";
    CCommandProcessor::SendWelcome(chat);
    ASSERT_EQ(world->Lines(chat).size(), 2u);
    EXPECT_EQ(world->Lines(chat)[1], "1018 INFO \"" + std::string(250, 'm') + "\"\r\n");

    world->Clear();
    // A null text with id 0 sends the fixed welcome line followed by the running-version line.
    CCommandProcessor::SendMessage(chat, static_cast<const char*>(nullptr), 0);
    EXPECT_EQ(world->Lines(chat),
              (std::vector<std::string>{"1018 INFO \"Welcome to Velk (Velk Game Server).\"\r\n",
                                        std::string("1018 INFO \"Running Version ") + GetVersionText() + "\"\r\n"}));
}

TEST_F(ChatEventTest, ErrorAndPageNameTheRightUser)
{
    CUser* game = world->Login("Gamer");
    CUser* chat = world->Login("Chatter", ClientKind::Chat);
    CUser* ww = world->Login("Tiber", ClientKind::Westwood);
    CCommandProcessor::SendError(game, "no");
    CCommandProcessor::SendError(chat, "no");
    // Page takes the sender first and the receiver second, so the chat client's line names Gamer.
    // In the reverse page, the game client's event carries Chatter's 0x10 flags.
    CCommandProcessor::Page(game, chat, "psst");
    CCommandProcessor::Page(chat, game, "psst");
    // A Westwood receiver gets the page as a hook call with id 251, naming the sending user.
    CCommandProcessor::Page(game, ww, "psst");

    ASSERT_EQ(world->Events(game).size(), 2u);
    EXPECT_EQ(world->Events(game)[0].event, 19u);
    EXPECT_EQ(world->Events(game)[0].name, "Gamer");
    EXPECT_EQ(world->Events(game)[1].event, 251u);
    EXPECT_EQ(world->Events(game)[1].name, "Chatter");
    EXPECT_EQ(world->Events(game)[1].flags, 0x10u);
    EXPECT_EQ(world->Lines(chat),
              (std::vector<std::string>{"1019 ERROR \"no\"\r\n", "1251 PAGE Gamer 0000 \"psst\"\r\n"}));
    ASSERT_EQ(world->Hooks(ww).size(), 1u);
    EXPECT_EQ(world->Hooks(ww)[0].event, 251u);
    EXPECT_EQ(world->Hooks(ww)[0].user, "Gamer");
}

TEST_F(ChatEventTest, NothingReachesUsersWhoAreNotOnline)
{
    CUser* offline = world->Offline("Offline");
    CCommandProcessor::SendError(offline, "no");
    CCommandProcessor::SendMessage(offline, "note", 18);
    // Paging oneself while offline is also dropped, just like the error and the message.
    CCommandProcessor::Page(offline, offline, "psst");
    EXPECT_TRUE(world->Events(offline).empty());
}

}  // namespace
