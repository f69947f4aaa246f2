/*
 * These tests drive CPasswordGuard under a frozen clock. Failed records one wrong password for an
 * address and for a connection's PasswordTries, and returns true when that connection is to be
 * closed. MayCheck says whether the address may have a password checked now. The log that m_log
 * captures holds the notices of each held stretch and of the address cap.
 */
#include "foundation/Log.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PasswordGuardTest : public FrozenClockLogTest {
protected:

    // Each failure gets a fresh PasswordTries, so only the address's count grows and no connection
    // ever reaches its own limit.
    void Fail(const std::string& address, int times)
    {
        for (int i = 0; i < times; ++i) {
            PasswordTries connection;
            m_guard.Failed(address, connection);
        }
    }

    int Count(const std::string& text) const { return m_log.CountContaining(text); }

    CPasswordGuard m_guard;
};

// Twenty failures at time 0 hold the address at 30 seconds and free it at 60, with one notice for
// the whole stretch.
TEST_F(PasswordGuardTest, TwentyFailuresInAMinuteHoldOnlyThatAddressUntilTheOldestIsAMinuteOld)
{
    Fail("10.0.0.1", 19);
    EXPECT_TRUE(m_guard.MayCheck("10.0.0.1"));
    Fail("10.0.0.1", 1);
    EXPECT_FALSE(m_guard.MayCheck("10.0.0.1"));
    EXPECT_TRUE(m_guard.MayCheck("10.0.0.2")) << "another address is never held up";
    ClockAdvance(30);
    EXPECT_FALSE(m_guard.MayCheck("10.0.0.1"));
    EXPECT_EQ(Count("Logons from 10.0.0.1 are refused without a password check for 60 seconds"), 1u)
        << "one line for the whole stretch";
    EXPECT_EQ(m_log.Lines().size(), 1u);

    ClockAdvance(30);
    EXPECT_TRUE(m_guard.MayCheck("10.0.0.1"));
}

// Ten failures come at t=0 and ten at t=30, so at t=59 there are twenty in the window. At t=60 the
// first ten age out. Ten more then make twenty again, which holds the address until t=90, so the
// notice names 30 seconds.
TEST_F(PasswordGuardTest, NoMinuteEverHoldsMoreThanTwentyFailures)
{
    // Ten at the start and ten half a minute later: full until the first ten age.
    Fail("10.0.0.1", 10);
    ClockAdvance(30);
    Fail("10.0.0.1", 10);
    ClockAdvance(29);
    EXPECT_FALSE(m_guard.MayCheck("10.0.0.1"));
    ClockAdvance(1);
    EXPECT_TRUE(m_guard.MayCheck("10.0.0.1"));
    // Room for ten more, not twenty: the later ten still count.
    Fail("10.0.0.1", 10);
    EXPECT_FALSE(m_guard.MayCheck("10.0.0.1"));
    EXPECT_EQ(Count("are refused without a password check for 30 seconds"), 1u)
        << "a new stretch writes its own line";
    ClockAdvance(30);
    EXPECT_TRUE(m_guard.MayCheck("10.0.0.1"));
}

// The first connection's fifth failure returns true. The address's total of six stays far under
// twenty.
TEST_F(PasswordGuardTest, TheFifthFailureOfAConnectionClosesIt)
{
    PasswordTries first;
    PasswordTries second;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(m_guard.Failed("10.0.0.1", first));
    EXPECT_FALSE(m_guard.Failed("10.0.0.1", second)) << "each connection counts its own";
    EXPECT_TRUE(m_guard.Failed("10.0.0.1", first));
    EXPECT_EQ(Count("Closing a connection from 10.0.0.1 after 5 failed passwords"), 1u);
    EXPECT_TRUE(m_guard.MayCheck("10.0.0.1")) << "six failures leave the address free";
}

TEST_F(PasswordGuardTest, MemoryStaysBoundedAndForgetsTheAddressesThatFailedLongestAgo)
{
    Fail("10.0.0.1", 20);
    ClockAdvance(1);
    for (size_t i = 0; i < CPasswordGuard::kMaxAddresses; ++i)
        Fail("172.16." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1);
    EXPECT_EQ(m_guard.AddressCount(), CPasswordGuard::kMaxAddresses);
    EXPECT_TRUE(m_guard.MayCheck("10.0.0.1")) << "the oldest address made room";
    EXPECT_EQ(Count("Failed passwords come from more than 4096 addresses"), 1u);

    // An address that fails again moves to the back and is kept.
    Fail("172.16.0.0", 19);
    Fail("192.168.0.1", 1);
    EXPECT_FALSE(m_guard.MayCheck("172.16.0.0"));

    // Failures older than a minute count for nothing and are forgotten.
    ClockAdvance(CPasswordGuard::kWindowSeconds);
    EXPECT_TRUE(m_guard.MayCheck("172.16.0.0"));
    EXPECT_EQ(m_guard.AddressCount(), 0u);
}

}  // namespace
