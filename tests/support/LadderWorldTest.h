// A fixture for ladder and rating tests: a fresh configuration store, data and
// player directories, a stand-alone server with the local ladder on, the two
// local ladders registered but not loaded, no users online, the clock frozen;
// all undone after.
#pragma once
#include "tests/support/StoreTest.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CUser;

class LadderWorldTest : public StoreTest {
protected:
    static constexpr time_t kNow = 1000000000;

    void SetUp() override;
    void TearDown() override;

    // Writes an account file with the given records.
    void StoreAccount(const std::string& name, const std::map<std::string, std::string>& records = {}) const;
    // The account as stored in its file; NULL when it does not read.
    std::unique_ptr<CUser> StoredAccount(const std::string& name) const;
    std::vector<uint8_t> FileBytes(const std::string& path) const;
    std::string FileText(const std::string& path) const;

    std::string m_data;
    std::string m_players;
};
