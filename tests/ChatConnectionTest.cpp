/*
 * Tests the chat gateway at two levels. Assemble feeds CChatLineReader one byte at a time and
 * collects the finished lines, the unfinished rest, and whether the length cap was hit, so line
 * ends, dropped bytes, telnet commands and the cap can be checked on their own. The fixture then
 * runs real CChatConnection objects against loopback client sockets in the test's own pump.
 * Connect accepts a client and sends the welcome, Type writes bytes and pumps, and Await and
 * AwaitClosed pump while Drain copies whatever arrived into the peer's received text. LogOn chains
 * the name and password prompts. The tests read back users online, account files, server
 * statistics and the log.
 */
#include "protocols/ChatConnection.h"
#include "protocols/ChatLineReader.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ChatPumpTest.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/ServerStats.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The lines the reader gives for the bytes, and what is left unfinished.
struct Assembled {
    std::vector<std::string> lines;
    std::string rest;
    bool tooLong = false;
};

// On a line, the text is taken and then cleared, since the reader builds into the same buffer. On
// TooLong it returns at once, so rest stays empty and later bytes are never fed.
Assembled Assemble(const std::string& bytes)
{
    CChatLineReader reader;
    Assembled out;
    for (char c : bytes) {
        switch (reader.Feed(static_cast<uint8_t>(c))) {
        case CChatLineReader::Result::Line:
            out.lines.push_back(reader.GetLine());
            reader.ClearLine();
            break;
        case CChatLineReader::Result::TooLong:
            out.tooLong = true;
            return out;
        case CChatLineReader::Result::None:
            break;
        }
    }
    // Bytes after the last line end that have not yet formed a line.
    out.rest = reader.GetLine();
    return out;
}

}  // namespace

TEST(ChatLineReader, LineEndsAndDroppedBytes)
{
    // CR ends a line and LF is only a dropped byte: "\r\r\n\r" gives three empty lines, and
    // "Bob\nhi\r" gives one line, "Bobhi". NUL after CR is dropped the same way, and 0x03 ends a
    // line like CR. 0xFF is handled apart as the telnet command byte, tested next.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        {"CR LF is one line end", "Bob\r\nhi\r\n", {"Bob", "hi"}, ""},
        {"a lone LF does not end a line", "Bob\nhi\r", {"Bobhi"}, ""},
        {"0x03 ends a line", "Bob\x03pw\x03", {"Bob", "pw"}, ""},
        {"CR NUL of telnet clients", "a\r\0b\r\0"s, {"a", "b"}, ""},
        {"empty lines", "\r\r\n\r", {"", "", ""}, ""},
        {"bytes 0-10 dropped", "a\0\x01\x02\x04\x08\x09\x0A" "b\r"s, {"ab"}, ""},
        {"bytes 11, 12, 14-31 and DEL are kept", "a\x0B\x0C\x0E\x1F\x7Fz\r", {"a\x0B\x0C\x0E\x1F\x7Fz"}, ""},
        {"bytes 0x80-0xFE dropped", "\x80g\xE4r\xFEn\r", {"grn"}, ""},
        {"unfinished line stays", "one\rtwo", {"one"}, "two"},
    };
    for (const auto& c : cases) {
        Assembled got = Assemble(c.bytes);
        EXPECT_EQ(got.lines, c.lines) << c.what;
        EXPECT_EQ(got.rest, c.rest) << c.what;
        EXPECT_FALSE(got.tooLong) << c.what;
    }
}

TEST(ChatLineReader, TelnetCommandsAreSkippedWhole)
{
    // IAC followed by a verb swallows the option byte too, so a 3 or 13 there ends no line. A
    // subnegotiation swallows everything up to IAC SE, including an IAC IAC inside it. After a
    // lone 0xFF a plain byte is kept and a CR still ends the line, and a command cut off at the
    // end leaves the line waiting.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        // The option bytes 3 (suppress go-ahead) and 13 would otherwise end a line,
        // 0x18 (terminal type), 0x1F (window size) and 0x22 (line mode) join it.
        {"IAC DO suppress-go-ahead", "ab\xFF\xFD\x03" "cd\r", {"abcd"}, ""},
        {"IAC WILL/WONT/DONT with printable options",
         "\xFF\xFB\x18\xFF\xFC\x1F\xFF\xFE\x22" "x\xFF\xFB\x0D" "y\r", {"xy"}, ""},
        {"IAC IAC is a data byte 0xFF, dropped", "a\xFF\xFF" "b\r", {"ab"}, ""},
        {"two-byte commands", "a\xFF\xF1\xFF\xF4\xFF\xF9" "b\r", {"ab"}, ""},
        {"subnegotiation up to IAC SE", "a\xFF\xFA\x1F\x00\x50\x0D\x03\xFF\xFF\x41\xFF\xF0" "b\r"s, {"ab"}, ""},
        {"a lone 0xFF before a plain byte", "a\xFF" "b\xFF\r", {"ab"}, ""},
        {"a command split over line parts", "x\xFF", {}, "x"},
        {"a verb at the end waits for its option", "x\xFF\xFD", {}, "x"},
    };
    for (const auto& c : cases) {
        Assembled got = Assemble(c.bytes);
        EXPECT_EQ(got.lines, c.lines) << c.what;
        EXPECT_EQ(got.rest, c.rest) << c.what;
    }
}

TEST(ChatLineReader, LineCap)
{
    // Exactly kMaxLineLength bytes is still a line; one more is TooLong.
    const size_t cap = CChatLineReader::kMaxLineLength;
    Assembled atCap = Assemble(std::string(cap, 'x') + "\r");
    ASSERT_EQ(atCap.lines.size(), 1u);
    EXPECT_EQ(atCap.lines[0].size(), cap);
    EXPECT_FALSE(atCap.tooLong);

    // Dropped bytes and telnet commands do not count toward the cap.
    Assembled padded = Assemble(std::string(cap, 'x') + "\n\x80\xFF\xFD\x01\r");
    EXPECT_EQ(padded.lines.size(), 1u);
    EXPECT_FALSE(padded.tooLong);

    EXPECT_TRUE(Assemble(std::string(cap + 1, 'x') + "\r").tooLong);

    // Fed directly, the reader answers None for each of the cap bytes and TooLong for the next
    // one, and the overflowing byte is not kept in the line.
    CChatLineReader reader;
    for (size_t i = 0; i < cap; ++i)
        ASSERT_EQ(reader.Feed('x'), CChatLineReader::Result::None);
    EXPECT_EQ(reader.Feed('x'), CChatLineReader::Result::TooLong);
    EXPECT_EQ(reader.GetLine().size(), cap);
}

// The chat connection driven in-process: a loopback client socket on one side,
// the connection in the test's own pump on the other, and the real users
// online, channels and command interpreter behind it.
namespace {

namespace fs = std::filesystem;

// The only line between the user's NAME and USER lines in a logon: the channel each chat user
// starts in.
const std::string kWelcomeLines = "1007 CHANNEL \"Starcraft Chat\"\r\n";

class ChatConnectionTest : public ChatPumpTest {
protected:
    // received keeps every byte from the server since the connection opened unless a test clears
    // it, so a search can match older output.
    struct Peer {
        int fd = -1;
        CChatConnection* connection = nullptr;
        std::string received;
    };

    // A client on a new chat connection that has sent its welcome (from
    // another loopback address when one is given).
    Peer Connect(const char* from = nullptr)
    {
        Peer peer;
        peer.connection = new CChatConnection;
        // AcceptFrom makes the client come from the given loopback address, which the guest-limit
        // test needs for 127.0.0.2.
        peer.fd = from ? AcceptFrom(peer.connection, from) : Accept(peer.connection);
        // The welcome is sent explicitly, and Connect returns only after the "Username:" prompt
        // has arrived.
        peer.connection->SendWelcome();
        EXPECT_TRUE(Await(peer, "Username:"));
        return peer;
    }

    // Pumps until the peer has received text (counted from the start).
    bool Await(Peer& peer, const std::string& text)
    {
        return PumpUntil([&] {
            Drain(peer);
            return peer.received.find(text) != std::string::npos;
        });
    }

    static bool Drain(Peer& peer)
    {
        char buffer[8192];
        for (;;) {
            // MSG_DONTWAIT keeps the read from blocking the test's pump, and the loop reads until
            // nothing more is waiting.
            ssize_t n = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                peer.received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            // An empty read means the server closed, and any error besides EAGAIN counts the same.
            // EAGAIN alone means the socket is open with nothing pending.
            return n == 0 || (n < 0 && errno != EAGAIN);  // TRUE when the server closed
        }
    }

    bool AwaitClosed(Peer& peer)
    {
        return PumpUntil([&] { return Drain(peer); });
    }

    // Sends the line and pumps until the server has read all of it.
    void Type(Peer& peer, const std::string& bytes)
    {
        ASSERT_TRUE(SendAll(peer.fd, bytes));
        PumpTimes(20);
    }

    // Name and password; TRUE when the logon's last line arrived.
    bool LogOn(Peer& peer, const std::string& name, const std::string& password)
    {
        Type(peer, name + "\r\n");
        if (!Await(peer, "Password:\r\n"))
            return false;
        // Cleared after the password prompt, so the caller sees only what the logon itself sent.
        peer.received.clear();
        Type(peer, password + "\r\n");
        // This INFO line ends the logon output, so once it is here the NAME, channel and USER
        // lines have arrived too.
        return Await(peer, "1018 INFO \"This Server is hosted by Keeper Kate at Harbour.\"\r\n");
    }
};

TEST_F(ChatConnectionTest, WelcomeAndPrompts)
{
    // Statistics are reset so the counts below belong to this one connection.
    theServerStats.Reset();
    Peer peer = Connect();
    // The welcome counts a connection from the country "CHAT" (and the own country).
    uint32_t chat = 0;
    EXPECT_EQ(theServerStats.GetConnections(), 1u);
    EXPECT_TRUE(theServerStats.GetCountries().Lookup("CHAT", chat) && chat == 1);
    EXPECT_EQ(peer.connection->GetKind(), SOCKET_KIND_CHAT);
    // The welcome ends with "Username:" and no line end; later prompts end with CR LF.
    EXPECT_EQ(peer.received, FormatString("Connection from [127.0.0.1]\r\nWelcome to Velk %s\r\n"
                                          "This Server is hosted by Keeper Kate at Harbour\r\nUsername:",
                                          GetVersionText()));
    peer.received.clear();
    // An empty name only repeats the prompt and leaves the connection in STATE_NAME.
    Type(peer, "\r\n");
    ASSERT_TRUE(Await(peer, "Username:\r\n"));
    EXPECT_EQ(peer.connection->GetState(), CChatConnection::STATE_NAME);
    Type(peer, "Bob\r\n");
    ASSERT_TRUE(Await(peer, "Password:\r\n"));
    EXPECT_EQ(peer.received, "Username:\r\nPassword:\r\n");
    EXPECT_EQ(peer.connection->GetState(), CChatConnection::STATE_PASSWORD);
}

TEST_F(ChatConnectionTest, LogonAgainstStoredAccounts)
{
    CreateAccount("Bob", "secret");
    const std::string longPassword = "a password well beyond twenty characters";
    CreateAccount("Long", longPassword);
    // Names compare without letter case, and the user logs on under the stored spelling. Passwords
    // compare without letter case over their whole length. Names with a path part or a blank are
    // refused as unknown without any load from storage.
    const struct {
        const char* what;
        std::string name;
        std::string password;
        std::string loggedOnAs;   // empty: refused
        std::string refusalLine;
    } cases[] = {
        {"password typed in capitals", "Bob", "SeCrEt", "Bob", ""},
        {"name in another letter case", "bob", "secret", "Bob", ""},
        {"the whole long password", "Long", "A PASSWORD well beyond twenty characters", "Long", ""},
        {"wrong password", "Bob", "secrets", "", "Wrong ChatPassword for Bob from 127.0.0.1"},
        {"only the first 20 characters", "Long", longPassword.substr(0, 20), "", "Wrong ChatPassword for Long from 127.0.0.1"},
        {"no such account", "Nobody", "secret", "", "ChatUser not found Nobody from 127.0.0.1"},
        {"a name that leaves the directory", "../Bob", "secret", "", "ChatUser not found ../Bob from 127.0.0.1"},
        {"a name with a blank", "Bob x", "secret", "", "ChatUser not found Bob x from 127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied per case, so each Count sees only this case's log lines.
        m_log.Clear();
        Peer peer = Connect();
        if (!c.loggedOnAs.empty()) {
            const std::string& name = c.loggedOnAs;
            ASSERT_TRUE(LogOn(peer, c.name, c.password)) << peer.received;
            // Everything before the INFO line: the NAME line, the starting channel, and the user's
            // own USER line.
            EXPECT_EQ(peer.received.substr(0, peer.received.find("1018 INFO")),
                      "2010 NAME " + name + "\r\n" + kWelcomeLines + "1001 USER " + name + " 0010 [CHAT]\r\n");
            CUser* user = theUserList.FindUser(name);
            ASSERT_NE(user, nullptr);
            EXPECT_EQ(user->GetConnection(), peer.connection);
            EXPECT_TRUE(user->IsChatOnly());
            EXPECT_EQ(user->GetClientTag(), "TAHC");
            EXPECT_EQ(user->GetChannelName(), "Starcraft Chat");
            EXPECT_EQ(peer.connection->GetState(), CChatConnection::STATE_LOGGED_IN);
            EXPECT_EQ(m_log.Count("CHAT-Login of " + name + " from 127.0.0.1"), 1);
            // After /quit the user is gone from the list of users online.
            Type(peer, "/quit\r\n");
            EXPECT_TRUE(AwaitClosed(peer));
            EXPECT_EQ(theUserList.FindUser(name), nullptr);
        } else {
            Type(peer, c.name + "\r\n");
            ASSERT_TRUE(Await(peer, "Password:\r\n"));
            peer.received.clear();
            Type(peer, c.password + "\r\n");
            EXPECT_TRUE(AwaitClosed(peer));
            // Every refusal gets the same reply and closes the connection, whatever reason is
            // logged.
            EXPECT_EQ(peer.received, "Wrong Username or Password!\r\n");
            EXPECT_EQ(m_log.Count(c.refusalLine), 1);
            EXPECT_EQ(theUserList.GetCount(), 0u);
        }
    }
    // Refused names never reached storage.
    EXPECT_EQ(m_log.CountContaining("Could not load ../Bob"), 0);
    EXPECT_EQ(m_log.CountContaining("Could not load Bob x"), 0);
    EXPECT_FALSE(fs::exists(m_dir / "Nobody"));
}

// Texts from storage and configuration cannot forge the gateway's own lines.
TEST_F(ChatConnectionTest, StoredAndConfiguredTextsStayInsideTheirLines)
{
    // The configured keeper text holds CR LF. Each of the two bytes shows up as a blank in the
    // welcome, so "Kate  Username:" has two blanks.
    theConfig.m_strKeeper = "Kate\r\nUsername:";
    uint8_t hash[kPasswordHashSize];
    HashPassword("pw", 2, hash);
    CUser stored("Odd\r\n2010 NAME Admin");
    stored.SetPasswordHash(hash);
    // An account file named "Odd" whose stored name is not "Odd" but holds CR LF and text shaped
    // like a NAME line.
    ASSERT_TRUE(WriteFileAtomic((m_dir / "Odd").string(), stored.StoreStream()));

    Peer peer = Connect();
    EXPECT_NE(peer.received.find("This Server is hosted by Kate  Username: at Harbour\r\n"), std::string::npos)
        << peer.received;
    // An account file whose stored name is not the one asked for, or no
    // client could have chosen, is no account: the logon is refused.
    Type(peer, "Odd\r\npw\r\n");
    // Name and password go in one send, and the reply is the ordinary refusal.
    ASSERT_TRUE(Await(peer, "Wrong Username or Password!\r\n")) << peer.received;
    EXPECT_EQ(peer.received.find("2010 NAME"), std::string::npos);
}

TEST_F(ChatConnectionTest, GuestsTakeTheFirstFreeNumberAndAreNeverSaved)
{
    // The name "guest" in any letter case, with any password, gives the lowest free guest number.
    Peer first = Connect();
    ASSERT_TRUE(LogOn(first, "guest", "anything"));
    EXPECT_TRUE(first.received.starts_with("2010 NAME Guest1\r\n")) << first.received;
    Peer second = Connect();
    ASSERT_TRUE(LogOn(second, "GUEST", ""));
    EXPECT_TRUE(second.received.starts_with("2010 NAME Guest2\r\n")) << second.received;
    ASSERT_TRUE(Await(first, "1002 JOIN Guest2 0010 [CHAT]\r\n"));

    // Saving while guests are online must still write no account file for them, as checked at the
    // end.
    theUserList.SaveDirtyUsers();
    Type(first, "/quit\r\n");
    ASSERT_TRUE(AwaitClosed(first));
    // Guest1's number is free again after its quit and goes to the next guest, leaving two users
    // online.
    Peer third = Connect();
    ASSERT_TRUE(LogOn(third, "Guest", "x"));
    EXPECT_TRUE(third.received.starts_with("2010 NAME Guest1\r\n")) << third.received;
    EXPECT_EQ(theUserList.GetCount(), 2u);

    Type(second, "/quit\r\n");
    Type(third, "/quit\r\n");
    ASSERT_TRUE(AwaitClosed(second));
    ASSERT_TRUE(AwaitClosed(third));
    EXPECT_TRUE(fs::is_empty(m_dir)) << "no account file for a guest";
}

// An address has at most 64 guests logged on; a further guest is refused as a
// wrong password is, while another address and an account holder of the same
// address still get in. The guests' logon and logout lines are the peer log's.
TEST_F(ChatConnectionTest, AnAddressHasAtMost64GuestsWhoseLinesAreThePeerLogs)
{
    CreateAccount("Bob", "pw");
    std::vector<Peer> guests;
    // Fills the guest limit for 127.0.0.1.
    for (size_t i = 0; i < CPreLogonGate::kMaxPerAddress; ++i) {
        guests.push_back(Connect());
        ASSERT_TRUE(LogOn(guests.back(), "guest", "")) << i;
    }
    // The next guest gets the wrong-password reply and is closed, and one log line names the
    // reason.
    Peer refused = Connect();
    Type(refused, "guest\r\nx\r\n");
    ASSERT_TRUE(Await(refused, "Wrong Username or Password!\r\n"));
    EXPECT_TRUE(AwaitClosed(refused));
    EXPECT_EQ(m_log.Count("Guest logon from 127.0.0.1 refused: 64 guests from there are logged on"), 1);

    // Another address has its own count, and an account holder is not counted as a guest.
    Peer elsewhere = Connect("127.0.0.2");
    ASSERT_TRUE(LogOn(elsewhere, "guest", ""));
    Peer bob = Connect();
    ASSERT_TRUE(LogOn(bob, "Bob", "pw"));

    // A guest who goes makes room for another.
    Type(guests[0], "/quit\r\n");
    ASSERT_TRUE(AwaitClosed(guests[0]));
    Peer again = Connect();
    ASSERT_TRUE(LogOn(again, "guest", ""));
    // The new guest takes Guest1, the number freed by the first guest's quit.
    EXPECT_TRUE(again.received.starts_with("2010 NAME Guest1\r\n")) << again.received;

    EXPECT_EQ(m_log.CountContaining("CHAT-Login of Guest"), static_cast<int>(CPeerLog::kLinesPerMinute) + 1)
        << "ten from 127.0.0.1, one from 127.0.0.2";
    EXPECT_EQ(m_log.Count("CHAT-Login of Bob from 127.0.0.1"), 1);
    EXPECT_EQ(m_log.CountContaining("Logout of Guest1 from"), 0) << "held back with the other guest lines";
    EXPECT_EQ(m_log.Count("Further guest lines from 127.0.0.1 are suppressed for a minute"), 1);
}

TEST_F(ChatConnectionTest, ChatLinesAndCommands)
{
    CreateAccount("Bob", "pw");
    CreateAccount("Ann", "pw");
    Peer bob = Connect();
    ASSERT_TRUE(LogOn(bob, "Bob", "pw"));
    Peer ann = Connect();
    ASSERT_TRUE(LogOn(ann, "Ann", "pw"));
    ASSERT_TRUE(Await(bob, "1002 JOIN Ann 0010 [CHAT]\r\n"));

    // Talk reaches the other member; telnet commands in the line are skipped.
    Type(bob, "hello \xFF\xFD\x03there\r\n");
    // The IAC DO command inside the line vanishes, and the other member receives the talk as a
    // TALK line.
    ASSERT_TRUE(Await(ann, "1005 TALK Bob 0010 \"hello there\"\r\n"));

    // Only "/quit" itself ends the connection; in capitals it is a command word.
    bob.received.clear();
    Type(bob, "/QUIT\r\n");
    ASSERT_TRUE(Await(bob, "1019 ERROR \"Unknown Command\"\r\n"));
    // False: the connection is still open after the refused command.
    EXPECT_FALSE(Drain(bob));

    // With the user's logging switch on, lines are logged except those whose
    // second character is 'a' ("/admin" carries a password).
    theUserList.FindUser("Bob")->ToggleLogging();
    Type(bob, "logged line\r\n/admin secret\r\nx\r\n");
    ASSERT_TRUE(Await(ann, "1005 TALK Bob 0010 \"x\"\r\n"));
    EXPECT_EQ(m_log.Count("CHATLOG Bob: logged line"), 1);
    EXPECT_EQ(m_log.Count("CHATLOG Bob: x"), 1);
    EXPECT_EQ(m_log.CountContaining("secret"), 0);

    // Bytes after /quit in the same send are never read, so the line after it reaches no one.
    Type(bob, "/quit\r\nnever read\r\n");
    ASSERT_TRUE(AwaitClosed(bob));
    EXPECT_EQ(m_log.Count("Logout of Bob from 127.0.0.1"), 1);
    ASSERT_TRUE(Await(ann, "1003 LEAVE Bob 0010"));
    EXPECT_EQ(ann.received.find("never read"), std::string::npos);
}

// "/admin" carries a password: with the user's logging switch on, no spelling
// of the command reaches the log (nor so the window's log pane), while
// ordinary lines and other commands still do.
TEST_F(ChatConnectionTest, NoSpellingOfAdminReachesTheLog)
{
    CreateAccount("Bob", "pw");
    Peer bob = Connect();
    ASSERT_TRUE(LogOn(bob, "Bob", "pw"));
    theUserList.FindUser("Bob")->ToggleLogging();
    // Every letter case of "/admin", with or without an argument, is answered as a wrong password
    // and logs nothing.
    const char* spellings[] = {"/admin lower-secret", "/ADMIN upper-secret", "/Admin title-secret",
                               "/aDmIn mixed-secret", "/admin"};
    for (const char* line : spellings) {
        SCOPED_TRACE(line);
        bob.received.clear();
        Type(bob, std::string(line) + "\r\n");
        ASSERT_TRUE(Await(bob, "1019 ERROR \"Wrong password!\"\r\n")) << bob.received;
        EXPECT_EQ(m_log.CountContaining("CHATLOG"), 0);
        EXPECT_EQ(m_log.CountContaining("secret"), 0);
    }
    Type(bob, "/time\r\nan ordinary line\r\n");
    // The test waits for the ordinary line in the log; /time, sent before it, is logged as well.
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("CHATLOG Bob: an ordinary line") == 1; }));
    EXPECT_EQ(m_log.Count("CHATLOG Bob: /time"), 1);
}

TEST_F(ChatConnectionTest, OverlongLineClosesOnlyThatConnection)
{
    CreateAccount("Bob", "pw");
    CreateAccount("Ann", "pw");
    Peer bob = Connect();
    ASSERT_TRUE(LogOn(bob, "Bob", "pw"));
    Peer ann = Connect();
    ASSERT_TRUE(LogOn(ann, "Ann", "pw"));

    const size_t cap = CChatLineReader::kMaxLineLength;
    // A line of exactly the cap length is still delivered whole as talk.
    Type(bob, std::string(cap, 'y') + "\r\n");
    ASSERT_TRUE(Await(ann, "1005 TALK Bob 0010 \"" + std::string(cap, 'y') + "\"\r\n"));

    // One byte more, with no line end, is enough to close the connection; the reader does not wait
    // for the line end.
    Type(bob, std::string(cap + 1, 'z'));
    ASSERT_TRUE(AwaitClosed(bob));
    EXPECT_EQ(m_log.Count(FormatString("Chat line from 127.0.0.1 longer than %zu bytes. Closing connection", cap)), 1);
    EXPECT_EQ(theUserList.FindUser("Bob"), nullptr);
    EXPECT_EQ(ann.received.find("zzz"), std::string::npos);

    // The other user chats on.
    Type(ann, "still here\r\n");
    PumpTimes(20);
    // False: Ann's connection is still open.
    EXPECT_FALSE(Drain(ann));
    EXPECT_NE(theUserList.FindUser("Ann"), nullptr);
}

TEST_F(ChatConnectionTest, PeerGoneMidLineLogsOutAndKeepsTheAccount)
{
    CreateAccount("Bob", "pw");
    Peer bob = Connect();
    ASSERT_TRUE(LogOn(bob, "Bob", "pw"));
    // A complete command line is followed by half a line, and then the client closes.
    Type(bob, "/set profile\\location Harbour\r\nhalf a li");
    CloseClient(bob.fd);
    m_clients.clear();
    // The server notices the closed peer and logs Bob out.
    ASSERT_TRUE(PumpUntil([] { return theUserList.GetCount() == 0; }));
    EXPECT_EQ(m_log.Count("Logout of Bob from 127.0.0.1"), 1);
    // Only the listening socket stays registered with the socket manager.
    EXPECT_TRUE(PumpUntil([] { return theSocketManager.GetCount() == 1; })) << "only the listener is left";

    // Loading the account again shows the stored hash still matches "pw"; the loaded user is
    // released afterwards.
    CUser* stored = theUserList.LoadUser("Bob");
    ASSERT_NE(stored, nullptr);
    uint8_t hash[kPasswordHashSize];
    HashPassword("pw", 2, hash);
    EXPECT_TRUE(stored->CheckPasswordHash(hash));
    theUserList.ReleaseUser(stored);
}

TEST_F(ChatConnectionTest, IdleChatUserIsLoggedOutAfterTenMinutesWhenEnabled)
{
    constexpr time_t kStart = 1000000000;
    // The frozen clock lets the advances below set the idle time exactly, and CheckTimeouts is
    // called by hand after each one.
    ClockFreeze(kStart);
    theConfig.m_dwEnableChatTimeout = 1;
    CreateAccount("Bob", "pw");
    Peer bob = Connect();
    ASSERT_TRUE(LogOn(bob, "Bob", "pw"));

    // 600 s of idleness is not yet over the limit; 601 s is.
    ClockAdvance(600);
    theUserList.CheckTimeouts();
    PumpTimes(10);
    EXPECT_NE(theUserList.FindUser("Bob"), nullptr) << "600 s idle stays";
    ClockAdvance(1);
    theUserList.CheckTimeouts();
    ASSERT_TRUE(AwaitClosed(bob));
    EXPECT_EQ(m_log.Count("Chatconnection to Bob idle for 10 minutes. Logging out."), 1);
    EXPECT_EQ(theUserList.FindUser("Bob"), nullptr);
}

}  // namespace
