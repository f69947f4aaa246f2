// The ladder and teams files are read whole or not at all. Each form of
// damage (zeros, zeroed entries, bytes left over, an empty name, a count too
// large, a header out of range, nothing at all) is named in one log line, the
// file's bytes are kept aside under a name that did not exist yet, the
// server starts without what the file held, and the save at the end of the
// run replaces the file only because that copy exists. When no copy can be
// made, the file is never written.
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "tests/support/TeamWorldTest.h"
#include "world/Ladder.h"
#include "world/TeamList.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(Bytes bytes, const std::string& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// The first bytes, then zeros up to the same size.
Bytes ZeroedAfter(const Bytes& bytes, size_t keep)
{
    Bytes zeroed(bytes.size(), 0);
    std::copy(bytes.begin(), bytes.begin() + keep, zeroed.begin());
    return zeroed;
}

Bytes WithCount(Bytes bytes, uint32_t count)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(count >> (8 * i));
    return bytes;
}

Bytes LadderFile(const std::vector<CLadderEntry>& entries)
{
    return CLadder::StoreFile({0, entries});
}

CTeam Team(const std::string& name, const std::string& leader, std::vector<std::string> members)
{
    CTeam team(name, "AB", leader);
    team.m_email = "team@example.net";
    team.m_description = "a team of the test";
    team.m_members = std::move(members);
    return team;
}

Bytes TeamsFile(const std::vector<CTeam>& teams)
{
    std::vector<const CTeam*> pointers;
    for (const CTeam& team : teams)
        pointers.push_back(&team);
    return CTeamList::StoreFile(pointers);
}

struct Damage {
    const char* what;
    Bytes bytes;
    std::string problem;
};

// One stored file: how it is read at the start and saved at the end of a
// run, and how many entries (or teams) the server holds from it.
struct StoredFile {
    const char* name;
    const char* kind;
    const char* instead;
    void (*start)(const std::string& teamsFile);
    void (*end)();
    // A change the server stores at once.
    void (*change)();
    size_t (*held)();
    bool (*reads)(const Bytes& bytes);
    std::vector<Damage> damages;
};

void StartLadders(const std::string&)
{
    theStarcraftLadder.ResetForTest();
    theBroodWarLadder.ResetForTest();
    theConfig.InitLocalLadders();
}

void StartTeamList(const std::string& teamsFile)
{
    theTeamList.ResetForTest();
    theTeamList.Load(teamsFile);
}

std::vector<StoredFile> StoredFiles()
{
    const Bytes ladder = LadderFile({{"Ann", 1500, 1}, {"Bob", 1400, 2}, {"Cy", 1300, 3}});
    const Bytes teams = TeamsFile({Team("Alpha", "Ann", {"Ann", "Al"}), Team("Beta", "Bob", {"Bob"})});
    const std::string teamsSize = std::to_string(teams.size());
    Bytes newVersion = teams;
    newVersion[4] = 3;
    return {
        {"ladsc.dat", "ladder file", "the ladder starts empty", StartLadders, [] { theConfig.Shutdown(); },
         [] { theStarcraftLadder.Update("Ann", 0, 0); }, [] { return theStarcraftLadder.GetCount(); }, [](const Bytes& b) { return CLadder::ParseFile(b).has_value(); },
         {
             {"zeros", Bytes(4096, 0), "4088 bytes are left over after its 0 entries"},
             {"zeroed entries", ZeroedAfter(ladder, 8), "entry 1 of 3 has no name"},
             {"trailing garbage", Concat(ladder, "junk"), "4 bytes are left over after its 3 entries"},
             {"an empty name", LadderFile({{"Ann", 1500, 1}, {"", 1400, 2}}), "entry 2 of 2 has no name"},
             {"a count beyond the entries", WithCount(ladder, 4), "it counts 4 entries, more than its 43 bytes hold"},
             {"a count no ladder has", WithCount(ladder, 1000), "it counts 1000 entries, more than a ladder holds"},
             {"a cut header", Bytes(ladder.begin(), ladder.begin() + 6), "6 bytes, shorter than its header"},
             {"no bytes at all", {}, "0 bytes, shorter than its header"},
         }},
        {"teams.dat", "teams file", "no teams are loaded", StartTeamList, [] { theTeamList.Shutdown(); },
         [] { EXPECT_FALSE(theTeamList.CreateTeam("Gamma", "G", "Gil")) << "a change that cannot be stored"; },
         [] { return theTeamList.GetCount(); }, [](const Bytes& b) { return CTeamList::ParseFile(b).has_value(); },
         {
             {"zeros", Bytes(4096, 0), "4092 bytes are left over after its 0 teams"},
             {"zeroed entries", ZeroedAfter(teams, 4), "team 1 of 2: its record version is 0"},
             {"trailing garbage", Concat(teams, "junk"), "4 bytes are left over after its 2 teams"},
             {"an empty name", TeamsFile({Team("Alpha", "Ann", {"Ann"}), Team("", "Bob", {"Bob"})}),
              "team 2 of 2: it has no name"},
             {"an empty leader", TeamsFile({Team("Alpha", "", {"Ann"})}), "team 1 of 1: it has no leader"},
             {"an empty member", TeamsFile({Team("Alpha", "Ann", {"Ann", ""})}),
              "team 1 of 1: member 2 of 2 has no name"},
             {"a count too large", WithCount(teams, 0x7F000002),
              "it counts 2130706434 teams, more than its " + teamsSize + " bytes hold"},
             {"a record version out of range", newVersion, "team 1 of 2: its record version is 3"},
             {"no bytes at all", {}, "0 bytes, shorter than its count"},
         }},
    };
}

class StoredFileDamageTest : public TeamWorldTest {
protected:
    std::string Path(const char* name) const { return JoinPath(m_data, name); }
    std::string Lines() const
    {
        std::string lines;
        for (const std::string& line : m_log.Lines())
            lines += line + "\n";
        return lines;
    }
};

}  // namespace

TEST_F(StoredFileDamageTest, EachDamageIsLoggedKeptAsideUnderAFreshNameAndNeverSavedOver)
{
    for (const StoredFile& file : StoredFiles()) {
        const std::string path = Path(file.name);
        std::vector<std::string> copies;
        for (const Damage& damage : file.damages) {
            SCOPED_TRACE(std::string(file.name) + " with " + damage.what);
            ASSERT_TRUE(WriteFileAtomic(path, damage.bytes));
            m_log.Clear();
            file.start(m_teamsFile);
            EXPECT_EQ(file.held(), 0u);
            const std::string copy = path + ".bad" + (copies.empty() ? "" : "." + std::to_string(copies.size()));
            EXPECT_EQ(m_log.Count("Damaged " + std::string(file.kind) + " " + path + ": " + damage.problem +
                                  "; kept as " + copy + "; " + file.instead),
                      1)
                << Lines();
            EXPECT_EQ(FileBytes(copy), damage.bytes);
            EXPECT_EQ(FileBytes(path), damage.bytes) << "the load writes nothing";

            // The end of the run saves a file that reads; every copy so far stays as it was.
            file.end();
            EXPECT_TRUE(file.reads(FileBytes(path)));
            copies.push_back(copy);
            for (size_t i = 0; i < copies.size(); ++i)
                EXPECT_EQ(FileBytes(copies[i]), file.damages[i].bytes) << copies[i];
        }
    }
}

TEST_F(StoredFileDamageTest, ADamagedFileThatCannotBeCopiedIsNeverWritten)
{
    for (const StoredFile& file : StoredFiles()) {
        SCOPED_TRACE(file.name);
        const std::string path = Path(file.name);
        const Bytes& damaged = file.damages.front().bytes;
        ASSERT_TRUE(WriteFileAtomic(path, damaged));
        m_log.Clear();
        SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
        file.start(m_teamsFile);
        SetAtomicWriteFault(nullptr);
        EXPECT_EQ(m_log.Count("Damaged " + std::string(file.kind) + " " + path + ": " + file.damages.front().problem +
                              "; it could not be copied aside (No space left on device) and is left as it is; " +
                              file.instead),
                  1)
            << Lines();
        EXPECT_FALSE(std::filesystem::exists(path + ".bad"));

        // Room again: still nothing is written over it, neither by a change nor at the end.
        file.change();
        EXPECT_EQ(FileBytes(path), damaged);
        file.end();
        EXPECT_EQ(FileBytes(path), damaged);
        EXPECT_GE(m_log.CountContaining("was not overwritten"), 1);
    }
}
