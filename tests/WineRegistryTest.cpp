/*
 * Tests reading and rewriting Wine registry text, and the guard that keeps writes off a prefix
 * while Wine runs. CWineRegFile parses a system.reg text, answers lookups and edits values in
 * place, so Text() can be compared byte for byte with an edited copy of the input. CWineRegistry
 * works on a prefix directory: it picks the 32-bit view under Wow6432Node when the file says
 * win64, refuses writes while a wineserver for that prefix is seen, and reports why through
 * LastError(). The fixture tests use a temporary prefix, and the last one runs the installed Wine
 * when there is one.
 */
#include "platform/WineRegistry.h"

#include "platform/AsciiString.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A system.reg text with the header, an arch line and two keys with timestamps; key paths and
// values use doubled backslashes as escapes, and the Starcraft key holds a string in each form
// plus a dword and the default value "@".
const std::string kSystemReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\Blizzard Entertainment\\\\Starcraft] 1600000000\n"
    "#time=1d6a1b2c3d4e5f6\n"
    "\"InstallPath\"=\"C:\\\\Program Files\\\\Starcraft\"\n"
    "\"Odd \\\"name\\\"\"=\"tab\\there \\x41\\101 \\\"q\\\" \\x4e2d\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\X\"\n"
    "\"Hex\"=hex(1):43,00,3a,00,5c,00,\\\n"
    "  47,00,00,00\n"
    "\"Word\"=dword:00000001\n"
    "@=\"default\"\n"
    "\n"
    "[Software\\\\Westwood\\\\Tiberian Sun] 1600000000\n"
    "\"InstallPath\"=\"C:\\\\Westwood\\\\Sun\\\\Game.exe\"\n";

// Reads the file in binary so comparisons are byte for byte; a file that cannot be opened yields
// an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode keeps the text unchanged; the temporary stream is flushed and closed at the end of
// the statement.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(WineRegistryTest, ReadsStringsInEveryForm)
{
    CWineRegFile file;
    std::string error;
    ASSERT_TRUE(file.Parse(kSystemReg, error)) << error;
    // "#arch=win32" makes the file a 32-bit one.
    EXPECT_FALSE(file.Is64Bit());
    // "installpath" and the lower-case key show that key and value names match without regard to
    // case; an empty name selects the "@" default value. The str(2) and hex(1) forms, the latter
    // continued over two lines, read back as plain strings.
    struct Case {
        const char* key;
        const char* name;
        std::string value;
    } cases[] = {
        {"SOFTWARE\\Blizzard Entertainment\\Starcraft", "installpath", "C:\\Program Files\\Starcraft"},
        {"Software\\Blizzard Entertainment\\Starcraft", "Odd \"name\"", "tab\there AA \"q\" ?"},
        {"Software\\Blizzard Entertainment\\Starcraft", "Expand", "%ProgramFiles%\\X"},
        {"Software\\Blizzard Entertainment\\Starcraft", "Hex", "C:\\G"},
        {"Software\\Blizzard Entertainment\\Starcraft", "", "default"},
        {"software\\westwood\\tiberian sun", "InstallPath", "C:\\Westwood\\Sun\\Game.exe"},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_TRUE(file.GetString(c.key, c.name, value)) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    // The sentinel shows that a failed lookup leaves the output alone: "Word" is a dword, not a
    // string, and the parent key holds no values of its own.
    std::string value = "untouched";
    EXPECT_FALSE(file.GetString("Software\\Blizzard Entertainment\\Starcraft", "Word", value));
    EXPECT_FALSE(file.GetString("Software\\Blizzard Entertainment\\Starcraft", "Missing", value));
    EXPECT_FALSE(file.GetString("Software\\Blizzard Entertainment", "InstallPath", value));
    EXPECT_EQ(value, "untouched");

    // Text without the WINE REGISTRY header, including an empty text, is refused.
    EXPECT_FALSE(file.Parse("REGEDIT4\n[HKEY_LOCAL_MACHINE]\n", error));
    EXPECT_FALSE(file.Parse("", error));
}

TEST(WineRegistryTest, SettingAValueRewritesOnlyItsLine)
{
    CWineRegFile file;
    std::string error;
    ASSERT_TRUE(file.Parse(kSystemReg, error));
    const std::string key = "SOFTWARE\\Blizzard Entertainment\\Starcraft";

    // Replacing a value spread over two lines leaves one line; the rest stays.
    file.SetValue(key, "hex", CWineRegFile::DWordData(7), 1700000000);
    // The expected text swaps the two-line hex entry for one dword line that takes the name as
    // spelled in SetValue ("hex"); the key's header keeps its old timestamp.
    std::string expected = kSystemReg;
    expected.replace(expected.find("\"Hex\"=hex(1)"), std::string("\"Hex\"=hex(1):43,00,3a,00,5c,00,\\\n  47,00,00,00").size(),
                     "\"hex\"=dword:00000007");
    EXPECT_EQ(file.Text(), expected);

    // A new value goes at the end of its key, before the blank line.
    file.SetValue(key, "Server List", CWineRegFile::StringData("a;b"), 1700000000);
    // 12 is the length of "@=\"default\"\n", so the new line lands right after the key's last
    // value and before the blank line that ends the key.
    expected.replace(expected.find("@=\"default\"\n") + 12, 0, "\"Server List\"=\"a;b\"\n");
    EXPECT_EQ(file.Text(), expected);

    // A new key goes at the end of the file.
    file.SetValue("SOFTWARE\\Battle.Net\\Configuration", "Server Version", CWineRegFile::DWordData(1), 1700000000);
    // A new key is written after a blank line, with its backslashes doubled and the timestamp
    // passed to SetValue.
    expected += "\n[SOFTWARE\\\\Battle.Net\\\\Configuration] 1700000000\n\"Server Version\"=dword:00000001\n";
    EXPECT_EQ(file.Text(), expected);

    // What is written reads back, whatever the bytes.
    std::string odd = "C:\\x\"y\"\t\x01\x7f\xe9" "1]\\";
    file.SetValue("Software\\[odd]", "n\"\\", CWineRegFile::StringData(odd), 1700000000);
    CWineRegFile again;
    ASSERT_TRUE(again.Parse(file.Text(), error));
    std::string value;
    // The key is looked up with a different case from the one it was written with.
    ASSERT_TRUE(again.GetString("software\\[ODD]", "n\"\\", value));
    EXPECT_EQ(value, odd);
}

// Each test gets a fresh directory holding an empty prefix and a separate folder under which a
// server directory can be made; TearDown removes all of it.
class WinePrefixTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = FreshTestDir();
        m_prefix = m_dir + "/prefix";
        m_serverRoot = m_dir + "/w";
        std::filesystem::create_directories(m_prefix);
        std::filesystem::create_directories(m_serverRoot);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
    std::string m_prefix;
    std::string m_serverRoot;
};

TEST_F(WinePrefixTest, ThirtyTwoBitViewOfASixtyFourBitPrefix)
{
    std::string reg = kSystemReg;
    // 11 is the length of "#arch=win32", so the file now declares a 64-bit prefix.
    reg.replace(reg.find("#arch=win32"), 11, "#arch=win64");
    // The first 10 characters, "Software" and its escaped separator, are replaced, which moves
    // only the Starcraft key under Wow6432Node.
    reg.replace(reg.find("Software\\\\Blizzard"), 10, "Software\\\\Wow6432Node\\\\");
    WriteFile(m_prefix + "/system.reg", reg);

    CWineRegistry registry(m_prefix);
    std::string value;
    // In a win64 prefix the path is looked up under Wow6432Node, so the value is found without
    // naming that node.
    EXPECT_TRUE(registry.GetString("SOFTWARE\\Blizzard Entertainment\\Starcraft", "InstallPath", value));
    EXPECT_EQ(value, "C:\\Program Files\\Starcraft");
    // The Westwood key of this file lies outside Wow6432Node: a 32-bit game does not see it.
    EXPECT_FALSE(registry.GetString("SOFTWARE\\Westwood\\Tiberian Sun", "InstallPath", value));

    // The write takes the same 32-bit view, so the new key appears under Wow6432Node in the file.
    ASSERT_TRUE(registry.SetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", "10.0.0.1"))
        << registry.LastError();
    EXPECT_NE(ReadFile(m_prefix + "/system.reg").find("[SOFTWARE\\\\Wow6432Node\\\\Battle.Net\\\\Configuration]"),
              std::string::npos);
    EXPECT_TRUE(registry.GetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", value));
    EXPECT_EQ(value, "10.0.0.1");
}

TEST_F(WinePrefixTest, WritesAreRefusedAndReportedWhileWineRuns)
{
    WriteFile(m_prefix + "/system.reg", kSystemReg);
    // Mode 0600 is set so the final check can show that a rewrite keeps the file's permissions.
    chmod((m_prefix + "/system.reg").c_str(), 0600);
    CWineRegistry registry(m_prefix);
    EXPECT_FALSE(registry.ServerRunning());

    // A wineserver works in a folder named after the prefix's device and
    // inode, wherever its build keeps that folder; a stand-in program of that
    // name waits there.
    struct stat st;
    ASSERT_EQ(stat(m_prefix.c_str(), &st), 0);
    // The server directory name carries the prefix's device and inode numbers in hex.
    std::string serverDir = FormatString("%s/wine-Xy12/server-%llx-%llx", m_serverRoot.c_str(),
                                         static_cast<unsigned long long>(st.st_dev),
                                         static_cast<unsigned long long>(st.st_ino));
    std::filesystem::create_directories(serverDir);
    // A copy of sleep, under the server's program name, gives a process that waits.
    std::filesystem::copy_file("/bin/sleep", m_dir + "/wineserver64");
    // The child enters the server directory and runs the copy for 60 seconds; if chdir or exec
    // fails it exits with 127 at once.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(serverDir.c_str()) == 0)
            execl((m_dir + "/wineserver64").c_str(), "wineserver64", "60", nullptr);
        _exit(127);
    }
    // Polls for up to 2000 × 10 ms, 20 s, for the process to be seen.
    for (int i = 0; i < 2000 && !registry.ServerRunning(); ++i)
        usleep(10000);
    EXPECT_TRUE(registry.ServerRunning());
    EXPECT_FALSE(registry.SetDWord("SOFTWARE\\Battle.Net\\Configuration", "Server Version", 1));
    EXPECT_EQ(registry.LastError(), "Wine is running in " + m_prefix + "; close every Wine program and try again");
    // A refused write leaves the file byte for byte as it was.
    EXPECT_EQ(ReadFile(m_prefix + "/system.reg"), kSystemReg);

    // Once it has ended, writes go through.
    kill(pid, SIGKILL);
    // Waiting for the killed child reaps it, so it is gone as a process before the next check.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(registry.ServerRunning());
    ASSERT_TRUE(registry.SetDWord("SOFTWARE\\Battle.Net\\Configuration", "Server Version", 1));
    ASSERT_EQ(stat((m_prefix + "/system.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The installed Wine itself: while its wineserver runs for the prefix the
// setting is refused, and once written it is what Wine reads and keeps.
TEST_F(WinePrefixTest, RealWineKeepsTheSetting)
{
    // Skips unless both wine and wineserver are on the PATH.
    if (system("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Wine is not installed (Debian package wine)";
    // The environment points Wine at the test prefix, silences its debug output, turns off the
    // mscoree and mshtml DLLs and leaves it no display.
    setenv("WINEPREFIX", m_prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    // Runs a shell command with its output discarded and returns its exit status.
    auto run = [](const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); };
    // A new prefix; the wineserver that made it ends a few seconds later.
    ASSERT_EQ(run("wine wineboot -i && wineserver -w"), 0);
    CWineRegistry registry(m_prefix);
    // Kept to show at the end that Wine rewrote the file.
    const std::string before = ReadFile(m_prefix + "/system.reg");

    // The server that made the prefix may still be seen for a moment after
    // wineserver -w returns; the one started next must be the one found.
    for (int i = 0; i < 2000 && registry.ServerRunning(); ++i)
        usleep(10000);
    ASSERT_FALSE(registry.ServerRunning());
    // Starts a persistent wineserver that stays up until killed.
    ASSERT_EQ(run("wineserver -p"), 0);
    for (int i = 0; i < 2000 && !registry.ServerRunning(); ++i)
        usleep(10000);
    ASSERT_TRUE(registry.ServerRunning());
    EXPECT_FALSE(registry.SetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", "10.9.8.7"));
    EXPECT_NE(registry.LastError().find("Wine is running"), std::string::npos);
    EXPECT_EQ(run("wineserver -k && wineserver -w"), 0);
    // After the server is killed and has ended, the refused value is not in the file.
    EXPECT_EQ(ReadFile(m_prefix + "/system.reg").find("10.9.8.7"), std::string::npos);

    // Waits until that server is no longer seen before writing.
    for (int i = 0; i < 2000 && registry.ServerRunning(); ++i)
        usleep(10000);
    ASSERT_TRUE(registry.SetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", "10.9.8.7"))
        << registry.LastError();
    // Wine reads it (in the 32-bit view the games see) and saves it again when it ends.
    std::string query = m_dir + "/query.txt";
    // Reads the value back through Wine's 32-bit view, then kills the server and waits for it to
    // end, so that Wine saves its registry.
    EXPECT_EQ(system(("wine reg query 'HKLM\\Software\\Battle.Net\\Configuration' /v 'Server List' /reg:32 > '" +
                      query + "' 2>/dev/null && wineserver -k && wineserver -w")
                         .c_str()),
              0);
    EXPECT_NE(ReadFile(query).find("10.9.8.7"), std::string::npos) << ReadFile(query);
    std::string value;
    EXPECT_TRUE(registry.GetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", value));
    EXPECT_EQ(value, "10.9.8.7");
    EXPECT_NE(before, ReadFile(m_prefix + "/system.reg"));
    unsetenv("WINEPREFIX");
}

// With no system.reg, or with one that is not Wine's, writes fail with an error naming the problem
// and the file is neither made nor changed.
TEST_F(WinePrefixTest, MissingOrForeignRegistryIsNeverWritten)
{
    CWineRegistry registry(m_prefix);
    std::string value;
    EXPECT_FALSE(registry.GetString("SOFTWARE\\Westwood\\Tiberian Sun", "InstallPath", value));
    EXPECT_FALSE(registry.SetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", "x"));
    EXPECT_NE(registry.LastError().find("system.reg"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_prefix + "/system.reg"));

    WriteFile(m_prefix + "/system.reg", "REGEDIT4\n");
    EXPECT_FALSE(registry.SetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", "x"));
    EXPECT_NE(registry.LastError().find("not a Wine registry file"), std::string::npos);
    EXPECT_EQ(ReadFile(m_prefix + "/system.reg"), "REGEDIT4\n");
}
