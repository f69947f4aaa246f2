/*
 * Builds the ladder fixture on the store fixture. It creates data and player directories under the
 * test directory and points the configuration at them with the local ladder on. It also clears the
 * hooks, empties the user and game lists, resets and starts both ladders, and freezes the clock at
 * kNow. TearDown undoes these before the store fixture's own teardown. StoreAccount and
 * StoredAccount write and read single account files in the player directory.
 */
#include "tests/support/LadderWorldTest.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "world/AccountStorage.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/Ladder.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <filesystem>

void LadderWorldTest::SetUp()
{
    StoreTest::SetUp();
    m_data = m_dir + "/data";
    m_players = m_dir + "/players";
    // create_directories also creates a missing parent and does nothing when the directory already
    // exists.
    std::filesystem::create_directories(m_data);
    std::filesystem::create_directories(m_players);
    theConfig.m_dwLogLevel = LOG_DETAIL;
    theConfig.m_strDataDirectory = m_data;
    theConfig.m_strPlayerDirectory = m_players;
    theConfig.m_bLocalLadder = 1;
    theUserHooks = {};
    theGameHooks = {};
    theAccountNetworkHooks = {};
    theUserList.Reset();
    theGameList.Reset();
    theStarcraftLadder.ResetForTest();
    theBroodWarLadder.ResetForTest();
    StartLocalLadders();
    ClockFreeze(kNow);
}

void LadderWorldTest::TearDown()
{
    theGameList.Reset();
    theUserList.Reset();
    theStarcraftLadder.ResetForTest();
    theBroodWarLadder.ResetForTest();
    theUserHooks = {};
    theGameHooks = {};
    theConfig.ResetForTest();
    ClockReset();
    StoreTest::TearDown();
}

void LadderWorldTest::StoreAccount(const std::string& name, const std::map<std::string, std::string>& records) const
{
    CUser user(name);
    // The map yields its records in key order, and they all go into one serialized stream.
    for (const auto& [key, value] : records)
        user.SetRecord(key, value);
    // The account is written with one atomic replace of the file named after the account in the
    // player directory.
    ASSERT_TRUE(WriteFileAtomic(JoinPath(m_players, name), user.StoreStream()));
}

std::unique_ptr<CUser> LadderWorldTest::StoredAccount(const std::string& name) const
{
    auto user = std::make_unique<CUser>();
    // Any load failure yields nullptr, never a partly filled user.
    if (!user->LoadStream(FileBytes(JoinPath(m_players, name)), name))
        return nullptr;
    return user;
}

std::vector<uint8_t> LadderWorldTest::FileBytes(const std::string& path) const
{
    std::vector<uint8_t> bytes;
    ReadWholeFile(path, bytes, 1 << 24);
    return bytes;
}

std::string LadderWorldTest::FileText(const std::string& path) const
{
    std::vector<uint8_t> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}
