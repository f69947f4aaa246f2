// The index of a directory's names answers as a listing of the directory
// would, whoever changed the directory and however: the changes here are all
// made behind the index's back, as an operator or another program makes them.
#include "platform/DirectoryIndex.h"

#include "platform/Files.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class DirectoryIndexTest : public testing::Test {
protected:
    void SetUp() override { m_dir = FreshTestDir(); }
    void TearDown() override { fs::remove_all(m_dir); }

    void Touch(const std::string& name) const { std::ofstream(JoinPath(m_dir, name)) << name; }
    std::string Path(const std::string& name) const { return JoinPath(m_dir, name); }

    std::string m_dir;
    CDirectoryIndex m_index;
};

}  // namespace

TEST_F(DirectoryIndexTest, FindsWhatAListingWouldAfterEveryKindOfChange)
{
    struct Step {
        const char* what;
        std::function<void()> change;
        // Each name asked for and the name it must find ("" for none).
        std::vector<std::pair<std::string, std::string>> finds;
    };
    const std::vector<Step> steps = {
        {"created", [&] { Touch("Bob"); }, {{"bob", "Bob"}, {"BOB", "Bob"}, {"Bob", "Bob"}, {"Bo", ""}}},
        {"a second letter case beside it", [&] { Touch("bob"); }, {{"bob", "bob"}, {"Bob", "Bob"}}},
        {"renamed", [&] { fs::rename(Path("Bob"), Path("Robert")); },
         {{"BOB", "bob"}, {"robert", "Robert"}, {"Bob", "bob"}}},
        {"deleted", [&] { fs::remove(Path("bob")); }, {{"Bob", ""}, {"ROBERT", "Robert"}}},
        {"linked", [&] { fs::create_hard_link(Path("Robert"), Path("Rob")); }, {{"rob", "Rob"}}},
        {"moved in from elsewhere",
         [&] {
             std::ofstream(m_dir + ".outside") << "x";
             fs::rename(m_dir + ".outside", Path("Ann"));
         },
         {{"ann", "Ann"}}},
        {"moved out", [&] { fs::rename(Path("Ann"), m_dir + ".outside"); }, {{"ann", ""}}},
        {"a directory", [&] { fs::create_directory(Path("Dir")); }, {{"dir", "Dir"}}},
        // Hidden names are never held, yet found as a listing finds them.
        {"hidden files", [&] { Touch(".bob"); Touch(".Rob.velktmpAbC123"); }, {{".BOB", ".bob"}, {"rob", "Rob"}}},
    };
    for (const Step& step : steps) {
        step.change();
        for (const auto& [asked, found] : step.finds) {
            EXPECT_EQ(m_index.Find(m_dir, asked), found.empty() ? "" : Path(found)) << step.what << ": " << asked;
            // Where two letter cases stand side by side, a listing may answer with either.
            if (asked != "BOB") {
                EXPECT_EQ(m_index.Find(m_dir, asked), FindFileNoCase(m_dir, asked)) << step.what << ": " << asked;
            }
        }
    }
    EXPECT_TRUE(m_index.IsFollowing(m_dir));
    EXPECT_EQ(m_index.Count(), 3u) << "Robert, Rob and Dir; hidden names are not held";
    EXPECT_EQ(m_index.Find(m_dir, "../x"), "");
    fs::remove(m_dir + ".outside");
}

TEST_F(DirectoryIndexTest, FollowsTheDirectoryThroughItsRemovalAndToAnotherPath)
{
    const std::string later = m_dir + "/later";
    // Not there yet: nothing to follow, nothing found; once made, it is followed.
    EXPECT_EQ(m_index.Find(later, "Bob"), "");
    EXPECT_FALSE(m_index.IsFollowing(later));
    fs::create_directory(later);
    std::ofstream(later + "/Bob") << "x";
    EXPECT_EQ(m_index.Find(later, "BOB"), later + "/Bob");
    EXPECT_TRUE(m_index.IsFollowing(later));

    // Removed and made again under the same path with other names.
    fs::remove_all(later);
    fs::create_directory(later);
    std::ofstream(later + "/Ann") << "x";
    EXPECT_EQ(m_index.Find(later, "bob"), "");
    EXPECT_EQ(m_index.Find(later, "ann"), later + "/Ann");

    // Replaced while something still holds the old directory open, so the
    // kernel tells of its end only when that lets go.
    const int held = open(later.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    fs::remove_all(later);
    fs::create_directory(later);
    std::ofstream(later + "/Ann") << "x";
    std::ofstream(later + "/Dan") << "x";
    EXPECT_EQ(m_index.Find(later, "dan"), later + "/Dan");
    close(held);

    // Moved away: the path is what counts, not the directory that was there.
    fs::rename(later, m_dir + "/moved");
    EXPECT_EQ(m_index.Find(later, "ann"), "");
    EXPECT_EQ(m_index.Find(m_dir + "/moved", "ANN"), m_dir + "/moved/Ann");
    Touch("Carl");
    EXPECT_EQ(m_index.Find(m_dir, "carl"), Path("Carl"));
}

TEST_F(DirectoryIndexTest, ListsTheDirectoryAfreshWhenTheKernelCannotKeepItsNotices)
{
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    size_t queued = 0;
    if (!(limit >> queued) || queued > 100000)
        GTEST_SKIP() << "the kernel keeps too many notices to overflow them here";
    ASSERT_EQ(m_index.Find(m_dir, "x"), "");
    // More changes than the kernel keeps, without a look-up in between.
    for (size_t i = 0; i <= queued; ++i)
        Touch("n" + std::to_string(i));
    EXPECT_EQ(m_index.Find(m_dir, "N0"), Path("n0"));
    EXPECT_EQ(m_index.Find(m_dir, "N" + std::to_string(queued)), Path("n" + std::to_string(queued)));
    EXPECT_EQ(m_index.Count(), queued + 1);
    EXPECT_TRUE(m_index.IsFollowing(m_dir));
}

// Many names come and go (the index grows, and drops what was removed): after
// each round every name is found, or not, as a listing finds it.
TEST_F(DirectoryIndexTest, NamesThatComeAndGoInNumbersAreFoundAsAListingFindsThem)
{
    ASSERT_EQ(m_index.Find(m_dir, "x"), "");
    auto name = [](int i) { return "Player" + std::to_string(i); };
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 300; ++i) {
            const std::string n = name(i);
            const int pick = (i * 7 + round * 13) % 5;
            const bool there = fs::exists(Path(n));
            if (pick < 2 && !there)
                Touch(n);
            else if (pick == 2 && there)
                fs::remove(Path(n));
            else if (pick == 3 && there)
                fs::rename(Path(n), Path(name(i + 1000)));
            else if (pick == 4 && fs::exists(Path(name(i + 1000))))
                fs::rename(Path(name(i + 1000)), Path(n));
        }
        size_t held = 0;
        for (int i = 0; i < 1300; ++i) {
            const std::string asked = "PLAYER" + std::to_string(i);
            const std::string found = m_index.Find(m_dir, asked);
            ASSERT_EQ(found, FindFileNoCase(m_dir, asked)) << "round " << round;
            held += !found.empty();
        }
        EXPECT_EQ(m_index.Count(), held) << "round " << round;
    }
}
