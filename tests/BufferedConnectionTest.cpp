#include "foundation/BufferedConnection.h"
#include "foundation/ConnectionUsers.h"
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
    bool DescribeUser(const CBufferedConnection* connection, std::string& name, std::string& address) override
    {
        const CUser* user = FindByConnection(connection);
        if (!user)
            return false;
        name = user->GetName();
        address = user->GetIpAddress();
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

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    return s;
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
    EXPECT_EQ(c->GetBytesSent(), 1024u);  // a first piece at once
    EXPECT_TRUE(c->GetEventMask() & FD_WRITE);
    theSocketManager.Poll();
    EXPECT_EQ(c->GetBytesSent(), 2048u);
    EXPECT_TRUE(c->GetEventMask() & FD_WRITE);
    theSocketManager.Poll();
    EXPECT_EQ(c->GetBytesSent(), 3000u);
    EXPECT_EQ(c->GetQueueLength(), 0u);
    EXPECT_FALSE(c->GetEventMask() & FD_WRITE);
    EXPECT_EQ(ReadSome(m_client, reply.size()), reply);
}

TEST_F(BufferedConnectionTest, QueueFedWhileDrainingKeepsTheByteOrder)
{
    TestConnection* c = Open();
    std::string reply = Pattern(200'000);
    std::string got;
    for (size_t at = 0; at < reply.size(); at += 3000) {
        c->SendData(reply.data() + at, std::min<size_t>(3000, reply.size() - at));
        theSocketManager.Poll();
        if (at % 30000 == 0)
            got += ReadSome(m_client, reply.size() - got.size(), 1);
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
             std::string big(4'999'500, 'd');
             c->SendData(big.data(), big.size());
             PacketBuffer p;
             p.Begin(0xFF, 0x0F);
             p.SetLength(2000);
             c->SendPacket(p);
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
            EXPECT_EQ(c->GetBytesSent(), 1024u);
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
