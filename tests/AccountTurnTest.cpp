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
#include "tests/support/KilledWriter.h"
#include "world/User.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserEvents.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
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

// A turn of the loop ends in the background: it does not wait for the disk,
// its writers are told only once their accounts are stored (files renamed,
// directory synced), and until then the next turns load its accounts as they
// will be stored and go on writing.
TEST_F(AccountTurnTest, ABackgroundCommitIsToldOnlyOnceStoredAndIsSeenMeanwhile)
{
    Begin(false);
    CUser* bob = BobOnlineAndCarl();
    m_told.clear();
    g_renamed = g_directoriesSynced = 0;
    // Each handler notes whether its account was already stored when it was told.
    auto told = [this](const std::string& name, const uint8_t* hash) -> CAccountStorage::StoredHandler {
        std::array<uint8_t, kPasswordHashSize> expected;
        std::copy(hash, hash + kPasswordHashSize, expected.begin());
        return [this, name, expected](bool stored) {
            m_told.push_back(name + (stored ? " stored" : " not stored") +
                             (StoredWith(name, expected.data()) ? ", on disk" : ", not on disk"));
        };
    };

    m_storage.BeginTurn();
    m_storage.CreateAccount("Ann", m_new, told("Ann", m_new));
    m_storage.ChangePasswordHash(*bob, m_new, told("Bob", m_new));
    m_storage.EndTurn(true);
    EXPECT_TRUE(m_told.empty()) << "the turn's end does not wait for its commit";
    EXPECT_TRUE(m_storage.IsCommitting());

    // The next turn sees the accounts under way and adds a commit of its own.
    m_storage.BeginTurn();
    EXPECT_TRUE(m_storage.AccountExists("ANN"));
    uint8_t proof[kPasswordHashSize];
    HashLoginProof(m_new, kPasswordHashSize, proof, 1, 2);
    EXPECT_TRUE(m_storage.CheckPassword("ann", proof, 1, 2));
    ChangeOffline("Carl", m_new, told("Carl", m_new));
    m_storage.CreateAccount("Dan", m_old, told("Dan", m_old));
    m_storage.EndTurn(true);

    ASSERT_TRUE(PumpUntilCommitted(m_storage));
    EXPECT_EQ(m_told, (std::vector<std::string>{"Ann stored, on disk", "Bob stored, on disk",
                                                "Carl stored, on disk", "Dan stored, on disk"}));
    EXPECT_EQ(g_renamed, 4);
    EXPECT_EQ(g_directoriesSynced, 2) << "one sync of the directory per commit";
}

// A handler that throws in the pump's hook is logged; the other handlers of
// its commit and of the commits after it are still told.
TEST_F(AccountTurnTest, AHandlerThatThrowsLeavesTheOthersTold)
{
    Begin(false);
    m_told.clear();
    m_storage.BeginTurn();
    m_storage.CreateAccount("Ann", m_new, Tell("Ann"));
    m_storage.CreateAccount("Bob", m_new, [](bool) { throw std::runtime_error("handler fault"); });
    m_storage.CreateAccount("Carl", m_new, Tell("Carl"));
    m_storage.EndTurn(true);
    m_storage.BeginTurn();
    m_storage.CreateAccount("Dan", m_new, Tell("Dan"));
    m_storage.EndTurn(true);

    ASSERT_TRUE(PumpUntilCommitted(m_storage));
    EXPECT_EQ(m_told, (std::vector<std::string>{"Ann stored", "Carl stored", "Dan stored"}));
    for (const char* name : {"Ann", "Bob", "Carl", "Dan"})
        EXPECT_TRUE(StoredWith(name, m_new)) << name;
}

// Two commits of one account under way at once land in the order they were
// made, whatever the letter case the second one names it with: each rename
// puts the later password in place, and one file holds the account.
TEST_F(AccountTurnTest, CommitsOfOneAccountUnderWayLandInTheirOrder)
{
    Begin(false);
    CUser* bob = BobOnlineAndCarl();
    m_told.clear();
    static std::vector<std::string> s_renamedWith;
    s_renamedWith.clear();
    SetAtomicWriteObserver([](AtomicWriteStep step, const std::string& path) {
        if (step != AtomicWriteStep::Renamed)
            return;
        std::vector<uint8_t> bytes;
        std::string name = fs::path(path).filename().string();
        CUser user(name);
        if (ReadWholeFile(path, bytes, 1 << 20) && user.LoadStream(bytes, name))
            s_renamedWith.push_back(name + " " + user.GetRecord("profile\\location"));
    });
    auto stamp = [](CUser& user, const char* value) { user.SetRecord("profile\\location", value); };

    m_storage.BeginTurn();
    stamp(*bob, "first");
    m_storage.ChangePasswordHash(*bob, m_new, Tell("Bob first"));
    m_storage.CreateAccount("Eve", m_new, Tell("Eve"));
    m_storage.EndTurn(true);
    m_storage.BeginTurn();
    stamp(*bob, "second");
    m_storage.ChangePasswordHash(*bob, m_newer, Tell("Bob second"));
    std::unique_ptr<CUser> eve(m_storage.LoadUser("EVE"));
    ASSERT_TRUE(eve);
    stamp(*eve, "second");
    m_storage.ChangePasswordHash(*eve, m_newer, Tell("Eve second"));
    m_storage.EndTurn(true);
    std::unique_ptr<CUser> seen(m_storage.LoadUser("bob"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->CheckPasswordHash(m_newer)) << "loads see the latest write under way";

    ASSERT_TRUE(PumpUntilCommitted(m_storage));
    EXPECT_EQ(m_told, (std::vector<std::string>{"Bob first stored", "Eve stored", "Bob second stored",
                                                "Eve second stored"}));
    ASSERT_EQ(s_renamedWith.size(), 4u);
    EXPECT_EQ(s_renamedWith[0], "Bob first");
    EXPECT_EQ(s_renamedWith[2], "Bob second");
    EXPECT_EQ(s_renamedWith[3], "Eve second");
    EXPECT_TRUE(StoredWith("Bob", m_newer));
    EXPECT_TRUE(StoredWith("Eve", m_newer));
    size_t eves = 0;
    for (const auto& entry : fs::directory_iterator(m_players))
        eves += EqualsNoCase(entry.path().filename().string(), "eve");
    EXPECT_EQ(eves, 1u);
}

// A commit under way whose write fails tells failure (last first) and leaves
// the stored file as it was; the commits around it are stored and told in
// their order.
TEST_F(AccountTurnTest, AFailedBackgroundWriteTellsFailureAndKeepsTheStoredFile)
{
    Begin(false);
    CUser* bob = BobOnlineAndCarl();
    std::vector<uint8_t> carlBefore;
    ASSERT_TRUE(ReadWholeFile(m_players + "/Carl", carlBefore, 1 << 20));
    m_told.clear();
    m_log.Clear();
    SetAtomicWriteFault([](const std::string& path) { return path.ends_with("/Carl") ? ENOSPC : 0; });

    m_storage.BeginTurn();
    m_storage.ChangePasswordHash(*bob, m_new, Tell("Bob"));
    ChangeOffline("Carl", m_new, Tell("Carl first"));
    m_storage.EndTurn(true);
    m_storage.BeginTurn();
    ChangeOffline("Carl", m_newer, Tell("Carl second"));
    m_storage.CreateAccount("Ann", m_new, Tell("Ann"));
    m_storage.EndTurn(true);
    ASSERT_TRUE(PumpUntilCommitted(m_storage));

    EXPECT_EQ(m_told, (std::vector<std::string>{"Bob stored", "Carl first not stored", "Carl second not stored",
                                                "Ann stored"}));
    std::vector<uint8_t> carlAfter;
    ASSERT_TRUE(ReadWholeFile(m_players + "/Carl", carlAfter, 1 << 20));
    EXPECT_EQ(carlAfter, carlBefore);
    EXPECT_TRUE(StoredWith("Carl", m_old));
    EXPECT_TRUE(StoredWith("Bob", m_new));
    EXPECT_TRUE(StoredWith("Ann", m_new));
    EXPECT_EQ(m_log.Count("The new password of Carl could not be stored; the old one stays"), 2);
}

// A housekeeping save that finishes turns later clears the changed flag only
// of a user who is still online and still as stored: a change made while the
// save was under way is saved later, and a user who went is not touched.
TEST_F(AccountTurnTest, AHousekeepingSaveUnderWayKeepsTheChangesMadeMeanwhile)
{
    Begin(false);
    std::vector<CUser*> users;
    for (const char* name : {"Steady", "Busy", "Leaving"}) {
        auto user = std::make_unique<CUser>(name);
        user->SetRecord("profile\\location", "here");
        users.push_back(user.get());
        m_storage.m_online.push_back(std::move(user));
    }
    m_storage.SaveInTurns(users);
    m_storage.BeginTurn();
    m_storage.EndTurn(true);
    ASSERT_TRUE(m_storage.IsCommitting());
    users[1]->SetRecord("profile\\location", "elsewhere");
    m_storage.m_online.pop_back();  // Leaving logs off and is deleted

    ASSERT_TRUE(PumpUntilCommitted(m_storage));
    EXPECT_FALSE(users[0]->IsChanged());
    EXPECT_TRUE(users[1]->IsChanged()) << "its change came after the snapshot that was stored";
    for (const char* name : {"Steady", "Busy", "Leaving"})
        EXPECT_TRUE(fs::exists(m_players + "/" + name)) << name;
}

// What needs the stored state at once waits for the commits under way: a
// synchronous save is made after them, and a storage that goes (the server
// shutting down) stores them and tells their writers first.
TEST_F(AccountTurnTest, WhatNeedsTheStoredStateWaitsForTheCommitsUnderWay)
{
    Begin(false);
    CUser* bob = BobOnlineAndCarl();
    m_told.clear();
    m_storage.BeginTurn();
    m_storage.ChangePasswordHash(*bob, m_new, Tell("Bob"));
    m_storage.EndTurn(true);
    bob->SetRecord("profile\\location", "Harbour");
    ASSERT_TRUE(m_storage.SaveUser(*bob));
    EXPECT_EQ(m_told, std::vector<std::string>{"Bob stored"});
    EXPECT_FALSE(m_storage.IsCommitting());
    std::unique_ptr<CUser> stored(CAccountStorage().LoadUser("Bob"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRecord("profile\\location"), "Harbour");
    EXPECT_TRUE(stored->CheckPasswordHash(m_new));

    {
        CAccountStorage going;
        going.BeginTurn();
        going.CreateAccount("Ann", m_new, Tell("Ann"));
        going.EndTurn(true);
        EXPECT_TRUE(going.IsCommitting());
    }
    EXPECT_EQ(m_told, (std::vector<std::string>{"Bob stored", "Ann stored"}));
    EXPECT_TRUE(StoredWith("Ann", m_new));
}

namespace {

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
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "commits in the background, all three under way at once" : "each turn waits");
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
            // Each acknowledgement is "name password", given only when the
            // write is told it is stored.
            const KilledRun run = RunKilledAtStep(killAt, [&](const AckFunction& ack) {
                CAccountStorage storage;
                for (int turn = 1; turn <= 3; ++turn) {
                    CStorageTurn open(storage, background);
                    for (const TurnWrite& w : writes) {
                        if (w.turn != turn)
                            continue;
                        auto told = [&ack, line = w.name + " " + w.password + "\n"](bool stored) {
                            if (stored)
                                ack(line);
                        };
                        const auto hash = hashOf(w.password);
                        if (w.create) {
                            storage.CreateAccount(w.name, hash.data(), told);
                        } else {
                            CUser* user = storage.LoadUser(w.name);
                            if (!user)
                                _exit(4);
                            storage.ChangePasswordHash(*user, hash.data(), told);
                            storage.ReleaseUnsaved(user);
                        }
                    }
                }
                if (!PumpUntilCommitted(storage))
                    _exit(5);
            });
            ASSERT_FALSE(run.failed);
            const std::string& acknowledged = run.acknowledged;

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
            if (run.finished) {
                EXPECT_EQ(std::count(acknowledged.begin(), acknowledged.end(), '\n'), static_cast<long>(writes.size()));
                EXPECT_GT(killAt, 30) << "every step of the three commits was tried";
                break;
            }
        }
    }
}
