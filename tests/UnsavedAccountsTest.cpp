// A session whose save fails when it leaves memory (a full disk at logout) on
// both kinds of account storage (a file per account, the user database of a
// networked server): the account is kept, every load of it and the next logon
// get that copy, the housekeeping tries it again, and once there is room it is
// stored; each failure and the success are logged once. At the stop it is
// tried once more, and what stays unsaved is logged.
#include "world/UserList.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "tests/support/AccountFilesTest.h"
#include "world/User.h"
#include "world/UserDatabaseAccounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class UnsavedAccountsTest : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        theUserList.Reset();
        SetConnectionUsers(&theUserList);
    }
    void TearDown() override
    {
        theUserList.Reset();
        SetConnectionUsers(nullptr);
        m_connections.clear();
        theConfig.m_bPublishServer = 0;
        AccountFilesTest::TearDown();
    }

    // A fresh storage of the kind, holding the accounts with the old password.
    void Begin(bool networked, const std::vector<std::string>& names)
    {
        theUserList.Reset();
        CloseUserDatabase();
        SetAtomicWriteFault(nullptr);
        for (const std::string& dir : {m_players, m_data})
            for (const auto& entry : fs::directory_iterator(dir))
                fs::remove_all(entry.path());
        m_networked = networked;
        theConfig.m_bPublishServer = networked ? 1 : 0;
        if (networked)
            OpenUserDatabase(nullptr);
        for (const std::string& name : names)
            ASSERT_TRUE(theUserList.CreateAccount(name, m_old));
    }

    // No write of the kind succeeds until Room. For a user database: its data
    // file at its limit (sparse, so without taking the space).
    void Fill()
    {
        if (!m_networked) {
            SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
            return;
        }
        m_dataSize = fs::file_size(m_data + "/userdb.dat");
        fs::resize_file(m_data + "/userdb.dat", (uint64_t{1} << 32) - 16);
    }
    void Room()
    {
        if (!m_networked)
            SetAtomicWriteFault(nullptr);
        else
            fs::resize_file(m_data + "/userdb.dat", m_dataSize);
    }

    // Logs the account on through a connection of its own, as a client's logon does.
    CUser* LogOn(const std::string& name)
    {
        m_connections.push_back(std::make_unique<CBufferedConnection>());
        return theUserList.Login(name, m_connections.back().get(), "10.0.0.1");
    }
    // Closes the user's connection: its logout's save is made at the end of the turn.
    void LogOff(CUser* user)
    {
        CStorageTurn turn(theUserList);
        theUserList.Logout(user->GetConnection());
    }
    // The housekeeping's saves, over the turns they take.
    static void Housekeeping()
    {
        theUserList.SaveDirtyUsersInTurns();
        while (theUserList.IsSavingInTurns()) {
            CStorageTurn turn(theUserList);
        }
    }

    // The account as a restarted server reads it; NULL when it does not load.
    std::unique_ptr<CUser> AfterRestart(const std::string& name)
    {
        if (m_networked) {
            CloseUserDatabase();
            OpenUserDatabase(nullptr);
        }
        CAccountStorage restarted;
        return std::unique_ptr<CUser>(restarted.LoadUser(name));
    }

    int SaveFailures(const std::string& name) const
    {
        return m_log.CountContaining("Could not save " + name + (m_networked ? " in the user database" : "("));
    }

    bool m_networked = false;
    uintmax_t m_dataSize = 0;
    std::vector<std::unique_ptr<CBufferedConnection>> m_connections;
};

}  // namespace

TEST_F(UnsavedAccountsTest, ASessionLoggedOffOnAFullDiskIsKeptAndStoredOnceThereIsRoom)
{
    for (bool networked : {false, true}) {
        SCOPED_TRACE(networked ? "user database" : "account files");
        Begin(networked, {"Bob"});
        CUser* bob = LogOn("Bob");
        bob->SetRecord("profile\\location", "Harbour");
        bob->SetRecord("Record\\Star\\0\\wins", "3");
        Fill();
        const auto before = Stored();
        m_log.Clear();

        LogOff(bob);
        EXPECT_EQ(SaveFailures("Bob"), 1);
        EXPECT_EQ(Stored(), before);
        EXPECT_TRUE(theUserList.IsUnsaved("BOB"));
        // Every look at the account gets the session, not the stale stored copy.
        std::unique_ptr<CUser> looked(theUserList.LoadUser("bob"));
        ASSERT_TRUE(looked);
        EXPECT_EQ(looked->GetRecord("profile\\location"), "Harbour");
        EXPECT_EQ(looked->GetRecord("Record\\Star\\0\\wins"), "3");

        // A logon meanwhile goes on from the unsaved session, and counts as changed.
        bob = LogOn("BOB");
        EXPECT_EQ(bob->GetRecord("profile\\location"), "Harbour");
        EXPECT_TRUE(bob->IsChanged());
        bob->SetRecord("Record\\Star\\0\\losses", "1");
        LogOff(bob);
        EXPECT_EQ(SaveFailures("Bob"), 2);

        // Still full: the housekeeping tries it again, with a line of its own.
        Housekeeping();
        EXPECT_EQ(SaveFailures("Bob"), 3);
        EXPECT_EQ(Stored(), before);

        Room();
        Housekeeping();
        EXPECT_EQ(SaveFailures("Bob"), 3);
        EXPECT_EQ(m_log.Count("Account Bob is saved now, after its save had failed"), 1);
        EXPECT_FALSE(theUserList.IsUnsaved("Bob"));
        const auto saved = Stored();
        Housekeeping();
        EXPECT_EQ(Stored(), saved) << "nothing is left to save";
        EXPECT_EQ(m_log.CountContaining("Account Bob is saved now"), 1);

        std::unique_ptr<CUser> stored = AfterRestart("Bob");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->GetRecord("profile\\location"), "Harbour");
        EXPECT_EQ(stored->GetRecord("Record\\Star\\0\\wins"), "3");
        EXPECT_EQ(stored->GetRecord("Record\\Star\\0\\losses"), "1");
        EXPECT_TRUE(stored->CheckPasswordHash(m_old));
    }
}

// An account loaded for a moment and changed (the loser of a ladder game who
// has left) is kept the same way when its save fails.
TEST_F(UnsavedAccountsTest, AnAccountReleasedOnAFullDiskIsKeptToo)
{
    Begin(false, {"Dan"});
    Fill();
    CUser* dan = theUserList.LoadUser("Dan");
    ASSERT_TRUE(dan);
    dan->SetRecord("Record\\Star\\1\\losses", "1");
    theUserList.ReleaseUser(dan);
    EXPECT_TRUE(theUserList.IsUnsaved("Dan"));
    Room();
    Housekeeping();
    std::unique_ptr<CUser> stored = AfterRestart("Dan");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRecord("Record\\Star\\1\\losses"), "1");
}

// A session of the account online carries the kept copy: the copy is not
// written while it is online, whatever the order of the saves, and the
// session's own save (here the housekeeping's) stores both.
TEST_F(UnsavedAccountsTest, ASessionOnlineCarriesTheUnsavedCopyAndItsOwnChanges)
{
    Begin(false, {"Bob"});
    CUser* bob = LogOn("Bob");
    bob->SetRecord("profile\\location", "Harbour");
    Fill();
    LogOff(bob);
    bob = LogOn("Bob");
    bob->SetRecord("profile\\location", "Lighthouse");
    Room();
    const auto before = Stored();
    theUserList.SaveInTurns({});  // a round without the session: only the kept copies
    {
        CStorageTurn turn(theUserList);
    }
    EXPECT_EQ(Stored(), before);
    Housekeeping();
    EXPECT_FALSE(theUserList.IsUnsaved("Bob"));
    EXPECT_FALSE(bob->IsChanged());
    std::unique_ptr<CUser> stored = AfterRestart("Bob");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRecord("profile\\location"), "Lighthouse");
}

// The stop tries every unsaved account once more; what still cannot be stored
// is logged as lost, and the stored copy stays as it was.
TEST_F(UnsavedAccountsTest, TheStopTriesThemOnceMoreAndLogsWhatStaysUnsaved)
{
    Begin(false, {"Ann", "Carl"});
    for (const char* name : {"Ann", "Carl"}) {
        CUser* user = LogOn(name);
        user->SetRecord("profile\\location", "Harbour");
    }
    Fill();
    LogOff(theUserList.FindUser("Ann"));
    LogOff(theUserList.FindUser("Carl"));
    SetAtomicWriteFault([](const std::string& path) { return path.ends_with("/Carl") ? ENOSPC : 0; });
    m_log.Clear();

    {
        CStorageTurn turn(theUserList);
        theUserList.SaveUnsaved();
    }
    theUserList.ForgetUnsaved();
    EXPECT_EQ(m_log.Count("Account Ann is saved now, after its save had failed"), 1);
    EXPECT_EQ(SaveFailures("Carl"), 1);
    EXPECT_EQ(m_log.Count("Account Carl could not be saved: the changes since its last save are lost"), 1);
    EXPECT_EQ(m_log.CountContaining("could not be saved: the changes"), 1);
    for (const auto& [name, location] : {std::pair{"Ann", "Harbour"}, std::pair{"Carl", ""}}) {
        std::unique_ptr<CUser> stored = AfterRestart(name);
        ASSERT_TRUE(stored) << name;
        EXPECT_EQ(stored->GetRecord("profile\\location"), location) << name;
    }
}

// A password change that fails in the same write as the logout of its
// account leaves the old password in the kept copy: the client was told the
// change failed, and a later save must not store it after all.
TEST_F(UnsavedAccountsTest, AFailedPasswordChangeIsUndoneInTheKeptCopyToo)
{
    Begin(false, {"Bob"});
    CUser* bob = LogOn("Bob");
    bob->SetRecord("profile\\location", "Harbour");
    Fill();
    bool told = true;
    {
        CStorageTurn turn(theUserList);
        theUserList.ChangePasswordHash(*bob, m_new, [&told](bool stored) { told = stored; });
        theUserList.Logout(bob->GetConnection());
    }
    EXPECT_FALSE(told);
    Room();
    Housekeeping();
    std::unique_ptr<CUser> stored = AfterRestart("Bob");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRecord("profile\\location"), "Harbour");
    EXPECT_TRUE(stored->CheckPasswordHash(m_old));
}
