// Symbolic links planted in the server's folders, by the account that owns
// them, lead the real velksvc nowhere: run by root, it reads through none of
// its stored files (an account file, a ladder), so their targets' bytes and
// passwords reach no file of that account, and writes through none (those
// files, the user database's, the crash report); it leaves what they point to
// as it was, and makes no set-user-ID or set-group-ID file. A link in the
// log's place, dangling or not, stops the start and is named as a link.
#include "platform/Files.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestDir.h"
#include "world/Ladder.h"
#include "world/User.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uid_t kAccount = 12345;  // the owner of the server's folders

// Files outside the server's folders, with their bytes and mode as made.
class PlantedLinks : public testing::Test {
protected:
    void SetUp() override { m_outside = FreshTestDir(); }
    void TearDown() override { std::filesystem::remove_all(m_outside); }

    // A file of this process (root's, in a root run) outside; its path.
    std::string Target(const std::string& name, const std::string& bytes, mode_t mode)
    {
        const std::string path = m_outside + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        m_targets.push_back({path, bytes, mode});
        return path;
    }

    // A link at path to target, owned by the folders' owner in a root run.
    static void Plant(const std::string& path, const std::string& target)
    {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        if (geteuid() == 0) {
            ASSERT_EQ(lchown(path.c_str(), kAccount, kAccount), 0);
        }
    }

    // Every target holds its bytes, owner and mode as made.
    void ExpectTargetsUntouched() const
    {
        for (const Made& made : m_targets) {
            SCOPED_TRACE(made.path);
            struct stat st;
            ASSERT_EQ(lstat(made.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_mode & 07777, made.mode);
            std::ifstream in(made.path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), made.bytes);
        }
    }

    // No regular file below folder holds the bytes of a target, nor the
    // secret (the bytes of something a target holds).
    void ExpectNoneHolds(const std::string& folder, const std::string& secret) const
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!std::filesystem::is_regular_file(entry.symlink_status()))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string held(std::istreambuf_iterator<char>(in), {});
            for (const Made& made : m_targets)
                EXPECT_EQ(held.find(made.bytes), std::string::npos) << entry.path() << " holds " << made.path;
            EXPECT_EQ(held.find(secret), std::string::npos) << entry.path() << " holds the secret";
        }
    }

    std::string m_outside;

private:
    struct Made {
        std::string path;
        std::string bytes;
        mode_t mode;
    };
    std::vector<Made> m_targets;
};

TEST_F(PlantedLinks, ARootRunReadsAndWritesThroughNoneAndMakesNoSetIdFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the links matter to a run as root, whose rights they would borrow";
    ServerProcess server;
    server.WriteDefaultConfiguration();
    server.SetDWord("ProxySupport", 1);  // the version check's data at once, without the UDP wait

    // The account file of "Someone" is a link to a set-user-ID file of root's
    // that holds an account, the Starcraft ladder a link to root's ladder of a
    // real account; the user database's files and the crash report are links
    // to root's private files.
    CUser stored("Someone");
    stored.SetPasswordHash(HuntertwoHash().data());
    const std::vector<uint8_t> account = stored.StoreStream();
    const std::string players = server.Folder() + "/players/Someone";
    Plant(players, Target("account", std::string(account.begin(), account.end()), 04755));
    const Hash20 otherHash = HashFromHex("00112233445566778899aabbccddeeff00112233");
    CUser ranked("Ranked");
    ranked.SetPasswordHash(otherHash.data());
    ASSERT_TRUE(WriteFileAtomic(server.Folder() + "/players/Ranked", ranked.StoreStream()));
    const std::vector<uint8_t> ladder = CLadder::StoreFile({0, {{"Ranked", 1777, 5}}});
    const std::string ladderFile = server.Folder() + "/data/ladsc.dat";
    Plant(ladderFile, Target("ladder", std::string(ladder.begin(), ladder.end()), 0600));
    for (const char* name : {"userdb.idx", "userdb.dat", "userdb.id1", "userdb.da1"})
        Plant(server.Folder() + "/data/" + name, Target(name, std::string("root's ") + name, 0600));
    const std::string report = server.Folder() + "/velksvc.RPT";
    Plant(report, Target("report", "root's report\n", 0600));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder()))
        ASSERT_EQ(lchown(entry.path().c_str(), kAccount, kAccount), 0);
    ASSERT_EQ(chown(server.Folder().c_str(), kAccount, kAccount), 0);

    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();
    EXPECT_NE(server.Log().find("Could not open " + server.Folder() + "/data/userdb.idx: it is a symbolic link\n"),
              std::string::npos)
        << server.Log();
    EXPECT_NE(server.Log().find("Not reading ladder file " + ladderFile + ": it is a symbolic link;"),
              std::string::npos)
        << server.Log();
    {
        // The linked account's password opens nothing; the name is free, and
        // its new account is stored in a file of its own in the link's place.
        BnetTestClient client;
        ASSERT_TRUE(client.Connect(server.GamePort()));
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(client.VersionCheckData("68XI", "RATS", 5000));
        uint32_t token = client.ServerToken();
        EXPECT_EQ(client.Logon("Someone", 7, token, LogonProof(7, token, HuntertwoHash())), 0u);
        EXPECT_NE(server.Log().find("Could not load Someone(" + players + "): it is a symbolic link\n"),
                  std::string::npos)
            << server.Log();
        EXPECT_EQ(client.CreateAccount("Someone", otherHash), 1u);
        token = client.ServerToken();
        EXPECT_EQ(client.Logon("Someone", 7, token, LogonProof(7, token, otherHash)), 1u) << server.Log();
        ASSERT_TRUE(client.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str("profile\\location").Str("Harbour")));
        ASSERT_TRUE(client.ReadUserData({""}, {"profile\\location"}));
    }
    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Output();

    // A crash: its report is not written through the link.
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening... ")) << server.Output();  // the log is a fresh one
    server.Signal(SIGSEGV);
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFSIGNALED(status)) << status;  // SIGSEGV; SIGABRT under the sanitizers
    EXPECT_TRUE(std::filesystem::is_symlink(report));

    ExpectTargetsUntouched();
    // Nothing read through a link reached a file of the folder's owner.
    const Hash20 linkedHash = HuntertwoHash();
    ExpectNoneHolds(server.Folder(), std::string(linkedHash.begin(), linkedHash.end()));
    // The account is stored in a regular file of the folder's owner in the link's place.
    struct stat st;
    ASSERT_EQ(lstat(players.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kAccount);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(server.ReadFile(players).find("Harbour"), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Folder())) {
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << entry.path();
    }
}

// Whoever runs it: the log is never opened through a link, and the message
// says that it is one (not "File exists" for a dangling link).
TEST_F(PlantedLinks, ALinkInTheLogsPlaceStopsTheStartAndIsNamedAsALink)
{
    const std::string targets[] = {Target("log", "the log's target\n", 0600), m_outside + "/nothing"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        ServerProcess server;
        server.WriteDefaultConfiguration();
        Plant(server.LogPath(), target);
        ASSERT_TRUE(server.Start());
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(server.Output().find("Could not open logfile " + server.LogPath() + ": it is a symbolic link\n"),
                  std::string::npos)
            << server.Output();
    }
    ExpectTargetsUntouched();
    EXPECT_FALSE(std::filesystem::exists(m_outside + "/nothing"));
}

}  // namespace
