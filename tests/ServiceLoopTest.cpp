/*
 * Checks when CServiceLoop runs its housekeeping. SetUp points the registry at a fresh store file
 * through VELK_REGISTRY, freezes the clock at kStart and resets the global configuration. TearDown
 * undoes all of this and also resets the log and the socket manager. The second test sees the
 * housekeeping only through which registry values theConfig holds after each Pass.
 */
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "service/ServiceLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr time_t kStart = 938648448;
constexpr const char* kKey = "SOFTWARE\\Velk";

class ServiceLoopTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep each test, and each concurrent run, on its own
        // store file.
        m_store = testing::TempDir() + "serviceloop-" + info->name() + "-" + std::to_string(getpid()) + ".reg";
        std::remove(m_store.c_str());
        setenv("VELK_REGISTRY", m_store.c_str(), 1);
        ClockFreeze(kStart);
        theConfig.ResetForTest();
    }

    void TearDown() override
    {
        theConfig.ResetForTest();
        theLog.Reset();
        theSocketManager.ResetForTest();
        ClockReset();
        unsetenv("VELK_REGISTRY");
        std::remove(m_store.c_str());
    }

    std::string m_store;
    CRegistry m_registry{HKEY_LOCAL_MACHINE};
};

TEST_F(ServiceLoopTest, HousekeepingIsDueStrictlyAfterItsTime)
{
    CServiceLoop loop(kStart);
    // Housekeeping is due only when the time passed is more than 300 seconds after the start:
    // kStart + 300 is not due, kStart + 301 is.
    EXPECT_FALSE(loop.IsHousekeepingDue(kStart));
    EXPECT_FALSE(loop.IsHousekeepingDue(kStart + 300));
    EXPECT_TRUE(loop.IsHousekeepingDue(kStart + 301));
    EXPECT_FALSE(loop.IsHousekeepingDue(kStart - 1)) << "a clock set back waits";
}

// What the housekeeping re-reads shows whether and when it ran.
TEST_F(ServiceLoopTest, HousekeepingRereadsTheConfigurationFirstAfter301SecondsThenEvery300)
{
    m_registry.SetString(kKey, "MOTD", "first");
    m_registry.SetDWord(kKey, "Publish Server", 0);
    theConfig.Load();
    // The loop starts at the frozen kStart, after Load has already read "first" and a Publish
    // Server value of 0.
    CServiceLoop loop(ClockNow());

    m_registry.SetString(kKey, "MOTD", "second");
    m_registry.SetDWord(kKey, "Publish Server", 1);
    ClockAdvance(300);
    loop.Pass();
    EXPECT_EQ(theConfig.m_strMOTD, "first") << "not yet at 300 seconds";
    ClockAdvance(1);
    loop.Pass();
    EXPECT_EQ(theConfig.m_strMOTD, "second") << "in effect after the housekeeping at 301 seconds";
    // The housekeeping's re-read picks up the new MOTD but leaves this value as Load first read
    // it, though the registry now holds 1.
    EXPECT_EQ(theConfig.m_bPublishServer, 0u) << "\"Publish Server\" keeps its value from the start";
    EXPECT_EQ(theConfig.m_bLocalLadder, 1u);

    m_registry.SetString(kKey, "MOTD", "third");
    // A Pass right after a run does nothing, so "third" is not read yet.
    loop.Pass();
    ClockAdvance(300);
    loop.Pass();
    // The last run was at kStart + 301, so kStart + 601 is not yet due and kStart + 602 is.
    EXPECT_EQ(theConfig.m_strMOTD, "second") << "the next run is due more than 300 seconds after the last";
    ClockAdvance(1);
    loop.Pass();
    EXPECT_EQ(theConfig.m_strMOTD, "third");
}

}  // namespace
