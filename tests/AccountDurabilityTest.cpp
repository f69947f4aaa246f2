// Creations and password changes, which clients are told about, on both kinds
// of account storage (a file per account, the user database of a networked
// server): each succeeds only once the account is stored; a write that fails
// answers failure with a log line and leaves what was stored, the account in
// memory and the main server's copy as they were.
#include "world/AccountStorage.h"

#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "tests/support/AccountFilesTest.h"
#include "world/User.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the main server was sent.
std::vector<std::string> g_sent;

class AccountDurabilityTest : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        g_sent.clear();
    }

    // A networked server with its user database and a main server that records what it is sent.
    void Network()
    {
        theConfig.m_bPublishServer = 1;
        OpenUserDatabase(nullptr);
        theAccountNetworkHooks.sendUser = [](const CUser& user) { g_sent.push_back("record " + user.GetName()); };
        theUserHooks.sendUpdateUser = [](CUser& user) { g_sent.push_back("update " + user.GetName()); };
    }

    CAccountStorage m_storage;
};

}  // namespace

TEST_F(AccountDurabilityTest, CreationsAndPasswordChangesSucceedOnlyOnceStored)
{
    const struct {
        const char* what;
        bool networked;
        void (*fill)(const std::string& data);  // makes every further write fail
        const char* logLine;
    } cases[] = {
        {"a full disk under the account files", false,
         [](const std::string&) { SetAtomicWriteFault([](const std::string&) { return ENOSPC; }); },
         "No space left on device"},
        {"a user database that takes nothing more", true,
         [](const std::string& data) {
             // Sparse: the data file is at its limit without taking the space.
             fs::resize_file(data + "/userdb.dat", (uint64_t{1} << 32) - 16);
         },
         "is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.networked)
            Network();
        ASSERT_TRUE(m_storage.CreateAccount("Bob", m_old));
        EXPECT_EQ(g_sent, c.networked ? (std::vector<std::string>{"update Bob", "record Bob"})
                                      : std::vector<std::string>{});
        std::unique_ptr<CUser> online(m_storage.LoadUser("Bob"));
        ASSERT_TRUE(online);
        online->ClearChanged();

        c.fill(m_data);
        const auto before = Stored();
        g_sent.clear();
        m_log.Clear();
        EXPECT_FALSE(m_storage.CreateAccount("Ann", m_new));
        EXPECT_EQ(m_log.Count("Account Ann was not created: it could not be stored"), 1);
        EXPECT_FALSE(m_storage.CreateWestwoodAccount("Wes", m_new, "encoded"));
        EXPECT_FALSE(m_storage.ChangePasswordHash(*online, m_new));
        EXPECT_EQ(m_log.Count("The new password of Bob could not be stored; the old one stays"), 1);
        EXPECT_EQ(m_log.CountContaining(c.logLine), 3) << "one line for each failed write";
        EXPECT_TRUE(online->CheckPasswordHash(m_old)) << "the account in memory keeps the old password";
        EXPECT_FALSE(online->IsChanged()) << "nothing left for a later save to store";
        EXPECT_EQ(Stored(), before);
        EXPECT_TRUE(g_sent.empty()) << "the main server heard of nothing";

        // Room again: the change is stored, and then the main server hears of it.
        SetAtomicWriteFault(nullptr);
        CloseUserDatabase();
        for (const auto& entry : fs::directory_iterator(m_data))
            fs::remove(entry.path());
        if (c.networked)
            Network();
        ASSERT_TRUE(m_storage.CreateAccount("Bob", m_old));
        g_sent.clear();
        EXPECT_TRUE(m_storage.ChangePasswordHash(*online, m_new));
        EXPECT_EQ(g_sent, c.networked ? (std::vector<std::string>{"update Bob"}) : std::vector<std::string>{});
        std::unique_ptr<CUser> stored(m_storage.LoadUser("Bob"));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->CheckPasswordHash(m_new));

        CloseUserDatabase();
        theConfig.m_bPublishServer = 0;
        g_sent.clear();
        for (const std::string& dir : {m_players, m_data})
            for (const auto& entry : fs::directory_iterator(dir))
                fs::remove_all(entry.path());
    }
}
