/*
 * Tests the SDK chat connection by driving it from real loopback client sockets while the
 * fixture's pump runs the server side in the same process. Helpers at the top build client
 * messages byte by byte and parse chat events back out. The fixture's Peer pairs a client socket
 * with the server's connection object and buffers whatever arrives. Drain cuts received bytes into
 * messages, Await pumps until one with a given id turns up, and the event helpers filter chat
 * events on top of that. Each test reaches into the user list, channel list, config and log to
 * check what the server did.
 */
#include "protocols/SdkConnection.h"

#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Utilities.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"
#include "protocols/GameListener.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ChatPumpTest.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The SDK connection driven in-process: loopback client sockets on one side,
// the connections in the test's own pump on the other, and the real users
// online, channels and command interpreter behind them.
namespace {

namespace fs = std::filesystem;

// Chat events reach SDK clients as the Battle.net packet (0xFF, 0x0F), which
// an SDK client reads as the id 0x0FFF.
constexpr uint16_t kChatEventId = 0x0FFF;

// One message as the client sees it: its 16-bit id and the payload with the 4-byte header already
// removed.
struct Message {
    uint16_t id = 0;
    std::string payload;
};

// A chat event read back by ParseChatEvent: the two leading 32-bit words, then the sender's name
// and the text, both cut at their NUL.
struct ChatEvent {
    uint32_t event = 0;
    uint32_t flags = 0;
    std::string name;
    std::string text;
};

// Reads four bytes at offset at as a little-endian value, so the byte at at+3 ends up highest;
// bytes 01 02 03 04 give 0x04030201. The caller must make sure at+4 is within bytes.
uint32_t U32At(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// The inverse of U32At: the low byte comes first, so 0x04030201 becomes the bytes 01 02 03 04.
std::string U32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
    return out;
}

// One message: u16 id, u16 total length, payload.
std::string Frame(uint16_t id, const std::string& payload)
{
    // The length counts the 4 header bytes, both fields are little-endian and anything above 16
    // bits is dropped; id 0x0102 with payload "ab" gives 02 01 06 00 'a' 'b'.
    size_t total = payload.size() + 4;
    std::string out;
    out += static_cast<char>(id);
    out += static_cast<char>(id >> 8);
    out += static_cast<char>(total);
    out += static_cast<char>(total >> 8);
    return out + payload;
}

// Builds a hello of fixed size: the product is padded or cut to 4 bytes, the version goes at
// offsets 4 to 7, zeros fill up to offset 20, then the country follows and the whole is padded to
// kHelloSize. Nothing puts a NUL after the product, so the first version byte decides whether the
// product reads as a 4-character string.
std::string Hello(const std::string& product, uint32_t version, const std::string& country)
{
    std::string payload = product;
    payload.resize(4, '\0');
    payload += U32(version);
    payload.resize(20, '\0');
    payload += country;
    payload.resize(CSdkConnection::kHelloSize, '\0');
    return Frame(SDK_HELLO, payload);
}

// The name field always has kNameField bytes, padded with NULs or cut to that size. The password
// follows with its own NUL, so its length can vary.
std::string Login(const std::string& name, const std::string& password)
{
    std::string payload = name;
    payload.resize(CSdkConnection::kNameField, '\0');
    return Frame(SDK_LOGIN, payload + password + '\0');
}

// A join: the flags word, then the channel name with its NUL.
std::string Join(uint32_t flags, const std::string& channel)
{
    return Frame(SDK_JOIN_CHANNEL, U32(flags) + channel + '\0');
}

// One chat line sent with its NUL. Commands go through this same message, as the tests with "/"
// show.
std::string Say(const std::string& text)
{
    return Frame(SDK_CHAT_LINE, text + '\0');
}

// Reads the event and flags words, then the name, which starts at offset 24. The text starts after
// the name's NUL and ends at the next one. If a NUL is missing, find returns npos and substr takes
// the rest of the payload.
ChatEvent ParseChatEvent(const std::string& payload)
{
    ChatEvent e;
    e.event = U32At(payload, 0);
    e.flags = U32At(payload, 4);
    size_t name = 24;
    size_t nameEnd = payload.find('\0', name);
    e.name = payload.substr(name, nameEnd - name);
    size_t textEnd = payload.find('\0', nameEnd + 1);
    e.text = payload.substr(nameEnd + 1, textEnd - nameEnd - 1);
    return e;
}

// Adds socket-level client helpers to the chat pump base fixture. Every wait goes through
// PumpUntil, so the server side only makes progress while a helper is waiting.
class SdkConnectionTest : public ChatPumpTest {
protected:
    void TearDown() override
    {
        // The listener is only created by the game-port test. Deleting a null pointer does
        // nothing, so this is fine for the other tests.
        delete theGameListener;
        // Clears any disk-full fault a test set, before the base teardown runs with the real write
        // path.
        SetAtomicWriteFault(nullptr);
        ChatPumpTest::TearDown();
    }

    // The client end of one connection: fd is the client socket, and connection is the server
    // object it was accepted into. received holds bytes that do not yet make a whole message, and
    // inbox holds parsed messages not yet taken by Await.
    struct Peer {
        int fd = -1;
        CSdkConnection* connection = nullptr;
        std::string received;
        std::deque<Message> inbox;
    };

    Peer Connect(const char* from = "127.0.0.1")
    {
        Peer peer;
        peer.connection = new CSdkConnection;
        peer.fd = AcceptFrom(peer.connection, from);
        return peer;
    }

    // Reads what has arrived into whole messages; TRUE when the server closed.
    static bool Drain(Peer& peer)
    {
        // Reads without blocking until the socket is empty. Bytes that are left over after parsing
        // stay in received for the next call.
        char buffer[8192];
        bool closed = false;
        for (;;) {
            ssize_t n = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                peer.received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            // Zero means the server closed the socket. Any error other than EAGAIN also counts as
            // closed, so a reset connection ends AwaitClosed too.
            closed = n == 0 || (n < 0 && errno != EAGAIN);
            break;
        }
        while (peer.received.size() >= 4) {
            // The total length is little-endian at bytes 2 and 3, as Frame writes it.
            size_t length = static_cast<uint8_t>(peer.received[2]) | static_cast<uint8_t>(peer.received[3]) << 8;
            // Stops at an incomplete message. It also stops at a length below 4: erasing such a
            // length would never consume the 4-byte header, and the loop would spin forever.
            if (length < 4 || peer.received.size() < length)
                break;
            Message m;
            m.id = static_cast<uint16_t>(static_cast<uint8_t>(peer.received[0]) |
                                         static_cast<uint8_t>(peer.received[1]) << 8);
            m.payload = peer.received.substr(4, length - 4);
            peer.inbox.push_back(m);
            peer.received.erase(0, length);
        }
        return closed;
    }

    // The first message of that id to arrive (earlier ones of other ids stay).
    std::optional<Message> Await(Peer& peer, uint16_t id)
    {
        // Pumps the server, drains on each round and takes the first inbox message with that id.
        // Messages of other ids stay queued in order for later Await calls. found stays empty
        // unless the predicate matched.
        std::optional<Message> found;
        PumpUntil([&] {
            Drain(peer);
            for (auto it = peer.inbox.begin(); it != peer.inbox.end(); ++it) {
                if (it->id == id) {
                    found = *it;
                    peer.inbox.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The first chat event of that id that matches (earlier events dropped).
    std::optional<ChatEvent> AwaitEventWhere(Peer& peer, uint32_t event, const std::function<bool(const ChatEvent&)>& match)
    {
        // Each round consumes one chat event with Await, so events that do not match are lost for
        // good. A later AwaitEvent can only see events that arrived after the one that matched
        // here.
        for (;;) {
            std::optional<Message> m = Await(peer, kChatEventId);
            if (!m)
                return std::nullopt;
            ChatEvent e = ParseChatEvent(m->payload);
            if (e.event == event && match(e))
                return e;
        }
    }
    // Matches on the event's text, for example the channel name or a server notice.
    std::optional<ChatEvent> AwaitEvent(Peer& peer, uint32_t event, const std::string& text)
    {
        return AwaitEventWhere(peer, event, [&](const ChatEvent& e) { return e.text == text; });
    }
    // Matches on the event's name field, for example the user a join or leave is about.
    std::optional<ChatEvent> AwaitEventFrom(Peer& peer, uint32_t event, const std::string& name)
    {
        return AwaitEventWhere(peer, event, [&](const ChatEvent& e) { return e.name == name; });
    }

    // Sends a login and returns the 32-bit result from the reply. A missing reply, or one whose
    // payload is not exactly 4 bytes, gives nullopt, so tests can compare against an expected
    // result with ASSERT_EQ.
    std::optional<uint32_t> LogIn(Peer& peer, const std::string& name, const std::string& password)
    {
        EXPECT_TRUE(SendAll(peer.fd, Login(name, password)));
        std::optional<Message> reply = Await(peer, SDK_LOGIN);
        if (!reply || reply->payload.size() != 4)
            return std::nullopt;
        return U32At(reply->payload, 0);
    }

    // A client that has said hello and is logged on as name (password "pw").
    Peer LoggedOn(const std::string& name)
    {
        // The hello comes before the login, so the user is created with the product and country
        // from the hello. "STRT" with version 0 and the country are what the join cases rely on
        // for localized channel names.
        Peer peer = Connect();
        EXPECT_TRUE(SendAll(peer.fd, Hello("STRT", 0, "Germany")));
        EXPECT_TRUE(Await(peer, SDK_HELLO));
        EXPECT_TRUE(LogIn(peer, name, "pw").has_value());
        return peer;
    }

    // Sends the join and waits until the user is in the channel.
    bool JoinAndWait(Peer& peer, const std::string& user, uint32_t flags, const std::string& channel,
                     const std::string& expected)
    {
        // Waits on the user list, not on a reply, because the user's channel name is what shows
        // that the join took effect. expected can differ from channel when the server numbers or
        // localizes the name.
        EXPECT_TRUE(SendAll(peer.fd, Join(flags, channel)));
        return PumpUntil([&] {
            CUser* u = theUserList.FindUser(user);
            return u && u->GetChannelName() == expected;
        });
    }

    // True once Drain sees the server side close, whether by EOF or by error.
    bool AwaitClosed(Peer& peer)
    {
        return PumpUntil([&] { return Drain(peer); });
    }
};

// A hello is answered with four zero bytes whatever the product. The product decides the client
// tag, the version text and whether a connection line is logged. The login after the hello carries
// that tag to the user.
TEST_F(SdkConnectionTest, HelloNamesTheProductThatTheLoginCarries)
{
    const struct {
        const char* product;
        uint32_t version;
        const char* logLine;  // empty: none
        const char* clientTag;
        const char* versionText;
    } cases[] = {
        {"STRT", 0x00123400, "Submarine Titans Retail connection, Version   123400", "STRT", "ST 0.294912"},
        {"STDM", 0x20012000, "Submarine Titans Demo connection, Version 20012000", "STDM", "ST 33554432.16384"},
        {"SUBM", 0x20012000, "", "CHAT", "CH 33554432.16384"},
        // The product is read as a string: one that runs on into the version is another.
        {"STRT", 0x20012001, "", "CHAT", "CH 33554432.16384"},
    };
    // Users from earlier cases stay online, so case n expects "(n Users)" in its login line.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        m_log.Clear();
        Peer peer = Connect();
        ASSERT_TRUE(SendAll(peer.fd, Hello(c.product, c.version, "")));
        std::optional<Message> reply = Await(peer, SDK_HELLO);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, std::string(4, '\0'));
        // Only the first two products write a connection line. The check counts every line with
        // the product's name, so an unexpected line in the other cases would also fail.
        EXPECT_EQ(m_log.CountContaining("Submarine Titans"), *c.logLine ? 1 : 0);
        if (*c.logLine) {
            EXPECT_EQ(m_log.Count(c.logLine), 1);
        }

        std::string name = "Sub" + std::to_string(++n);
        ASSERT_EQ(LogIn(peer, name, "pw"), std::optional<uint32_t>(SDK_ACCOUNT_CREATED));
        CUser* user = theUserList.FindUser(name);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->GetConnection(), peer.connection);
        EXPECT_EQ(user->GetClientTag(), c.clientTag);
        EXPECT_EQ(user->GetVersion(), c.versionText);
        EXPECT_EQ(user->GetStatString(), std::string(c.clientTag) + " 0 0 0 0 0 0");
        EXPECT_FALSE(user->IsChatOnly());
        EXPECT_EQ(user->GetFlags(), 0u);
        EXPECT_EQ(m_log.Count("Login of " + name + " from 127.0.0.1 (" + std::to_string(n) + " Users)"), 1);
    }
}

// The first login of a new name creates its account file. Later logins check the password against
// that account.
TEST_F(SdkConnectionTest, LoginCreatesAnAccountThenChecksItsPassword)
{
    Peer first = Connect();
    ASSERT_EQ(LogIn(first, "Ann", "Secret"), std::optional<uint32_t>(SDK_ACCOUNT_CREATED));
    EXPECT_TRUE(fs::exists(m_dir / "Ann"));
    EXPECT_EQ(theUserList.FindUser("Ann")->GetConnection(), first.connection);

    // Longer than 20 characters, so the last case shows the whole password is compared and not
    // only a 20-character prefix.
    const std::string longPassword = "a password well beyond twenty characters";
    Peer other = Connect();
    ASSERT_EQ(LogIn(other, "Long", longPassword), std::optional<uint32_t>(SDK_ACCOUNT_CREATED));

    const struct {
        const char* what;
        std::string name;
        std::string password;
        uint32_t result;
    } cases[] = {
        {"the same password", "Ann", "Secret", SDK_LOGGED_IN},
        {"password and name in other letter case", "ann", "SECRET", SDK_LOGGED_IN},
        {"another password", "Ann", "Secrets", SDK_WRONG_PASSWORD},
        {"the whole long password", "Long", "A Password well beyond twenty characters", SDK_LOGGED_IN},
        {"only the first 20 characters", "Long", longPassword.substr(0, 20), SDK_WRONG_PASSWORD},
    };
    // Each case logs the log reset before it, so counts are per case. Ann's successful logins here
    // take the account over from the first session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.Clear();
        Peer peer = Connect();
        ASSERT_EQ(LogIn(peer, c.name, c.password), std::optional<uint32_t>(c.result));
        CUser* user = theUserList.FindUser(c.name);
        if (c.result == SDK_WRONG_PASSWORD) {
            EXPECT_EQ(m_log.Count("Wrong Password for " + c.name), 1);
            EXPECT_TRUE(user == nullptr || user->GetConnection() != peer.connection);
            // The connection stays and is still served.
            ASSERT_TRUE(SendAll(peer.fd, Hello("STRT", 0, "")));
            EXPECT_TRUE(Await(peer, SDK_HELLO));
        } else {
            ASSERT_NE(user, nullptr);
            EXPECT_EQ(user->GetConnection(), peer.connection);
            // Name and password both match in any letter case, but the user keeps the spelling the
            // account was created with: "ann" shows up as "Ann".
            EXPECT_EQ(user->GetName(), AsciiLower(c.name) == "ann" ? "Ann" : c.name) << "the stored name";
        }
    }
    // A later login of an account throws out its earlier session.
    EXPECT_TRUE(AwaitClosed(first));
}

// A wrong password keeps the connection up to the fifth, which closes it;
// twenty from one address within a minute hold the address (answered "wrong
// password", also for the right one), never another address.
TEST_F(SdkConnectionTest, WrongPasswordsCloseAtTheFifthAndHoldTheAddressAtTheTwentieth)
{
    // The loop uses as many guessing connections as the address limit divides by the
    // per-connection limit; with five per connection and twenty per address, that is four
    // connections.
    Peer owner = Connect();
    ASSERT_EQ(LogIn(owner, "Ann", "secret"), std::optional<uint32_t>(SDK_ACCOUNT_CREATED));
    for (uint32_t connection = 0;
         connection < CPasswordGuard::kFailuresPerAddress / CPasswordGuard::kFailuresPerConnection; ++connection) {
        Peer guesser = Connect();
        for (uint32_t i = 0; i < CPasswordGuard::kFailuresPerConnection; ++i)
            EXPECT_EQ(LogIn(guesser, "Ann", "guess"), std::optional<uint32_t>(SDK_WRONG_PASSWORD));
        // The fifth wrong password on a connection closes it. The log checks run only for the
        // first connection, while the log still holds only its lines.
        EXPECT_TRUE(AwaitClosed(guesser));
        if (connection == 0) {
            EXPECT_EQ(m_log.Count("Wrong Password for Ann"), 5);
            EXPECT_EQ(m_log.Count("Closing a connection from 127.0.0.1 after 5 failed passwords"), 1);
        }
    }
    // Once the address is held, even the right password is answered as wrong, and only a notice
    // about the refusal is logged.
    Peer held = Connect();
    EXPECT_EQ(LogIn(held, "Ann", "secret"), std::optional<uint32_t>(SDK_WRONG_PASSWORD));
    EXPECT_EQ(m_log.CountContaining("Logons from 127.0.0.1 are refused without a password check"), 1);
    // The hold applies to the address, so the same account logs in from another address.
    Peer other = Connect("127.0.0.2");
    EXPECT_EQ(LogIn(other, "Ann", "secret"), std::optional<uint32_t>(SDK_LOGGED_IN));
}

// Each case sets its own restriction flag and disk fault. An empty AtomicWriteFault clears a fault
// left by an earlier case.
TEST_F(SdkConnectionTest, NamesThatCannotBeAccountsAndRestrictedCreationAreRefused)
{
    CreateAccount("Kept", "pw");
    const struct {
        const char* what;
        std::string name;
        bool restricted;
        uint32_t result;
        // true makes every atomic write fail with ENOSPC, so creating the account cannot save its
        // file.
        bool diskFull = false;
    } cases[] = {
        {"a name that leaves the directory", "../Evil", false, SDK_WRONG_PASSWORD},
        {"a name with a blank", "Bad Name", false, SDK_WRONG_PASSWORD},
        {"an empty name", "", false, SDK_WRONG_PASSWORD},
        {"a new name while new accounts are restricted", "Newbie", true, SDK_WRONG_PASSWORD},
        {"an existing account while new accounts are restricted", "Kept", true, SDK_LOGGED_IN},
        {"the name field's 17 bytes without a NUL", "Seventeen_Letters", false, SDK_ACCOUNT_CREATED},
        {"a new name on a full disk", "Crowded", false, SDK_WRONG_PASSWORD, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        theConfig.m_bRestrictNewAccounts = c.restricted;
        SetAtomicWriteFault(c.diskFull ? [](const std::string&) { return ENOSPC; } : AtomicWriteFault{});
        Peer peer = Connect();
        ASSERT_EQ(LogIn(peer, c.name, "pw"), std::optional<uint32_t>(c.result));
        // A login that is refused never leaves a user online under that name.
        EXPECT_EQ(theUserList.FindUser(c.name) != nullptr, c.result != SDK_WRONG_PASSWORD);
    }
    SetAtomicWriteFault(nullptr);
    // Only the accounts that were created or already existed have files; the refused names left
    // nothing behind.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(m_dir))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Kept", "Seventeen_Letters"}));
    // "../Evil" must not have written a file in the parent of the account directory either.
    EXPECT_FALSE(fs::exists(m_dir.parent_path() / "Evil"));
}

// An account file that does not read is no account, but it is not replaced by
// a new one either: nobody logs in under its name.
TEST_F(SdkConnectionTest, DamagedAccountIsKeptAndNobodyLogsInUnderItsName)
{
    // The file is written directly so that it cannot be read as an account stream.
    const std::string damaged = "this is not an account stream";
    ASSERT_TRUE(WriteFileAtomic((m_dir / "Bob").string(), std::vector<uint8_t>(damaged.begin(), damaged.end())));
    Peer peer = Connect();
    EXPECT_EQ(LogIn(peer, "Bob", "pw"), std::optional<uint32_t>(SDK_WRONG_PASSWORD));
    EXPECT_EQ(theUserList.FindUser("Bob"), nullptr);
    std::vector<uint8_t> kept;
    // The damaged file is still there byte for byte after the refused login, which the 1024-byte
    // read bound easily covers.
    ASSERT_TRUE(ReadWholeFile((m_dir / "Bob").string(), kept, 1024));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), damaged);
}

// Ann and the watcher Cid share a channel, so Ann's logout can be seen from another connection.
TEST_F(SdkConnectionTest, SecondLoginOnTheConnectionLogsTheFirstUserOutFirst)
{
    CreateAccount("Bob", "pw");
    Peer peer = LoggedOn("Ann");
    ASSERT_TRUE(JoinAndWait(peer, "Ann", 2, "Harbour", "Harbour"));
    Peer watcher = LoggedOn("Cid");
    ASSERT_TRUE(JoinAndWait(watcher, "Cid", 2, "Harbour", "Harbour"));

    m_log.Clear();
    // Bob logs in on Ann's connection: Ann is logged out, leaves the user list and the channel,
    // and the connection's user becomes Bob.
    ASSERT_EQ(LogIn(peer, "Bob", "pw"), std::optional<uint32_t>(SDK_LOGGED_IN));
    EXPECT_EQ(m_log.Count("Logout of Ann from 127.0.0.1"), 1);
    EXPECT_EQ(theUserList.FindUser("Ann"), nullptr);
    ASSERT_NE(theUserList.FindUser("Bob"), nullptr);
    EXPECT_EQ(peer.connection->GetUser(), theUserList.FindUser("Bob"));
    EXPECT_TRUE(AwaitEventFrom(watcher, 3, "Ann"));

    // A refused login still ends the session that was there.
    ASSERT_EQ(LogIn(peer, "Bob", "wrong"), std::optional<uint32_t>(SDK_WRONG_PASSWORD));
    EXPECT_EQ(theUserList.FindUser("Bob"), nullptr);
    EXPECT_EQ(peer.connection->GetUser(), nullptr);
    // Only Cid is left online. The refused login removed Bob and left the connection with no user.
    EXPECT_EQ(theUserList.GetCount(), 1u);
}

// A connection's first logon and its logout at the close are its session's
// own lines; logons repeated on it are lines the client can repeat at will,
// bounded with their logouts as the peer log bounds an address's lines.
TEST_F(SdkConnectionTest, LogonsRepeatedOnOneConnectionAreBoundedLines)
{
    // The first logon is checked before the log is reset, so the 30 repeated logons are counted on
    // their own.
    CreateAccount("Bob", "pw");
    Peer peer = LoggedOn("Ann");
    EXPECT_EQ(m_log.CountContaining("Login of Ann from 127.0.0.1"), 1);
    m_log.Clear();
    // Even i logs in as Bob and odd i as Ann, so each login after the first also logs out whoever
    // was on the connection. Together that gives far more logon and logout lines than the
    // per-minute limit.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(LogIn(peer, i % 2 ? "Ann" : "Bob", "pw"), std::optional<uint32_t>(SDK_LOGGED_IN));
    // Login and logout lines together stop at the peer log's per-minute limit, and a single notice
    // says the rest are suppressed.
    EXPECT_EQ(m_log.CountContaining("Login of ") + m_log.CountContaining("Logout of "),
              static_cast<int>(CPeerLog::kLinesPerMinute));
    EXPECT_EQ(m_log.Count("Further logon lines from 127.0.0.1 are suppressed for a minute"), 1);

    // Another connection's first logon, and the close, are written as ever.
    m_log.Clear();
    Peer other = LoggedOn("Cid");
    EXPECT_EQ(m_log.CountContaining("Login of Cid from 127.0.0.1"), 1);
    // Closing Ann's connection still logs her logout, even though the same address's repeated
    // logon lines are suppressed.
    shutdown(peer.fd, SHUT_RDWR);
    ASSERT_TRUE(PumpUntil([] { return theUserList.FindUser("Ann") == nullptr; }));
    EXPECT_EQ(m_log.Count("Logout of Ann from 127.0.0.1"), 1);
}

// On a full disk the save at each logout fails, and a client logs on again
// and again on one connection: the lines of the saves that its logons made
// fail are bounded for it as those logons are.
TEST_F(SdkConnectionTest, FailedSavesOfTheLogoutsOfRepeatedLogonsAreBoundedLines)
{
    // The disk fault is set only after the first logon, so the account is already online when the
    // failing saves begin.
    CreateAccount("Ann", "pw");
    Peer peer = LoggedOn("Ann");
    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    m_log.Clear();
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(LogIn(peer, "Ann", "pw"), std::optional<uint32_t>(SDK_LOGGED_IN));
    // Saves run in the background, so every commit must finish before the save-failure lines are
    // counted.
    ASSERT_TRUE(PumpUntil([] { return !theUserList.IsCommitting(); }));
    ExpectBoundedLines(m_log, {"Could not save Ann("}, "account save", "127.0.0.1");
}

// Join flags 0 get a numbered channel, and which name is numbered depends on the localize flag and
// the default channel. Other flags join the name as given. Only the user's first join is welcomed.
TEST_F(SdkConnectionTest, JoinPicksTheChannelAndWelcomesOnTheFirstJoin)
{
    const struct {
        const char* what;
        uint32_t localize;
        std::string defaultChannel;
        uint32_t flags;
        std::string requested;
        std::string joined;
    } cases[] = {
        {"numbered default channel", 0, "Lobby", 0, "Ignored", "Lobby-1"},
        {"numbered, localized with the hello's country", 1, "Lobby", 0, "Subs", "Subs Germany-1"},
        {"numbered, no default channel set", 0, "", 0, "Subs", "Subs Germany-1"},
        {"other flags: the name as asked", 0, "Lobby", 2, "Deep Sea", "Deep Sea"},
        {"flags 1 are not numbered here", 0, "Lobby", 1, "Reef", "Reef"},
    };
    // Each case logs on a new diver. theConfig is set before the login so the join sees it.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        theConfig.m_bLocalize = c.localize;
        theConfig.m_strDefaultChannel = c.defaultChannel;
        std::string name = "Diver" + std::to_string(++n);
        Peer peer = LoggedOn(name);
        ASSERT_TRUE(JoinAndWait(peer, name, c.flags, c.requested, c.joined));
        // Waits for the chat event that carries the joined channel's name.
        EXPECT_TRUE(AwaitEvent(peer, 7, c.joined));
        EXPECT_TRUE(AwaitEvent(peer, 18, "Welcome to Velk (Velk Game Server)."));
        EXPECT_TRUE(AwaitEvent(peer, 18, "This Server is hosted by Keeper Kate at Harbour."));
        // The server's status follows the welcome.
        std::optional<ChatEvent> users = AwaitEventWhere(peer, 18, [](const ChatEvent&) { return true; });
        ASSERT_TRUE(users);
        // The count includes the divers from earlier cases who are still online.
        EXPECT_EQ(users->text, "There are currently " + std::to_string(theUserList.GetCount()) + " Users online in " +
                                   std::to_string(theChannelList.GetCount()) + " Channels and 0 Games.");
        std::optional<ChatEvent> network = AwaitEventWhere(peer, 18, [](const ChatEvent&) { return true; });
        ASSERT_TRUE(network);
        EXPECT_EQ(network->text, "This Server is not connected to the Velk-Network.");
        // Only the first join welcomes.
        ASSERT_TRUE(JoinAndWait(peer, name, 2, "Elsewhere", "Elsewhere"));
        ASSERT_TRUE(AwaitEvent(peer, 7, "Elsewhere"));
        Drain(peer);
        for (const Message& m : peer.inbox) {
            EXPECT_NE(ParseChatEvent(m.payload).text, "Welcome to Velk (Velk Game Server).");
            EXPECT_NE(ParseChatEvent(m.payload).text, "This Server is not connected to the Velk-Network.");
        }
    }
}

// Both users join with flags 0 and the default channel Lobby and no localizing, so both land in
// "Lobby-1". Ann sees Bob's join as an event named Bob.
TEST_F(SdkConnectionTest, TalkCommandsLeaveAndTheChannelList)
{
    theConfig.m_bLocalize = 0;
    theConfig.m_strDefaultChannel = "Lobby";
    Peer ann = LoggedOn("Ann");
    Peer bob = LoggedOn("Bob");
    ASSERT_TRUE(JoinAndWait(ann, "Ann", 0, "", "Lobby-1"));
    ASSERT_TRUE(JoinAndWait(bob, "Bob", 0, "", "Lobby-1"));
    ASSERT_TRUE(AwaitEventFrom(ann, 2, "Bob"));

    // Talk reaches the other member as an event carrying the speaker's name and the text.
    ASSERT_TRUE(SendAll(ann.fd, Say("hello there")));
    std::optional<ChatEvent> talk = AwaitEvent(bob, 5, "hello there");
    ASSERT_TRUE(talk);
    EXPECT_EQ(talk->name, "Ann");

    // A command goes to the interpreter and is answered to the speaker only.
    ASSERT_TRUE(SendAll(ann.fd, Say("/nosuchcommand")));
    std::optional<ChatEvent> error = AwaitEvent(ann, 19, "Unknown Command");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name, "Ann");

    // A hello after the login also lists the channels, ending with an empty name.
    ASSERT_TRUE(SendAll(bob.fd, Hello("STRT", 0, "")));
    ASSERT_TRUE(Await(bob, SDK_HELLO));
    std::optional<Message> list = Await(bob, SDK_CHANNEL_LIST);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->payload, std::string("Lobby-1\0\0", 9));

    // An empty leave message takes Ann out of her channel, and Bob sees an event named Ann.
    ASSERT_TRUE(SendAll(ann.fd, Frame(SDK_LEAVE_CHANNEL, "")));
    EXPECT_TRUE(AwaitEventFrom(bob, 3, "Ann"));
    EXPECT_EQ(theUserList.FindUser("Ann")->GetChannelName(), "");

    // Without a channel, talk goes nowhere; the connection stays.
    ASSERT_TRUE(SendAll(ann.fd, Say("into the void") + Hello("STRT", 0, "")));
    ASSERT_TRUE(Await(ann, SDK_HELLO));
    PumpTimes(10);
    Drain(bob);
    for (const Message& m : bob.inbox)
        EXPECT_NE(ParseChatEvent(m.payload).text, "into the void");
}

// Without a login, a join, a chat line and a command do nothing and keep the connection open. The
// hello's reply shows they were all read.
TEST_F(SdkConnectionTest, WithoutAUserOnlyLeaveClosesTheConnection)
{
    Peer peer = Connect();
    ASSERT_TRUE(SendAll(peer.fd, Join(2, "Lobby") + Say("hi") + Say("/time") + Hello("STRT", 0, "")));
    ASSERT_TRUE(Await(peer, SDK_HELLO));
    EXPECT_EQ(m_log.Count("JoinChannel 127.0.0.1/Lobby GetUser returned NULL"), 1);
    // The join without a user created no channel.
    EXPECT_EQ(theChannelList.GetCount(), 0u);
    // The client can send such joins at will: their lines are the peer log's.
    std::string joins;
    for (int i = 0; i < 12; ++i)
        joins += Join(2, "Lobby");
    ASSERT_TRUE(SendAll(peer.fd, joins + Hello("STRT", 0, "")));
    ASSERT_TRUE(Await(peer, SDK_HELLO));
    EXPECT_EQ(m_log.Count("JoinChannel 127.0.0.1/Lobby GetUser returned NULL"),
              static_cast<int>(CPeerLog::kLinesPerMinute));
    EXPECT_EQ(m_log.Count("Further channel join lines from 127.0.0.1 are suppressed for a minute"), 1);
    // A leave without a user is the one message here that closes the connection.
    ASSERT_TRUE(SendAll(peer.fd, Frame(SDK_LEAVE_CHANNEL, "")));
    EXPECT_TRUE(AwaitClosed(peer));
}

TEST_F(SdkConnectionTest, UnknownIdsAreConsumedAndMessagesAreCutAcrossReads)
{
    // Messages with unknown ids, including ids the server itself sends, are skipped by their
    // length. The hello after them in the same send is still answered.
    Peer peer = Connect();
    // Unknown ids, among them the server's own channel-list id, then a hello
    // in the same read.
    ASSERT_TRUE(SendAll(peer.fd, Frame(0, "") + Frame(9, "xyz") + Frame(SDK_CHANNEL_LIST, "a\0") +
                                     Frame(0x0FFF, std::string(100, 'q')) + Hello("STRT", 0, "")));
    ASSERT_TRUE(Await(peer, SDK_HELLO));
    EXPECT_EQ(peer.connection->GetClientTag(), "XXXXSTRT");

    // A login that arrives in pieces is handled once it is whole.
    std::string login = Login("Split", "pw");
    // Sends the login 5 bytes at a time and pumps between the pieces, so the server sees partial
    // messages and must wait for the whole one.
    for (size_t i = 0; i < login.size(); i += 5) {
        ASSERT_TRUE(SendAll(peer.fd, login.substr(i, 5)));
        PumpTimes(3);
    }
    std::optional<Message> reply = Await(peer, SDK_LOGIN);
    ASSERT_TRUE(reply);
    EXPECT_EQ(U32At(reply->payload, 0), SDK_ACCOUNT_CREATED);
    // Neither the split login nor the unknown ids made the server log a close.
    EXPECT_EQ(m_log.CountContaining("closing"), 0);
}

// Each bad message closes its own connection, logs the user out and discards what came after it in
// the same send. The bystander in the same channel stays online.
TEST_F(SdkConnectionTest, MalformedMessagesCloseOnlyThatConnection)
{
    Peer bystander = LoggedOn("Stay");
    ASSERT_TRUE(JoinAndWait(bystander, "Stay", 2, "Harbour", "Harbour"));
    const struct {
        const char* what;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"a length below the header", std::string("\x01\x00\x03\x00", 4),
         "Bad message length 3 from 127.0.0.1. closing."},
        {"a length beyond the message buffer", std::string("\x01\x00\x05\x10", 4) + std::string(4101, 'x'),
         "Bad message length 4101 from 127.0.0.1. closing."},
        {"a length beyond the receive buffer", std::string("\x0e\x00\xff\xff", 4),
         "Bad message length 65535 from 127.0.0.1. closing."},
        {"a login shorter than its name field", Frame(SDK_LOGIN, "Ann"),
         "Malformed SDK message 2 (7 bytes) from 127.0.0.1. closing."},
        {"a join without its flags", Frame(SDK_JOIN_CHANNEL, "ab"),
         "Malformed SDK message 6 (6 bytes) from 127.0.0.1. closing."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "Bad" + std::to_string(++n);
        // Each case logs on a fresh user so that every close has a logout of its own to count.
        Peer peer = LoggedOn(name);
        ASSERT_TRUE(JoinAndWait(peer, name, 2, "Harbour", "Harbour"));
        m_log.Clear();
        // What follows the bad message in the same read is never handled.
        ASSERT_TRUE(SendAll(peer.fd, c.bytes + Say("never said")));
        ASSERT_TRUE(AwaitClosed(peer));
        EXPECT_EQ(m_log.Count(c.line), 1);
        EXPECT_EQ(m_log.Count("Logout of " + name + " from 127.0.0.1"), 1);
        EXPECT_EQ(theUserList.FindUser(name), nullptr);
        EXPECT_TRUE(AwaitEventFrom(bystander, 3, name));
    }
    // The bystander chats on and never saw the line after a bad message.
    Drain(bystander);
    for (const Message& m : bystander.inbox)
        EXPECT_NE(ParseChatEvent(m.payload).text, "never said");
    ASSERT_TRUE(SendAll(bystander.fd, Hello("STRT", 0, "")));
    EXPECT_TRUE(Await(bystander, SDK_HELLO));
    // Only the bystander is left online after all the bad connections closed.
    EXPECT_EQ(theUserList.GetCount(), 1u);
}

// With the local ladder on, a ladder game recorded before the last reset of
// the local ladders clears the ladder records at login.
TEST_F(SdkConnectionTest, LadderGamesBeforeTheLastLadderResetAreClearedAtLogin)
{
    // Writes each account straight to disk with the reset stamp, a wins record and, in some cases,
    // a last-game time. At login, only a game from before the reset clears the records.
    constexpr time_t kReset = 1000000000;
    theConfig.m_bLocalLadder = 1;
    theConfig.m_dwLocalLadderReset = kReset;
    // In a local ladder and stamped after the reset: the account load itself keeps the records.
    theUserHooks.localLadderPosition = [](bool, const std::string&) -> uint32_t { return 1; };
    const struct {
        const char* what;
        time_t lastGame;  // 0: none recorded
        bool cleared;
    } cases[] = {
        {"a ladder game before the reset", kReset - 100, true},
        {"a ladder game after the reset", kReset + 100, false},
        {"no ladder game", 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "Lad" + std::to_string(++n);
        CUser stored(name);
        uint8_t hash[kPasswordHashSize];
        HashPassword("pw", 2, hash);
        stored.SetPasswordHash(hash);
        stored.SetRecord("Velk\\LadderReset", std::to_string(kReset));
        stored.SetRecord("Record\\Star\\1\\wins", "7");
        if (c.lastGame) {
            FILETIME ft;
            // The record time is stored as one 64-bit value, made from the FILETIME's high half
            // shifted up by 32 bits and the low half added.
            UnixTimeToFileTime(c.lastGame, &ft);
            stored.SetRecordTime("Record\\Star\\1\\last game",
                                 static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
        }
        ASSERT_TRUE(WriteFileAtomic((m_dir / name).string(), stored.StoreStream()));

        Peer peer = Connect();
        ASSERT_EQ(LogIn(peer, name, "pw"), std::optional<uint32_t>(SDK_LOGGED_IN));
        CUser* user = theUserList.FindUser(name);
        ASSERT_NE(user, nullptr);
        // A cleared record reads back as empty, and a kept one as the stored "7".
        EXPECT_EQ(user->GetRecord("Record\\Star\\1\\wins"), c.cleared ? "" : "7");
    }
}

// A client on the game port whose first byte is 0x19 is handed to an SDK connection. Its hello is
// then answered as on the SDK path.
TEST_F(SdkConnectionTest, FirstByte0x19OnTheGamePortOpensAnSdkConnection)
{
    theConfig.m_strInternetAddress = "127.0.0.1";
    // Port 0 lets the system pick the port, and LocalPort reads back the one that was bound.
    theGameListener = new CGameListener(0);
    ASSERT_TRUE(theGameListener->IsAlive());
    Peer peer;
    peer.fd = ConnectClient(LocalPort(*theGameListener));
    // The socket is added to the fixture's client list, because Connect, which normally records
    // it, is not used here.
    m_clients.push_back(peer.fd);
    ASSERT_TRUE(SendAll(peer.fd, std::string("\x19") + Hello("STDM", 0, "")));
    EXPECT_TRUE(Await(peer, SDK_HELLO));
    EXPECT_EQ(m_log.Count("SDK Connection accepted"), 1);
    EXPECT_EQ(m_log.Count("Submarine Titans Demo connection, Version        0"), 1);
}

}  // namespace
