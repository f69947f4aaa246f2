/*
 * Tests changes to the hosts file. EditHostsText rewrites the text in memory, dropping lines that
 * end with a blank and kHostsMarker and appending the new line. MakeRedirectLine and IsHostName
 * check what goes into a line. EditHostsFile applies an edit to a file on disk. EditHostsElevated
 * runs the helper program through a command named in an environment variable. The file tests each
 * work in a directory from FreshTestDir and remove it at the end, and tests that need root or the
 * built program skip themselves.
 */
#include "connect/HostsFile.h"
#include "connect/HostsHelper.h"

#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// kOurs is a marked line as a file might hold it, without a line end; kNew is what an edit
// appends, ending in a line feed.
const std::string kOurs = std::string("10.1.1.1 servserv.westwood.com apireg.westwood.com ") + kHostsMarker;
const std::string kNew = std::string("10.2.2.2 servserv.westwood.com apireg.westwood.com ") + kHostsMarker + "\n";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns 0 if stat fails; the tests compare inodes to tell a file replaced by rename from one
// rewritten in place.
ino_t Inode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(HostsFileTest, EditTouchesOnlyMarkedLines)
{
    // Each case gives the text before, the line to add (empty to only remove), the text expected
    // after and the number of marked lines dropped; kept lines keep their own line ends, "\r\n"
    // included.
    struct Case {
        const char* what;
        std::string before;
        std::string newLine;
        std::string after;
        size_t removed;
    } cases[] = {
        {"add to an empty file", "", kNew, kNew, 0},
        {"add after a last line without line feed", "127.0.0.1 localhost", kNew, "127.0.0.1 localhost\n" + kNew, 0},
        {"replace the old line, keeping the others as they are",
         "127.0.0.1\tLocalHost\r\n" + kOurs + "\n# SERVSERV comment\n", kNew,
         "127.0.0.1\tLocalHost\r\n# SERVSERV comment\n" + kNew, 1},
        {"a marked line with a Windows line end is ours too", kOurs + "\r\n::1 ip6\n", kNew, "::1 ip6\n" + kNew, 1},
        {"remove every marked line", kOurs + "\n1.2.3.4 servserv.westwood.com\n" + kOurs, "",
         "1.2.3.4 servserv.westwood.com\n", 2},
        {"the marker inside a line is not a mark", std::string("1.1.1.1 a ") + kHostsMarker + " b\n", "",
         std::string("1.1.1.1 a ") + kHostsMarker + " b\n", 0},
        {"a line that is only the marker is not ours", std::string(kHostsMarker) + "\n", "",
         std::string(kHostsMarker) + "\n", 0},
    };
    for (const Case& c : cases) {
        // removed starts at 99 so that a call which leaves it unset cannot pass by matching 0.
        size_t removed = 99;
        EXPECT_EQ(EditHostsText(c.before, c.newLine, removed), c.after) << c.what;
        EXPECT_EQ(removed, c.removed) << c.what;
    }
}

TEST(HostsFileTest, RedirectLineIsAlwaysAValidEntry)
{
    std::string line;
    std::string error;
    ASSERT_TRUE(MakeRedirectLine("192.168.0.10", "servserv.westwood.com", "apireg.westwood.com", line, error));
    EXPECT_EQ(line, std::string("192.168.0.10 servserv.westwood.com apireg.westwood.com ") + kHostsMarker + "\n");

    // Each address is refused because it is not a plain dotted IPv4 address: a short or
    // out-of-range quad, a name, an extra host, a line break, an IPv6 form or a leading blank;
    // each refusal must also fill error.
    for (const char* address : {"", "1.2.3", "256.1.1.1", "my.server.net", "1.2.3.4 evil.example.com",
                                "1.2.3.4\nevil", "::1", " 1.2.3.4"}) {
        error.clear();
        EXPECT_FALSE(MakeRedirectLine(address, "servserv.westwood.com", "apireg.westwood.com", line, error))
            << address;
        EXPECT_FALSE(error.empty()) << address;
    }
    for (const char* host : {"", "a..b", "-a.b", "a b", "a\nb", "a_b.c", "a.b-"})
        EXPECT_FALSE(MakeRedirectLine("1.2.3.4", host, "apireg.westwood.com", line, error)) << host;
    // A whole name of 254 characters is refused, and a label may have 63 characters but not 64.
    EXPECT_FALSE(IsHostName(std::string(254, 'a')));
    EXPECT_TRUE(IsHostName(std::string(63, 'a') + ".b"));
    EXPECT_FALSE(IsHostName(std::string(64, 'a') + ".b"));
}

TEST(HostsFileTest, FileIsReplacedOnlyWhenItsTextChanges)
{
    std::string dir = FreshTestDir();
    std::string path = dir + "/hosts";
    std::string error;

    // Removing from a missing file creates nothing; adding creates it.
    EXPECT_TRUE(EditHostsFile(path, "", error));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(EditHostsFile(path, kNew, error)) << error;
    EXPECT_EQ(ReadFile(path), kNew);

    {
        std::ofstream(path, std::ios::binary) << "127.0.0.1 localhost\r\n" << kOurs << "\n";
    }
    // Mode 0640 is set first so the check below shows that the new file takes over the old file's
    // mode.
    chmod(path.c_str(), 0640);
    ino_t before = Inode(path);
    ASSERT_TRUE(EditHostsFile(path, kNew, error)) << error;
    EXPECT_EQ(ReadFile(path), "127.0.0.1 localhost\r\n" + kNew);
    EXPECT_NE(Inode(path), before);  // a new file renamed into place, never rewritten in place
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // The same line again changes nothing and writes nothing.
    before = Inode(path);
    ASSERT_TRUE(EditHostsFile(path, kNew, error));
    // An unchanged inode shows that an edit with no effect left the file alone.
    EXPECT_EQ(Inode(path), before);
    std::filesystem::remove_all(dir);
}

TEST(HostsFileTest, LinkedFileIsReplacedWhereTheLinkPoints)
{
    std::string dir = FreshTestDir();
    std::filesystem::create_directories(dir + "/real");
    {
        std::ofstream(dir + "/real/hosts") << "127.0.0.1 localhost\n";
    }
    // The edit follows the link and replaces the real file, so the link itself stays a link.
    std::filesystem::create_symlink(dir + "/real/hosts", dir + "/hosts");
    std::string error;
    ASSERT_TRUE(EditHostsFile(dir + "/hosts", kNew, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/hosts"));
    EXPECT_EQ(ReadFile(dir + "/real/hosts"), "127.0.0.1 localhost\n" + kNew);
    std::filesystem::remove_all(dir);
}

TEST(HostsFileTest, UnreadableOrUnwritableFileIsReported)
{
    std::string dir = FreshTestDir();
    std::string error;
    std::filesystem::create_directories(dir + "/adir");
    // A directory in the file's place makes the edit fail, and the error names the path.
    EXPECT_FALSE(EditHostsFile(dir + "/adir", kNew, error));
    EXPECT_NE(error.find("adir"), std::string::npos);

    error.clear();
    EXPECT_FALSE(EditHostsFile(dir + "/missing/hosts", kNew, error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

TEST(HostsFileTest, ReplacedFileKeepsOwnerGroupAndModeAndReadOnlyIsRefused)
{
    std::string dir = FreshTestDir();
    std::string path = dir + "/hosts";
    std::string error;
    {
        std::ofstream(path, std::ios::binary) << "127.0.0.1 localhost";  // no final newline
    }
    chmod(path.c_str(), 0604);
    // Only root can give the file other owners; otherwise the owner stays the test user and the
    // comparisons below still hold.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(EditHostsFile(path, kNew, error)) << error;
    EXPECT_EQ(ReadFile(path), "127.0.0.1 localhost\n" + kNew);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);

    // A file without write bits stays as it is, even for root, whose writes
    // the folder would allow.
    chmod(path.c_str(), 0444);
    const std::string text = ReadFile(path);
    bool denied = true;
    // denied starts true so the test sees it cleared: a read-only file gets its own message and is
    // not reported as a denied permission.
    EXPECT_FALSE(EditHostsFile(path, "", error, &denied));
    EXPECT_EQ(error, path + " is read-only");
    EXPECT_FALSE(denied);
    EXPECT_EQ(ReadFile(path), text);
    // Checked through the directory's first entry, which must be the hosts file itself.
    EXPECT_EQ(std::filesystem::directory_iterator(dir)->path(), path) << "no temporary file is left";
    std::filesystem::remove_all(dir);
}

TEST(HostsFileTest, AnotherUsersFileIsDeniedAndAFolderWithoutNewFilesIsWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user in a child process";
    std::string dir = FreshTestDir();
    chmod(dir.c_str(), 0755);
    const uid_t nobody = 65534;
    // Root's hosts file: the other user may not change it. The other user's
    // own file in root's folder: no new file can be made beside it, so it is
    // rewritten in place.
    {
        std::ofstream(dir + "/root-hosts") << "127.0.0.1 localhost\n";
        std::ofstream(dir + "/own-hosts") << "127.0.0.1 localhost\r\n" << kOurs << "\r\n";
    }
    ASSERT_EQ(chown((dir + "/own-hosts").c_str(), nobody, nobody), 0);
    ino_t inode = Inode(dir + "/own-hosts");
    std::string errorFile = dir + "/child-error";
    {
        std::ofstream(errorFile) << "";
    }
    // The child will no longer be root, so it could not write a root-owned file; the error file is
    // handed over before the fork.
    ASSERT_EQ(chown(errorFile.c_str(), nobody, nobody), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is dropped before the user, since after setuid the process could no longer
        // change its group; exit code 10 marks that dropping them failed.
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(10);
        std::string error;
        bool denied = false;
        int code = 0;
        // Bit 1 is set if root's file was changed or the refusal was not reported as denied; bit 2
        // if the child's own file could not be edited.
        if (EditHostsFile(dir + "/root-hosts", kNew, error, &denied) || !denied)
            code |= 1;
        std::ofstream(errorFile) << error;
        if (!EditHostsFile(dir + "/own-hosts", kNew, error, &denied))
            code |= 2;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(errorFile), dir + "/root-hosts cannot be changed (Permission denied)");
    EXPECT_EQ(ReadFile(dir + "/root-hosts"), "127.0.0.1 localhost\n");
    EXPECT_EQ(ReadFile(dir + "/own-hosts"), "127.0.0.1 localhost\r\n" + kNew);
    // The inode is unchanged because the folder allows no new file, so the text was written back
    // into the same file.
    EXPECT_EQ(Inode(dir + "/own-hosts"), inode);
    std::filesystem::remove_all(dir);
}

// The elevated helper, run through a stand-in for pkexec that runs it as it is.
TEST(HostsFileTest, ElevatedHelperWritesOnlyItsOwnLineAndRefusalsAreReported)
{
    const std::string program = std::string(VELK_BINARY_DIR) + "/velkconnect";
    // The test runs the built program itself as the helper and skips when it is not there.
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velkconnect is not built (wxWidgets missing)";
    std::string dir = FreshTestDir();
    std::string hosts = dir + "/hosts";
    {
        std::ofstream(hosts) << "127.0.0.1 localhost\n";
        // elevate appends its arguments to a calls file beside itself and then runs them
        // unchanged; refuse prints a message and exits with 126, which the caller reports as a
        // refusal.
        std::ofstream(dir + "/elevate") << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\nexec \"$@\"\n";
        std::ofstream(dir + "/refuse") << "#!/bin/sh\necho 'Not authorized' >&2\nexit 126\n";
    }
    chmod((dir + "/elevate").c_str(), 0755);
    chmod((dir + "/refuse").c_str(), 0755);
    // VELK_HOSTS points the helper at the test's file, and VELK_ELEVATE picks the command used for
    // elevation.
    setenv("VELK_HOSTS", hosts.c_str(), 1);
    setenv("VELK_ELEVATE", (dir + "/elevate").c_str(), 1);

    std::string error;
    ASSERT_TRUE(EditHostsElevated(program, "10.2.2.2", error)) << error;
    EXPECT_EQ(ReadFile(hosts), "127.0.0.1 localhost\n" + kNew);
    // The log shows the helper got only the --hosts-helper flag and the bare address.
    EXPECT_EQ(ReadFile(dir + "/calls"), program + " --hosts-helper 10.2.2.2\n");

    // The helper takes an address only, never a line of the caller's making.
    EXPECT_FALSE(EditHostsElevated(program, "10.0.0.1 evil.example.org", error));
    // The address is checked and refused with a quoted message, and the file keeps its text.
    EXPECT_EQ(error, "\"10.0.0.1 evil.example.org\" is not an IPv4 address");
    EXPECT_EQ(ReadFile(hosts), "127.0.0.1 localhost\n" + kNew);

    setenv("VELK_ELEVATE", (dir + "/refuse").c_str(), 1);
    EXPECT_FALSE(EditHostsElevated(program, "", error));
    EXPECT_EQ(error, "the permission to change the hosts file was refused");
    setenv("VELK_ELEVATE", (dir + "/missing").c_str(), 1);
    // A missing elevation command gives its path and the system's error text, and the file is
    // untouched.
    EXPECT_FALSE(EditHostsElevated(program, "", error));
    EXPECT_EQ(error, "the hosts file needs the administrator's permission, and " + dir +
                         "/missing: No such file or directory");
    EXPECT_EQ(ReadFile(hosts), "127.0.0.1 localhost\n" + kNew);

    setenv("VELK_ELEVATE", (dir + "/elevate").c_str(), 1);
    // An empty address removes the marked line and leaves only the localhost line.
    ASSERT_TRUE(EditHostsElevated(program, "", error)) << error;
    EXPECT_EQ(ReadFile(hosts), "127.0.0.1 localhost\n");
    // The variables are cleared so that later tests in the same process do not pick them up.
    unsetenv("VELK_HOSTS");
    unsetenv("VELK_ELEVATE");
    std::filesystem::remove_all(dir);
}
