#include "foundation/BufferedConnection.h"
#include "foundation/ConnectionUsers.h"
#include "foundation/LineConnection.h"
#include "foundation/OutputBudget.h"
#include "foundation/SocketManager.h"
#include "platform/NetErrors.h"
#include "tests/support/NetTestSupport.h"
#include "world/User.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

namespace {

int g_liveConnections = 0;
int g_dataCallsOfLastDeleted = 0;

// A connection that keeps what arrives (unless told not to consume) and can
// be told to close or to throw from OnData.
class TestConnection : public CBufferedConnection {
public:
    TestConnection() { ++g_liveConnections; }
    ~TestConnection() override
    {
        --g_liveConnections;
        g_dataCallsOfLastDeleted = dataCalls;
    }

    void OnData(uint32_t fill, const uint8_t*) override
    {
        ++dataCalls;
        fills.push_back(fill);
        if (onData)
            onData();
        if (throwInData)
            throw std::runtime_error("bad message");
        if (closeInData)
            SetClosing();
        if (consume) {
            std::string chunk(fill, '\0');
            ReadData(fill, chunk.data());
            received += chunk;
        }
    }

    // Runs first in OnData, inside the pump's pass.
    std::function<void()> onData;
    bool consume = true;
    bool closeInData = false;
    bool throwInData = false;
    int dataCalls = 0;
    std::vector<uint32_t> fills;
    std::string received;
};

// Stands in for the registry of users online: one user per connection.
class FakeUsers : public CConnectionUsers {
public:
    CUser* FindByConnection(const CBufferedConnection* connection) override
    {
        auto it = users.find(connection);
        return it == users.end() ? nullptr : it->second.get();
    }
    bool DescribeUser(const CBufferedConnection* connection, std::string& name, std::string& address,
                      bool& guest) override
    {
        const CUser* user = FindByConnection(connection);
        if (!user)
            return false;
        name = user->GetName();
        address = user->GetIpAddress();
        guest = user->IsGuest();
        return true;
    }
    void Logout(CBufferedConnection* connection) override
    {
        if (users.erase(connection))
            ++logouts;
    }
    std::map<const CBufferedConnection*, std::unique_ptr<CUser>> users;
    int logouts = 0;
};

class BufferedConnectionTest : public PumpTest {
protected:
    void SetUp() override
    {
        PumpTest::SetUp();
        m_listener = new CNetSocket;
        ASSERT_TRUE(m_listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
        ASSERT_TRUE(m_listener->Listen(16));
        m_listener->SetEventMask(0);  // the test accepts by hand
    }
    void TearDown() override
    {
        theOutputBudget.SetMaxBytesForTest(0);
        SetConnectionUsers(nullptr);
        for (int fd : m_clients)
            CloseClient(fd);
        PumpTest::TearDown();
        EXPECT_EQ(g_liveConnections, 0);
    }

    // A new connection with its raw client end in m_client.
    TestConnection* Open()
    {
        m_client = ConnectClient(LocalPort(*m_listener));
        m_clients.push_back(m_client);
        auto* c = new TestConnection;
        EXPECT_TRUE(m_listener->Accept(c, nullptr, nullptr));
        return c;
    }
    bool Gone(int liveBefore) { return g_liveConnections == liveBefore - 1; }

    CNetSocket* m_listener = nullptr;
    int m_client = -1;
    std::vector<int> m_clients;
};

std::string Pattern(size_t n, size_t from = 0)
{
    std::string s(n, '\0');
    for (size_t i = from; i < from + n; ++i)
        s[i - from] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    return s;
}

// Queues the pattern in 1 MB pieces, outside a pass, until the socket takes no
// more and bytes wait in the queue (the peer does not read meanwhile); what
// was queued.
std::string FillUntilQueued(CBufferedConnection* c)
{
    std::string all;
    for (int i = 0; i < 64 && c->GetQueueLength() == 0 && !c->IsClosing(); ++i) {
        std::string piece = Pattern(1 << 20, all.size());
        c->SendData(piece.data(), piece.size());
        all += piece;
    }
    EXPECT_GT(c->GetQueueLength(), 0u);
    return all;
}

TEST_F(BufferedConnectionTest, ReceivesInStepsAndHandsTheFillToOnData)
{
    TestConnection* c = Open();
    std::string sent = Pattern(1000);
    SendAll(m_client, sent);
    ASSERT_TRUE(PumpUntil([&] { return c->received.size() == sent.size(); }));
    EXPECT_EQ(c->received, sent);
    EXPECT_EQ(c->dataCalls, 4);  // 256 bytes a receive
    EXPECT_EQ(c->GetBytesReceived(), 1000u);
    EXPECT_NE(c->GetLastActivity(), 0);
}

TEST_F(BufferedConnectionTest, NeverConsumedBufferFillsInStepsAndTheConnectionCloses)
{
    TestConnection* c = Open();
    c->consume = false;
    SendAll(m_client, Pattern(40000));
    ASSERT_TRUE(PumpUntil([&] { return c->GetReceiveFill() == CBufferedConnection::kReceiveBufferSize; }));
    ASSERT_EQ(c->fills.size(), CBufferedConnection::kReceiveBufferSize / CBufferedConnection::kReceiveStep);
    for (size_t i = 0; i < c->fills.size(); ++i)
        ASSERT_EQ(c->fills[i], (i + 1) * CBufferedConnection::kReceiveStep);
    EXPECT_FALSE(c->IsClosing());
    // The next receive finds no room: that ends the connection, without a line.
    int live = g_liveConnections;
    ASSERT_TRUE(PumpUntil([&] { return Gone(live); }));
    EXPECT_TRUE(WaitClosed(m_client));
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(BufferedConnectionTest, LargeReplyGoesOutAsTheSocketBecomesWritable)
{
    TestConnection* c = Open();
    std::string reply = Pattern(3000);
    c->SendData(reply.data(), reply.size());
    EXPECT_EQ(c->GetBytesSent(), 3000u);  // outside a pass: at once, in one send
    EXPECT_FALSE(c->GetEventMask() & FD_WRITE);
    EXPECT_EQ(ReadSome(m_client, reply.size()), reply);

    // More than the socket takes: the rest waits with FD_WRITE set and goes
    // out as the peer reads.
    std::string big = FillUntilQueued(c);
    EXPECT_TRUE(c->GetEventMask() & FD_WRITE);
    EXPECT_EQ(c->GetBytesSent() - 3000 + c->GetQueueLength(), big.size());
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
        got += ReadSome(m_client, big.size() - got.size(), 1);
        return got.size() == big.size();
    }));
    EXPECT_EQ(got, big);
    EXPECT_EQ(c->GetQueueLength(), 0u);
    EXPECT_FALSE(c->GetEventMask() & FD_WRITE);
}

TEST_F(BufferedConnectionTest, QueueFedWhileDrainingKeepsTheByteOrder)
{
    TestConnection* c = Open();
    std::string reply = FillUntilQueued(c);
    const size_t backlog = reply.size();
    std::string got;
    for (size_t at = 0; at < 200'000; at += 3000) {
        std::string piece = Pattern(3000, backlog + at);
        c->SendData(piece.data(), piece.size());
        reply += piece;
        theSocketManager.Poll();
        if (at % 30000 == 0)
            got += ReadSome(m_client, 20000, 1);  // the peer reads a little now and then
    }
    EXPECT_GT(c->GetQueueLength(), 0u);
    ASSERT_TRUE(PumpUntil([&] {
        got += ReadSome(m_client, reply.size() - got.size(), 1);
        return got.size() == reply.size();
    }));
    EXPECT_EQ(got, reply);
    ASSERT_TRUE(PumpUntil([&] { return !(c->GetEventMask() & FD_WRITE); }));
    EXPECT_EQ(c->GetBytesSent(), reply.size());
    EXPECT_FALSE(c->IsClosing());
}

TEST_F(BufferedConnectionTest, OutputQueuedInAPassLeavesTogetherWhenThePassEnds)
{
    TestConnection* talker = Open();
    int talkerClient = m_client;
    TestConnection* a = Open();
    int aClient = m_client;
    TestConnection* b = Open();
    int bClient = m_client;

    // One handler queues several pieces to two receivers, interleaved; none
    // is sent while the pass runs.
    std::vector<uint32_t> sentInside;
    talker->onData = [&] {
        for (int i = 0; i < 3; ++i) {
            std::string piece = "a" + std::to_string(i) + ";";
            a->SendData(piece.data(), piece.size());
            piece[0] = 'b';
            b->SendData(piece.data(), piece.size());
            b->SendText("t;");
            sentInside.push_back(a->GetBytesSent() + b->GetBytesSent());
        }
    };
    SendAll(talkerClient, "go");
    ASSERT_TRUE(PumpUntil([&] { return talker->dataCalls > 0; }));
    EXPECT_EQ(sentInside, (std::vector<uint32_t>{0, 0, 0}));
    // The poll that ran the handler has sent everything, in queueing order.
    EXPECT_EQ(a->GetBytesSent(), 9u);
    EXPECT_EQ(b->GetBytesSent(), 15u);
    EXPECT_EQ(a->GetQueueLength() + b->GetQueueLength(), 0u);
    EXPECT_EQ(ReadSome(aClient, 9), "a0;a1;a2;");
    EXPECT_EQ(ReadSome(bClient, 15), "b0;t;b1;t;b2;t;");
}

TEST_F(BufferedConnectionTest, ReplyQueuedBeforeACloseInTheSamePassStillLeaves)
{
    TestConnection* c = Open();
    c->onData = [&] {
        c->SendText("refused\r\n");
        c->SetClosing();
    };
    int live = g_liveConnections;
    SendAll(m_client, "x");
    ASSERT_TRUE(PumpUntil([&] { return Gone(live); }));
    EXPECT_EQ(ReadSome(m_client, 100), "refused\r\n");  // then the end of the stream
    EXPECT_TRUE(WaitClosed(m_client));
}

TEST_F(BufferedConnectionTest, ReceiverThatStopsReadingIsClosedAtItsCapWhileTheOthersGetEverything)
{
    TestConnection* talker = Open();
    int talkerClient = m_client;
    TestConnection* reader = Open();
    int readerClient = m_client;
    TestConnection* stalled = Open();  // its client never reads
    int live = g_liveConnections;

    // Every receive of the talker fans 32 numbered 4 KiB packets out to both.
    uint32_t next = 0;
    std::string expected;
    talker->onData = [&] {
        for (int i = 0; i < 32; ++i, ++next) {
            PacketBuffer p;
            p.Begin(0xFF, 0x0F);
            p.SetLength(PacketBuffer::kSize);
            memset(p.Data() + 4, static_cast<int>('a' + next % 26), PacketBuffer::kSize - 4);
            memcpy(p.Data() + 4, &next, sizeof next);
            reader->SendPacket(p);
            if (g_liveConnections == live && !stalled->IsClosing())
                stalled->SendPacket(p);
            expected.append(reinterpret_cast<const char*>(p.Data()), PacketBuffer::kSize);
        }
    };
    std::string got;
    auto drain = [&] {
        char buf[65536];
        ssize_t n;
        while ((n = recv(readerClient, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, static_cast<size_t>(n));
    };
    size_t mostQueued = 0;
    ASSERT_TRUE(PumpUntil([&] {
        if (g_liveConnections == live)
            SendAll(talkerClient, std::string(CBufferedConnection::kReceiveStep, 'x'));
        drain();
        mostQueued = std::max(mostQueued, reader->GetQueueLength());
        return g_liveConnections == live - 1;
    }));
    EXPECT_EQ(m_log.Count("No Room for new packet. Closing connection"), 1);
    EXPECT_FALSE(reader->IsClosing());
    // The stalled receiver's backlog stayed its own: the reader's queue held
    // no more than its own unread bytes, and it gets every packet in order.
    EXPECT_LT(mostQueued, CBufferedConnection::kMaxQueue / 2);
    ASSERT_TRUE(PumpUntil([&] {
        drain();
        return got.size() >= expected.size() && talker->GetReceiveFill() == 0;
    }));
    EXPECT_TRUE(got == expected) << "the reader's bytes differ from what was queued";
}

// All queues together have a budget: past it, the connection whose queue
// holds the most is closed with the line of its own cap, however it got its
// bytes; a reader that keeps up, and a stalled peer that holds less, go on.
TEST_F(BufferedConnectionTest, PastTheBudgetOfAllQueuesTheLargestIsClosed)
{
    TestConnection* largest = Open();  // its client never reads
    FillUntilQueued(largest);
    std::string more = Pattern(7 << 19);  // 3.5 MiB: it holds more than the other can, under its cap
    largest->SendData(more.data(), more.size());
    TestConnection* smaller = Open();  // nor does this one's
    FillUntilQueued(smaller);
    ASSERT_GT(largest->GetHeldOutput(), smaller->GetHeldOutput());
    TestConnection* reader = Open();
    int readerClient = m_client;
    const size_t budget = theOutputBudget.GetTotal() + (512 << 10);
    theOutputBudget.SetMaxBytesForTest(budget);
    int live = g_liveConnections;

    // The reader is sent four times the budget's room and reads it all.
    std::string sent;
    std::string got;
    for (int i = 0; i < 32; ++i) {
        std::string piece = Pattern(64 << 10, sent.size());
        reader->SendData(piece.data(), piece.size());
        sent += piece;
        ASSERT_TRUE(PumpUntil([&] {
            got += ReadSome(readerClient, sent.size() - got.size(), 10);
            return reader->GetQueueLength() == 0;
        }));
    }
    EXPECT_FALSE(largest->IsClosing());
    EXPECT_TRUE(m_log.Lines().empty());

    // The smaller stalled one grows past the budget: the largest goes.
    std::string last = Pattern(2 << 20);
    smaller->SendData(last.data(), last.size());
    EXPECT_TRUE(largest->IsClosing());
    EXPECT_EQ(largest->GetHeldOutput(), 0u);
    EXPECT_FALSE(smaller->IsClosing());
    EXPECT_FALSE(reader->IsClosing());
    EXPECT_LE(theOutputBudget.GetTotal(), budget);
    EXPECT_EQ(m_log.Count("No Room for new packet. Closing connection"), 1);
    EXPECT_EQ(m_log.CountContaining("Send queues hold "), 1);
    ASSERT_TRUE(PumpUntil([&] { return Gone(live); }));
    ASSERT_TRUE(PumpUntil([&] {
        got += ReadSome(readerClient, sent.size() - got.size(), 10);
        return got.size() == sent.size();
    }));
    EXPECT_TRUE(got == sent) << "the reader's bytes differ from what was queued";
}

// A connection the budget may not close (the main-server link) counts into
// the sum, but past the budget the largest of the others goes, even when the
// spared one holds more.
TEST_F(BufferedConnectionTest, PastTheBudgetAConnectionThatMayNotBeClosedIsSpared)
{
    class SparedConnection : public TestConnection {
    public:
        bool MayCloseForOutputBudget() const override { return false; }
    };
    m_client = ConnectClient(LocalPort(*m_listener));
    m_clients.push_back(m_client);
    auto* spared = new SparedConnection;
    ASSERT_TRUE(m_listener->Accept(spared, nullptr, nullptr));
    FillUntilQueued(spared);  // its client never reads
    std::string more = Pattern(7 << 19);
    spared->SendData(more.data(), more.size());
    TestConnection* other = Open();  // nor does this one's
    FillUntilQueued(other);
    ASSERT_GT(spared->GetHeldOutput(), other->GetHeldOutput());
    theOutputBudget.SetMaxBytesForTest(theOutputBudget.GetTotal() + 1);

    std::string last = Pattern(2 << 20);
    other->SendData(last.data(), last.size());
    EXPECT_FALSE(spared->IsClosing());
    EXPECT_TRUE(other->IsClosing());
    EXPECT_EQ(m_log.CountContaining("Send queues hold "), 1);
}

// A line connection closed for the budget says so with its own line.
TEST_F(BufferedConnectionTest, ALineConnectionPastTheBudgetLogsItsOwnLine)
{
    m_client = ConnectClient(LocalPort(*m_listener));
    m_clients.push_back(m_client);
    auto* line = new CLineConnection;
    ASSERT_TRUE(m_listener->Accept(line, nullptr, nullptr));
    const std::string text(4000, 'l');
    while (line->GetSendLength() == 0)
        ASSERT_TRUE(line->SendLine(text, false, true));
    theOutputBudget.SetMaxBytesForTest(theOutputBudget.GetTotal() + 1);
    for (int i = 0; i < 10 && !line->IsClosing(); ++i)
        line->SendLine(text, false, true);
    EXPECT_TRUE(line->IsClosing());
    EXPECT_EQ(line->GetHeldOutput(), 0u);
    EXPECT_EQ(m_log.Count("Line connection to 127.0.0.1 does not take its replies. Closing connection"), 1);
    EXPECT_TRUE(PumpUntil([] { return theSocketManager.GetCount() == 1; }));  // the listener
}

TEST_F(BufferedConnectionTest, QueueCapsRefuseLogAndClose)
{
    const struct {
        const char* what;
        std::function<void(TestConnection*)> send;
        bool refused;
        const char* line;
    } cases[] = {
        {"text 32759", [](TestConnection* c) { c->SendText(std::string(32759, 't').c_str()); }, false, nullptr},
        {"text 32760", [](TestConnection* c) { c->SendText(std::string(32760, 't').c_str()); }, true,
         "No Room for new string. Dropping "},
        {"data 4999999",
         [](TestConnection* c) {
             std::string big(4'999'999, 'd');
             c->SendData(big.data(), big.size());
         },
         false, nullptr},
        {"data 5000000",
         [](TestConnection* c) {
             std::string big(5'000'000, 'd');
             c->SendData(big.data(), big.size());
         },
         true, "No Room for new packet. Dropping "},
        {"packet over a full queue",
         [](TestConnection* c) {
             // The peer does not read: the socket is full and the queue
             // holds all but 1000 bytes of the cap. The kernel may still
             // make a little room on its own (its buffers grow or are
             // compacted), and the packet is then rightly queued; the queue
             // is topped up again until the socket takes no more.
             FillUntilQueued(c);
             PacketBuffer p;
             p.Begin(0xFF, 0x0F);
             p.SetLength(2000);
             for (int i = 0; i < 100 && !c->IsClosing(); ++i) {
                 if (c->GetQueueLength() < CBufferedConnection::kMaxQueue - 1000) {
                     std::string top(CBufferedConnection::kMaxQueue - 1000 - c->GetQueueLength(), 'd');
                     c->SendData(top.data(), top.size());
                 }
                 c->SendPacket(p);
             }
         },
         true, "No Room for new packet. Closing connection"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        m_log.Clear();
        TestConnection* c = Open();
        k.send(c);
        EXPECT_EQ(c->IsClosing(), k.refused);
        if (k.refused) {
            EXPECT_EQ(m_log.Count(k.line), 1);
            int live = g_liveConnections;
            theSocketManager.Poll();
            EXPECT_TRUE(Gone(live));
        } else {
            EXPECT_TRUE(m_log.Lines().empty());
            EXPECT_GT(c->GetBytesSent(), 0u);  // sent at once, as much as the socket took
        }
    }
}

TEST_F(BufferedConnectionTest, PacketAppendsStayInsideTheBlock)
{
    PacketBuffer p;
    p.Begin(0xFF, 0x25);
    EXPECT_EQ(p.GetLength(), 4);
    uint32_t word = 0x04030201;
    ASSERT_TRUE(CBufferedConnection::AppendToPacket(p, 4, &word));
    ASSERT_TRUE(CBufferedConnection::AppendStringToPacket(p, "hi"));
    EXPECT_EQ(p.GetLength(), 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Data()), 11),
              std::string("\xFF\x25\x0B\x00\x01\x02\x03\x04hi\0", 11));

    // Near the end: a raw append that does not fit is refused whole.
    p.SetLength(4090);
    std::string before(reinterpret_cast<const char*>(p.Data()), PacketBuffer::kSize);
    uint8_t seven[7] = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(CBufferedConnection::AppendToPacket(p, 7, seven));
    EXPECT_EQ(p.GetLength(), 4090);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Data()), PacketBuffer::kSize), before);
    EXPECT_TRUE(CBufferedConnection::AppendToPacket(p, 6, seven));
    EXPECT_EQ(p.GetLength(), 4096);
    EXPECT_FALSE(CBufferedConnection::AppendToPacket(p, 1, seven));
    EXPECT_TRUE(CBufferedConnection::AppendToPacket(p, 0, seven));

    // A string is cut so that its NUL is the packet's last byte.
    p.SetLength(4090);
    ASSERT_TRUE(CBufferedConnection::AppendStringToPacket(p, "0123456789"));
    EXPECT_EQ(p.GetLength(), 4096);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Data()) + 4090, 6), std::string("01234\0", 6));
    EXPECT_FALSE(CBufferedConnection::AppendStringToPacket(p, ""));
    EXPECT_EQ(p.GetLength(), 4096);
    p.SetLength(5000);  // a length past the block is never written behind
    EXPECT_FALSE(CBufferedConnection::AppendToPacket(p, 1, seven));
    EXPECT_FALSE(CBufferedConnection::AppendStringToPacket(p, "x"));
}

TEST_F(BufferedConnectionTest, PacketAndSdkMessageGoOutAsTheirBytes)
{
    TestConnection* c = Open();
    PacketBuffer p;
    p.Begin(0xFF, 0x0F);
    CBufferedConnection::AppendStringToPacket(p, "abc");
    c->SendPacket(p);
    EXPECT_EQ(ReadSome(m_client, 8), std::string("\xFF\x0F\x08\x00" "abc\0", 8));

    uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(c->SendSdkMessage(0x0102, 8, payload, sizeof payload));
    EXPECT_EQ(ReadSome(m_client, 8), std::string("\x02\x01\x08\x00\x01\x02\x03\x04", 8));
    EXPECT_FALSE(c->SendSdkMessage(1, 13, payload, sizeof payload));  // more than the payload
    EXPECT_FALSE(c->SendSdkMessage(1, 3, payload, sizeof payload));
    EXPECT_FALSE(c->IsClosing());
}

TEST_F(BufferedConnectionTest, ReadDataTakesFromTheFrontOnlyWhatIsHeld)
{
    TestConnection* c = Open();
    c->consume = false;
    SendAll(m_client, "abcdef");
    ASSERT_TRUE(PumpUntil([&] { return c->GetReceiveFill() == 6; }));
    char out[8] = {};
    EXPECT_FALSE(c->ReadData(7, out));
    EXPECT_EQ(c->GetReceiveFill(), 6u);
    EXPECT_TRUE(c->ReadData(2, out));
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_TRUE(c->ReadData(4, out));
    EXPECT_EQ(std::string(out, 4), "cdef");
    EXPECT_EQ(c->GetReceiveFill(), 0u);
    SendAll(m_client, "gh");
    ASSERT_TRUE(PumpUntil([&] { return c->GetReceiveFill() == 2; }));
    c->SetClosing();
    EXPECT_FALSE(c->ReadData(1, out));
}

TEST_F(BufferedConnectionTest, PeerCloseLogsTheUserOutAndDeletesTheConnection)
{
    FakeUsers users;
    SetConnectionUsers(&users);
    TestConnection* c = Open();
    users.users[c] = std::make_unique<CUser>("bob");
    users.users[c]->SetIpAddress("127.0.0.1");
    EXPECT_EQ(c->GetUser(), users.users[c].get());
    int live = g_liveConnections;
    CloseClient(m_client);
    m_clients.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return Gone(live); }));
    EXPECT_EQ(m_log.Count("Logout of bob from 127.0.0.1"), 1);
    EXPECT_EQ(users.logouts, 1);
    EXPECT_EQ(theSocketManager.GetCount(), 1u);  // the listener
}

TEST_F(BufferedConnectionTest, CloseInsideAHandlerIsDeferredToThePump)
{
    TestConnection* c = Open();
    c->closeInData = true;
    int live = g_liveConnections;
    SendAll(m_client, "bad");
    ASSERT_TRUE(PumpUntil([&] { return Gone(live); }));
    // The handler ran once; the pump's liveness test closed and deleted it.
    EXPECT_EQ(g_dataCallsOfLastDeleted, 1);
    EXPECT_TRUE(WaitClosed(m_client));
}

TEST_F(BufferedConnectionTest, HandlerThatThrowsClosesThroughTheNormalPath)
{
    FakeUsers users;
    SetConnectionUsers(&users);
    TestConnection* c = Open();
    users.users[c] = std::make_unique<CUser>("eve");
    c->throwInData = true;
    int live = g_liveConnections;
    SendAll(m_client, "x");
    ASSERT_TRUE(PumpUntil([&] { return Gone(live); }));
    EXPECT_EQ(m_log.Count("Caught unhandled excpetion."), 1);
    EXPECT_EQ(m_log.CountContaining("Logout of eve from"), 1);
    EXPECT_EQ(users.logouts, 1);
    EXPECT_TRUE(WaitClosed(m_client));
}

TEST_F(BufferedConnectionTest, SendFailureIsLoggedWithItsErrorText)
{
    TestConnection* c = Open();
    linger hard = {1, 0};
    setsockopt(m_client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    CloseClient(m_client);  // a reset
    m_clients.pop_back();
    usleep(5000);
    int live = g_liveConnections;
    for (int i = 0; i < 3 && !c->IsClosing(); ++i)
        c->SendText("hello");
    EXPECT_EQ(m_log.CountContaining("Error Sending data: WSAE"), 1);
    theSocketManager.Poll();
    EXPECT_TRUE(Gone(live));
}

}  // namespace
