#include "foundation/LookupLimit.h"
#include "foundation/Outsider.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using LookupLimitTest = FrozenClockLogTest;

// Unknown names asked of the main server in one second: at most eight for a
// connection, sixteen for an address however many connections it opens one
// after another, 128 for the whole server; each second starts afresh.
TEST_F(LookupLimitTest, AsksAreBoundedPerConnectionPerAddressAndForTheServer)
{
    const struct {
        const char* what;
        int addresses;
        int connections;  // of each address, each a new one
        int asks;         // on each connection
        int allowed;
        const char* line;  // written once
    } cases[] = {
        {"one connection", 1, 1, 20, 8, "A connection of 10.5.0.0 asks for more than 8 unknown names a second"},
        {"one address reconnecting", 1, 40, 3, 16,
         "10.5.0.0 asks for more than 16 unknown names a second on all its connections"},
        {"eight addresses of 64 connections", 8, 64, 8, 128,
         "10.5.0.7 asks for more than 16 unknown names a second on all its connections"},
        {"twenty addresses", 20, 4, 8, 128, "More than 128 unknown names a second are asked for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockAdvance(1);
        m_log.Clear();
        int allowed = 0;
        for (int a = 0; a < c.addresses; ++a)
            for (int k = 0; k < c.connections; ++k) {
                COutsider connection("10.5.0." + std::to_string(a));
                for (int i = 0; i < c.asks; ++i)
                    allowed += connection.MayAskMainServer();
            }
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(m_log.CountContaining(c.line), 1);
    }
}

}  // namespace
