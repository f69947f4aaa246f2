/*
 * Tests the game port's listener. It accepts each client, reads its first byte, and either hands
 * the socket to the connection factory for that byte or refuses it. It also closes clients that
 * are banned, silent, over the descriptor limit or not logged on in time, and keeps repeated log
 * lines from one address in check. The fixture starts a listener on a free loopback port, saves
 * and puts back the per-byte factories around each test, and pumps the sockets until a condition
 * holds. theSocketManager's count tracks what is still open: the two server sockets, plus one for
 * each client being read or served. Received stands in for a protocol's connection and keeps the
 * bytes it is given.
 */
#include "protocols/GameListener.h"

#include "foundation/BufferedConnection.h"
#include "foundation/DescriptorShare.h"
#include "foundation/Log.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stands in for a protocol's connection: keeps every byte it receives.
class Received : public CBufferedConnection {
public:
    // Only the newest Received is remembered, and its destructor clears the pointer only while it
    // still names itself, so tests see nullptr once the server has destroyed that connection.
    Received() { last = this; }
    ~Received() override
    {
        if (last == this)
            last = nullptr;
    }
    // fill is the number of bytes waiting; they are copied out through ReadData into a chunk of
    // that size and appended, so data holds the stream after the first byte.
    void OnData(uint32_t fill, const uint8_t*) override
    {
        std::string chunk(fill, '\0');
        ReadData(fill, chunk.data());
        data += chunk;
    }
    std::string data;
    static inline Received* last = nullptr;
};

// Passed to SetConnectionFactory, so each accepted first byte builds a fresh Received, which then
// becomes Received::last.
CBufferedConnection* MakeReceived()
{
    return new Received;
}

// The first bytes the tests treat as known; the tables below name them 0x01 Starcraft, 0x02 File,
// 0x03 and 0x20 Chat, 0x19 SDK.
const uint8_t kKnownBytes[] = {0x01, 0x02, 0x03, 0x20, 0x19};

// The listening instance and the game port's UDP socket that comes with it.
constexpr size_t kServerSockets = 2;

class GameListenerTest : public PumpTest {
protected:
    void SetUp() override
    {
        PumpTest::SetUp();
        // SetConnectionFactory returns the factory it replaces, so setting nullptr and at once
        // setting the returned one back reads the current factory without changing it.
        for (size_t i = 0; i < std::size(kKnownBytes); ++i) {  // kept to be put back after the test
            m_factories[i] = CGameListener::SetConnectionFactory(kKnownBytes[i], nullptr);
            CGameListener::SetConnectionFactory(kKnownBytes[i], m_factories[i]);
        }
        theConfig.m_strInternetAddress = "127.0.0.1";
        // Port 0 lets the system pick a free port, and LocalPort reads back the one chosen; m_port
        // is what the clients connect to.
        theGameListener = new CGameListener(0);
        ASSERT_TRUE(theGameListener->IsAlive());
        m_port = LocalPort(*theGameListener);
    }
    void TearDown() override
    {
        for (size_t i = 0; i < std::size(kKnownBytes); ++i)
            CGameListener::SetConnectionFactory(kKnownBytes[i], m_factories[i]);
        // Clients are closed before the listener is deleted.
        for (int fd : m_clients)
            CloseClient(fd);
        delete theGameListener;
        // Deleting the listener is expected to clear the global pointer itself.
        EXPECT_EQ(theGameListener, nullptr);
        PumpTest::TearDown();
    }
    int Connect()
    {
        int fd = ConnectClient(m_port);
        m_clients.push_back(fd);
        return fd;
    }
    // Pumps until the server closed the client's connection.
    bool WaitForClose(int fd)
    {
        return PumpUntil([fd] { return WaitClosed(fd, 1); });
    }
    // Only the listening instance (with its UDP socket) is left in the pump.
    bool OnlyTheListenerLeft()
    {
        // Every per-client socket must have gone, leaving only the kServerSockets sockets the
        // listener owns.
        return PumpUntil([] { return theSocketManager.GetCount() == kServerSockets; });
    }

    uint16_t m_port = 0;
    std::vector<int> m_clients;
    // Indexed as kKnownBytes, so m_factories[i] belongs to kKnownBytes[i].
    CGameListener::ConnectionFactory m_factories[std::size(kKnownBytes)] = {};
};

TEST_F(GameListenerTest, ListensAsAPersistentListenerOfKind3)
{
    // The listener asks only for accept events and is marked persistent, and its start is logged
    // once with its handle.
    EXPECT_EQ(theGameListener->GetKind(), SOCKET_KIND_LISTENER);
    EXPECT_TRUE(theGameListener->IsPersistent());
    EXPECT_EQ(theGameListener->GetEventMask(), FD_ACCEPT);
    EXPECT_EQ(m_log.Count("Listening... " + std::to_string(theGameListener->GetHandle())), 1);
}

TEST_F(GameListenerTest, KnownFirstBytesWithoutTheirProtocolAreRefused)
{
    const struct {
        uint8_t byte;
        const char* line;
    } table[] = {
        {0x19, "SDK Connection refused: not available on this server"},
        {0x02, "File Connection refused: not available on this server"},
    };
    // All rows lose their protocol before any client connects; TearDown puts the saved factories
    // back.
    for (const auto& row : table)
        CGameListener::SetConnectionFactory(row.byte, nullptr);
    for (const auto& row : table) {
        SCOPED_TRACE(row.line);
        m_log.Clear();
        int fd = Connect();
        SendAll(fd, std::string(1, static_cast<char>(row.byte)));
        EXPECT_TRUE(WaitForClose(fd));
        EXPECT_EQ(m_log.Count(row.line), 1);
        // Even a refused client leaves exactly one attempt line, and its reading socket is removed
        // afterwards.
        EXPECT_EQ(m_log.Count("Connection attempt from 127.0.0.1"), 1);
        EXPECT_TRUE(OnlyTheListenerLeft());
    }
}

TEST_F(GameListenerTest, KnownFirstBytesOpenTheirConnectionWhichNeverSeesTheByte)
{
    const struct {
        uint8_t byte;
        const char* line;
    } table[] = {
        {0x01, "Starcraft Connection accepted"}, {0x02, "File Connection accepted"},
        {0x03, "Chat Connection accepted"},      {0x20, "Chat Connection accepted"},
        {0x19, "SDK Connection accepted"},
    };
    for (uint8_t b : kKnownBytes)
        CGameListener::SetConnectionFactory(b, MakeReceived);
    // Each row uses a fresh client. ASSERT stops the test at the first row whose connection never
    // appears.
    for (const auto& row : table) {
        SCOPED_TRACE(row.line);
        m_log.Clear();
        int fd = Connect();
        SendAll(fd, std::string(1, static_cast<char>(row.byte)));
        ASSERT_TRUE(PumpUntil([&] { return m_log.Count(row.line) == 1; }));
        ASSERT_NE(Received::last, nullptr);
        Received* c = Received::last;
        // The connection takes over as a plain socket reading data and close events.
        EXPECT_EQ(c->GetKind(), SOCKET_KIND_PLAIN);
        EXPECT_TRUE(c->GetEventMask() & (FD_READ | FD_CLOSE));
        SendAll(fd, "next");
        ASSERT_TRUE(PumpUntil([&] { return c->data == "next"; }));
        // The count is kServerSockets + 1 rather than + 2, because the socket that read the first
        // byte was replaced by the connection rather than added to.
        EXPECT_EQ(theSocketManager.GetCount(), kServerSockets + 1);  // the sniffer went
        // The server side closes the connection, and the client must see the close before the next
        // row.
        c->SetClosing();
        EXPECT_TRUE(WaitForClose(fd));
        EXPECT_TRUE(OnlyTheListenerLeft());
    }
}

TEST_F(GameListenerTest, BytesBehindTheFirstInTheSameWriteReachTheConnection)
{
    CGameListener::SetConnectionFactory(0x01, MakeReceived);
    // A short tail and a 5000-byte one, each sent in the same write as the first byte, so none of
    // the bytes the listener picks up along with it may be lost.
    const std::string tails[] = {"hello world", std::string(5000, 'z')};
    for (const std::string& tail : tails) {
        SCOPED_TRACE(tail.size());
        int fd = Connect();
        ASSERT_TRUE(SendAll(fd, "\x01" + tail));
        usleep(5000);  // all of it waits in the socket before the first read
        // Pumping waits for at least the tail's size, and the EQ below then rules out extra or
        // missing bytes, including the first.
        ASSERT_TRUE(PumpUntil([&] { return Received::last && Received::last->data.size() >= tail.size(); }));
        EXPECT_EQ(Received::last->data, tail);
        Received::last->SetClosing();
        EXPECT_TRUE(OnlyTheListenerLeft());
    }
    // Bytes and the end of the stream together: the connection reads them, then closes.
    int fd = Connect();
    // The literal is split so the hex escape stops after 01; as "\x01bye" the b would be read as a
    // hex digit.
    ASSERT_TRUE(SendAll(fd, "\x01" "bye"));
    // Half-closing the client sends the end of the stream right behind the bytes, so both wait in
    // the socket together.
    shutdown(fd, SHUT_WR);
    usleep(5000);
    std::string got;
    // got keeps the last data seen, because Received::last turns null once the connection has read
    // the bytes and closed.
    ASSERT_TRUE(PumpUntil([&] {
        if (Received::last)
            got = Received::last->data;
        return got == "bye";
    }));
    EXPECT_TRUE(OnlyTheListenerLeft());
}

// The byte is logged as hex of its value sign-extended to 32 bits: 0x80 read as signed char is
// -128, giving ffffff80, and 0xFF gives ffffffff, while 0x7F stays 7f. The "more" after it changes
// nothing.
TEST_F(GameListenerTest, UnknownFirstByteIsRefusedWithItsSignExtendedValue)
{
    const struct {
        uint8_t byte;
        const char* line;
    } table[] = {
        {0x04, "Unknown Connection (4) refused"},
        {0x00, "Unknown Connection (0) refused"},
        {0x7F, "Unknown Connection (7f) refused"},
        {0x80, "Unknown Connection (ffffff80) refused"},
        {0xFF, "Unknown Connection (ffffffff) refused"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.line);
        m_log.Clear();
        int fd = Connect();
        SendAll(fd, std::string(1, static_cast<char>(row.byte)) + "more");
        EXPECT_TRUE(WaitForClose(fd));
        EXPECT_EQ(m_log.Count(row.line), 1);
        EXPECT_TRUE(OnlyTheListenerLeft());
    }
}

// Junk connections from one address cannot push the rest of the log out: of
// each kind of line they cause, ten a minute are written, then one line says
// that more are held back, and the next minute says how many were.
TEST_F(GameListenerTest, JunkConnectionsFromOneAddressWriteTenLinesOfEachKindAMinute)
{
    // The clock is frozen, so all 40 connections fall in the same minute.
    ClockFreeze(2'000'000'000);
    m_log.Clear();
    constexpr int kJunk = 40;
    for (int i = 0; i < kJunk; ++i) {
        int fd = Connect();
        SendAll(fd, "\x04");
        EXPECT_TRUE(WaitForClose(fd));
    }
    EXPECT_TRUE(OnlyTheListenerLeft());
    // Of the 40 attempt lines, 10 are written and one notice follows.
    EXPECT_EQ(m_log.Count("Connection attempt from 127.0.0.1"), 10);
    EXPECT_EQ(m_log.Count("Further connection lines from 127.0.0.1 are suppressed for a minute"), 1);
    // "Socket is" and the refusal are both lines of the first byte.
    EXPECT_EQ(m_log.Count("Unknown Connection (4) refused"), 5);
    EXPECT_EQ(m_log.Count("Further first byte lines from 127.0.0.1 are suppressed for a minute"), 1);
    // 10 attempt lines, 1 notice, 10 first-byte lines and 1 notice make 22.
    EXPECT_EQ(m_log.Lines().size(), 22u);

    // The next minute reports what was held back: 40 - 10 = 30 attempt lines and 80 - 10 = 70
    // first-byte lines, then logs afresh.
    ClockAdvance(60);
    m_log.Clear();
    int fd = Connect();
    SendAll(fd, "\x04");
    EXPECT_TRUE(WaitForClose(fd));
    EXPECT_EQ(m_log.Count("30 more connection lines from 127.0.0.1 were suppressed"), 1);
    EXPECT_EQ(m_log.Count("Connection attempt from 127.0.0.1"), 1);
    EXPECT_EQ(m_log.Count("70 more first byte lines from 127.0.0.1 were suppressed"), 1);
    EXPECT_EQ(m_log.Count("Unknown Connection (4) refused"), 1);
}

// Past the descriptors usable for connections a new one is closed at its
// accept, and those kept are served as before.
TEST_F(GameListenerTest, ConnectionsPastTheUsableDescriptorsAreClosedAtOnce)
{
    CGameListener::SetConnectionFactory(0x01, MakeReceived);
    // With kServerSockets + 2 = 4 descriptors usable, the two server sockets and two clients fill
    // them, so the log says "all 4".
    theDescriptorShare.SetUsableLimitForTest(kServerSockets + 2);
    int kept = Connect();
    Connect();
    // Both clients must be accepted before the third connects, so that the third is the one past
    // the limit.
    ASSERT_TRUE(PumpUntil([] { return theSocketManager.GetCount() == kServerSockets + 2; }));
    int refused = Connect();
    EXPECT_TRUE(WaitForClose(refused));
    EXPECT_EQ(m_log.Count("Connection from 127.0.0.1 refused: all 4 descriptors for connections are in use"), 1);
    EXPECT_EQ(theSocketManager.GetCount(), kServerSockets + 2);
    // The client kept still gets its protocol after the refusal.
    SendAll(kept, "\x01");
    EXPECT_TRUE(PumpUntil([] { return Received::last != nullptr; }));
}

TEST_F(GameListenerTest, ClientThatClosesBeforeItsFirstByteLeavesNothing)
{
    CGameListener::SetConnectionFactory(0x01, MakeReceived);
    int fd = Connect();
    ASSERT_TRUE(PumpUntil([] { return theSocketManager.GetCount() == kServerSockets + 1; }));
    CloseClient(fd);
    // The client is dropped from m_clients so TearDown does not close it a second time.
    m_clients.pop_back();
    EXPECT_TRUE(OnlyTheListenerLeft());
    EXPECT_EQ(m_log.CountContaining("Connection accepted"), 0);
    EXPECT_EQ(m_log.CountContaining("refused"), 0);
    EXPECT_EQ(Received::last, nullptr);
}

TEST_F(GameListenerTest, BannedAddressIsClosedBeforeAnyByteIsRead)
{
    CGameListener::SetConnectionFactory(0x01, MakeReceived);
    theConfig.m_arrBannedIP = {"127.0.0."};
    int fd = Connect();
    SendAll(fd, "\x01" "data");
    EXPECT_TRUE(WaitForClose(fd));
    EXPECT_EQ(m_log.Count("Ip matches banlist. aborted."), 1);
    // No "Socket is" line appears, so the close happens before any first-byte handling.
    EXPECT_EQ(m_log.CountContaining("Socket is"), 0);
    EXPECT_EQ(Received::last, nullptr);
    EXPECT_TRUE(OnlyTheListenerLeft());

    // A "!" entry lets its address in despite the wider ban.
    theConfig.m_arrBannedIP = {"127.0.0.", "!127.0.0.1"};  // an exception lets this one in
    fd = Connect();
    SendAll(fd, "\x01");
    EXPECT_TRUE(PumpUntil([] { return Received::last != nullptr; }));
}

TEST_F(GameListenerTest, SilentClientIsClosedAfterSixtySeconds)
{
    ClockFreeze(2'000'000'000);
    int fd = Connect();
    ASSERT_TRUE(PumpUntil([] { return theSocketManager.GetCount() == kServerSockets + 1; }));
    // At exactly kFirstByteTimeout the reading socket survives three pumps; one second more closes
    // it, so the limit is exceeded only past that value.
    ClockAdvance(CGameListener::kFirstByteTimeout);
    PumpTimes(3);
    EXPECT_EQ(theSocketManager.GetCount(), kServerSockets + 1);
    ClockAdvance(1);
    EXPECT_TRUE(OnlyTheListenerLeft());
    EXPECT_TRUE(WaitClosed(fd));
}

// A connection that has not logged on within two minutes of its accept is
// closed with a level-2 line, whatever it sent meanwhile and whenever its
// protocol took it over; one that logged on stays.
TEST_F(GameListenerTest, ConnectionsNotLoggedOnTwoMinutesAfterTheirAcceptAreClosed)
{
    CGameListener::SetConnectionFactory(0x01, MakeReceived);
    constexpr time_t kAccepted = 2'000'000'000;
    ClockFreeze(kAccepted);
    int slow = Connect();
    int loggedOn = Connect();
    ASSERT_TRUE(PumpUntil([] { return theSocketManager.GetCount() == kServerSockets + 2; }));
    // Both clients count against the address in the gate from their accept, before either has sent
    // a byte.
    EXPECT_EQ(thePreLogonGate.CountFor("127.0.0.1"), 2u);

    ClockFreeze(kAccepted + 50);
    SendAll(loggedOn, "\x01");
    ASSERT_TRUE(PumpUntil([] { return Received::last != nullptr; }));
    // LoggedOn takes this connection out of the gate, so only slow is still counted.
    thePreLogonGate.LoggedOn(Received::last);  // as its protocol does at the logon
    // Cleared so the next PumpUntil waits for slow's own connection instead of returning at once.
    Received::last = nullptr;
    SendAll(slow, "\x01");
    ASSERT_TRUE(PumpUntil([] { return Received::last != nullptr; }));
    Received* slowConnection = Received::last;
    // slow is still counted after its protocol took it over, so the deadline runs from the accept.
    EXPECT_EQ(thePreLogonGate.CountFor("127.0.0.1"), 1u);
    // Bytes sent at 60 to 110 seconds do not move the deadline.
    for (time_t elapsed = 60; elapsed < CPreLogonGate::kLogonSeconds; elapsed += 10) {
        ClockFreeze(kAccepted + elapsed);
        SendAll(slow, "x");  // a byte now and then keeps nothing open
        PumpTimes(3);
    }
    // At 119 seconds slow is still open and no line is logged.
    ClockFreeze(kAccepted + CPreLogonGate::kLogonSeconds - 1);
    PumpTimes(3);
    EXPECT_EQ(Received::last, slowConnection);
    EXPECT_EQ(m_log.CountContaining("not logged on within"), 0);

    // At 120 seconds after the accept, slow is closed and logged.
    ClockAdvance(1);
    EXPECT_TRUE(WaitForClose(slow));
    EXPECT_EQ(m_log.Count("Connection from 127.0.0.1 not logged on within 120 seconds: closed"), 1);
    EXPECT_EQ(Received::last, nullptr);
    EXPECT_EQ(theSocketManager.GetCount(), kServerSockets + 1) << "the logged-on one stays";
    EXPECT_EQ(thePreLogonGate.CountFor("127.0.0.1"), 0u);

    // The line is a level-2 line.
    theConfig.m_dwLogLevel = LOG_INFO;
    int quiet = Connect();
    SendAll(quiet, "\x01");
    ASSERT_TRUE(PumpUntil([] { return Received::last != nullptr; }));
    // quiet was accepted at kAccepted + 120, so advancing kLogonSeconds puts it at its own
    // deadline.
    ClockAdvance(CPreLogonGate::kLogonSeconds);
    EXPECT_TRUE(WaitForClose(quiet));
    // The count stays at slow's line: at LOG_INFO quiet's line is not written, although quiet is
    // still closed.
    EXPECT_EQ(m_log.CountContaining("not logged on within"), 1);
}

TEST_F(GameListenerTest, PortInUseIsLoggedAndNothingListens)
{
    m_log.Clear();
    // Binding a second listener to the port already in use fails: it is logged, it is not alive
    // and it is not registered.
    CGameListener second(m_port);
    EXPECT_EQ(m_log.Count("Error Binding: WSAEADDRINUSE - Address is in use"), 1);
    EXPECT_FALSE(second.IsAlive());
    EXPECT_FALSE(theSocketManager.IsRegistered(&second));
}

TEST_F(GameListenerTest, PortComesFromTheEnvironmentWhenSet)
{
    // The fixture's listener is deleted first so the environment's port is used by the only
    // listener; TearDown deletes the new one.
    delete theGameListener;
    uint16_t port = UnusedPort();
    setenv("VELK_GAME_PORT", std::to_string(port).c_str(), 1);
    theGameListener = new CGameListener();
    // Unset at once, so later tests get the default port again.
    unsetenv("VELK_GAME_PORT");
    EXPECT_EQ(LocalPort(*theGameListener), port);
}

}  // namespace
