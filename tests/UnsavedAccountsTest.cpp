// A session whose save fails when it leaves memory (a full disk at logout) on
// both kinds of account storage (a file per account, the user database of a
// networked server): the account is kept, every load of it and the next logon
// get that copy, the housekeeping tries it again, and once there is room it is
// stored; each failure and the success are logged once. At the stop it is
// tried once more, and what stays unsaved is logged. The kept copy never wins
// over newer data: the main server's record, a failed creation or password
// change, an account file the operator removed.
#include "world/UserList.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "interserver/NetworkAccounts.h"
#include "platform/Files.h"
#include "records/TrackerUser.h"
#include "tests/support/AccountFilesTest.h"
#include "world/User.h"
#include "world/UserDatabaseAccounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

    // Every try the server makes of the kept accounts: the housekeeping's
    // saves, then the stop's last try.
    static void EveryRetry()
    {
        Housekeeping();
        CStorageTurn turn(theUserList);
        theUserList.SaveUnsaved();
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

    // Bob logged on and given a location.
    CUser* BobInTheHarbour()
    {
        CUser* bob = LogOn("Bob");
        bob->SetRecord("profile\\location", "Harbour");
        return bob;
    }
    // Bob in the harbour, logged off on a full disk: kept.
    void KeepBob()
    {
        CUser* bob = BobInTheHarbour();
        Fill();
        LogOff(bob);
        ASSERT_TRUE(theUserList.IsUnsaved("Bob"));
    }

    // The record of Bob that the main server sends, as another server of the
    // network stored it, with the new password (or without one, as a record
    // may come); taken here as it arrives.
    void BobFromTheNetwork(bool withPassword = true)
    {
        CUser newer("Bob");
        if (withPassword)
            newer.ReplacePasswordHash(m_new);
        newer.SetRecord("profile\\location", "Lighthouse");
        CTrackerUser record;
        newer.ToTrackerUser(record);
        // As every reader of the main server's records takes one.
        CUser account;
        ASSERT_TRUE(AccountFromRecord(record, account));
        KeepKnownPassword(account);
        StoreNetworkAccount(account, record);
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

namespace {

// The next s_fullWrites account files written find the disk full.
int s_fullWrites = 0;

int FullForSomeWrites(const std::string&)
{
    if (s_fullWrites == 0)
        return 0;
    --s_fullWrites;
    return ENOSPC;
}

}  // namespace

// A password change answered as failed never becomes the password. Here the
// session's logout comes in the next turn, while the change is still being
// written: whether the logout's own write is stored or kept, it carries the
// old password, and so does the account after a restart.
TEST_F(UnsavedAccountsTest, AFailedPasswordChangeStaysFailedThroughTheLogoutAfterIt)
{
    for (bool fullAtLogout : {false, true}) {
        SCOPED_TRACE(fullAtLogout ? "the logout is kept" : "the logout is stored");
        Begin(false, {"Bob"});
        CUser* bob = BobInTheHarbour();
        s_fullWrites = fullAtLogout ? 2 : 1;
        SetAtomicWriteFault(FullForSomeWrites);
        std::optional<bool> told;
        {
            CStorageTurn turn(theUserList, true);
            theUserList.ChangePasswordHash(*bob, m_new, [&told](bool stored) { told = stored; });
        }
        {
            CStorageTurn turn(theUserList, true);
            theUserList.Logout(bob->GetConnection());
        }
        ASSERT_TRUE(PumpUntilCommitted(theUserList));
        EXPECT_EQ(told, std::optional<bool>(false));
        EXPECT_EQ(theUserList.IsUnsaved("Bob"), fullAtLogout);
        std::unique_ptr<CUser> seen(theUserList.LoadUser("Bob"));
        ASSERT_TRUE(seen);
        EXPECT_TRUE(seen->CheckPasswordHash(m_old));

        Room();
        Housekeeping();
        std::unique_ptr<CUser> stored = AfterRestart("Bob");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->GetRecord("profile\\location"), "Harbour");
        EXPECT_TRUE(stored->CheckPasswordHash(m_old));
    }
}

// A creation answered as failed is never kept or stored later, though a
// second logon of the name came while it was being written and loaded it:
// that session ends unsaved (its connection closes), and what it wrote or
// left behind goes with it. A file commit is under way for turns; the user
// database's is made at the end of the turn, so there the logon comes in it.
TEST_F(UnsavedAccountsTest, AFailedCreationIsNeverStoredThroughALogonDuringItsWrite)
{
    struct Case {
        const char* what;
        bool networked;
        bool leavesFirst;  // the session logs off before the failure is told
    };
    for (const Case& c : {Case{"files, still on", false, false}, Case{"files, gone", false, true},
                          Case{"user database, still on", true, false}}) {
        SCOPED_TRACE(c.what);
        Begin(c.networked, {"Ann"});
        Fill();
        m_log.Clear();
        std::optional<bool> told;
        // The second logon loads the account under way and changes it; it may log off at once.
        auto secondLogon = [&] {
            CUser* neo = LogOn("NEO");
            ASSERT_TRUE(neo);
            neo->SetRecord("profile\\location", "Harbour");
            if (c.leavesFirst)
                theUserList.Logout(neo->GetConnection());
        };
        {
            CStorageTurn turn(theUserList, true);
            theUserList.CreateAccount("Neo", m_new, [&told](bool stored) { told = stored; });
            if (c.networked)
                secondLogon();
        }
        if (!c.networked) {
            CStorageTurn turn(theUserList, true);
            secondLogon();
        }
        ASSERT_TRUE(PumpUntilCommitted(theUserList));

        EXPECT_EQ(told, std::optional<bool>(false));
        EXPECT_FALSE(theUserList.FindUser("Neo"));
        EXPECT_TRUE(m_connections.back()->IsClosing() || c.leavesFirst);
        EXPECT_EQ(m_log.Count("The session of Neo ends: its account could not be created"), c.leavesFirst ? 0 : 1);
        Room();
        EveryRetry();
        EXPECT_FALSE(theUserList.IsUnsaved("Neo"));
        EXPECT_FALSE(theUserList.AccountExists("Neo"));
        EXPECT_FALSE(AfterRestart("Neo"));
        EXPECT_EQ(m_log.Count("Account Neo was not created: it could not be stored"), 1);
    }
}

// An account file removed while the account is kept (the operator deleted
// the account) is not written back: the kept copy goes with one line, at the
// first look at the account or the housekeeping's next try, whichever comes
// first, and neither a logon nor the stop brings it back. (A copy kept where
// no account file stood, such as a directory in its place, is written once
// there is room: see the logon end-to-end test.)
TEST_F(UnsavedAccountsTest, AnAccountFileRemovedWhileItIsKeptStaysRemoved)
{
    for (bool lookFirst : {true, false}) {
        SCOPED_TRACE(lookFirst ? "a look first" : "the housekeeping first");
        Begin(false, {"Bob"});
        KeepBob();
        m_log.Clear();
        ASSERT_TRUE(fs::remove(m_players + "/Bob"));
        Room();
        if (lookFirst) {
            EXPECT_FALSE(theUserList.AccountExists("bob"));
        }
        EveryRetry();
        EXPECT_FALSE(theUserList.LoadUser("Bob"));
        EXPECT_FALSE(theUserList.IsUnsaved("Bob"));
        EXPECT_TRUE(fs::is_empty(m_players));
        EXPECT_EQ(m_log.Count("The file of account Bob was removed while its changes waited to be saved; they are dropped"),
                  1);
    }
}

// On a networked server the main server's record of an account is newer than
// the copy kept here after a failed save: it replaces the copy (one line), so
// its password works and the old one does not, now and after a restart, and
// neither the housekeeping nor the stop writes the stale copy over it. A
// record that cannot be stored either (the disk still full) takes the kept
// copy's place, and is stored once there is room; a later record without a
// password gets the password loads see here, the newer one.
TEST_F(UnsavedAccountsTest, ARecordFromTheMainServerReplacesTheKeptCopy)
{
    for (bool roomForTheRecord : {true, false}) {
        SCOPED_TRACE(roomForTheRecord ? "the record is stored" : "the record cannot be stored");
        Begin(true, {"Bob"});
        KeepBob();
        m_log.Clear();
        if (roomForTheRecord)
            Room();
        BobFromTheNetwork();
        EXPECT_EQ(m_log.Count("Unsaved changes of Bob are dropped: the network holds a newer record"), 1);
        BobFromTheNetwork(false);
        std::unique_ptr<CUser> seen(theUserList.LoadUser("bob"));
        ASSERT_TRUE(seen);
        EXPECT_TRUE(seen->CheckPasswordHash(m_new));
        EXPECT_EQ(seen->GetRecord("profile\\location"), "Lighthouse");

        if (!roomForTheRecord)
            Room();
        EveryRetry();
        EXPECT_FALSE(theUserList.IsUnsaved("Bob"));
        std::unique_ptr<CUser> stored = AfterRestart("Bob");
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->CheckPasswordHash(m_new));
        EXPECT_EQ(stored->GetRecord("profile\\location"), "Lighthouse");
    }
}

// A logout whose save waits for the end of the turn was made before a record
// of its account that the main server sends in that turn: when the save then
// fails it is not kept, so it cannot shadow the newer record.
TEST_F(UnsavedAccountsTest, AWriteMadeBeforeTheMainServersRecordIsNotKeptWhenItFails)
{
    Begin(true, {"Bob"});
    CUser* bob = BobInTheHarbour();
    {
        CStorageTurn turn(theUserList);
        theUserList.Logout(bob->GetConnection());
        BobFromTheNetwork();
        Fill();
    }
    EXPECT_EQ(SaveFailures("Bob"), 1);
    EXPECT_FALSE(theUserList.IsUnsaved("Bob"));
    std::unique_ptr<CUser> seen(theUserList.LoadUser("Bob"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->CheckPasswordHash(m_new));
}

// A kept copy is never written while its account is online on another server:
// that server holds a newer state. Once the account is offline everywhere,
// the housekeeping stores the copy.
TEST_F(UnsavedAccountsTest, AKeptCopyIsNotWrittenWhileTheAccountIsOnlineElsewhere)
{
    Begin(true, {"Bob"});
    KeepBob();
    Room();
    theUserList.AddRemoteUser(std::make_unique<CUser>("Bob"), "10.0.0.9");
    const auto before = Stored();
    EveryRetry();
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(theUserList.IsUnsaved("Bob"));

    theUserList.RemoveUser(theUserList.FindUser("Bob"));
    Housekeeping();
    EXPECT_FALSE(theUserList.IsUnsaved("Bob"));
    std::unique_ptr<CUser> stored = AfterRestart("Bob");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRecord("profile\\location"), "Harbour");
}
