/*
 * Builds the running test's scratch path from suite name, test name and process id, then empties
 * and creates it.
 */
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

std::string FreshTestDir()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid());
    // For example, suite "Pump/Ipv6", test "Read/0" and pid 41 give "Pump_Ipv6_Read_0_41".
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold slashes
    std::string dir = testing::TempDir() + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
