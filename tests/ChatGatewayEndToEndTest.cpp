// The chat gateway against the real velksvc, driven by real terminal clients:
// socat (and telnet under expect) on the game port, first byte 0x03 or a
// blank, name and password, the text lines of the logon, talk both ways with a
// Battle.net game client in the same channel, refusals, guests, and input that
// must leave the server running with nothing lost.
#include "tests/support/ChatServerTest.h"
#include "tests/support/TerminalPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kVersion = "0.7b36 (Build 738) NT-Service Built Sep 29 1999 23:40:48.";

class ChatGatewayEndToEnd : public ChatServerTest {
protected:
    void Configure() override
    {
        m_server.SetString("Keeper", "Keeper Kate");
        m_server.SetString("Location", "Harbour");
    }
    void TearDown() override
    {
        ChatServerTest::TearDown();
        EXPECT_TRUE(WIFEXITED(m_exitStatus) && WEXITSTATUS(m_exitStatus) == 0) << "the server ran to its orderly end";
    }

    // A game client through the whole logon and into chat, with accounts created
    // on the way: its own and those named in others (all with the password
    // "huntertwo").
    BnetTestClient& GameClient(const std::string& name, const std::vector<std::string>& others = {})
    {
        BnetTestClient& c = NewGameClient();
        for (const std::string& other : others)
            EXPECT_EQ(c.CreateAccount(other, HuntertwoHash()), std::optional<uint32_t>(1));
        CreateAndLogOn(c, name);
        EXPECT_TRUE(c.Send(0x0A, BnetPayload().Str(name).Str("")));
        EXPECT_TRUE(c.WaitFor(0x0A).has_value());
        return c;
    }

    // The game client enters "Starcraft Chat", where the gateway puts its users.
    static void JoinStarcraftChat(BnetTestClient& c)
    {
        ASSERT_TRUE(c.Send(0x0C, BnetPayload().U32(2).Str("Starcraft Chat")));
        auto e = c.WaitForChatEvent(7);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->text, "Starcraft Chat");
    }

    // A terminal that has sent the first byte and got the welcome.
    std::unique_ptr<TerminalPeer> Terminal(const std::string& firstByte = "\x03")
    {
        auto peer = std::make_unique<TerminalPeer>();
        EXPECT_TRUE(peer->Start(m_server.GamePort()));
        EXPECT_TRUE(peer->Send(firstByte));
        EXPECT_TRUE(peer->WaitFor("Username:")) << peer->Output();
        return peer;
    }

    // Name and password; TRUE when the last logon line arrived.
    static bool LogOn(TerminalPeer& peer, const std::string& name, const std::string& password)
    {
        return peer.Send(name + "\r\n") && peer.WaitFor("Password:\r\n") && peer.Send(password + "\r\n") &&
               peer.WaitFor("1018 INFO \"This Server is hosted by Keeper Kate at Harbour.\"\r\n");
    }

    std::string PlayerFile(const std::string& name) const { return m_server.Folder() + "/players/" + name; }
};

TEST_F(ChatGatewayEndToEnd, TerminalLogsOnAndTalksWithAGameClient)
{
    BnetTestClient& alice = GameClient("alice", {"Tess"});
    JoinStarcraftChat(alice);

    auto tess = Terminal();
    EXPECT_EQ(tess->Output(), std::string("Connection from [127.0.0.1]\r\nWelcome to Velk ") + kVersion +
                                  "\r\nThis Server is hosted by Keeper Kate at Harbour\r\nUsername:");
    tess->ClearOutput();
    // The game client hashed "huntertwo"; the gateway hashes what is typed, lower-cased.
    ASSERT_TRUE(LogOn(*tess, "Tess", "HunterTwo")) << tess->Output();
    EXPECT_EQ(tess->Output(), std::string("Password:\r\n"
                                          "2010 NAME Tess\r\n"
                                          "1007 CHANNEL \"Starcraft Chat\"\r\n"
                                          "1001 USER alice 0000 [STAR]\r\n"
                                          "1001 USER Tess 0010 [CHAT]\r\n"
                                          "1018 INFO \"Welcome to Velk (Velk Game Server).\"\r\n"
                                          "1018 INFO \"Running Version ") +
                                  kVersion + "\"\r\n1018 INFO \"This Server is hosted by Keeper Kate at Harbour.\"\r\n");
    EXPECT_TRUE(m_server.WaitForLog("CHAT-Login of Tess from 127.0.0.1"));
    auto joined = alice.WaitForChatEvent(2, "Tess");
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->flags, 0x10u);

    // A chat line reaches the game client as a talk event, and its talk comes
    // back as a text line.
    tess->ClearOutput();
    ASSERT_TRUE(tess->Send("hello alice\r\n"));
    auto talk = alice.WaitForChatEvent(5, "Tess");
    ASSERT_TRUE(talk.has_value());
    EXPECT_EQ(talk->text, "hello alice");
    EXPECT_EQ(talk->flags, 0x10u);
    ASSERT_TRUE(alice.Send(0x0E, BnetPayload().Str("hi tess")));
    EXPECT_TRUE(tess->WaitFor("1005 TALK alice 0000 \"hi tess\"\r\n")) << tess->Output();

    // CR and LF from a game client cannot forge lines at the terminal: not in
    // talk, and a name holding them is no account name at all.
    ASSERT_TRUE(alice.Send(0x0E, BnetPayload().Str("a\r\n1005 TALK Admin 0000 \"forged\"\nb")));
    EXPECT_TRUE(tess->WaitFor("1005 TALK alice 0000 \"a  1005 TALK Admin 0000 \"forged\" b\"\r\n")) << tess->Output();
    BnetTestClient& mallory = NewGameClient();
    EXPECT_EQ(mallory.CreateAccount("Mal\r\n2010 NAME Admin", HuntertwoHash()), std::optional<uint32_t>(0));
    EXPECT_EQ(tess->Output().find("\r\n1005 TALK Admin"), std::string::npos);

    // "/quit" ends the connection; the game client sees the user leave.
    ASSERT_TRUE(tess->Send("/quit\r\n"));
    EXPECT_TRUE(tess->WaitClosed());
    EXPECT_TRUE(alice.WaitForChatEvent(3, "Tess").has_value());
    EXPECT_TRUE(m_server.WaitForLog("Logout of Tess from 127.0.0.1"));
}

TEST_F(ChatGatewayEndToEnd, RefusalsAndGuests)
{
    BnetTestClient& alice = GameClient("alice", {"Tess"});

    auto wrong = Terminal();
    ASSERT_TRUE(wrong->Send("Tess\r\n") && wrong->WaitFor("Password:\r\n"));
    wrong->ClearOutput();
    ASSERT_TRUE(wrong->Send("huntertwo!\r\n"));
    EXPECT_TRUE(wrong->WaitClosed());
    EXPECT_EQ(wrong->Output(), "Wrong Username or Password!\r\n");
    EXPECT_TRUE(m_server.WaitForLog("Wrong ChatPassword for Tess from 127.0.0.1"));

    auto unknown = Terminal();
    ASSERT_TRUE(unknown->Send("Nobody\r\nx\r\n"));
    EXPECT_TRUE(unknown->WaitClosed());
    EXPECT_TRUE(unknown->Output().ends_with("Password:\r\nWrong Username or Password!\r\n")) << unknown->Output();
    EXPECT_TRUE(m_server.WaitForLog("ChatUser not found Nobody from 127.0.0.1"));

    // Guests need no account and take the first free number; a blank as the
    // first byte opens the gateway as 0x03 does.
    auto first = Terminal(" ");
    ASSERT_TRUE(LogOn(*first, "guest", ""));
    EXPECT_NE(first->Output().find("2010 NAME Guest1\r\n"), std::string::npos) << first->Output();
    auto second = Terminal();
    ASSERT_TRUE(LogOn(*second, "Guest", "whatever"));
    EXPECT_NE(second->Output().find("2010 NAME Guest2\r\n"), std::string::npos) << second->Output();
    EXPECT_TRUE(first->WaitFor("1002 JOIN Guest2 0010 [CHAT]\r\n")) << first->Output();

    first->Send("/quit\r\n");
    second->Send("/quit\r\n");
    EXPECT_TRUE(first->WaitClosed());
    EXPECT_TRUE(second->WaitClosed());
    EXPECT_TRUE(m_server.WaitForLog("Logout of Guest2 from 127.0.0.1"));
    EXPECT_FALSE(fs::exists(PlayerFile("Guest1")));
    EXPECT_FALSE(fs::exists(PlayerFile("Guest2")));
    EXPECT_TRUE(fs::exists(PlayerFile("Tess")));

    // The game client was never disturbed.
    ASSERT_TRUE(alice.Send(0x0E, BnetPayload().Str("/time")));
    EXPECT_TRUE(alice.WaitForChatEvent(5).has_value());
}

TEST_F(ChatGatewayEndToEnd, OverlongLinesAndDroppedPeersLeaveTheServerRunning)
{
    BnetTestClient& alice = GameClient("alice", {"Tess"});
    JoinStarcraftChat(alice);

    // A line of more than 4096 bytes closes that one connection.
    auto flood = Terminal();
    ASSERT_TRUE(LogOn(*flood, "Tess", "huntertwo"));
    ASSERT_TRUE(flood->Send(std::string(5000, 'x')));
    EXPECT_TRUE(flood->WaitClosed());
    EXPECT_TRUE(m_server.WaitForLog("Chat line from 127.0.0.1 longer than 4096 bytes. Closing connection"));
    EXPECT_TRUE(m_server.WaitForLog("Logout of Tess from 127.0.0.1"));

    // Peers that vanish mid-line: at the password prompt, and logged on.
    auto early = Terminal();
    ASSERT_TRUE(early->Send("Tess\r\nhunter"));
    ASSERT_TRUE(early->WaitFor("Password:\r\n"));
    early->Kill();
    auto guest = Terminal();
    ASSERT_TRUE(LogOn(*guest, "guest", ""));
    ASSERT_TRUE(guest->Send("half a li"));
    guest->Kill();
    EXPECT_TRUE(m_server.WaitForLog("Logout of Guest1 from 127.0.0.1"));

    // The account logs on again and talks; nothing of the broken lines arrived.
    auto again = Terminal();
    ASSERT_TRUE(LogOn(*again, "tess", "HUNTERTWO"));
    ASSERT_TRUE(again->Send("back again\r\n"));
    std::vector<BnetTestClient::ChatEvent> before;
    auto talk = alice.WaitForChatEvent(5, "Tess", &before);
    ASSERT_TRUE(talk.has_value());
    EXPECT_EQ(talk->text, "back again");
    for (const BnetTestClient::ChatEvent& e : before)
        EXPECT_NE(e.id, 5u) << "unexpected talk: " << e.text;
    EXPECT_EQ(CountOf(m_server.Log(), "CHAT-Login of Tess from 127.0.0.1"), 2u);
}

// telnet, switched to character mode, negotiates its options in the middle of
// the chat: IAC DO SGA carries the byte 3, which would end a line if the
// option were not skipped whole.
TEST_F(ChatGatewayEndToEnd, TelnetInCharacterModeUnderExpect)
{
    BnetTestClient& alice = GameClient("alice", {"Tess"});
    JoinStarcraftChat(alice);

    std::string script = m_server.Folder() + "/telnet.exp";
    std::ofstream(script) << "set timeout 10\n"
                             "spawn telnet 127.0.0.1 " << m_server.GamePort() << "\n"
                             "expect \"Escape character\" {} timeout { exit 1 }\n"
                             "send \" \\r\"\n"
                             "expect \"Username:\" {} timeout { exit 1 }\n"
                             "send \"Tess\\r\"\n"
                             "expect \"Password:\" {} timeout { exit 1 }\n"
                             "send \"HunterTwo\\r\"\n"
                             "expect \"2010 NAME Tess\" {} timeout { exit 2 }\n"
                             "send \"\\035\"\n"
                             "expect \"telnet>\" {} timeout { exit 1 }\n"
                             "send \"mode character\\r\"\n"
                             "sleep 0.5\n"
                             "send \"typed in character mode\\r\"\n"
                             "expect \"1005 TALK alice 0000 \\\"seen\\\"\" {} timeout { exit 3 }\n"
                             "send \"/quit\\r\"\n"
                             "expect eof {} timeout { exit 4 }\n"
                             "exit 0\n";
    std::string output = m_server.Folder() + "/expect.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> args = {"expect", script};
    std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "expect", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::vector<BnetTestClient::ChatEvent> before;
    auto talk = alice.WaitForChatEvent(5, "Tess", &before);
    bool saidIt = talk.has_value() && talk->text == "typed in character mode";
    if (saidIt)
        alice.Send(0x0E, BnetPayload().Str("seen"));
    int status = 0;
    for (int i = 0; i < 1500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string transcript = m_server.ReadFile(output);
    std::string seen;
    for (const BnetTestClient::ChatEvent& e : before)
        seen += std::to_string(e.id) + " " + e.name + " " + e.text + "\n";
    EXPECT_TRUE(saidIt) << (talk ? talk->text : std::string("no talk")) << "\n" << seen << transcript;
    for (const BnetTestClient::ChatEvent& e : before)
        EXPECT_NE(e.id, 5u) << "an option byte made a line: \"" << e.text << '"';
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << transcript;
    EXPECT_TRUE(m_server.WaitForLog("Logout of Tess from 127.0.0.1"));
}

}  // namespace
