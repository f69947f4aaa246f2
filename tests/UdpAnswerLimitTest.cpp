/*
 * Tests the per-second UDP answer budget of CUdpAnswerLimit: each address has its own budget,
 * larger answers use more of it, all addresses share a total, and the number of addresses followed
 * stays bounded. The fixture's clock is frozen, so every Admit call falls in the same second until
 * ClockAdvance starts a new one.
 */
#include "protocols/UdpAnswerLimit.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class UdpAnswerLimitTest : public FrozenClockLogTest {
protected:
    // How many answers of the size the address gets now.
    int Admitted(const std::string& address, size_t bytes, int tries)
    {
        int n = 0;
        // Each Admit result counts as 0 or 1, so the sum is how many of the tries were answered.
        for (int i = 0; i < tries; ++i)
            n += m_limit.Admit(address, bytes);
        return n;
    }

    static std::string Address(int i)
    {
        // Gives each index its own address, e.g. 65793 becomes 10.1.1.1.
        return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    }

    CUdpAnswerLimit m_limit;
};

TEST_F(UdpAnswerLimitTest, AnAddressGetsTenSmallAnswersASecondAndLargeOnesCountByTheirSize)
{
    EXPECT_EQ(Admitted("10.0.0.1", 16, 100), 10);
    EXPECT_EQ(m_log.Count("Too many UDP answers to 10.0.0.1: held back for this second"), 1);
    EXPECT_EQ(m_log.Lines().size(), 1u);
    EXPECT_EQ(Admitted("10.0.0.2", 16, 1), 1) << "another address has its own";

    ClockAdvance(1);
    // Two 1024-byte answers use 8 of the 10 units, so only two 256-byte answers fit after them,
    // and a 257-byte one gets nothing.
    EXPECT_EQ(Admitted("10.0.0.1", 1024, 100), 2);  // four units each
    EXPECT_EQ(Admitted("10.0.0.1", 256, 100), 2);
    EXPECT_EQ(Admitted("10.0.0.1", 257, 1), 0);
    EXPECT_EQ(m_log.Count("Too many UDP answers to 10.0.0.1: held back for this second"), 2);
}

TEST_F(UdpAnswerLimitTest, AllAddressesTogetherHaveABudget)
{
    // These addresses each take their full 10, which uses up the whole total, so the next
    // addresses get nothing.
    const int addresses = CUdpAnswerLimit::kTotal / CUdpAnswerLimit::kPerAddress;
    for (int i = 0; i < addresses; ++i)
        ASSERT_EQ(Admitted(Address(i), 16, 10), 10);
    EXPECT_EQ(Admitted(Address(addresses), 16, 10), 0);
    EXPECT_EQ(Admitted(Address(addresses + 1), 16, 10), 0);
    EXPECT_EQ(m_log.Count("Too many UDP answers to all addresses: held back for this second"), 1);

    ClockAdvance(1);
    EXPECT_EQ(Admitted(Address(addresses), 16, 1), 1);
}

// Forged sources: memory stays bounded however many there are, and together
// they get no more than the total.
TEST_F(UdpAnswerLimitTest, ForgedSourcesAreFollowedUpToABound)
{
    const int many = 3 * static_cast<int>(CUdpAnswerLimit::kMaxAddresses);
    int answered = 0;
    for (int i = 0; i < many; ++i) {
        // A new second every kTotal answers, with a new address for each answer, keeps both
        // budgets open, so every answer is admitted.
        if (i % CUdpAnswerLimit::kTotal == 0)
            ClockAdvance(1);  // a second of its own for each budget's worth
        answered += m_limit.Admit(Address(i), 16);
    }
    EXPECT_EQ(answered, many);
    EXPECT_LE(m_limit.FollowedAddresses(), CUdpAnswerLimit::kMaxAddresses);

    ClockAdvance(1);
    answered = 0;
    // Without a new second, forged addresses together get only kTotal, even though older addresses
    // stop being followed.
    for (int i = 0; i < many; ++i)
        answered += m_limit.Admit(Address(many + i), 16);
    EXPECT_EQ(answered, static_cast<int>(CUdpAnswerLimit::kTotal));
    EXPECT_LE(m_limit.FollowedAddresses(), CUdpAnswerLimit::kMaxAddresses);
}

}  // namespace
