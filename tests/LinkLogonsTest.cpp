// How many sessions one address may start while the link to the main server
// is backed up: every one while it is not, a LAN's burst and then a few a
// minute while it is, other addresses never held up, one log line a stretch,
// and a bounded memory of addresses.
#include "world/LinkLogons.h"

#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"
#include "world/CommandHooks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

size_t g_backlog = 0;

class LinkLogonsTest : public FrozenClockLogTest {
protected:
    void SetUp() override
    {
        FrozenClockLogTest::SetUp();
        theConfig.m_bPublishServer = 1;
        theCommandHooks = {};
        theCommandHooks.linkBacklog = [] { return g_backlog; };
        g_backlog = 0;
    }
    void TearDown() override
    {
        theCommandHooks = {};
        FrozenClockLogTest::TearDown();
    }

    // Logons from the address; how many were admitted.
    uint32_t LogOn(const std::string& address, uint32_t times)
    {
        uint32_t admitted = 0;
        for (uint32_t i = 0; i < times; ++i)
            admitted += m_logons.MayLogOn(address, "User" + std::to_string(i));
        return admitted;
    }

    CLinkLogons m_logons;
};

constexpr uint32_t kBurst = CLinkLogons::Allowance::kBurst;

TEST_F(LinkLogonsTest, WhileTheLinkIsBackedUpAnAddressGetsABurstThenAFewAMinute)
{
    // A link that takes what it is given counts nothing.
    EXPECT_EQ(LogOn("10.0.0.1", 1000), 1000u);
    EXPECT_EQ(m_logons.AddressCount(), 0u);

    g_backlog = 1'200'000;
    EXPECT_EQ(LogOn("10.0.0.1", kBurst + 10), kBurst);
    EXPECT_EQ(m_log.CountContaining("Logon of User32 from 10.0.0.1 refused: 1200000 bytes wait for the mainserver"),
              1);
    EXPECT_EQ(m_log.Lines().size(), 1u) << "one line for the whole stretch";
    EXPECT_EQ(LogOn("10.0.0.2", kBurst), kBurst) << "another address is never held up";

    ClockAdvance(60);
    EXPECT_EQ(LogOn("10.0.0.1", 100), CLinkLogons::Allowance::kPerMinute);
    EXPECT_EQ(m_log.Lines().size(), 2u) << "a new stretch, a new line";

    // Once the queue is short again, every logon goes.
    g_backlog = 0;
    EXPECT_EQ(LogOn("10.0.0.1", 100), 100u);
}

TEST_F(LinkLogonsTest, AddressesAreForgottenPastTheCap)
{
    g_backlog = 1'200'000;
    for (size_t i = 0; i < CLinkLogons::kMaxAddresses + 100; ++i)
        LogOn("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                  std::to_string(i % 256),
              1);
    EXPECT_LE(m_logons.AddressCount(), CLinkLogons::kMaxAddresses);
}

}  // namespace
