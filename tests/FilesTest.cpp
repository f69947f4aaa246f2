// Atomic replacement of data files: a write that fails leaves the file as it
// was and nothing beside it; a write cut short by the end of the process
// leaves a temporary file whose name no account can have, and the start-up's
// clean-up removes exactly such files. Many replaces made together share
// their syncs, and each file fares as it would alone.
#include "platform/Files.h"

#include "platform/FileOwner.h"
#include "tests/support/TestDir.h"
#include "world/AccountName.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FilesTest : public testing::Test {
protected:
    void SetUp() override { m_dir = FreshTestDir(); }
    void TearDown() override
    {
        SetAtomicWriteFault(nullptr);
        SetAtomicWriteObserver(nullptr);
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

namespace {

// The steps of the atomic replaces seen, as "step name" (the file's or
// directory's last part).
std::vector<std::string> g_steps;

void RecordStep(AtomicWriteStep step, const std::string& path)
{
    static const char* const kNames[] = {"written", "synced", "renamed", "directory synced"};
    g_steps.push_back(std::string(kNames[static_cast<int>(step)]) + " " + fs::path(path).filename().string());
}

}  // namespace

// A batch writes everything first, syncs it all at once, renames in order and
// syncs each directory once; each file fares as it would alone.
TEST_F(FilesTest, ABatchSyncsEachDirectoryOnceAndEachFileFaresAsItWouldAlone)
{
    fs::create_directory(m_dir + "/other");
    ASSERT_TRUE(Write("Bob", "old"));
    ASSERT_TRUE(Write("Full", "kept"));
    g_steps.clear();
    SetAtomicWriteObserver(RecordStep);
    // A full disk for the file "Full" only.
    SetAtomicWriteFault([](const std::string& path) { return path.ends_with("/Full") ? ENOSPC : 0; });
    const std::string a = "new bob", b = "ann", c = "carl", d = "lost", e = "no room";
    auto bytes = [](const std::string& text) { return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()); };
    std::vector<AtomicWrite> writes = {
        {JoinPath(m_dir, "Bob"), bytes(a), 0600},
        {JoinPath(m_dir, "other/Ann"), bytes(b), 0600},
        {JoinPath(m_dir, "missing/Dan"), bytes(d), 0600},
        {JoinPath(m_dir, "Carl"), bytes(c), 0600},
        {JoinPath(m_dir, "Full"), bytes(e), 0600},
    };
    WriteFilesAtomic(writes);
    SetAtomicWriteObserver(nullptr);

    EXPECT_EQ(writes[0].error, 0);
    EXPECT_EQ(writes[1].error, 0);
    EXPECT_EQ(writes[2].error, ENOENT);
    EXPECT_EQ(writes[3].error, 0);
    EXPECT_EQ(writes[4].error, ENOSPC);
    EXPECT_EQ(Text("Bob"), "new bob");
    EXPECT_EQ(Text("other/Ann"), "ann");
    EXPECT_EQ(Text("Carl"), "carl");
    EXPECT_EQ(Text("Full"), "kept");
    EXPECT_EQ(fs::status(JoinPath(m_dir, "Carl")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Names(), (std::set<std::string>{"Bob", "Carl", "Full", "other"})) << "no temporary file is left";
    EXPECT_EQ(g_steps, (std::vector<std::string>{"written Bob", "written Ann", "written Carl", "written Full",
                                                 "synced Bob", "synced Ann", "synced Carl", "renamed Bob",
                                                 "renamed Ann", "renamed Carl",
                                                 "directory synced " + fs::path(m_dir).filename().string(),
                                                 "directory synced other"}));
}

// More files than the kernel takes syncs for at once: those beyond are
// synced at once, and each file is told its own outcome.
TEST_F(FilesTest, ABatchLargerThanTheKernelTakesTellsEachFileItsOutcome)
{
    SetAtomicWriteFault([](const std::string& path) { return path.ends_with("/f7") || path.ends_with("/f200") ? EIO : 0; });
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i)
        texts.push_back("file " + std::to_string(i));
    std::vector<AtomicWrite> writes;
    for (int i = 0; i < 300; ++i)
        writes.push_back({JoinPath(m_dir, "f" + std::to_string(i)),
                          std::span(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size()), 0600});
    WriteFilesAtomic(writes);
    for (int i = 0; i < 300; ++i) {
        const bool failed = i == 7 || i == 200;
        EXPECT_EQ(writes[i].error, failed ? EIO : 0) << i;
        EXPECT_EQ(fs::exists(JoinPath(m_dir, "f" + std::to_string(i))), !failed) << i;
        if (!failed) {
            EXPECT_EQ(Text("f" + std::to_string(i)), texts[i]) << i;
        }
    }
    EXPECT_EQ(Names().size(), 298u) << "no temporary file is left";
}

// Copies of damaged files: each new damage gets a name that did not exist,
// nothing already there is ever written over, the same bytes twice make one
// copy, and a copy that cannot be written leaves nothing beside the file.
TEST_F(FilesTest, CopiesAsideTakeFreshNamesAndNeverReplaceAFile)
{
    auto keep = [&](const std::string& text) {
        return KeepCopyAside(JoinPath(m_dir, "ladsc.dat"), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    };
    const std::string base = JoinPath(m_dir, "ladsc.dat");
    EXPECT_EQ(keep("first"), base + ".bad");
    EXPECT_EQ(keep("second"), base + ".bad.1");
    EXPECT_EQ(keep("first"), base + ".bad") << "already kept: no second copy";
    EXPECT_EQ(keep(""), base + ".bad.2");
    // Whatever holds a name already is passed over, even when it cannot be read.
    ASSERT_TRUE(Write("ladsc.dat.bad.3", "the operator's own"));
    fs::create_directory(JoinPath(m_dir, "ladsc.dat.bad.4"));
    EXPECT_EQ(keep("third"), base + ".bad.5");
    EXPECT_EQ(Text("ladsc.dat.bad"), "first");
    EXPECT_EQ(Text("ladsc.dat.bad.1"), "second");
    EXPECT_EQ(Text("ladsc.dat.bad.2"), "");
    EXPECT_EQ(Text("ladsc.dat.bad.3"), "the operator's own");
    EXPECT_EQ(Text("ladsc.dat.bad.5"), "third");

    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    errno = 0;
    EXPECT_EQ(keep("fourth"), "");
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(keep("third"), base + ".bad.5") << "an existing copy needs no room";
    SetAtomicWriteFault(nullptr);
    EXPECT_EQ(Names(), (std::set<std::string>{"ladsc.dat.bad", "ladsc.dat.bad.1", "ladsc.dat.bad.2", "ladsc.dat.bad.3",
                                              "ladsc.dat.bad.4", "ladsc.dat.bad.5"}));

    // Every name taken: none is made.
    for (int n = 6; n < kMaxCopiesAside; ++n)
        std::ofstream(JoinPath(m_dir, "ladsc.dat.bad." + std::to_string(n))) << "taken";
    errno = 0;
    EXPECT_EQ(keep("fifth"), "");
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Names().size(), static_cast<size_t>(kMaxCopiesAside));
}

// A file replaced keeps the owner, group and mode it had, so that a server
// run by root on the folders of the service's account leaves them usable to
// it; a file or folder new to a folder takes the folder's owner and group
// (as root; otherwise it is the process's own). The owners need root.
TEST_F(FilesTest, AReplacedFileKeepsItsOwnerAndModeAndANewOneTakesTheFolders)
{
    const bool root = geteuid() == 0;
    constexpr uid_t kOther = 12345;
    struct stat st;
    auto owner = [&](const std::string& name) {
        EXPECT_EQ(stat(JoinPath(m_dir, name).c_str(), &st), 0) << name;
        return std::make_pair(st.st_uid, st.st_gid);
    };
    auto mode = [&](const std::string& name) {
        EXPECT_EQ(stat(JoinPath(m_dir, name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    const auto own = std::make_pair(geteuid(), getegid());
    const auto other = root ? std::make_pair(kOther, static_cast<gid_t>(kOther)) : own;
    if (root) {
        ASSERT_EQ(chown(m_dir.c_str(), kOther, kOther), 0);
    }

    // Replaced, alone and in a batch, and a damaged one's copy aside.
    for (const std::string name : {"Bob", "Ann", "ladsc.dat"}) {
        ASSERT_TRUE(Write(name, "old"));
        if (root) {
            ASSERT_EQ(chown(JoinPath(m_dir, name).c_str(), kOther, kOther), 0);
        }
        ASSERT_EQ(chmod(JoinPath(m_dir, name).c_str(), 0640), 0);
    }
    ASSERT_TRUE(WriteFileAtomic(JoinPath(m_dir, "Bob"), "new", 3, 0600));
    const std::string text = "new";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<AtomicWrite> batch = {{JoinPath(m_dir, "Ann"), bytes, 0600}, {JoinPath(m_dir, "Carl"), bytes, 0600}};
    WriteFilesAtomic(batch);
    ASSERT_EQ(batch[0].error, 0);
    ASSERT_EQ(KeepCopyAside(JoinPath(m_dir, "ladsc.dat"), bytes), JoinPath(m_dir, "ladsc.dat.bad"));
    for (const std::string name : {"Bob", "Ann", "ladsc.dat.bad"}) {
        EXPECT_EQ(owner(name), other) << name;
        EXPECT_EQ(mode(name), 0640u) << name;
    }
    EXPECT_EQ(Text("Ann"), "new");

    // New: the mode asked for, the folder's owner.
    EXPECT_EQ(owner("Carl"), other);
    EXPECT_EQ(mode("Carl"), 0600u);
    const int fd = OpenCreating(JoinPath(m_dir, "velk.log").c_str(), O_RDWR | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(owner("velk.log"), other);
    ASSERT_EQ(mkdir(JoinPath(m_dir, "reports").c_str(), 0700), 0);
    TakeFolderOwner(JoinPath(m_dir, "reports").c_str(), -1);
    EXPECT_EQ(owner("reports"), other);

    // A file that is there keeps its owner when opened.
    const int kept = open(JoinPath(m_dir, "mine").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(kept, 0);
    close(kept);
    const int reopened = OpenCreating(JoinPath(m_dir, "mine").c_str(), O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(reopened, 0);
    close(reopened);
    EXPECT_EQ(owner("mine"), own);
    if (!root)
        GTEST_SKIP() << "the modes are kept; giving files to another account needs root";
}

// A replace never follows a symbolic link: one planted in a file's place (by
// the folder's owner, say, for a server run by root) is replaced by a regular
// file with the mode asked for and the folder's owner, and what it points to,
// there or not, is neither written nor copied from. Nor does a replace make a
// set-user-ID, set-group-ID or sticky file: the old file's other bits are kept.
// A damaged file's copy aside is as guarded as the file its bytes came from.
TEST_F(FilesTest, AReplaceFollowsNoLinkAndMakesNoSetIdFile)
{
    const bool root = geteuid() == 0;
    constexpr uid_t kOther = 12345;  // the folder's owner, who planted what lies there
    const std::string outside = m_dir + "-outside";
    ASSERT_TRUE(fs::create_directory(outside));
    const std::string secret = JoinPath(outside, "secret");
    std::ofstream(secret) << "secret";
    ASSERT_EQ(chmod(secret.c_str(), 04755), 0);
    const std::string missing = JoinPath(outside, "missing");
    const uid_t own = geteuid();
    const uid_t folders = root ? kOther : own;
    if (root) {
        ASSERT_EQ(chown(m_dir.c_str(), kOther, kOther), 0);
    }

    struct Case {
        const char* name;
        mode_t planted;  // 0: a link to secret; 1: a link to missing; else a file of the folder's owner
        mode_t mode;
        uid_t owner;
    } const cases[] = {
        {"setuid", 04755, 0755, folders}, {"setgid", 02750, 0750, folders}, {"sticky", 01640, 0640, folders},
        {"link", 0, 0600, folders},       {"dangling", 1, 0600, folders},
    };
    const std::string text = "new";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<AtomicWrite> batch;
    for (const Case& c : cases) {
        const std::string path = JoinPath(m_dir, c.name);
        if (c.planted > 1)
            ASSERT_TRUE(Write(c.name, "old"));
        else
            ASSERT_EQ(symlink(c.planted == 0 ? secret.c_str() : missing.c_str(), path.c_str()), 0);
        if (root) {
            ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
        }
        if (c.planted > 1) {
            ASSERT_EQ(chmod(path.c_str(), c.planted), 0);  // after the owner, whose change clears set-ID bits
        }
        batch.push_back({path, bytes, 0600});
    }
    WriteFilesAtomic(batch);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(batch[i].error, 0);
        struct stat st;
        ASSERT_EQ(lstat(batch[i].path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, cases[i].mode);
        EXPECT_EQ(st.st_uid, cases[i].owner);
        EXPECT_EQ(Text(cases[i].name), "new");
    }

    // A damaged file read through a link: the copy is guarded as the file it
    // points to (root's when that is root's), without its set-user-ID bit.
    ASSERT_EQ(symlink(secret.c_str(), JoinPath(m_dir, "ladsc.dat").c_str()), 0);
    const std::string secretText = "secret";
    const std::string copy = KeepCopyAside(JoinPath(m_dir, "ladsc.dat"),
                                           {reinterpret_cast<const uint8_t*>(secretText.data()), secretText.size()});
    ASSERT_EQ(copy, JoinPath(m_dir, "ladsc.dat.bad"));
    struct stat st;
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, own);

    // What the links pointed to: untouched, and nothing made where one pointed.
    ASSERT_EQ(lstat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(st.st_uid, own);
    std::vector<uint8_t> held;
    ASSERT_TRUE(ReadWholeFile(secret, held, 64));
    EXPECT_EQ(std::string(held.begin(), held.end()), "secret");
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    fs::remove_all(outside);
}

// The files the server appends to or writes in place (the log, crash reports,
// the user database) are opened through OpenCreating, which follows no
// symbolic link, dangling or not, and names it as a link.
TEST_F(FilesTest, OpeningAFileToWriteFollowsNoLink)
{
    const std::string outside = m_dir + "-outside";
    ASSERT_TRUE(fs::create_directory(outside));
    const std::string secret = JoinPath(outside, "secret");
    std::ofstream(secret) << "secret";
    const std::string missing = JoinPath(outside, "missing");
    for (const std::string& target : {secret, missing}) {
        SCOPED_TRACE(target);
        const std::string path = JoinPath(m_dir, "velk.log");
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        errno = 0;
        const int fd = OpenCreating(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC, 0644);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, ELOOP);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(OpenErrorText(path, ELOOP), "it is a symbolic link");
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    std::vector<uint8_t> held;
    ASSERT_TRUE(ReadWholeFile(secret, held, 64));
    EXPECT_EQ(std::string(held.begin(), held.end()), "secret");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(OpenErrorText(JoinPath(m_dir, "velk.log"), ENOENT), "No such file or directory");
    fs::remove_all(outside);
}

// A stored data file is read only when it is a regular file at its own path:
// a symbolic link there, dangling or not, is named as one and never followed,
// so its target's bytes never reach the caller; a pipe is refused at once
// instead of waiting for a writer. What was in the buffer stays on a failure.
TEST_F(FilesTest, AStoredFileIsNeverReadThroughALink)
{
    ASSERT_TRUE(Write("account", "stored"));
    ASSERT_TRUE(Write("large", std::string(65, 'x')));
    const std::string secret = m_dir + "-secret";
    std::ofstream(secret) << "secret";
    ASSERT_EQ(symlink(secret.c_str(), JoinPath(m_dir, "link").c_str()), 0);
    ASSERT_EQ(symlink(JoinPath(m_dir, "nothing").c_str(), JoinPath(m_dir, "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(JoinPath(m_dir, "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(JoinPath(m_dir, "folder")));

    struct Case {
        const char* name;
        StoredFileRead read;
        const char* bytes;
    } const cases[] = {
        {"account", StoredFileRead::Read, "stored"},
        {"link", StoredFileRead::Link, "before"},
        {"dangling", StoredFileRead::Link, "before"},
        {"nothing", StoredFileRead::Missing, "before"},
        {"account/below", StoredFileRead::Missing, "before"},
        {"pipe", StoredFileRead::Unreadable, "before"},
        {"folder", StoredFileRead::Unreadable, "before"},
        {"large", StoredFileRead::Unreadable, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out{'b', 'e', 'f', 'o', 'r', 'e'};
        EXPECT_EQ(ReadStoredFile(JoinPath(m_dir, c.name), out, 64), c.read);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
    EXPECT_EQ(OpenErrorText(JoinPath(m_dir, "link"), ELOOP), "it is a symbolic link");
    // Other readers still follow links (the served files of the data folder).
    std::vector<uint8_t> served;
    ASSERT_TRUE(ReadWholeFile(JoinPath(m_dir, "link"), served, 64));
    EXPECT_EQ(std::string(served.begin(), served.end()), "secret");
    EXPECT_FALSE(ReadWholeFile(JoinPath(m_dir, "pipe"), served, 64));
    fs::remove(secret);
}
