#include "connect/IniFile.h"

#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(ConnectIniTest, KeysAndValuesOfEachLine)
{
    CIniFile ini;
    ini.Parse("NAME1=Home Server\r\nIP1=10.0.0.1\r\nurl=http://a/?b=c\nplain line\r\nname1=second\nlast=no newline");
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"NAME1", "Home Server"},   // the CR of a Windows line end is no part of the value
        {"ip1", "10.0.0.1"},        // keys are found without regard to case
        {"URL", "http://a/?b=c"},   // the key ends at the first '='
        {"", "plain line"},         // a line without '=' has an empty key and is all value
        {"last", "no newline"},
    };
    for (const Case& c : cases) {
        std::string value = "untouched";
        EXPECT_TRUE(ini.Lookup(c.key, value)) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    std::string value = "untouched";
    EXPECT_FALSE(ini.Lookup("NAME2", value));
    EXPECT_EQ(value, "untouched");
    ini.Close();
    EXPECT_FALSE(ini.Lookup("NAME1", value));
}

TEST(ConnectIniTest, MissingFileIsAnEmptyList)
{
    std::string dir = FreshTestDir();
    CIniFile ini;
    EXPECT_FALSE(ini.Open(dir + "/velkconnect.ini"));
    EXPECT_EQ(ini.Count(), 0u);
    {
        std::ofstream(dir + "/velkconnect.ini") << "NAME1=Lan\r\nIP1=192.168.1.5\r\n";
    }
    ASSERT_TRUE(ini.Open(dir + "/velkconnect.ini"));
    std::string ip;
    EXPECT_TRUE(ini.Lookup("IP1", ip));
    EXPECT_EQ(ip, "192.168.1.5");
    std::filesystem::remove_all(dir);
}
