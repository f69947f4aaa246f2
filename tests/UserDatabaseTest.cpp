/*
 * Tests a user database kept as two files in a data directory: an index of 48-byte entries (a
 * 32-byte name, the record's offset, the entry number, a reserved word and the write time) and a
 * data file of serialized records appended one after another. Each test drives CUserDatabase, or
 * the global open and close functions, under a frozen clock. It then compares both files byte for
 * byte with records serialized by Stored and entries built by Entry. SetUp freezes the clock;
 * TearDown closes the global database, clears the account hooks and resets the clock, so no state
 * carries from one test into the next.
 */
#include "world/UserDatabase.h"

#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "records/TrackerUser.h"
#include "tests/support/StoreTest.h"
#include "tests/support/StreamBytes.h"
#include "world/AccountStorage.h"
#include "world/User.h"
#include "world/UserDatabaseAccounts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixed write time for every entry unless a test moves the clock; expected entries put it in their
// time field.
constexpr time_t kNow = 1700000000;
constexpr time_t kDay = 86400;

// Captures what a database scan reports, so tests can check how many entries it counted and how
// many it stepped over.
class RecordingProgress : public CProgressControl {
public:
    void SetRange(uint32_t lower, uint32_t upper) override { m_range = {lower, upper}; }
    void StepIt() override { ++m_steps; }

    // Starts at a pair no scan reports, so an unchanged value shows that SetRange was never
    // called.
    std::pair<uint32_t, uint32_t> m_range{99, 99};
    uint32_t m_steps = 0;
};

// Every record gets the same address, so only the name and the stream differ between expected and
// written bytes.
CTrackerUser Record(const std::string& name, std::vector<uint8_t> stream)
{
    CTrackerUser record(name, "10.1.2.3");
    record.m_userStream = std::move(stream);
    return record;
}

// Serializes a record the way the database appends it to userdb.dat, giving the exact bytes a test
// expects in the data file.
std::vector<uint8_t> Stored(const CTrackerUser& record)
{
    ArchiveWriter ar;
    record.Store(ar);
    return ar.Take();
}

// One index entry, written by hand: the name zero-filled to 32 bytes (cut at 32).
std::vector<uint8_t> Entry(const std::string& name, uint32_t offset, uint32_t number, uint32_t time,
                           uint32_t reserved = 0)
{
    // A name longer than 32 bytes is cut here, and a shorter one is padded with zeros up to 32.
    std::string field = name.substr(0, 32);
    field.resize(32, '\0');
    // Field order matches the index layout: offset, number, reserved, then time, 48 bytes in all.
    return StreamBytes().Raw(field).U32(offset).U32(number).U32(reserved).U32(time).Bytes();
}

// Concatenates byte blocks in order; this builds whole expected files from records or entries.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class UserDatabaseTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_data = m_dir + "/data";
        fs::create_directories(m_data);
        // Frozen before any test body runs, so every AddUser or UpdateUser stamps kNow unless the
        // test advances the clock.
        ClockFreeze(kNow);
    }

    void TearDown() override
    {
        // Closes the global database and then clears the network hooks, because opening it for a
        // networked server sets them.
        CloseUserDatabase();
        theAccountNetworkHooks = {};
        ClockReset();
        StoreTest::TearDown();
    }

    std::string PathOf(const std::string& name) const { return m_data + "/" + name; }

    std::vector<uint8_t> Bytes(const std::string& name) const
    {
        std::vector<uint8_t> bytes;
        // Reading is capped at 1 MiB, which is ample for these files; a missing file fails the
        // expectation and names the file.
        EXPECT_TRUE(ReadWholeFile(PathOf(name), bytes, 1 << 20)) << name;
        return bytes;
    }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // Failing to write stops the test at once, since the expected bytes would be meaningless
        // without the file.
        ASSERT_TRUE(WriteFileAtomic(PathOf(name), bytes));
    }

    bool Has(const std::string& name) const { return fs::exists(PathOf(name)); }

    // The stream of the record that FindUser loads, or "missing".
    std::string Found(CUserDatabase& db, const std::string& name) const
    {
        CTrackerUser record;
        // A null result means no entry in the map matched the name, whatever its case.
        if (!db.FindUser(name, &record))
            return "missing";
        // Reported apart from "missing", so a record that loads but fails its check is not
        // mistaken for an absent one.
        if (!record.IsValid())
            return "invalid";
        return std::string(record.m_userStream.begin(), record.m_userStream.end());
    }

    std::string m_data;
};

std::vector<uint8_t> Text(const std::string& text)
{
    return {text.begin(), text.end()};
}

TEST_F(UserDatabaseTest, AddFindAndUpdateWriteTheFilesAsLaidOut)
{
    CUserDatabase db(m_data);
    const CTrackerUser alice = Record("Alice", Text("first"));
    const CTrackerUser bob = Record("Bob", Text("bob"));
    ASSERT_TRUE(db.AddUser("Alice", alice));
    // The first entry gets offset 0 and number 0, and the data file holds only Alice's serialized
    // record.
    EXPECT_EQ(Bytes("userdb.idx"), Entry("Alice", 0, 0, kNow));
    EXPECT_EQ(Bytes("userdb.dat"), Stored(alice));

    // A name that exists, in any case, is not added again and changes nothing.
    EXPECT_FALSE(db.AddUser("ALICE", bob));
    EXPECT_EQ(Bytes("userdb.idx"), Entry("Alice", 0, 0, kNow));
    EXPECT_EQ(Bytes("userdb.dat"), Stored(alice));

    ASSERT_TRUE(db.AddUser("Bob", bob));
    // Bob's record starts right after Alice's, so its offset equals the size of her serialized
    // record.
    const uint32_t bobAt = static_cast<uint32_t>(Stored(alice).size());
    EXPECT_EQ(Bytes("userdb.idx"), Join({Entry("Alice", 0, 0, kNow), Entry("Bob", bobAt, 1, kNow)}));
    EXPECT_EQ(Found(db, "alice"), "first");
    EXPECT_EQ(Found(db, "BOB"), "bob");
    // A null record pointer only asks whether the name is known.
    EXPECT_TRUE(db.FindUser("Bob", nullptr));
    EXPECT_EQ(Found(db, "Carol"), "missing");

    // An update appends a copy and repoints the entry; the old copy stays.
    ClockAdvance(100);
    const CTrackerUser again = Record("Alice", Text("second"));
    ASSERT_TRUE(db.UpdateUser("aLiCe", again));
    // The new copy goes after both older records, so its offset is bobAt plus the size of Bob's
    // record. Alice's entry keeps number 0 and takes the new time.
    const uint32_t againAt = bobAt + static_cast<uint32_t>(Stored(bob).size());
    EXPECT_EQ(Bytes("userdb.dat"), Join({Stored(alice), Stored(bob), Stored(again)}));
    EXPECT_EQ(Bytes("userdb.idx"), Join({Entry("Alice", againAt, 0, kNow + 100), Entry("Bob", bobAt, 1, kNow)}));
    EXPECT_EQ(Found(db, "Alice"), "second");

    const std::vector<uint8_t> data = Bytes("userdb.dat");
    // A name with no entry is refused, and the data file gains no bytes.
    EXPECT_FALSE(db.UpdateUser("Carol", again));
    EXPECT_EQ(Bytes("userdb.dat"), data);
}

TEST_F(UserDatabaseTest, ANameAddedElsewhereIsUpdatedButNotFoundUntilIndexed)
{
    CUserDatabase here(m_data);
    // Two instances share one directory; each keeps its own map, so "here" does not see Zed until
    // it learns of him.
    CUserDatabase other(m_data);
    ASSERT_TRUE(other.AddUser("Zed", Record("Zed", Text("v1"))));
    EXPECT_EQ(Found(here, "Zed"), "missing");
    // The update still succeeds by finding Zed's entry in the index file itself; "here" then finds
    // the new copy.
    ASSERT_TRUE(here.UpdateUser("zed", Record("Zed", Text("v2"))));
    EXPECT_EQ(Found(here, "Zed"), "v2");
    // Still one entry: the update repointed Zed's existing entry instead of adding a second one.
    EXPECT_EQ(Bytes("userdb.idx").size(), 48u);
}

TEST_F(UserDatabaseTest, BuildIndexReadsEveryWholeEntryAndLaterNamesWin)
{
    const auto first = Stored(Record("Alice", Text("old")));
    const auto bob = Stored(Record("Bob", Text("bob")));
    // Same name as the first record in another case; as the later entry it must replace the first
    // in the map.
    const auto second = Stored(Record("alice", Text("new")));
    const uint32_t bobAt = static_cast<uint32_t>(first.size());
    const uint32_t secondAt = bobAt + static_cast<uint32_t>(bob.size());
    Write("userdb.dat", Join({first, bob, second}));
    // 20 bytes are fewer than an entry's 48, so the scan ignores them and counts only the three
    // whole entries.
    const std::vector<uint8_t> shortTail(20, 'x');
    Write("userdb.idx", Join({Entry("Alice", 0, 0, kNow), Entry("Bob", bobAt, 1, kNow),
                              Entry("alice", secondAt, 2, kNow), shortTail}));

    CUserDatabase db(m_data);
    RecordingProgress progress;
    db.BuildIndex(&progress);
    // The range is 0 to the count of whole entries, and the scan steps once for each of them.
    EXPECT_EQ(progress.m_range, std::make_pair(0u, 3u));
    EXPECT_EQ(progress.m_steps, 3u);
    EXPECT_EQ(Found(db, "ALICE"), "new");
    EXPECT_EQ(Found(db, "bob"), "bob");

    // An index that cannot be opened leaves the map as it was.
    fs::rename(PathOf("userdb.idx"), PathOf("away"));
    // With the index file moved away, the rebuild finds nothing to read and leaves Bob's earlier
    // entry in the map.
    db.BuildIndex(nullptr);
    fs::rename(PathOf("away"), PathOf("userdb.idx"));
    EXPECT_EQ(Found(db, "bob"), "bob");

    // A new entry overwrites the short tail instead of starting behind it.
    ASSERT_TRUE(db.AddUser("Carol", Record("Carol", Text("c"))));
    // Carol's entry starts at 144, that is 3 * 48, where the tail began, so the file ends with
    // four whole entries.
    EXPECT_EQ(Bytes("userdb.idx").size(), 4 * 48u);
    CUserDatabase fresh(m_data);
    fresh.BuildIndex(nullptr);
    EXPECT_EQ(Found(fresh, "carol"), "c");
}

TEST_F(UserDatabaseTest, NamesOfThirtyTwoBytesHaveNoTerminatorAndMatchOnlyWhole)
{
    const std::string full(32, 'n');
    const std::string shorter(31, 'n');
    CUserDatabase db(m_data);
    ASSERT_TRUE(db.AddUser(full, Record(full, Text("full"))));
    // The name fills its field; the offset follows at once.
    EXPECT_EQ(Bytes("userdb.idx"), Entry(full, 0, 0, kNow));
    EXPECT_EQ(Found(db, full), "full");

    // The 31-byte prefix is another name: not matched by the scan from the first entry.
    EXPECT_FALSE(db.UpdateUser(shorter, Record(shorter, Text("x"))));
    ASSERT_TRUE(db.AddUser(shorter, Record(shorter, Text("short"))));
    CUserDatabase fresh(m_data);
    fresh.BuildIndex(nullptr);
    EXPECT_EQ(Found(fresh, full), "full");
    EXPECT_EQ(Found(fresh, shorter), "short");

    // Names the index cannot hold are neither stored nor found.
    const std::vector<uint8_t> index = Bytes("userdb.idx");
    // Each is rejected: 33 bytes do not fit the field, an empty name has nothing to store, and an
    // embedded zero would end the name early.
    for (const std::string& bad : {full + "n", std::string(), std::string("a\0b", 3)}) {
        EXPECT_FALSE(db.AddUser(bad, Record(bad, Text("bad"))));
        EXPECT_FALSE(db.UpdateUser(bad, Record(bad, Text("bad"))));
        EXPECT_FALSE(db.FindUser(bad, nullptr));
    }
    // None of the rejected calls wrote an index entry.
    EXPECT_EQ(Bytes("userdb.idx"), index);
}

TEST_F(UserDatabaseTest, AppendsThatWouldPassFourGigabytesAreRefused)
{
    CUserDatabase db(m_data);
    ASSERT_TRUE(db.AddUser("Alice", Record("Alice", Text("kept"))));
    const std::vector<uint8_t> index = Bytes("userdb.idx");
    // A sparse data file just below 4 GiB.
    const uint64_t nearlyFull = (uint64_t{1} << 32) - 16;
    // Resizing extends the file with zeros; Alice's record at offset 0 is untouched.
    fs::resize_file(PathOf("userdb.dat"), nearlyFull);

    // From 2^32 - 16, any appended record larger than 16 bytes would end past 2^32, so both calls
    // are refused and neither file grows.
    EXPECT_FALSE(db.AddUser("Bob", Record("Bob", Text("too much"))));
    EXPECT_FALSE(db.UpdateUser("Alice", Record("Alice", Text("too much"))));
    EXPECT_EQ(fs::file_size(PathOf("userdb.dat")), nearlyFull);
    EXPECT_EQ(Bytes("userdb.idx"), index);
    EXPECT_EQ(Found(db, "Alice"), "kept");
    EXPECT_EQ(Found(db, "Bob"), "missing");
    // Only the refused add of Bob logs this line; the refused update logs under Alice's name.
    EXPECT_EQ(m_log.CountContaining("is full: the record of Bob was not stored"), 1);
}

// A batch updates the names the database knows and adds the others: all the
// records first, then all the entries, laid out as the single operations lay
// them out; a record that does not fit leaves only its own name as it was.
TEST_F(UserDatabaseTest, ABatchStoresItsRecordsFirstAndThenItsEntries)
{
    CUserDatabase db(m_data);
    const CTrackerUser alice = Record("Alice", Text("first"));
    ASSERT_TRUE(db.AddUser("Alice", alice));
    ClockAdvance(100);

    // The 33-byte name cannot go in the index, so only that write fails while the other two go
    // through.
    std::vector<CUserDatabase::UserWrite> writes(3);
    writes[0] = {"Bob", Record("Bob", Text("bob"))};
    writes[1] = {"aLiCe", Record("Alice", Text("second"))};
    writes[2] = {std::string(33, 'n'), Record("long", Text("no room in the index"))};
    // Bob is a new name here and gets number 1 after Alice; both entries take the clock's kNow +
    // 100.
    db.StoreUsers(writes, true);
    EXPECT_TRUE(writes[0].stored);
    EXPECT_TRUE(writes[1].stored);
    EXPECT_FALSE(writes[2].stored);
    const uint32_t bobAt = static_cast<uint32_t>(Stored(alice).size());
    // Records land in batch order, so Alice's new copy follows Bob's record.
    const uint32_t againAt = bobAt + static_cast<uint32_t>(Stored(writes[0].record).size());
    EXPECT_EQ(Bytes("userdb.dat"), Join({Stored(alice), Stored(writes[0].record), Stored(writes[1].record)}));
    EXPECT_EQ(Bytes("userdb.idx"),
              Join({Entry("Alice", againAt, 0, kNow + 100), Entry("Bob", bobAt, 1, kNow + 100)}));
    EXPECT_EQ(Found(db, "ALICE"), "second");
    EXPECT_EQ(Found(db, "bob"), "bob");

    // Near 4 GiB the record that would pass it is refused; the others before it go in.
    const uint64_t nearlyFull = (uint64_t{1} << 32) - 400;
    fs::resize_file(PathOf("userdb.dat"), nearlyFull);
    std::vector<CUserDatabase::UserWrite> more(2);
    more[0] = {"Carol", Record("Carol", Text("c"))};
    more[1] = {"Bob", Record("Bob", Text(std::string(500, 'b')))};
    db.StoreUsers(more, false);
    EXPECT_TRUE(more[0].stored);
    EXPECT_FALSE(more[1].stored);
    EXPECT_EQ(Found(db, "carol"), "c");
    // Bob keeps his earlier record, because the refused write changes only his own name.
    EXPECT_EQ(Found(db, "bob"), "bob");
    EXPECT_EQ(m_log.CountContaining("is full: the record of Bob was not stored"), 1);
    CUserDatabase fresh(m_data);
    fresh.BuildIndex(nullptr);
    EXPECT_EQ(Found(fresh, "Carol"), "c");
    EXPECT_EQ(Found(fresh, "Alice"), "second");
}

TEST_F(UserDatabaseTest, CompactionKeepsTheLiveRecordsInOrder)
{
    CUserDatabase db(m_data);
    // Records written before this time are dropped; Edge, written exactly at the cutoff, is kept.
    const time_t cutoff = kNow - 90 * kDay;
    struct {
        const char* name;
        time_t written;
    } const adds[] = {
        {"Stale", cutoff - 1}, {"Edge", cutoff}, {"X", kNow}, {"Fresh", kNow - kDay}, {"Broken", kNow},
    };
    for (const auto& add : adds) {
        ClockFreeze(add.written);
        ASSERT_TRUE(db.AddUser(add.name, Record(add.name, Text(add.name))));
    }
    // Fresh's second copy is written one day before kNow and must be kept; its entry keeps number
    // 3.
    ClockFreeze(kNow - kDay);
    ASSERT_TRUE(db.UpdateUser("Fresh", Record("Fresh", Text("fresh 2"))));
    // An entry never filled in, and a record whose stream claims more than the file holds.
    std::vector<uint8_t> index = Bytes("userdb.idx");
    // A whole entry of 0xCD bytes, never filled in, which the compaction must skip.
    const std::vector<uint8_t> unfilled(48, 0xCD);
    index.insert(index.end(), unfilled.begin(), unfilled.end());
    Write("userdb.idx", index);
    std::vector<uint8_t> data = Bytes("userdb.dat");
    // The data file ends with Broken's record and then Fresh's second copy, so this subtraction
    // finds where Broken's record starts.
    const size_t brokenAt = data.size() - Stored(Record("Fresh", Text("fresh 2"))).size() -
                            Stored(Record("Broken", Text("Broken"))).size();
    data.resize(brokenAt);
    // A hand-made record for Broken whose stream length field says 9000 while no stream bytes
    // follow.
    const auto broken = StreamBytes().Text("Broken").Text("").Fill(0, 20).U16(9000).Bytes();
    data.insert(data.end(), broken.begin(), broken.end());
    const auto fresh2 = Stored(Record("Fresh", Text("fresh 2")));
    data.insert(data.end(), fresh2.begin(), fresh2.end());
    // Fresh's entry points at its second copy, which moved by the change of Broken's length.
    const uint32_t fresh2At = static_cast<uint32_t>(brokenAt + broken.size());
    const auto freshEntry = Entry("Fresh", fresh2At, 3, static_cast<uint32_t>(kNow - kDay));
    // Entries are in add order (Stale, Edge, X, Fresh, Broken), so Fresh's entry is the fourth, at
    // 3 * 48.
    std::copy(freshEntry.begin(), freshEntry.end(), index.begin() + 3 * 48);
    Write("userdb.idx", index);
    Write("userdb.dat", data);

    ClockFreeze(kNow);
    RecordingProgress progress;
    ASSERT_TRUE(db.Compact(&progress));
    // Six entries are scanned: five added plus the unfilled one.
    EXPECT_EQ(progress.m_range, std::make_pair(0u, 6u));
    EXPECT_EQ(progress.m_steps, 4u);  // not the unfilled entry nor the one-character name

    const auto edge = Stored(Record("Edge", Text("Edge")));
    // Only the live records are copied, in index order, and renumbered from 0; each keeps its
    // original write time.
    EXPECT_EQ(Bytes("userdb.dat"), Join({edge, fresh2}));
    EXPECT_EQ(Bytes("userdb.idx"),
              Join({Entry("Edge", 0, 0, static_cast<uint32_t>(cutoff)),
                    Entry("Fresh", static_cast<uint32_t>(edge.size()), 1, static_cast<uint32_t>(kNow - kDay))}));
    // The previous files become the backups idb and dab, and the temporary id1 and da1 are gone
    // after the renames.
    EXPECT_EQ(Bytes("userdb.idb"), index);
    EXPECT_EQ(Bytes("userdb.dab"), data);
    EXPECT_FALSE(Has("userdb.id1"));
    EXPECT_FALSE(Has("userdb.da1"));
    EXPECT_EQ(m_log.CountContaining("Dropped the damaged record of Broken from the user database"), 1);

    EXPECT_EQ(Found(db, "Edge"), "Edge");
    EXPECT_EQ(Found(db, "fresh"), "fresh 2");
    for (const char* gone : {"Stale", "X", "Broken"})
        EXPECT_EQ(Found(db, gone), "missing") << gone;

    // The next compaction keeps this generation as the backup.
    const std::vector<uint8_t> compacted = Bytes("userdb.idx");
    ASSERT_TRUE(db.Compact(nullptr));
    // This compaction drops nothing, so the new index equals the old one, and the backup is now
    // the compacted generation.
    EXPECT_EQ(Bytes("userdb.idb"), compacted);
    EXPECT_EQ(Bytes("userdb.idx"), compacted);
}

TEST_F(UserDatabaseTest, CompactionIntoATargetDirectoryLeavesTheDatabaseAlone)
{
    CUserDatabase db(m_data);
    ClockFreeze(kNow - 100 * kDay);
    ASSERT_TRUE(db.AddUser("Stale", Record("Stale", Text("s"))));
    ClockFreeze(kNow);
    ASSERT_TRUE(db.AddUser("Alice", Record("Alice", Text("a"))));
    const auto index = Bytes("userdb.idx");
    const auto data = Bytes("userdb.dat");

    const std::string target = m_dir + "/target";
    fs::create_directories(target);
    // With a target directory the new files stay in the target as id1 and da1; nothing is renamed
    // into place and no backup is made.
    ASSERT_TRUE(db.Compact(nullptr, &target));
    std::vector<uint8_t> newIndex;
    ASSERT_TRUE(ReadWholeFile(target + "/userdb.id1", newIndex, 1 << 20));
    EXPECT_EQ(newIndex, Entry("Alice", 0, 0, kNow));
    EXPECT_EQ(Bytes("userdb.idx"), index);
    EXPECT_EQ(Bytes("userdb.dat"), data);
    EXPECT_FALSE(Has("userdb.idb"));
    // The map still fits the database's own files.
    EXPECT_EQ(Found(db, "Alice"), "a");
    // Stale is still found, because the map still points into the uncompacted files.
    EXPECT_EQ(Found(db, "Stale"), "s");
}

TEST_F(UserDatabaseTest, CompactionThatCannotBePutInPlaceChangesNothing)
{
    CUserDatabase db(m_data);
    ASSERT_TRUE(db.AddUser("Alice", Record("Alice", Text("a"))));
    const auto index = Bytes("userdb.idx");
    const auto data = Bytes("userdb.dat");
    // The backup name is taken by something that cannot be deleted.
    fs::create_directories(PathOf("userdb.dab/inside"));

    EXPECT_FALSE(db.Compact(nullptr));
    EXPECT_EQ(Bytes("userdb.idx"), index);
    EXPECT_EQ(Bytes("userdb.dat"), data);
    // The temporary files written for this compaction were removed again.
    EXPECT_FALSE(Has("userdb.id1"));
    EXPECT_FALSE(Has("userdb.da1"));
    EXPECT_EQ(Found(db, "Alice"), "a");
    EXPECT_EQ(m_log.CountContaining("Could not delete"), 1);
}

TEST_F(UserDatabaseTest, AnInterruptedCompactionIsFinishedAtStart)
{
    // A database and the compacted generation of it.
    const std::string source = m_dir + "/source";
    fs::create_directories(source);
    {
        CUserDatabase db(source);
        ClockFreeze(kNow - 100 * kDay);
        ASSERT_TRUE(db.AddUser("Stale", Record("Stale", Text("s"))));
        ClockFreeze(kNow);
        ASSERT_TRUE(db.AddUser("Keep", Record("Keep", Text("k"))));
        // Compacting into its own directory leaves the old idx and dat beside the new id1 and da1,
        // which this test reads back.
        ASSERT_TRUE(db.Compact(nullptr, &source));
    }
    const auto read = [&](const char* name) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(ReadWholeFile(source + "/" + name, bytes, 1 << 20));
        return bytes;
    };
    const auto oldIndex = read("userdb.idx");
    const auto oldData = read("userdb.dat");
    const auto newIndex = read("userdb.id1");
    const auto newData = read("userdb.da1");

    // Where the compaction stopped: after one, two or three of its four renames.
    const std::vector<std::vector<std::pair<std::string, std::vector<uint8_t>>>> stops = {
        {{"userdb.idb", oldIndex}, {"userdb.dat", oldData}, {"userdb.id1", newIndex}, {"userdb.da1", newData}},
        {{"userdb.idb", oldIndex}, {"userdb.dab", oldData}, {"userdb.id1", newIndex}, {"userdb.da1", newData}},
        {{"userdb.idb", oldIndex}, {"userdb.dab", oldData}, {"userdb.idx", newIndex}, {"userdb.da1", newData}},
    };
    // OpenUserDatabase finds its files through the configured data directory.
    theConfig.m_strDataDirectory = m_data;
    for (size_t stop = 0; stop < stops.size(); ++stop) {
        SCOPED_TRACE(stop);
        fs::remove_all(m_data);
        fs::create_directories(m_data);
        for (const auto& [name, bytes] : stops[stop])
            Write(name, bytes);
        m_log.Clear();

        // At startup the remaining renames are done and the map is built from the new index, so
        // only Keep survives.
        OpenUserDatabase(nullptr);
        EXPECT_EQ(Bytes("userdb.idx"), newIndex);
        EXPECT_EQ(Bytes("userdb.dat"), newData);
        EXPECT_EQ(Bytes("userdb.idb"), oldIndex);
        EXPECT_EQ(Bytes("userdb.dab"), oldData);
        EXPECT_FALSE(Has("userdb.id1"));
        EXPECT_FALSE(Has("userdb.da1"));
        EXPECT_EQ(Found(*theUserDatabase, "Keep"), "k");
        EXPECT_EQ(Found(*theUserDatabase, "Stale"), "missing");
        EXPECT_EQ(m_log.CountContaining("Finished an interrupted compaction of the user database"), 1);
        CloseUserDatabase();
    }

    // New files beside a whole database were never put in place: they are left alone.
    fs::remove_all(m_data);
    fs::create_directories(m_data);
    // With idx and dat both present the database is whole, so the extra id1 and da1 are not
    // applied.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"userdb.idx", oldIndex}, {"userdb.dat", oldData}, {"userdb.id1", newIndex}, {"userdb.da1", newData}})
        Write(name, bytes);
    OpenUserDatabase(nullptr);
    EXPECT_EQ(Bytes("userdb.idx"), oldIndex);
    EXPECT_EQ(Found(*theUserDatabase, "Stale"), "s");
}

TEST_F(UserDatabaseTest, StartUpCompactsWhenAskedAndIndexesOtherwise)
{
    {
        CUserDatabase db(m_data);
        ASSERT_TRUE(db.AddUser("Alice", Record("Alice", Text("a"))));
    }
    theConfig.m_strDataDirectory = m_data;
    // Without compaction asked for, startup only indexes, so no backup appears.
    OpenUserDatabase(nullptr);
    EXPECT_EQ(Found(*theUserDatabase, "alice"), "a");
    EXPECT_FALSE(Has("userdb.idb"));
    CloseUserDatabase();
    // Closing clears both the global pointer and the hook that loads accounts from the database.
    EXPECT_EQ(theUserDatabase, nullptr);
    EXPECT_EQ(theAccountNetworkHooks.loadFromDatabase, nullptr);

    theConfig.m_bCompact = 1;
    // Stores 5 under "Database Index", which the reopened database reports through
    // GetDatabaseIndex.
    WriteStore("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\"Database Index\"=dword:00000005\n\n");
    OpenUserDatabase(nullptr);
    EXPECT_TRUE(Has("userdb.idb"));
    EXPECT_EQ(Found(*theUserDatabase, "alice"), "a");
    EXPECT_EQ(theUserDatabase->GetDatabaseIndex(), 5u);
}

TEST_F(UserDatabaseTest, ANetworkedServerKeepsItsAccountsInTheDatabase)
{
    const std::string players = m_dir + "/players";
    fs::create_directories(players);
    theConfig.m_strPlayerDirectory = players;
    theConfig.m_strDataDirectory = m_data;
    // Publishing the server routes account storage into the user database instead of the players
    // directory.
    theConfig.m_bPublishServer = 1;
    OpenUserDatabase(nullptr);
    CAccountStorage storage;
    uint8_t hash[kPasswordHashSize];
    HashPassword("secret", 6, hash);

    EXPECT_TRUE(storage.CreateAccount("Alice", hash));
    // Nothing is written to the players directory; the account is the database's single index
    // entry.
    EXPECT_TRUE(fs::is_empty(players));
    EXPECT_EQ(Bytes("userdb.idx").size(), 48u);
    std::unique_ptr<CUser> alice(storage.LoadUser("alice"));
    ASSERT_TRUE(alice);
    EXPECT_TRUE(alice->CheckPasswordHash(hash));

    // A save appends a copy and repoints the one entry.
    const size_t before = Bytes("userdb.dat").size();
    alice->SetRecord("profile\\location", "Here");
    storage.SaveUser(*alice);
    // Saving clears the change flag after appending the new copy.
    EXPECT_FALSE(alice->IsChanged());
    EXPECT_GT(Bytes("userdb.dat").size(), before);
    EXPECT_EQ(Bytes("userdb.idx").size(), 48u);
    std::unique_ptr<CUser> again(storage.LoadUser("Alice"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRecord("profile\\location"), "Here");

    // A record that does not read is no account and is not overwritten.
    std::vector<uint8_t> data = Bytes("userdb.dat");
    // Cutting the last five bytes breaks the latest copy, the one Alice's entry points at.
    data.resize(data.size() - 5);
    Write("userdb.dat", data);
    EXPECT_FALSE(storage.AccountExists("Alice"));
    // Creating the account again is refused, because an entry for the name exists, and the damaged
    // record is kept as it is.
    EXPECT_FALSE(storage.CreateAccount("Alice", hash));
    EXPECT_EQ(Bytes("userdb.dat"), data);
    EXPECT_EQ(m_log.CountContaining("Account Alice in the user database is damaged and was not overwritten"), 1);
}

}  // namespace
