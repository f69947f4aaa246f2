/*
 * Exercises CLadder as a ranked list of names, ratings and times kept in memory, and shows how it
 * reaches disk. It is saved to a binary .dat file through StoreFile and ParseFile, and written to
 * a tab-separated text list. The unnamed-namespace helpers turn a ladder or a stored file into a
 * space-separated string of names, so that each expectation is a single comparison. Later tests
 * cover the disk cases: files that are damaged, unreadable or symbolic links, loads that drop
 * entries whose accounts are gone or reset, and saves refused before the ladders are loaded. The
 * last tests build the paged listing from account records.
 */
#include "world/Ladder.h"

#include "foundation/ServerConfig.h"
#include "platform/Archive.h"
#include "platform/Files.h"
#include "tests/support/LadderWorldTest.h"
#include "world/LadderListing.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Walks GetEntry from index 0 until it returns null, which it does just past the last entry, and
// gives the names in rank order; an empty ladder yields an empty string.
std::string Names(const CLadder& ladder)
{
    std::string names;
    for (size_t i = 0; const CLadderEntry* entry = ladder.GetEntry(i); ++i)
        names += (names.empty() ? "" : " ") + entry->m_name;
    return names;
}

class LadderTest : public LadderWorldTest {
protected:
    // Every ladder file of these tests lives in the fixture's data directory.
    std::string Path(const char* name) const { return JoinPath(m_data, name); }

    // The entries of a ladder file, or "damaged".
    std::string FileNames(const char* name) const
    {
        // ParseFile's result is tested as a boolean, so any bytes it rejects show up as the single
        // word instead of a partial list; an accepted file prints as name=rating pairs in stored
        // order.
        auto data = CLadder::ParseFile(FileBytes(Path(name)));
        if (!data)
            return "damaged";
        std::string names;
        for (const CLadderEntry& entry : data->m_entries)
            names += (names.empty() ? "" : " ") + entry.m_name + "=" + std::to_string(entry.m_rating);
        return names;
    }

    // A fatal assertion inside a void helper only returns from the helper, so a failed write here
    // lets the calling test run on.
    void WriteLadderFile(const char* name, const std::vector<CLadderEntry>& entries, uint32_t minRating = 0) const
    {
        ASSERT_TRUE(WriteFileAtomic(Path(name), CLadder::StoreFile({minRating, entries})));
    }
};

}  // namespace

// Base ladder A (1500, time 200) over B (1400, time 50); each case adds one update to it. A
// newcomer whose rating equals A's goes before A unless its time is strictly earlier, so ties in
// time favour the newcomer.
TEST(LadderUpdate, KeepsRatingOrderWithLaterTimesFirst)
{
    // what labels the failure, and expected is the space-separated name order after the third
    // update.
    struct Case {
        const char* what;
        const char* name;
        uint32_t rating;
        uint32_t time;
        const char* expected;
    };
    const Case cases[] = {
        {"equal rating, earlier time: after", "N", 1500, 100, "A N B"},
        {"equal rating, later time: before", "N", 1500, 300, "N A B"},
        {"equal rating, equal time: before", "N", 1500, 200, "N A B"},
        {"between", "N", 1450, 0, "A N B"},
        {"lowest", "N", 1300, 0, "A B N"},
        {"existing name in another case moves", "a", 1300, 0, "B a"},
        {"rating 0 removes the name", "b", 0, 0, "A"},
    };
    // A fresh local ladder per case keeps one case's entry out of the next.
    for (const Case& c : cases) {
        CLadder ladder;
        ladder.Update("A", 1500, 200);
        ladder.Update("B", 1400, 50);
        // Names match case-insensitively and the new spelling replaces the old, so "a" at 1300
        // drops below B and shows as "a"; a rating of 0 removes the match instead of placing it.
        ladder.Update(c.name, c.rating, c.time);
        EXPECT_EQ(Names(ladder), c.expected) << c.what;
    }

    CLadder ladder;
    ladder.Update("Alpha", 1500, 200);
    ladder.Update("Beta", 1400, 50);
    // Positions are 1-based and found case-insensitively; 0 means the name is absent.
    EXPECT_EQ(ladder.GetPosition("BETA"), 2u);
    EXPECT_EQ(ladder.GetPosition("Gamma"), 0u);
    // Index 2 is past the two entries, so null.
    EXPECT_EQ(ladder.GetEntry(2), nullptr);
}

TEST_F(LadderTest, FullLadderDropsTheLastAndRefusesRatingsBelowItsMinimum)
{
    CLadder& ladder = theStarcraftLadder;
    // Ratings 2000 down to 1002, all at time 500, so the order is P0 first and P998 last.
    for (uint32_t i = 0; i < CLadder::kMaxEntries; ++i)
        ladder.Update("P" + std::to_string(i), 2000 - i, 500);
    ASSERT_EQ(ladder.GetCount(), 999u);
    // On a full ladder the minimum is the lowest rating held, here P998's 1002.
    EXPECT_EQ(ladder.GetMinRating(), 1002u);

    ladder.Update("Late", 1002, 100);  // the 1000th, lowest by its earlier time
    // Late ties P998 at 1002 but has the earlier time (100 < 500), so it sorts 1000th and is the
    // one dropped, leaving P998 last.
    EXPECT_EQ(ladder.GetCount(), 999u);
    EXPECT_EQ(ladder.GetPosition("Late"), 0u);
    EXPECT_EQ(ladder.GetEntry(998)->m_name, "P998");

    ladder.Update("P10", 1001, 600);  // below the minimum: the old entry stays
    // P0 to P9 hold positions 1 to 10, so the unchanged P10 is still 11th with 1990.
    EXPECT_EQ(ladder.GetPosition("P10"), 11u);
    EXPECT_EQ(ladder.GetEntry(10)->m_rating, 1990u);

    ladder.Update("P10", 0, 0);  // rating 0 always removes, even on a full ladder
    EXPECT_EQ(ladder.GetPosition("P10"), 0u);
    EXPECT_EQ(ladder.GetCount(), 998u);
    // Once the ladder is no longer full its minimum falls to 0, so any positive rating is accepted
    // again, as Low shows.
    EXPECT_EQ(ladder.GetMinRating(), 0u);
    ladder.Update("Low", 5, 0);
    EXPECT_EQ(ladder.GetPosition("Low"), 999u);
}

TEST_F(LadderTest, RatingZeroSavesBothLadders)
{
    // Loading first is required: saves do nothing before the ladders are loaded (see the test
    // below).
    theConfig.InitLocalLadders();
    theStarcraftLadder.Update("Ann", 1500, 10);
    theBroodWarLadder.Update("Bob", 1600, 10);
    EXPECT_FALSE(std::filesystem::exists(Path("ladsc.dat")));  // other changes only write the text lists
    // Carl was never on the ladder, yet the rating-0 update still writes both .dat files.
    theStarcraftLadder.Update("Carl", 0, 0);
    EXPECT_EQ(FileNames("ladsc.dat"), "Ann=1500");
    EXPECT_EQ(FileNames("ladbw.dat"), "Bob=1600");
    // One line per entry: 1-based position, name, rating and time, separated by tabs and ended by
    // CR LF.
    EXPECT_EQ(FileText(Path("ladsc.txt")), "1\tAnn\t1500\t10\r\n");
}

TEST_F(LadderTest, TextListHasOneCrLfLinePerEntry)
{
    CLadder& ladder = theStarcraftLadder;
    ladder.SetTextFileName(Path("list.txt"));
    ladder.Update("A", 1500, 200);
    ladder.Update("B", 1400, 50);
    EXPECT_EQ(FileText(Path("list.txt")), "1\tA\t1500\t200\r\n2\tB\t1400\t50\r\n");

    // The directory does not exist, so writing the text list must fail.
    const std::string unwritable = JoinPath(m_dir, "missing/list.txt");
    ladder.SetTextFileName(unwritable);
    ladder.Update("C", 1300, 0);
    // The failed write is logged once and does not undo the update in memory.
    EXPECT_EQ(m_log.Count("Error writing textladder to " + unwritable + "!"), 1);
    EXPECT_EQ(Names(ladder), "A B C");
}

TEST_F(LadderTest, SaveLoadRoundTripThroughTheConfiguration)
{
    // The accounts must exist first, since a load drops names without an account (next test).
    for (const char* name : {"Ann", "Bob", "Cid"})
        StoreAccount(name);
    theConfig.InitLocalLadders();
    // One such line per ladder on the first load of this run.
    EXPECT_EQ(m_log.Count("Initializing local Starcraftladder."), 1);
    EXPECT_EQ(m_log.Count("Initializing local Broodwarladder."), 1);
    theStarcraftLadder.Update("Bob", 1400, 7);
    theStarcraftLadder.Update("Ann", 1500, 8);
    theBroodWarLadder.Update("Cid", 1700, 9);
    theConfig.SaveLocalLadders();

    theStarcraftLadder.ResetForTest();
    theBroodWarLadder.ResetForTest();
    m_log.Clear();
    theConfig.InitLocalLadders();
    // The second load found both saved files, so neither ladder logs a fresh start.
    EXPECT_EQ(m_log.CountContaining("Initializing"), 0);
    EXPECT_EQ(Names(theStarcraftLadder), "Ann Bob");
    // Bob is second after Ann's higher 1500, and his time of 7 survived the file.
    EXPECT_EQ(theStarcraftLadder.GetEntry(1)->m_time, 7u);
    EXPECT_EQ(Names(theBroodWarLadder), "Cid");
    EXPECT_EQ(FileText(Path("ladbw.txt")), "1\tCid\t1700\t9\r\n");
}

TEST_F(LadderTest, LoadDropsMissingAndResetAccountsWithoutTouchingAccountFiles)
{
    // Accounts stamped with a reset earlier than this configured reset count as cleared.
    theConfig.m_dwLocalLadderReset = kNow - 100;
    const std::string after = std::to_string(kNow - 10);
    StoreAccount("Ann", {{"Velk\\LadderReset", after}, {"Record\\Star\\1\\rating", "1600"}});
    StoreAccount("Bob", {{"Velk\\LadderReset", after}, {"Record\\Star\\1\\rating", "1400"}});
    // Old's stamp of kNow-1000 predates the reset at kNow-100, while the other two accounts'
    // kNow-10 does not.
    StoreAccount("Old", {{"Velk\\LadderReset", std::to_string(kNow - 1000)}, {"Record\\Star\\1\\rating", "1300"}});
    // Ghost has no account at all.
    WriteLadderFile("ladsc.dat", {{"Ann", 1600, 1}, {"Ghost", 1500, 1}, {"Bob", 1400, 1}, {"Old", 1300, 1}});
    const std::vector<uint8_t> ladderBefore = FileBytes(Path("ladsc.dat"));
    std::vector<std::vector<uint8_t>> accountsBefore;
    for (const char* name : {"Ann", "Bob", "Old"})
        accountsBefore.push_back(FileBytes(JoinPath(m_players, name)));

    // Load still succeeds while it drops Ghost (no account) and Old (reset), leaving the two
    // survivors.
    EXPECT_TRUE(theStarcraftLadder.Load(Path("ladsc.dat")));
    EXPECT_EQ(Names(theStarcraftLadder), "Ann Bob");
    EXPECT_EQ(m_log.Count("Cleared ladder rating of Old"), 1);
    // Dropping entries on load rewrites neither the ladder file nor any account file.
    EXPECT_EQ(FileBytes(Path("ladsc.dat")), ladderBefore);
    size_t i = 0;
    for (const char* name : {"Ann", "Bob", "Old"})
        EXPECT_EQ(FileBytes(JoinPath(m_players, name)), accountsBefore[i++]) << name;
}

TEST_F(LadderTest, DamagedFileIsCopiedAsideBeforeAnythingIsSavedOverIt)
{
    StoreAccount("Ann");
    std::vector<uint8_t> valid = CLadder::StoreFile({0, {{"Ann", 1500, 1}, {"Bob", 1400, 2}}});
    // 1000 well-formed entries, one more than the 999 a full ladder held in the test above.
    ArchiveWriter tooMany;
    tooMany.WriteU32(1000);
    tooMany.WriteU32(0);
    for (int i = 0; i < 1000; ++i) {
        tooMany.WriteString("");
        tooMany.WriteU32(1);
        tooMany.WriteU32(1);
    }
    const std::vector<std::vector<uint8_t>> damaged = {
        {valid.begin(), valid.end() - 3},    // cut short
        {0x01, 0x00, 0x00, 0x00, 0x00},      // no room for the minimum rating
        {0x05, 0, 0, 0, 0, 0, 0, 0, 0x03, 'A', 'n', 'n', 1, 0, 0, 0, 1, 0, 0, 0},  // count beyond the entries
        tooMany.Take(),                      // more entries than a ladder holds
    };
    // Each form of damage goes through the same load-and-save cycle on a fresh ladder and a
    // cleared log.
    for (const std::vector<uint8_t>& bytes : damaged) {
        ASSERT_TRUE(WriteFileAtomic(Path("ladsc.dat"), bytes));
        // Removing the previous copy ensures the check below sees this round's copy.
        std::filesystem::remove(Path("ladsc.dat.bad"));
        theStarcraftLadder.ResetForTest();
        m_log.Clear();

        EXPECT_FALSE(theStarcraftLadder.Load(Path("ladsc.dat")));
        EXPECT_EQ(m_log.Count("Ladderrating corrupt!"), 1);
        EXPECT_EQ(theStarcraftLadder.GetCount(), 0u);
        // The rejected bytes are copied aside unchanged before the ladder continues empty.
        EXPECT_EQ(FileBytes(Path("ladsc.dat.bad")), bytes);

        theStarcraftLadder.Update("Ann", 1500, 3);
        theStarcraftLadder.Save(Path("ladsc.dat"));
        EXPECT_EQ(FileNames("ladsc.dat"), "Ann=1500");
        // Saving replaces the damaged file, while the copy taken at load stays as it was.
        EXPECT_EQ(FileBytes(Path("ladsc.dat.bad")), bytes);
    }
}

TEST_F(LadderTest, UnreadableFileIsNeverSavedOver)
{
    std::filesystem::create_directory(Path("ladsc.dat"));  // exists, but cannot be read as a file
    EXPECT_FALSE(theStarcraftLadder.Load(Path("ladsc.dat")));
    EXPECT_EQ(m_log.Count("Ladderrating corrupt!"), 1);
    theStarcraftLadder.Update("Ann", 1500, 3);
    theStarcraftLadder.Save(Path("ladsc.dat"));
    // Unlike a damaged file, a path that could not be read is left in place and the save logs that
    // it was not overwritten.
    EXPECT_TRUE(std::filesystem::is_directory(Path("ladsc.dat")));
    EXPECT_EQ(m_log.CountContaining("was not overwritten"), 1);
}

// A symbolic link in the ladder file's place is not read, nor copied aside:
// the ladder starts empty, the line names the link, and the next save
// replaces the link by a file of its own; what it pointed to stays as it was.
TEST_F(LadderTest, ALinkInTheFilesPlaceIsNotReadAndIsReplacedAtTheNextSave)
{
    StoreAccount("Ann");
    WriteLadderFile("elsewhere", {{"Ann", 1500, 1}});
    const std::vector<uint8_t> elsewhere = FileBytes(Path("elsewhere"));
    // The link points at a valid ladder file holding an entry for an existing account, so only the
    // link itself explains the empty ladder.
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("ladsc.dat").c_str()), 0);

    EXPECT_FALSE(theStarcraftLadder.Load(Path("ladsc.dat")));
    EXPECT_EQ(theStarcraftLadder.GetCount(), 0u);
    EXPECT_EQ(m_log.Count("Not reading ladder file " + Path("ladsc.dat") +
                          ": it is a symbolic link; the ladder starts empty, and the next save replaces the link"),
              1);
    EXPECT_EQ(m_log.CountContaining("corrupt"), 0);
    // A link is not treated as damage, so nothing is copied aside.
    EXPECT_FALSE(std::filesystem::exists(Path("ladsc.dat.bad")));

    theStarcraftLadder.Update("Bob", 1400, 3);
    theStarcraftLadder.Save(Path("ladsc.dat"));
    EXPECT_FALSE(std::filesystem::is_symlink(Path("ladsc.dat")));
    EXPECT_EQ(FileNames("ladsc.dat"), "Bob=1400");
    // The save replaced the link itself; the file it pointed to keeps its bytes.
    EXPECT_EQ(FileBytes(Path("elsewhere")), elsewhere);
}

TEST_F(LadderTest, NothingIsSavedBeforeTheLaddersAreLoaded)
{
    WriteLadderFile("ladsc.dat", {{"Ann", 1500, 1}});
    WriteLadderFile("ladbw.dat", {{"Bob", 1500, 1}});
    const std::vector<uint8_t> starcraft = FileBytes(Path("ladsc.dat"));
    const std::vector<uint8_t> broodWar = FileBytes(Path("ladbw.dat"));

    theStarcraftLadder.Update("Carl", 0, 0);  // a rating-0 update saves both ladders
    theConfig.SaveLocalLadders();
    theConfig.Shutdown();  // the end of a run that stopped before the ladders were loaded
    // Without a prior InitLocalLadders, neither the rating-0 update, the explicit save nor the
    // shutdown may touch existing files.
    EXPECT_EQ(FileBytes(Path("ladsc.dat")), starcraft);
    EXPECT_EQ(FileBytes(Path("ladbw.dat")), broodWar);
}

TEST(LadderFile, ParsesWhatItStores)
{
    // The 300-character name shows that long names survive the round trip.
    const LadderFileData data{1200, {{"Ann", 1500, 7}, {std::string(300, 'x'), 1400, 8}, {"Z", 1300, 9}}};
    auto parsed = CLadder::ParseFile(CLadder::StoreFile(data));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->m_minRating, 1200u);
    EXPECT_EQ(parsed->m_entries, data.m_entries);

    // A ladder with no entries still stores bytes that parse back.
    auto empty = CLadder::ParseFile(CLadder::StoreFile({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->m_entries.empty());
    // An empty byte vector, in contrast, is rejected.
    EXPECT_FALSE(CLadder::ParseFile({}));
}

TEST_F(LadderTest, ListingShowsTenEntriesFromTheStartWithTheirAccountsRecords)
{
    theConfig.InitLocalLadders();
    for (uint32_t i = 0; i < 14; ++i) {
        const std::string name = "P" + std::to_string(i);
        if (i != 9)  // P9's account is gone
            StoreAccount(name, {{"Record\\SEXP\\1\\wins", std::to_string(i)},
                                {"Record\\SEXP\\1\\rating", std::to_string(2000 - i)}});
        // Ratings 2000 - i put Pn at 0-based index n on the Brood War ladder.
        theBroodWarLadder.Update(name, 2000 - i, 0);
    }
    // The first argument is a 0-based start index and true selects the Brood War ladder; a page
    // holds at most 10 entries, so 14 - 5 leaves 9.
    std::vector<LadderListingEntry> entries = LocalLadderListing(5, true);
    ASSERT_EQ(entries.size(), 9u);  // positions 5 to 13
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t n = static_cast<uint32_t>(5 + i);
        EXPECT_EQ(entries[i].name, "P" + std::to_string(n));
        // In these records slot 5 holds the wins and slot 8 the rating; a missing account lists
        // zeros.
        EXPECT_EQ(entries[i].record[5], n == 9 ? 0 : n) << n;
        EXPECT_EQ(entries[i].record[8], n == 9 ? 0 : 2000 - n) << n;
    }
    // false selects the Starcraft ladder, which is empty here.
    EXPECT_EQ(LocalLadderListing(0, false).size(), 0u);
    // A start past the end gives an empty page, not an error.
    EXPECT_EQ(LocalLadderListing(0xFFFFFFFF, true).size(), 0u);
    EXPECT_EQ(LocalLadderListing(0, true).size(), 10u);
}

// Whatever became of the ladder files, a player's ladder records are his own:
// a logon (the account loaded, then saved when it changed) keeps them and
// leaves the file as it was.
TEST_F(LadderTest, AccountsKeepTheirLadderRecordsWhateverBecameOfTheLadderFiles)
{
    // Pro's reset stamp equals this configured reset rather than predating it.
    theConfig.m_dwLocalLadderReset = kNow - 100;
    const std::map<std::string, std::string> records = {{"Velk\\LadderReset", std::to_string(kNow - 100)},
                                                        {"Record\\Star\\1\\rating", "1800"},
                                                        {"Record\\Star\\1\\wins", "12"},
                                                        {"Record\\Star\\1\\losses", "8"}};
    const struct {
        const char* what;
        std::vector<uint8_t> ladderFile;  // empty: no file
    } cases[] = {
        {"no ladder file", {}},
        {"a damaged ladder file", {0x05, 0, 0, 0, 0, 0, 0}},
        {"a ladder file without the name", CLadder::StoreFile({0, {{"Other", 1500, 1}}})},
    };
    // Each case starts from no ladder files, empty ladders and a freshly stored account.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Path("ladsc.dat"));
        std::filesystem::remove(Path("ladsc.dat.bad"));
        if (!c.ladderFile.empty()) {
            ASSERT_TRUE(WriteFileAtomic(Path("ladsc.dat"), c.ladderFile));
        }
        theStarcraftLadder.ResetForTest();
        theBroodWarLadder.ResetForTest();
        StoreAccount("Pro", records);
        const std::vector<uint8_t> before = FileBytes(JoinPath(m_players, "Pro"));
        theConfig.InitLocalLadders();

        // The lookup is lower-case while the account is stored as "Pro", so names are found
        // without regard to case.
        CUser* user = theUserList.GetOrLoadUser("pro");
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->GetRecord("Record\\Star\\1\\rating"), "1800");
        theUserList.ReleaseUser(user);
        // Loading and releasing the user left its file byte for byte as stored.
        EXPECT_EQ(FileBytes(JoinPath(m_players, "Pro")), before);
    }
}

// Listing the ladder only looks at the accounts it names: an account whose
// records the operator's reset would clear is shown cleared but not written.
TEST_F(LadderTest, ListingNeverWritesTheAccountsItShows)
{
    theConfig.InitLocalLadders();
    StoreAccount("Old", {{"Velk\\LadderReset", std::to_string(kNow - 1000)}, {"Record\\Star\\1\\rating", "1300"},
                         {"Record\\Star\\1\\wins", "4"}});
    // Old is put on the ladder before the reset is moved past its stamp, so the entry itself is
    // not filtered.
    theStarcraftLadder.Update("Old", 1300, 0);
    theConfig.m_dwLocalLadderReset = kNow - 100;
    const std::vector<uint8_t> before = FileBytes(JoinPath(m_players, "Old"));

    std::vector<LadderListingEntry> entries = LocalLadderListing(0, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Old");
    EXPECT_EQ(entries[0].record[5], 0u) << "the wins as the reset leaves them";
    // The cleared wins exist only in the listing; the account file is unchanged.
    EXPECT_EQ(FileBytes(JoinPath(m_players, "Old")), before);
}
