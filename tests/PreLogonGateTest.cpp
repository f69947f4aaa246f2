// The count of connections not logged on yet, per address: the limit, the
// refusal lines (the peer log's), and the places a connection stops counting.
// (The listeners and the deadline are tested with them: GameListenerTest,
// FileConnectionTest, and the real server in ServiceEndToEndTest.)
#include "foundation/PreLogonGate.h"

#include "foundation/NetSocket.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class Tracked : public CNetSocket {
public:
    void OnLogonDeadline() override { ++deadlines; }
    int deadlines = 0;
};

class PreLogonGateTest : public PumpTest {
protected:
    void SetUp() override
    {
        PumpTest::SetUp();
        ClockFreeze(kStart);
    }
    void TearDown() override
    {
        m_sockets.clear();
        thePreLogonGate.Reset();
        PumpTest::TearDown();
    }
    // A new connection from the address, counted when the gate admits it.
    Tracked* Accept(const std::string& address, bool deadline = false)
    {
        if (!thePreLogonGate.Admits(address))
            return nullptr;
        m_sockets.push_back(std::make_unique<Tracked>());
        thePreLogonGate.Track(m_sockets.back().get(), address, deadline);
        return m_sockets.back().get();
    }

    static constexpr time_t kStart = 1'000'000'000;
    std::vector<std::unique_ptr<Tracked>> m_sockets;
};

}  // namespace

TEST_F(PreLogonGateTest, AnAddressHasAtMost64AndItsRefusalsAreLinesOfThePeerLog)
{
    for (size_t i = 0; i < CPreLogonGate::kMaxPerAddress; ++i)
        ASSERT_NE(Accept("10.0.0.1"), nullptr) << i;
    EXPECT_EQ(Accept("10.0.0.1"), nullptr);
    EXPECT_NE(Accept("10.0.0.2"), nullptr) << "another address is not held up";
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(Accept("10.0.0.1"), nullptr);
    EXPECT_EQ(m_log.Count("Connection from 10.0.0.1 refused: 64 connections from there have not logged on yet"),
              static_cast<int>(CPeerLog::kLinesPerMinute));
    EXPECT_EQ(m_log.Count("Further pre-logon cap lines from 10.0.0.1 are suppressed for a minute"), 1);
    ClockAdvance(CPeerLog::kMinute);
    EXPECT_EQ(Accept("10.0.0.1"), nullptr);
    EXPECT_EQ(m_log.Count("5 more pre-logon cap lines from 10.0.0.1 were suppressed"), 1);

    // One logs on, one is deleted, one hands its handle over: two places free up.
    thePreLogonGate.LoggedOn(m_sockets[0].get());
    m_sockets[1].reset();
    Tracked successor;
    thePreLogonGate.HandOver(m_sockets[2].get(), &successor);
    EXPECT_EQ(thePreLogonGate.CountFor("10.0.0.1"), CPreLogonGate::kMaxPerAddress - 2);
    EXPECT_NE(Accept("10.0.0.1"), nullptr);
    EXPECT_NE(Accept("10.0.0.1"), nullptr);
    EXPECT_EQ(Accept("10.0.0.1"), nullptr);
}

TEST_F(PreLogonGateTest, TheDeadlineFollowsAHandOverAndSparesWhoLoggedOn)
{
    Tracked* early = Accept("10.0.0.1", true);
    Tracked* loggedOn = Accept("10.0.0.1", true);
    Tracked* noDeadline = Accept("10.0.0.1", false);
    ClockAdvance(30);
    Tracked* later = Accept("10.0.0.1", true);
    Tracked successor;
    thePreLogonGate.HandOver(early, &successor);  // its protocol took it over: the accept's deadline holds
    thePreLogonGate.LoggedOn(loggedOn);

    thePreLogonGate.CloseOverdue(kStart + CPreLogonGate::kLogonSeconds - 1);
    EXPECT_EQ(successor.deadlines, 0);
    thePreLogonGate.CloseOverdue(kStart + CPreLogonGate::kLogonSeconds);
    EXPECT_EQ(successor.deadlines, 1);
    EXPECT_EQ(early->deadlines + loggedOn->deadlines + noDeadline->deadlines + later->deadlines, 0);
    thePreLogonGate.CloseOverdue(kStart + 30 + CPreLogonGate::kLogonSeconds);
    EXPECT_EQ(later->deadlines, 1);
    EXPECT_EQ(successor.deadlines, 1) << "asked once";
    EXPECT_EQ(noDeadline->deadlines, 0);
    EXPECT_EQ(m_log.Count("Connection from 10.0.0.1 not logged on within 120 seconds: closed"), 2);
}
