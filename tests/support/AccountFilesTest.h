// A fixture for tests of account storage on disk: the test's own players and
// data directories named in the configuration, no network or user hooks, and
// the hashes of an old and a new password; the write fault, the user database
// and the hooks are undone after. Also account storage with users online, as
// the users-online list gives it.
#pragma once
#include "foundation/PasswordHash.h"
#include "tests/support/StoreTest.h"
#include "world/AccountStorage.h"
#include "world/User.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AccountFilesTest : public StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every file of the players and data directories with its bytes, by path.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Stored() const;
    // Runs the pump, as the loop does between its turns, until the storage's
    // commits under way have finished; FALSE when they do not within 20 s.
    static bool PumpUntilCommitted(CAccountStorage& storage);

    std::string m_players;
    std::string m_data;
    uint8_t m_old[kPasswordHashSize];
    uint8_t m_new[kPasswordHashSize];
};

// Account storage whose users online are those the test puts here (it owns them).
class OnlineStorage : public CAccountStorage {
public:
    CUser* FindUser(const std::string& name) const override;
    bool IsOnline(const CUser* user) const override;

    std::vector<std::unique_ptr<CUser>> m_online;
};
