// A pump test with the user list behind the connections: each test starts
// with an empty user list, no user-list hooks and a fresh directory that is
// both the player and the data directory; all undone after.
#pragma once
#include "tests/support/NetTestSupport.h"

#include <filesystem>

class UserListPumpTest : public PumpTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path m_dir;
};
