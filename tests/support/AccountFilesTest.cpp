/*
 * Backs the account-file fixture. SetUp builds on StoreTest's directory: it makes players and data
 * directories under it, points theConfig at them, clears both hook sets and hashes "oldpass" and
 * "newpass" with the same second argument, 7. TearDown undoes the write fault, the user database
 * and the hooks before StoreTest's own cleanup runs. The helpers read back every stored file, pump
 * the socket manager until a storage's commits end, and look up the users a test has put online.
 */
#include "tests/support/AccountFilesTest.h"

#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserEvents.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

void AccountFilesTest::SetUp()
{
    StoreTest::SetUp();
    m_players = m_dir + "/players";
    m_data = m_dir + "/data";
    fs::create_directories(m_players);
    fs::create_directories(m_data);
    theConfig.m_strPlayerDirectory = m_players;
    theConfig.m_strDataDirectory = m_data;
    theAccountNetworkHooks = {};
    theUserHooks = {};
    HashPassword("oldpass", 7, m_old);
    HashPassword("newpass", 7, m_new);
}

void AccountFilesTest::TearDown()
{
    // The fault, the database and the hooks are cleared before the base fixture's cleanup, so the
    // next test starts without them.
    SetAtomicWriteFault(nullptr);
    CloseUserDatabase();
    theAccountNetworkHooks = {};
    theUserHooks = {};
    StoreTest::TearDown();
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> AccountFilesTest::Stored() const
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const std::string& dir : {m_players, m_data})
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::vector<uint8_t> bytes;
            // Each file is read with a limit of 1 << 20, that is 1048576 bytes.
            ReadWholeFile(entry.path().string(), bytes, 1 << 20);
            files.emplace_back(entry.path().string(), std::move(bytes));
        }
    // Sorting by path, then by bytes, makes the result independent of directory iteration order,
    // so two snapshots of the same files compare equal.
    std::sort(files.begin(), files.end());
    return files;
}

bool AccountFilesTest::PumpUntilCommitted(CAccountStorage& storage)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (storage.IsCommitting()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Each turn waits on the socket manager for up to 100 ms and then polls it. The deadline
        // is checked once per turn, so a commit that never ends gives false a little after 20 s.
        theSocketManager.WaitForActivity(-1, 100);
        theSocketManager.Poll();
    }
    return true;
}

CUser* OnlineStorage::FindUser(const std::string& name) const
{
    // Names match without regard to case, and the first match in m_online is returned.
    for (const auto& user : m_online)
        if (EqualsNoCase(user->GetName(), name))
            return user.get();
    return nullptr;
}

bool OnlineStorage::IsOnline(const CUser* user) const
{
    // This matches by pointer identity, not by name, so only an object held in m_online counts.
    return std::any_of(m_online.begin(), m_online.end(), [&](const auto& u) { return u.get() == user; });
}
