// Atomic replacement of data files: a write that fails leaves the file as it
// was and nothing beside it; a write cut short by the end of the process
// leaves a temporary file whose name no account can have, and the start-up's
// clean-up removes exactly such files.
#include "platform/Files.h"

#include "tests/support/TestDir.h"
#include "world/AccountName.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FilesTest : public testing::Test {
protected:
    void SetUp() override { m_dir = FreshTestDir(); }
    void TearDown() override
    {
        SetAtomicWriteFault(nullptr);
        fs::remove_all(m_dir);
    }

    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string Text(const std::string& name) const
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(ReadWholeFile(JoinPath(m_dir, name), bytes, 1 << 20)) << name;
        return std::string(bytes.begin(), bytes.end());
    }

    bool Write(const std::string& name, const std::string& text) const
    {
        return WriteFileAtomic(JoinPath(m_dir, name), text.data(), text.size());
    }

    std::string m_dir;
};

}  // namespace

TEST_F(FilesTest, AFailedWriteKeepsTheOldFileAndLeavesNothingBeside)
{
    ASSERT_TRUE(Write("Bob", "old"));
    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    errno = 0;
    EXPECT_FALSE(Write("Bob", "new"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(Write("Ann", "new"));
    EXPECT_EQ(Names(), std::set<std::string>{"Bob"});
    EXPECT_EQ(Text("Bob"), "old");

    SetAtomicWriteFault(nullptr);
    EXPECT_TRUE(Write("Bob", "new"));
    EXPECT_EQ(Text("Bob"), "new");
}

TEST_F(FilesTest, AWriteCutShortLeavesANameNoAccountCanHave)
{
    ASSERT_TRUE(Write("Bob", "old"));
    // The process ends between writing the temporary file and renaming it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetAtomicWriteFault([](const std::string&) -> int { _exit(0); });
        Write("Bob", "new");
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<std::string> names = Names();
    ASSERT_EQ(names.size(), 2u);
    names.erase("Bob");
    const std::string leftover = *names.begin();
    EXPECT_TRUE(IsTemporaryFileName(leftover)) << leftover;
    EXPECT_FALSE(IsValidAccountName(leftover)) << leftover;
    EXPECT_EQ(Text("Bob"), "old");
    EXPECT_EQ(Text(leftover), "new");

    // Only the leftovers of interrupted writes go; names that merely look alike stay.
    const std::vector<std::string> kept = {"Bob.tmpAbC123", "x.velktmpABCDEF", ".hidden", ".velktmpABCDEF",
                                           ".Bob.velktmp12345", "Bob.velktmpABCDEF"};
    for (const std::string& name : kept)
        ASSERT_TRUE(Write(name, "keep"));
    ASSERT_TRUE(Write(".ladsc.dat.velktmpQ1w2E3", "partial"));
    const std::vector<std::string> removed = RemoveLeftoverTemporaryFiles(m_dir);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
              (std::set<std::string>{JoinPath(m_dir, leftover), JoinPath(m_dir, ".ladsc.dat.velktmpQ1w2E3")}));
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("Bob");
    EXPECT_EQ(Names(), expected);
    EXPECT_TRUE(RemoveLeftoverTemporaryFiles(m_dir + "/missing").empty());
}
