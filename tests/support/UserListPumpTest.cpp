/*
 * Sets up the user-list fixture state inside the base pump fixture: the base runs first on set-up
 * and last on tear-down, and both config directories point at one fresh directory.
 */
#include "tests/support/UserListPumpTest.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "tests/support/TestDir.h"
#include "world/UserList.h"

void UserListPumpTest::SetUp()
{
    PumpTest::SetUp();
    m_dir = FreshTestDir();
    theConfig.m_strPlayerDirectory = m_dir.string();
    theConfig.m_strDataDirectory = m_dir.string();
    theUserList.Reset();
    SetConnectionUsers(&theUserList);
    theUserListHooks = {};
}

void UserListPumpTest::TearDown()
{
    // Sockets are reset before the user list is emptied and detached from the connections.
    theSocketManager.ResetForTest();
    theUserList.Reset();
    SetConnectionUsers(nullptr);
    theUserListHooks = {};
    std::filesystem::remove_all(m_dir);
    PumpTest::TearDown();
}
