// The server's start-up of the banners and statistics: the configuration's
// load fills the banner list from the banner directory, its periodic re-read
// does not.
#include "service/ServerParts.h"

#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "tests/support/StoreTest.h"
#include "world/BannerList.h"
#include "world/ChannelList.h"
#include "world/GameHooks.h"
#include "world/TeamList.h"
#include "world/UserEvents.h"
#include "world/UserList.h"
#include "world/ServerStats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Resets the global singletons that the server start, the load and the reload fill (configuration,
// channels, teams, hooks, banners, statistics), so that no test sees what another left behind.
class ServerPartsTest : public StoreTest {
protected:
    void SetUp() override
    {
        setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);  // a capital: never resolved
        StoreTest::SetUp();
        // The banner list and the statistics are emptied before each test, so the counts checked
        // below start from zero.
        theBannerList.RemoveAll();
        theServerStats.Reset();
    }
    void TearDown() override
    {
        theConfig.ResetForTest();
        theChannelList.Reset();
        theTeamList.ResetForTest();
        theUserHooks = {};
        theUserListHooks = {};
        theGameHooks = {};
        theBannerList.RemoveAll();
        theServerStats.Reset();
        unsetenv("VELK_MAIN_SERVER");
        StoreTest::TearDown();
    }
};

TEST_F(ServerPartsTest, TheConfigurationLoadFillsTheBannerListOnce)
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    // The store names m_dir with a trailing backslash, while the test writes banners.ini through a
    // forward slash.
    ASSERT_TRUE(reg.SetString("SOFTWARE\\Velk", "Banner Directory", m_dir + "\\"));
    // The file gives a count line and then a picture name and a link for each banner: one banner
    // here.
    std::ofstream(m_dir + "/banners.ini") << "1\nad01.pcx\nhttp://a/\n";

    StartServerParts();
    // StartServerParts has already read the own country, so it is no longer empty.
    EXPECT_FALSE(theServerStats.GetOwnCountry().empty());
    theConfig.Load();
    EXPECT_EQ(theBannerList.GetCount(), 1u);

    // The file now lists two banners; the count staying at 1 after Reload shows that only Load
    // fills the list.
    std::ofstream(m_dir + "/banners.ini") << "2\nad01.pcx\nhttp://a/\nad02.pcx\nhttp://b/\n";
    theConfig.Reload();
    EXPECT_EQ(theBannerList.GetCount(), 1u);
}

}  // namespace
