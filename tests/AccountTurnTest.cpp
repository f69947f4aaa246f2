// The writes asked for during a turn of the server's loop, on both kinds of
// account storage (a file per account, the user database of a networked
// server): every load sees them at once; they are stored together when the
// turn ends, and only then is anyone told; a turn whose writes fail tells
// failure and leaves what was stored, and the accounts in memory, as they
// were. Saving many changed accounts is spread over the turns.
#include "world/AccountStorage.h"

#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"
#include "tests/support/AccountFilesTest.h"
#include "world/User.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserEvents.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The atomic-replace steps seen, by kind.
int g_renamed = 0;
int g_directoriesSynced = 0;

void CountStep(AtomicWriteStep step, const std::string&)
{
    g_renamed += step == AtomicWriteStep::Renamed;
    g_directoriesSynced += step == AtomicWriteStep::DirectorySynced;
}

class AccountTurnTest : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        HashPassword("newerpass", 9, m_newer);
        g_renamed = g_directoriesSynced = 0;
        SetAtomicWriteObserver(CountStep);
    }
    void TearDown() override
    {
        SetAtomicWriteObserver(nullptr);
        m_storage.m_online.clear();
        AccountFilesTest::TearDown();
    }

    // Each case of a test runs on a fresh storage: the files of the last one
    // go, and a networked case opens its user database.
    void Begin(bool networked)
    {
        m_storage.m_online.clear();
        CloseUserDatabase();
        SetAtomicWriteFault(nullptr);
        for (const std::string& dir : {m_players, m_data})
            for (const auto& entry : fs::directory_iterator(dir))
                fs::remove_all(entry.path());
        theConfig.m_bPublishServer = networked ? 1 : 0;
        if (networked)
            OpenUserDatabase(nullptr);
        g_renamed = g_directoriesSynced = 0;
    }

    // The account as stored, read by a storage of its own.
    bool StoredWith(const std::string& name, const uint8_t hash[kPasswordHashSize]) const
    {
        CAccountStorage reader;
        std::unique_ptr<CUser> user(reader.LoadUser(name));
        return user && user->CheckPasswordHash(hash);
    }

    // Bob online and Carl not, both with the old password; Bob as online.
    CUser* BobOnlineAndCarl()
    {
        EXPECT_TRUE(m_storage.CreateAccount("Bob", m_old));
        EXPECT_TRUE(m_storage.CreateAccount("Carl", m_old));
        m_storage.m_online.emplace_back(m_storage.LoadUser("Bob"));
        m_storage.m_online.back()->ClearChanged();
        return m_storage.m_online.back().get();
    }

    // A password change of an account that is not online, as a client asks it.
    void ChangeOffline(const std::string& name, const uint8_t hash[kPasswordHashSize],
                       CAccountStorage::StoredHandler done)
    {
        CUser* user = m_storage.LoadUser(name);
        ASSERT_TRUE(user);
        m_storage.ChangePasswordHash(*user, hash, std::move(done));
        m_storage.ReleaseUnsaved(user);
    }

    // A handler that notes "name TRUE/FALSE" in m_told.
    CAccountStorage::StoredHandler Tell(const std::string& name)
    {
        return [this, name](bool stored) { m_told.push_back(name + (stored ? " stored" : " not stored")); };
    }

    uint8_t m_newer[kPasswordHashSize];
    std::vector<std::string> m_told;
    OnlineStorage m_storage;
};

}  // namespace

TEST_F(AccountTurnTest, WritesOfATurnAreSeenAtOnceAndStoredTogetherAtItsEnd)
{
    for (bool networked : {false, true}) {
        SCOPED_TRACE(networked ? "user database" : "account files");
        Begin(networked);
        CUser* bob = BobOnlineAndCarl();
        const auto before = Stored();
        g_renamed = g_directoriesSynced = 0;
        m_told.clear();

        m_storage.BeginTurn();
        m_storage.CreateAccount("Ann", m_new, Tell("Ann"));
        m_storage.ChangePasswordHash(*bob, m_new, Tell("Bob"));
        ChangeOffline("Carl", m_new, Tell("Carl"));

        // Nothing is stored or told yet, yet every load sees the turn's writes.
        EXPECT_TRUE(m_told.empty());
        EXPECT_EQ(Stored(), before);
        EXPECT_TRUE(m_storage.AccountExists("ANN"));
        std::unique_ptr<CUser> seen(m_storage.LoadUser("carl"));
        ASSERT_TRUE(seen);
        EXPECT_TRUE(seen->CheckPasswordHash(m_new));
        uint8_t proof[kPasswordHashSize];
        HashLoginProof(m_new, kPasswordHashSize, proof, 1, 2);
        EXPECT_TRUE(m_storage.CheckPassword("Ann", proof, 1, 2));

        m_storage.EndTurn();
        EXPECT_EQ(m_told, (std::vector<std::string>{"Ann stored", "Bob stored", "Carl stored"}));
        EXPECT_TRUE(StoredWith("Ann", m_new));
        EXPECT_TRUE(StoredWith("Bob", m_new));
        EXPECT_TRUE(StoredWith("Carl", m_new));
        if (!networked) {
            EXPECT_EQ(g_renamed, 3);
            EXPECT_EQ(g_directoriesSynced, 1) << "one sync of the directory for the whole turn";
        }
    }
}

TEST_F(AccountTurnTest, ATurnWhoseWritesFailTellsFailureAndKeepsEverythingAsItWas)
{
    for (bool networked : {false, true}) {
        SCOPED_TRACE(networked ? "user database" : "account files");
        Begin(networked);
        CUser* bob = BobOnlineAndCarl();
        if (networked)  // sparse: the data file at its limit without taking the space
            fs::resize_file(m_data + "/userdb.dat", (uint64_t{1} << 32) - 16);
        else
            SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
        const auto before = Stored();
        m_told.clear();
        m_log.Clear();

        m_storage.BeginTurn();
        m_storage.CreateAccount("Ann", m_new, Tell("Ann"));
        // Two changes of one account in one turn: both are undone.
        m_storage.ChangePasswordHash(*bob, m_new, Tell("Bob first"));
        m_storage.ChangePasswordHash(*bob, m_newer, Tell("Bob second"));
        ChangeOffline("Carl", m_new, Tell("Carl"));
        m_storage.EndTurn();

        EXPECT_EQ(m_told, (std::vector<std::string>{"Ann not stored", "Bob second not stored",
                                                    "Bob first not stored", "Carl not stored"}));
        EXPECT_TRUE(bob->CheckPasswordHash(m_old)) << "the online account has its stored password again";
        EXPECT_EQ(Stored(), before);
        EXPECT_FALSE(m_storage.AccountExists("Ann"));
        EXPECT_TRUE(StoredWith("Carl", m_old));
        EXPECT_EQ(m_log.Count("Account Ann was not created: it could not be stored"), 1);
        EXPECT_EQ(m_log.Count("The new password of Bob could not be stored; the old one stays"), 2);
        EXPECT_EQ(m_log.Count("The new password of Carl could not be stored; the old one stays"), 1);
    }
}

// A turn reads each account file once, however often it is loaded, yet every
// load sees what was written before it, in this turn or outside the server.
TEST_F(AccountTurnTest, ALoadInATurnSeesEveryWriteBeforeIt)
{
    ASSERT_TRUE(m_storage.CreateAccount("Bob", m_old));
    CStorageTurn turn(m_storage);
    std::unique_ptr<CUser> first(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(first);
    first->SetRecord("profile\\location", "Harbour");
    ASSERT_TRUE(m_storage.SaveUser(*first));
    std::unique_ptr<CUser> second(m_storage.LoadUser("BOB"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetRecord("profile\\location"), "Harbour");

    // Written by another program: seen in the next turn.
    CAccountStorage other;
    ASSERT_TRUE(other.ChangePasswordHash(*second, m_new));
    m_storage.EndTurn();
    m_storage.BeginTurn();
    std::unique_ptr<CUser> third(m_storage.LoadUser("Bob"));
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->CheckPasswordHash(m_new));
}

// A housekeeping pass hands every changed account over; each turn then saves
// a share of them, so no single turn stops the loop to save everyone.
TEST_F(AccountTurnTest, ManyChangedAccountsAreSavedAShareAtATurn)
{
    const size_t share = CAccountStorage::kSavesPerTurn;
    std::vector<CUser*> users;
    for (size_t i = 0; i < share + 8; ++i) {
        auto user = std::make_unique<CUser>("User" + std::to_string(i));
        user->SetRecord("profile\\location", "here");
        users.push_back(user.get());
        m_storage.m_online.push_back(std::move(user));
    }
    users[3]->ClearChanged();  // nothing to save
    m_storage.SaveInTurns(users);
    auto saved = [&] {
        size_t n = 0;
        for (CUser* user : users)
            n += fs::exists(m_players + "/" + user->GetName());
        return n;
    };

    { CStorageTurn turn(m_storage); }
    EXPECT_EQ(saved(), share);
    EXPECT_EQ(g_directoriesSynced, 1);
    EXPECT_TRUE(m_storage.IsSavingInTurns());
    // The unchanged one took no share: the first share + 1 are saved.
    for (size_t i = 0; i <= share + 1; ++i)
        EXPECT_EQ(users[i]->IsChanged(), i == share + 1) << i;

    // One of those still waiting leaves before its turn (its logout saves it).
    const std::string gone = users.back()->GetName();
    m_storage.m_online.pop_back();
    users.pop_back();
    { CStorageTurn turn(m_storage); }
    EXPECT_EQ(saved(), users.size() - 1);
    EXPECT_FALSE(fs::exists(m_players + "/" + gone));
    EXPECT_FALSE(m_storage.IsSavingInTurns());
    for (CUser* user : users)
        EXPECT_FALSE(user->IsChanged()) << user->GetName();
}

namespace {

// The step at which the child process kills itself, and the steps so far.
int g_killAt = 0;
int g_step = 0;

void KillAtStep(AtomicWriteStep, const std::string&)
{
    if (++g_step == g_killAt)
        raise(SIGKILL);
}

// One write of the child's turns: the account and the password it gets.
struct TurnWrite {
    int turn;
    std::string name;
    std::string password;
    bool create;
};

}  // namespace

// The process is killed (SIGKILL) at each step of its commits in turn: after
// each temporary file is written, synced and renamed, and after the
// directory's sync. Whatever the step, every write it acknowledged loads
// with its password (or a later one of the same account), every other account
// still loads, new or old, and no file is half there.
TEST_F(AccountTurnTest, EveryAcknowledgedWriteSurvivesAKillAtAnyStepOfTheCommit)
{
    const std::vector<std::string> existing = {"Old0", "Old1", "Old2"};
    const std::vector<TurnWrite> writes = {
        {1, "New0", "one", true},  {1, "New1", "one", true},  {1, "Old0", "one", false}, {1, "Old1", "one", false},
        {2, "New0", "two", false}, {2, "New2", "two", true},  {2, "Old2", "two", false}, {2, "Old0", "two", false},
        {3, "New3", "three", true}, {3, "Old1", "three", false},
    };
    auto hashOf = [](const std::string& password) {
        std::array<uint8_t, kPasswordHashSize> hash;
        HashPassword(password.data(), password.size(), hash.data());
        return hash;
    };
    SetAtomicWriteObserver(nullptr);

    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        Begin(false);
        for (const std::string& name : existing)
            ASSERT_TRUE(m_storage.CreateAccount(name, hashOf("old").data()));
        int acks[2];
        ASSERT_EQ(pipe(acks), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each acknowledgement is "name password" on the pipe, written
            // only when the write is told it is stored.
            close(acks[0]);
            g_killAt = killAt;
            g_step = 0;
            SetAtomicWriteObserver(KillAtStep);
            CAccountStorage storage;
            for (int turn = 1; turn <= 3; ++turn) {
                CStorageTurn open(storage);
                for (const TurnWrite& w : writes) {
                    if (w.turn != turn)
                        continue;
                    auto ack = [fd = acks[1], line = w.name + " " + w.password + "\n"](bool stored) {
                        if (stored && write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                            _exit(3);
                    };
                    const auto hash = hashOf(w.password);
                    if (w.create) {
                        storage.CreateAccount(w.name, hash.data(), ack);
                    } else {
                        CUser* user = storage.LoadUser(w.name);
                        if (!user)
                            _exit(4);
                        storage.ChangePasswordHash(*user, hash.data(), ack);
                        storage.ReleaseUnsaved(user);
                    }
                }
            }
            _exit(0);
        }
        close(acks[1]);
        std::string acknowledged;
        char buffer[256];
        for (ssize_t n; (n = read(acks[0], buffer, sizeof buffer)) > 0;)
            acknowledged.append(buffer, static_cast<size_t>(n));
        close(acks[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool finished = WIFEXITED(status);
        ASSERT_TRUE(finished ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL);

        // For each account, the passwords it may have now: from its last
        // acknowledged write (or its state before the turns) on, in order.
        std::set<std::string> names(existing.begin(), existing.end());
        for (const TurnWrite& w : writes)
            names.insert(w.name);
        for (const std::string& name : names) {
            std::vector<std::string> allowed;
            if (std::find(existing.begin(), existing.end(), name) != existing.end())
                allowed.push_back("old");
            else
                allowed.push_back("");  // not created yet
            for (const TurnWrite& w : writes)
                if (w.name == name) {
                    if (acknowledged.find(name + " " + w.password + "\n") != std::string::npos)
                        allowed.clear();
                    allowed.push_back(w.password);
                }
            CAccountStorage reader;
            std::unique_ptr<CUser> user(reader.LoadUser(name));
            std::string found = user ? "another password" : "";
            for (const std::string& password : allowed)
                if (user && !password.empty() && user->CheckPasswordHash(hashOf(password).data()))
                    found = password;
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), found), allowed.end())
                << name << (user ? " loads with " + found : std::string(" does not load"));
            if (!user) {
                EXPECT_FALSE(fs::exists(m_players + "/" + name)) << name << " is there but does not load";
            }
        }
        // Nothing is left beside the accounts but what start-up removes.
        RemoveLeftoverTemporaryFiles(m_players);
        for (const auto& entry : fs::directory_iterator(m_players))
            EXPECT_TRUE(names.count(entry.path().filename().string())) << entry.path();
        if (finished) {
            EXPECT_EQ(std::count(acknowledged.begin(), acknowledged.end(), '\n'), static_cast<long>(writes.size()));
            EXPECT_GT(killAt, 30) << "every step of the three commits was tried";
            break;
        }
    }
}
