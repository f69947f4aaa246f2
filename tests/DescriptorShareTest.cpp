#include "foundation/DescriptorShare.h"

#include "foundation/PeerLog.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Connections arrive from loopback addresses at a listener of the test's own;
// each is kept when the share admits it, as the listeners do, else closed.
class DescriptorShareTest : public PumpTest {
protected:
    void SetUp() override
    {
        PumpTest::SetUp();
        ClockFreeze(2'000'000'000);
        m_listener = new CNetSocket;
        ASSERT_TRUE(m_listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
        ASSERT_TRUE(m_listener->Listen(256));
        m_listener->SetEventMask(0);  // the test accepts by hand
        theDescriptorShare.SetUsableLimitForTest(kUsable);
    }
    void TearDown() override
    {
        for (int fd : m_clients)
            CloseClient(fd);
        PumpTest::TearDown();
    }

    // One connection from the address; TRUE when it was admitted.
    bool Arrive(const std::string& from)
    {
        int fd = ConnectClientFrom(LocalPort(*m_listener), from.c_str());
        EXPECT_GE(fd, 0);
        m_clients.push_back(fd);
        auto* server = new CNetSocket;
        std::string peer;
        EXPECT_TRUE(m_listener->Accept(server, &peer, nullptr));
        EXPECT_EQ(peer, from);
        if (theDescriptorShare.Admits(peer)) {
            m_held[from].push_back(server);
            return true;
        }
        delete server;
        return false;
    }
    int Arrivals(const std::string& from, int n)
    {
        int admitted = 0;
        for (int i = 0; i < n; ++i)
            admitted += Arrive(from);
        return admitted;
    }

    // The listener and the connections count: short above 150 in use.
    static constexpr size_t kUsable = 200;
    CNetSocket* m_listener = nullptr;
    std::vector<int> m_clients;
    std::map<std::string, std::vector<CNetSocket*>> m_held;
};

TEST_F(DescriptorShareTest, OneAddressHoldsAllItWantsUntilDescriptorsRunShortThenOthersStillGetIn)
{
    ASSERT_EQ(theDescriptorShare.ShortAbove(), 150u);
    // Plentiful: one address (a gateway, a LAN) takes all it asks for.
    EXPECT_EQ(Arrivals("127.0.0.2", 149), 149);
    EXPECT_TRUE(m_log.Lines().empty());
    // Short: alone, its share is all three quarters.
    EXPECT_EQ(Arrivals("127.0.0.2", 5), 1);
    EXPECT_EQ(m_log.Count("Connection from 127.0.0.2 refused: 152 of 200 descriptors are in use, and it would hold "
                          "151 connections, more than its share of 150"),
              4);

    // A LAN of 16 behind another address gets in; the first address does not.
    EXPECT_EQ(Arrivals("127.0.0.3", 16), 16);
    EXPECT_FALSE(Arrive("127.0.0.2"));
    EXPECT_EQ(m_log.Lines().size(), 5u);

    // Every usable descriptor in use: every new connection is closed.
    EXPECT_EQ(Arrivals("127.0.0.4", 40), 33);
    EXPECT_FALSE(Arrive("127.0.0.5"));
    EXPECT_EQ(m_log.Count("Connection from 127.0.0.4 refused: all 200 descriptors for connections are in use"), 7);
    EXPECT_EQ(m_log.Count("Connection from 127.0.0.5 refused: all 200 descriptors for connections are in use"), 1);

    // Connections that close make room again.
    for (int i = 0; i < 10; ++i) {
        delete m_held["127.0.0.2"].back();
        m_held["127.0.0.2"].pop_back();
    }
    EXPECT_TRUE(Arrive("127.0.0.5"));

    // The refusals are lines of the peer log: ten an address a minute, then
    // one line says the rest are held back, and a minute later how many were.
    m_log.Clear();
    EXPECT_EQ(Arrivals("127.0.0.2", 20), 0);
    EXPECT_EQ(m_log.Count("Connection from 127.0.0.2 refused: 192 of 200 descriptors are in use, and it would hold "
                          "141 connections, more than its share of 37"),
              5);
    EXPECT_EQ(m_log.Count("Further descriptor share lines from 127.0.0.2 are suppressed for a minute"), 1);
    EXPECT_EQ(m_log.Lines().size(), 6u);
    ClockAdvance(CPeerLog::kMinute);
    m_log.Clear();
    EXPECT_FALSE(Arrive("127.0.0.2"));
    EXPECT_EQ(m_log.Count("15 more descriptor share lines from 127.0.0.2 were suppressed"), 1);
    EXPECT_EQ(m_log.Lines().size(), 2u);
}

}  // namespace
