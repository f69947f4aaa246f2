/*
 * Tests OnlineStorage, which keeps each account in its own file in the player directory and, on a
 * publishing server with hooks set, in a user database shared with a main server. Each test runs
 * in a fresh directory with a reset configuration, empty hooks, a frozen clock and every log line
 * captured, then checks files, log lines and hook calls. The cases cover case-insensitive names,
 * atomic saves, damaged or linked files, login proofs, online versus temporary users, ladder
 * resets and throttled database lines.
 */
#include "world/AccountStorage.h"

#include "foundation/ClientWork.h"
#include "foundation/Log.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/AccountFilesTest.h"
#include "tests/support/TestDir.h"
#include "world/User.h"
#include "world/UserEvents.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Frozen time for every test; creation and ladder-reset stamps read back as the text "1000000000".
constexpr time_t kNow = 1000000000;

class AccountStorageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The player directory sits one level below the root so tests can place files outside it,
        // where path-like names would lead.
        m_root = FreshTestDir();
        m_dir = m_root / "players";
        fs::create_directories(m_dir);

        // The configuration is reset before it is pointed at this test's directory. LOG_DETAIL
        // lets level-1 lines such as "Could not load" reach s_log.
        theConfig.ResetForTest();
        theConfig.m_strPlayerDirectory = m_dir.string();
        theConfig.m_dwLogLevel = LOG_DETAIL;
        // The hooks are global; clearing them makes storage work from files alone until a test
        // installs network hooks.
        theUserHooks = {};
        theAccountNetworkHooks = {};
        s_log.clear();
        s_calls.clear();
        SetLogLineHook([](const std::string& line) { s_log.push_back(line); });
        ClockFreeze(kNow);
        // 9 is the byte length of the password text; m_hash is the hash every created account gets
        // unless a test passes another.
        HashPassword("huntertwo", 9, m_hash);
    }

    // Restores the globals that SetUp changed, then deletes the whole root, including files placed
    // outside the player directory.
    void TearDown() override
    {
        SetLogLineHook(nullptr);
        theConfig.ResetForTest();
        theUserHooks = {};
        theAccountNetworkHooks = {};
        ClockReset();
        fs::remove_all(m_root);
    }

    // Entry names directly inside dir, used to prove that no temporary, copied or extra file is
    // left.
    std::set<std::string> FilesIn(const fs::path& dir) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Reads an account file from the player directory, capped at 1 MiB; a failed read fails the
    // test with the file's name.
    std::vector<uint8_t> FileBytes(const std::string& name) const
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(ReadWholeFile((m_dir / name).string(), bytes, 1 << 20)) << name;
        return bytes;
    }

    // Writes test files with the same atomic write the server uses; the ASSERT leaves only this
    // helper, so the caller carries on.
    void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(WriteFileAtomic(path.string(), bytes));
    }

    // A stored account as the server writes it.
    std::vector<uint8_t> AccountStream(const std::string& name)
    {
        // The ladder record makes this stream differ from a fresh creation, so a later check can
        // tell which one a file holds.
        CUser user(name);
        user.SetPasswordHash(m_hash);
        user.SetRecord("Record\\Star\\0\\wins", "3");
        return user.StoreStream();
    }

    // True when any captured line contains text as a substring.
    bool Logged(const std::string& text) const
    {
        return std::any_of(s_log.begin(), s_log.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // The proof a client holding m_hash sends for these two tokens; CheckPassword must compute the
    // same from the stored hash.
    void Proof(uint32_t token1, uint32_t token2, uint8_t proof[kPasswordHashSize]) const
    {
        HashLoginProof(m_hash, kPasswordHashSize, proof, token1, token2);
    }

    // Static so the captureless log-hook lambda can reach it without a fixture pointer.
    static std::vector<std::string> s_log;
    static std::vector<std::string> s_calls;

    fs::path m_root;
    fs::path m_dir;
    uint8_t m_hash[kPasswordHashSize];
    // The storage under test; one test puts a user into its m_online list directly.
    OnlineStorage m_storage;
};

std::vector<std::string> AccountStorageTest::s_log;
std::vector<std::string> AccountStorageTest::s_calls;

}  // namespace

// A creation writes one owner-only file (mode 0600) under the given name, stamped with the frozen
// time and stream version 7. A save clears the changed flag and stores exactly StoreStream's
// bytes.
TEST_F(AccountStorageTest, CreateSaveLoadRoundTrip)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"Bob"});
    struct stat st;
    ASSERT_EQ(stat((m_dir / "Bob").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::unique_ptr<CUser> user(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->GetName(), "Bob");
    EXPECT_EQ(std::memcmp(user->GetPasswordHashData(), m_hash, kPasswordHashSize), 0);
    EXPECT_EQ(user->GetRecord("Velk\\Created"), "1000000000");
    EXPECT_EQ(user->GetStreamVersion(), 7u);
    EXPECT_FALSE(user->IsChanged());

    user->SetRecord("profile\\location", "Here");
    ASSERT_TRUE(user->IsChanged());
    m_storage.SaveUser(*user);
    EXPECT_FALSE(user->IsChanged());
    EXPECT_EQ(FileBytes("Bob"), user->StoreStream());

    std::unique_ptr<CUser> again(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRecord("profile\\location"), "Here");

    // A Westwood creation keeps the given encoded text in the WW\Password record as well as the
    // hash, and gets the same creation stamp.
    EXPECT_TRUE(m_storage.CreateWestwoodAccount("Wes", m_hash, "encoded"));
    std::unique_ptr<CUser> wes(m_storage.LoadUser("Wes"));
    ASSERT_TRUE(wes);
    EXPECT_EQ(wes->GetRecord("WW\\Password"), "encoded");
    EXPECT_EQ(wes->GetRecord("Velk\\Created"), "1000000000");
}

TEST_F(AccountStorageTest, NamesAreFoundWithoutRegardToCase)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    EXPECT_TRUE(m_storage.AccountExists("BOB"));
    EXPECT_TRUE(m_storage.AccountExists("bob"));
    std::unique_ptr<CUser> loaded(m_storage.LoadUser("bOB"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetName(), "Bob");  // the stored name

    // A save under another letter case replaces the one file of the account.
    CUser other("BOB");
    other.SetPasswordHash(m_hash);
    other.SetRecord("x", "1");
    m_storage.SaveUser(other);
    // A set holding only "Bob" shows that no second file spelled BOB was made.
    EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"Bob"});
    EXPECT_EQ(FileBytes("Bob"), other.StoreStream());
}

// Each invalid name goes through every entry point. Each must answer "no account" and change
// nothing on disk, even where a real account file lies at the path the name would reach.
TEST_F(AccountStorageTest, InvalidNamesNeverTouchTheDisk)
{
    // Accounts outside the player directory that a path-like name would reach.
    WriteBytes(m_root / "x", AccountStream("x"));
    fs::create_directories(m_dir / "a");
    WriteBytes(m_dir / "a" / "b", AccountStream("b"));
    // .hidden really exists inside the player directory, yet its leading dot still makes the name
    // invalid.
    WriteBytes(m_dir / ".hidden", AccountStream(".hidden"));
    const std::set<std::string> rootBefore = FilesIn(m_root);
    const std::set<std::string> dirBefore = FilesIn(m_dir);

    uint8_t proof[kPasswordHashSize];
    Proof(1, 2, proof);
    // 32 and 40 bytes are past the 31-byte limit; "a:b" adds the drive separator to the path
    // cases.
    const std::vector<std::string> names = {"../x", "a/b", ".", "..", ".hidden", "", "a\\b", "a:b",
                                            std::string(40, 'x'), std::string(32, 'x')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(m_storage.AccountExists(name));
        EXPECT_EQ(m_storage.LoadUser(name), nullptr);
        EXPECT_EQ(m_storage.GetOrLoadUser(name), nullptr);
        EXPECT_FALSE(m_storage.CheckPassword(name, proof, 1, 2));
        EXPECT_FALSE(m_storage.CreateAccount(name, m_hash));
        CUser user(name);
        user.SetRecord("x", "1");
        // The second argument forces the save, and even then nothing is written: the changed flag
        // stays set.
        m_storage.SaveUser(user, true);
        EXPECT_TRUE(user.IsChanged());
    }
    EXPECT_EQ(FilesIn(m_root), rootBefore);
    EXPECT_EQ(FilesIn(m_dir), dirBefore);
    EXPECT_EQ(FilesIn(m_dir / "a"), std::set<std::string>{"b"});
    EXPECT_TRUE(Logged("Could not save an account with an invalid name"));

    // 31 bytes is still a name.
    EXPECT_TRUE(m_storage.CreateAccount(std::string(31, 'x'), m_hash));
    // Thirty-one capital X find the account created as thirty-one lowercase x, so the limit and
    // the case-insensitive lookup agree.
    EXPECT_TRUE(m_storage.AccountExists(std::string(31, 'X')));
}

TEST_F(AccountStorageTest, SavesReplaceTheFileAtomically)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    // A second name for the old file: an in-place rewrite would change it too.
    ASSERT_EQ(link((m_dir / "Bob").c_str(), (m_root / "old").c_str()), 0);
    const std::vector<uint8_t> before = FileBytes("Bob");

    std::unique_ptr<CUser> user(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(user);
    // Three saves in a row; each must replace the file as a whole.
    for (int i = 0; i < 3; ++i) {
        user->SetRecordInt("n", i);
        m_storage.SaveUser(*user);
    }
    EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"Bob"});  // no temporary files left
    EXPECT_EQ(FileBytes("Bob"), user->StoreStream());
    std::vector<uint8_t> old;
    ASSERT_TRUE(ReadWholeFile((m_root / "old").string(), old, 1 << 20));
    // The hard link still holds the creation bytes, so every save put a new file under the name
    // instead of writing into the old one.
    EXPECT_EQ(old, before);
}

// Four kinds of damage: a cut-short stream, a foreign header, another account's stream and a
// stored name holding CR LF and more text. Each load logs the damage and yields no account, and
// the file is kept byte for byte.
TEST_F(AccountStorageTest, DamagedFileIsNoAccountAndIsKept)
{
    std::vector<uint8_t> truncated = AccountStream("Bob");
    truncated.resize(truncated.size() - 5);  // the hash is cut short
    std::vector<uint8_t> otherVersion = {4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> otherAccount = AccountStream("Alice");
    std::vector<uint8_t> forgedName = AccountStream("Bob\r\n2010 NAME Admin");
    for (const auto& damaged : {truncated, otherVersion, otherAccount, forgedName}) {
        WriteBytes(m_dir / "Bob", damaged);
        s_log.clear();
        // The lookup uses lowercase "bob", yet the log line shows the path of the file Bob that it
        // resolved to.
        EXPECT_EQ(m_storage.LoadUser("bob"), nullptr);
        EXPECT_FALSE(m_storage.AccountExists("Bob"));
        EXPECT_TRUE(Logged("Account bob(" + (m_dir / "Bob").string() + ") is damaged and was not loaded"));

        // Neither a creation nor the save of a changed account replaces it.
        EXPECT_FALSE(m_storage.CreateAccount("Bob", m_hash));
        CUser user("BOB");
        user.SetRecord("x", "1");
        m_storage.SaveUser(user, true);
        EXPECT_TRUE(user.IsChanged());
        EXPECT_TRUE(Logged("is damaged and was not overwritten"));
        // After each attempt the damaged bytes are unchanged and no file has been set aside.
        EXPECT_EQ(FileBytes("Bob"), damaged);
        EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"Bob"});
    }

    // The damaged line is a level-0 line.
    theConfig.m_dwLogLevel = LOG_ERROR;
    s_log.clear();
    EXPECT_FALSE(m_storage.AccountExists("Bob"));
    // At LOG_ERROR this lookup writes exactly one line, the damage report.
    EXPECT_EQ(s_log.size(), 1u);
}

TEST_F(AccountStorageTest, ShortOrMissingFileIsNoAccount)
{
    // Shorter than 10 bytes: no account and no log line; a creation may replace it.
    WriteBytes(m_dir / "Bob", {7, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(m_storage.AccountExists("Bob"));
    EXPECT_TRUE(s_log.empty());
    // Unlike a damaged file, the short file is replaced by a creation, which then reads back as an
    // account.
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    EXPECT_TRUE(m_storage.AccountExists("Bob"));

    EXPECT_FALSE(m_storage.AccountExists("Nobody"));
    EXPECT_TRUE(Logged("Could not load Nobody(" + (m_dir / "Nobody").string() + ")"));
    theConfig.m_dwLogLevel = LOG_ERROR;  // that line is level 1
    s_log.clear();
    EXPECT_FALSE(m_storage.AccountExists("Nobody"));
    // At LOG_ERROR the same miss writes nothing.
    EXPECT_TRUE(s_log.empty());
}

// A symbolic link in an account file's place is never read: whatever it
// points to (another account's file, or nothing) gives no account, its
// password opens nothing, and no copy of its bytes is made. It is no damaged
// file either: a creation or a save of the name replaces the link by a file
// of its own, and what the link pointed to is left as it was.
TEST_F(AccountStorageTest, ALinkInAnAccountsPlaceIsNoAccountAndIsReplaced)
{
    // The target holds a valid Bob account, so following the link would succeed; the second
    // pointee does not exist at all.
    const fs::path target = m_root / "elsewhere";
    WriteBytes(target, AccountStream("Bob"));
    for (const fs::path& pointee : {target, m_root / "nothing"}) {
        SCOPED_TRACE(pointee.string());
        const fs::path link = m_dir / "Bob";
        ASSERT_EQ(symlink(pointee.c_str(), link.c_str()), 0);
        theConfig.m_dwLogLevel = LOG_ERROR;
        s_log.clear();
        EXPECT_EQ(m_storage.LoadUser("bob"), nullptr);
        uint8_t proof[kPasswordHashSize];
        Proof(1, 2, proof);
        EXPECT_FALSE(m_storage.CheckPassword("Bob", proof, 1, 2));
        // The load and the password check write one error-level line each; the first must name the
        // link.
        ASSERT_EQ(s_log.size(), 2u);
        EXPECT_NE(s_log[0].find("Could not load bob(" + link.string() + "): it is a symbolic link"),
                  std::string::npos)
            << s_log[0];
        EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"Bob"});  // no copy aside

        uint8_t other[kPasswordHashSize];
        HashPassword("another", 7, other);
        EXPECT_TRUE(m_storage.CreateAccount("Bob", other));
        EXPECT_FALSE(fs::is_symlink(link));
        std::unique_ptr<CUser> created(m_storage.LoadUser("Bob"));
        ASSERT_TRUE(created);
        EXPECT_TRUE(created->CheckPasswordHash(other));
        // An empty ladder record shows that the new file is a fresh account, not a copy of the
        // target's.
        EXPECT_EQ(created->GetRecord("Record\\Star\\0\\wins"), "");
        // Removed so that the next pointee can be linked at the same path.
        ASSERT_TRUE(fs::remove(link));
    }
    std::vector<uint8_t> held;
    ASSERT_TRUE(ReadWholeFile(target.string(), held, 1 << 20));
    // The target still holds its bytes, and nothing appeared where the dangling link pointed.
    EXPECT_EQ(held, AccountStream("Bob"));
    EXPECT_FALSE(fs::exists(m_root / "nothing"));
}

// With the player directory pointing nowhere, the save must log the OS error with the path and
// keep the changed flag for a later save. It must not create the directory.
TEST_F(AccountStorageTest, FailedSaveKeepsTheChangedFlag)
{
    theConfig.m_strPlayerDirectory = (m_root / "missing").string();
    CUser user("Bob");
    user.SetRecord("x", "1");
    m_storage.SaveUser(user);
    EXPECT_TRUE(user.IsChanged());
    EXPECT_TRUE(Logged("Could not save Bob(" + (m_root / "missing" / "Bob").string() + ") No such file or directory"));
    EXPECT_FALSE(fs::exists(m_root / "missing"));
}

// The proof ties the hash to both tokens in their order. Swapped or altered tokens, an unknown
// name, one flipped proof bit and a hash of differently cased password text all fail. The name's
// case does not matter.
TEST_F(AccountStorageTest, CheckPassword)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    uint8_t proof[kPasswordHashSize];
    Proof(0x12345678, 0x9ABCDEF0, proof);
    EXPECT_TRUE(m_storage.CheckPassword("Bob", proof, 0x12345678, 0x9ABCDEF0));
    EXPECT_TRUE(m_storage.CheckPassword("BOB", proof, 0x12345678, 0x9ABCDEF0));
    EXPECT_FALSE(m_storage.CheckPassword("Bob", proof, 0x9ABCDEF0, 0x12345678));  // tokens swapped
    EXPECT_FALSE(m_storage.CheckPassword("Bob", proof, 0x12345678, 0x9ABCDEF1));
    EXPECT_FALSE(m_storage.CheckPassword("Nobody", proof, 0x12345678, 0x9ABCDEF0));
    proof[kPasswordHashSize - 1] ^= 1;
    EXPECT_FALSE(m_storage.CheckPassword("Bob", proof, 0x12345678, 0x9ABCDEF0));

    uint8_t wrongHash[kPasswordHashSize];
    // Hashing keeps letter case: "HunterTWO" gives another hash, so its proof opens nothing.
    HashPassword("HunterTWO", 9, wrongHash);
    HashLoginProof(wrongHash, kPasswordHashSize, proof, 1, 2);
    EXPECT_FALSE(m_storage.CheckPassword("Bob", proof, 1, 2));
}

// Finds a token whose right proof for (token, 7) starts with a zero byte. Then an all-zero proof
// and a copy with byte 10 flipped must both fail, so the check compares all twenty bytes, not only
// up to a zero.
TEST_F(AccountStorageTest, ProofWhoseFirstByteIsZeroNeedsAllTwentyBytes)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    // Tokens whose right proof begins with a zero byte.
    uint32_t token = 0;
    uint8_t right[kPasswordHashSize];
    // Computes a proof, tests byte 0 and retries with the next token; ASSERT_LT ends the test if
    // none turns up within 100000 tokens.
    for (Proof(token, 7, right); right[0] != 0; Proof(++token, 7, right))
        ASSERT_LT(token, 100000u);

    uint8_t wrong[kPasswordHashSize] = {};
    EXPECT_FALSE(m_storage.CheckPassword("Bob", wrong, token, 7));
    std::memcpy(wrong, right, sizeof wrong);
    wrong[10] ^= 0x80;
    EXPECT_FALSE(m_storage.CheckPassword("Bob", wrong, token, 7));
    EXPECT_TRUE(m_storage.CheckPassword("Bob", right, token, 7));
}

// An online user with another hash takes precedence over the stored file for password checks and
// lookups. It is not temporary, and releasing it changes nothing.
TEST_F(AccountStorageTest, OnlineUsersComeFirstAndAreNotReleased)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    // Online with another password than the stored one: the online account counts.
    uint8_t otherHash[kPasswordHashSize];
    HashPassword("other", 5, otherHash);
    auto online = std::make_unique<CUser>("Bob");
    online->SetPasswordHash(otherHash);
    CUser* bob = online.get();
    // From here the storage owns the user through m_online; bob is only a pointer for the checks.
    m_storage.m_online.push_back(std::move(online));

    uint8_t proof[kPasswordHashSize];
    HashLoginProof(otherHash, kPasswordHashSize, proof, 1, 2);
    EXPECT_TRUE(m_storage.CheckPassword("bob", proof, 1, 2));
    EXPECT_EQ(m_storage.GetOrLoadUser("BOB"), bob);
    EXPECT_FALSE(bob->IsTemporary());
    m_storage.ReleaseUser(bob);  // nothing: it is online
    EXPECT_EQ(m_storage.FindUser("Bob"), bob);
    // Still changed: the release neither saved it nor cleared the flag, and the file keeps the
    // creation hash.
    EXPECT_TRUE(bob->IsChanged());
    std::unique_ptr<CUser> stored(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::memcmp(stored->GetPasswordHashData(), m_hash, kPasswordHashSize), 0);
}

// GetOrLoadUser loads an account that is not online as a temporary user. ReleaseUser saves its
// change, a later LoadUser gives a non-temporary copy, and an unknown name gives null.
TEST_F(AccountStorageTest, LoadedAccountsAreTemporaryAndReleasedWithTheirChanges)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    CUser* user = m_storage.GetOrLoadUser("bob");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->IsTemporary());
    user->SetRecordInt("Record\\Star\\1\\rating", 1234);
    m_storage.ReleaseUser(user);
    std::unique_ptr<CUser> again(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRecord("Record\\Star\\1\\rating"), "1234");
    EXPECT_FALSE(again->IsTemporary());
    EXPECT_EQ(m_storage.GetOrLoadUser("Nobody"), nullptr);
}

TEST_F(AccountStorageTest, LadderRecordsAreResetOnlyByTheOperatorsReset)
{
    // Ladder positions from a fake local StarCraft ladder holding "Ranked":
    // being in it or not changes nothing.
    theUserHooks.localLadderPosition = [](bool broodWar, const std::string& name) -> uint32_t {
        // Position 1 only for "Ranked", in any letter case, on the ladder that is not Brood War; 0
        // otherwise.
        return !broodWar && EqualsNoCase(name, "Ranked") ? 1 : 0;
    };
    const struct {
        const char* what;
        uint32_t localLadder;
        uint32_t serverReset;
        const char* userReset;  // nullptr: no record
        const char* name;
        bool answer;
        bool reset;
    } cases[] = {
        {"local ladder off", 0, 500, nullptr, "Unranked", false, false},
        {"server reset newer", 1, 500, "499", "Ranked", true, true},
        {"server reset newer than a missing record", 1, 1, nullptr, "Ranked", true, true},
        {"same reset, in a ladder", 1, 500, "500", "Ranked", false, false},
        {"user reset compares unsigned", 1, 500, "-1", "Ranked", false, false},
        {"same reset, in no ladder", 1, 500, "500", "Unranked", false, false},
        {"server reset newer, in no ladder", 1, 500, nullptr, "Unranked", true, true},
    };
    // Every row must answer true exactly when it resets. Example: local ladder on, server reset
    // 500, user record "499": 500 is above 499, so the Record\Star\1 and Record\SEXP\1 entries are
    // cleared and LadderReset becomes "1000000000". A record of "-1" read unsigned is 4294967295,
    // so there is no reset. A missing record counts as below a server count of 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        theConfig.m_bLocalLadder = c.localLadder;
        theConfig.m_dwLocalLadderReset = c.serverReset;
        CUser user(c.name);
        user.SetRecord("Record\\Star\\1\\wins", "5");
        user.SetRecord("Record\\SEXP\\1\\rating", "1500");
        user.SetRecord("Record\\Star\\0\\wins", "7");
        if (c.userReset)
            user.SetRecord("Velk\\LadderReset", c.userReset);
        // Kept to show that, without a reset, the record stays as it was, empty when never set.
        const std::string before = user.GetRecord("Velk\\LadderReset");
        EXPECT_EQ(m_storage.CheckLadderReset(user), c.answer);
        EXPECT_EQ(user.GetRecord("Record\\Star\\1\\wins").empty(), c.reset);
        EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\rating").empty(), c.reset);
        // Record\Star\0 entries survive every case, resets included.
        EXPECT_EQ(user.GetRecord("Record\\Star\\0\\wins"), "7");
        EXPECT_EQ(user.GetRecord("Velk\\LadderReset"), c.reset ? "1000000000" : before);
    }

    // Every load from the file runs the check: an account in no ladder keeps
    // its file as it is; once the operator resets the ladders, the loaded
    // account is stamped and saved on release.
    theConfig.m_bLocalLadder = 0;
    CUser stored("Unranked");
    stored.SetPasswordHash(m_hash);
    stored.SetRecord("Record\\Star\\1\\wins", "5");
    stored.SetRecord("Velk\\LadderReset", "500");
    // Saved while the local ladder is off, so the file holds reset count 500 as written.
    m_storage.SaveUser(stored);
    const std::vector<uint8_t> before = FileBytes("Unranked");
    theConfig.m_bLocalLadder = 1;
    theConfig.m_dwLocalLadderReset = 500;
    uint8_t proof[kPasswordHashSize];
    Proof(1, 2, proof);
    // The server count 500 equals the stored one, so the load inside this check changes nothing
    // and the file stays byte-identical.
    EXPECT_TRUE(m_storage.CheckPassword("Unranked", proof, 1, 2));
    EXPECT_EQ(FileBytes("Unranked"), before);

    // 600 is above the stored 500, so the load inside this check resets and stamps the account.
    theConfig.m_dwLocalLadderReset = 600;
    EXPECT_TRUE(m_storage.CheckPassword("Unranked", proof, 1, 2));
    // Ladder off again so this LoadUser resets nothing itself and shows only what the check
    // stored.
    theConfig.m_bLocalLadder = 0;
    std::unique_ptr<CUser> again(m_storage.LoadUser("Unranked"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRecord("Record\\Star\\1\\wins"), "");
    EXPECT_EQ(again->GetRecord("Velk\\LadderReset"), "1000000000");
}

namespace {

// A fake user database and main server that record what storage asks of them.
std::vector<std::string> g_network;
// Lowercased names of stored accounts, so the fake lookup ignores case like the file lookup does.
std::set<std::string> g_database;

// Hook calls are recorded in order. "Broken" is always damaged; other names load only once stored,
// gaining a "from" record of "database" so that a database load can be told from a file load.
// Every write is marked stored.
void HookNetwork()
{
    g_network.clear();
    g_database.clear();
    theAccountNetworkHooks.loadFromDatabase = [](const std::string& name, CUser& user) {
        g_network.push_back("find " + name);
        if (name == "Broken")
            return DatabaseLookup::Damaged;
        if (!g_database.count(AsciiLower(name)))
            return DatabaseLookup::Missing;
        user.SetRecord("from", "database");
        return DatabaseLookup::Loaded;
    };
    theAccountNetworkHooks.saveToDatabase = [](std::span<DatabaseWrite> writes) {
        for (DatabaseWrite& write : writes) {
            g_network.push_back("store " + write.name);
            g_database.insert(AsciiLower(write.name));
            write.stored = true;
        }
    };
    theAccountNetworkHooks.requestUser = [](const std::string& name, COutsider*) { g_network.push_back("request " + name); };
    theAccountNetworkHooks.sendUser = [](const CUser& user) { g_network.push_back("send " + user.GetName()); };
}

}  // namespace

// With publishing on, a file account missing from the database is loaded from its file and sent to
// the main server. A normal save goes to the database and leaves the file alone, while a forced
// save writes the file and calls no hook.
TEST_F(AccountStorageTest, NetworkedServerUploadsFileAccountsAndSavesToTheDatabase)
{
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    const std::vector<uint8_t> file = FileBytes("Bob");
    theConfig.m_bPublishServer = 1;
    HookNetwork();

    std::unique_ptr<CUser> user(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(user);
    EXPECT_EQ(g_network, (std::vector<std::string>{"find Bob", "send Bob"}));

    g_network.clear();
    user->SetRecord("x", "1");
    m_storage.SaveUser(*user);
    EXPECT_FALSE(user->IsChanged());
    EXPECT_EQ(g_network, (std::vector<std::string>{"store Bob"}));
    // The file is unchanged, so the normal save reached only the database.
    EXPECT_EQ(FileBytes("Bob"), file);

    // Forced saves go to the file all the same.
    g_network.clear();
    user->SetRecord("x", "2");
    m_storage.SaveUser(*user, true);
    EXPECT_TRUE(g_network.empty());
    EXPECT_EQ(FileBytes("Bob"), user->StoreStream());

    // Now the database holds it.
    g_network.clear();
    std::unique_ptr<CUser> again(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRecord("from"), "database");
    // Found in the database this time, so the file is not read and nothing is sent.
    EXPECT_EQ(g_network, (std::vector<std::string>{"find Bob"}));
}

TEST_F(AccountStorageTest, NetworkedServerAsksTheMainServerForUnknownNames)
{
    theConfig.m_bPublishServer = 1;
    HookNetwork();
    uint8_t proof[kPasswordHashSize];
    Proof(1, 2, proof);
    EXPECT_FALSE(m_storage.CheckPassword("Nobody", proof, 1, 2));
    // A database miss asks the main server for the name, and the password check itself fails.
    EXPECT_EQ(g_network, (std::vector<std::string>{"find Nobody", "request Nobody"}));

    // New accounts go into the database, not into a file, and only then to the main server.
    g_network.clear();
    EXPECT_TRUE(m_storage.CreateAccount("Neu", m_hash));
    // The database store comes before the send, and the player directory stays empty.
    EXPECT_EQ(g_network, (std::vector<std::string>{"store Neu", "send Neu"}));
    EXPECT_TRUE(FilesIn(m_dir).empty());

    // A damaged database record is no account: no fall-back to a file, no request.
    WriteBytes(m_dir / "Broken", AccountStream("Broken"));
    g_network.clear();
    EXPECT_FALSE(m_storage.AccountExists("Broken"));
    EXPECT_EQ(g_network, (std::vector<std::string>{"find Broken"}));
    EXPECT_TRUE(Logged("Account Broken in the user database is damaged and was not loaded"));
}

// The user database writes a batch of accounts at once, with one line when
// the batch cannot be stored. A client's store that it can ask for again and
// again (a nick registration, a password change) makes its lines the
// client's; a batch that also holds a write of the server's own is the
// server's, and its lines are written as they are.
TEST_F(AccountStorageTest, TheDatabasesLinesOfABatchAreAClientsOnlyWhenEveryWriteInItIs)
{
    theConfig.m_bPublishServer = 1;
    HookNetwork();
    // The database hook stores nothing and writes one error line per batch through the peer log.
    theAccountNetworkHooks.saveToDatabase = [](std::span<DatabaseWrite> writes) {
        thePeerLog.WriteForWork("user database", LOG_ERROR, "The database is full: %zu records not stored",
                                writes.size());
    };
    CUser asked("Asked");
    CUser own("Own");
    const struct {
        const char* what;
        bool withOwnWrite;
        size_t databaseLines;
    } cases[] = {
        {"a client's stores alone", false, CPeerLog::kLinesPerMinute},
        {"a client's stores with the server's own", true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The peer-log throttle is global, so each case starts from a full allowance.
        thePeerLog.Reset();
        s_log.clear();
        for (int i = 0; i < 12; ++i) {
            const CStorageTurn turn(m_storage);
            if (c.withOwnWrite)
                m_storage.SaveAtTurnEnd(own);
            const CClientWork work(std::string("10.0.0.1"));
            EXPECT_FALSE(m_storage.SaveUserDurably(asked));
        }
        const auto count = [](const std::string& text) {
            return static_cast<size_t>(std::count_if(s_log.begin(), s_log.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
        };
        EXPECT_EQ(count("The database is full"), c.databaseLines);
        EXPECT_EQ(Logged("Further user database lines from 10.0.0.1 are suppressed for a minute"), !c.withOwnWrite);
        // The line of each write that failed is for whoever asked for it.
        EXPECT_EQ(count("Could not save Asked in the user database"), CPeerLog::kLinesPerMinute);
        // Own's lines are never throttled: one per round when the case includes it.
        EXPECT_EQ(count("Could not save Own in the user database"), c.withOwnWrite ? 12u : 0u);
    }
    // Reset again so the throttle state does not reach later tests.
    thePeerLog.Reset();
}

// Publishing is on but no network hook is set, so accounts are created and found in files as on a
// server that does not publish.
TEST_F(AccountStorageTest, WithoutNetworkHooksAccountsStayInTheirFiles)
{
    theConfig.m_bPublishServer = 1;
    EXPECT_TRUE(m_storage.CreateAccount("Bob", m_hash));
    EXPECT_TRUE(m_storage.AccountExists("Bob"));
    EXPECT_FALSE(m_storage.AccountExists("Nobody"));
}
