/*
 * Tests the list sorting helpers. CompareListCells compares two cell texts according to a column
 * kind, and ParseListDate turns a date or time text into days counted from 30.12.1899.
 * SortListState ties these to heading clicks: it validates the column kinds, enables sorting,
 * picks a column and toggles its direction. Its Compare applies the chosen column's kind and
 * direction.
 */
#include "window/ListSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(ListSortTest, CellsCompareByTheirColumnKind)
{
    const struct {
        uint8_t kind;
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {kSortText, "Bob", "alice", -1},        // byte-wise: capitals first
        {kSortText, "bob", "bob", 0},
        {kSortTextNoCase, "Bob", "alice", 1},
        {kSortTextNoCase, "BOB", "bob", 0},
        {kSortInteger, "9", "10", -1},
        {kSortInteger, "12 wins", "12", 0},     // the decimal prefix
        {kSortInteger, "-5", "x", -1},          // no number counts as 0
        {kSortInteger, "2147483647", "-2147483648", 1},
        {kSortInteger, "99999999999999999999", "5", 1},  // too large: the largest value
        {kSortDateTime, "31.12.1999", "1.1.2000", -1},
        {kSortDateTime, "2000-01-01 10:00", "01.01.2000 09:59:59", 1},
        {kSortDateTime, "12:00", "12:00:00", 0},
        {kSortDateTime, "soon", "1.1.2000", 0}, // not a date: no order
        {kSortDateTime, "31.2.2000", "1.1.2000", 0},
        {kSortNone, "a", "b", 0},
        {kSortFloat, "1.5", "1.25", 1},
        {kSortFloat, "2.0", "2", 0},
        {kSortFloat, "-1e3", "0", -1},
        {7, "a", "b", 0},
    };
    // Each pair is compared both ways, so every result must also flip sign when the arguments are
    // swapped.
    for (const auto& c : cases) {
        int result = CompareListCells(c.kind, c.a, c.b);
        // Only the sign of the result is checked, not its size.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << int(c.kind) << " " << c.a << " " << c.b;
        int reverse = CompareListCells(c.kind, c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << int(c.kind) << " " << c.b << " " << c.a;
    }
}

TEST(ListSortTest, DatesCountDaysFromTheEndOf1899)
{
    ListDate value = -1;
    // Day 0 is 30.12.1899.
    ASSERT_TRUE(ParseListDate("30.12.1899", value));
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(ParseListDate("1900-01-01 06:00", value));
    // 31.12.1899 is day 1 and 1.1.1900 day 2; six hours add a quarter day, giving 2.25.
    EXPECT_DOUBLE_EQ(value, 2.25);
    ASSERT_TRUE(ParseListDate("1/1/2000", value));
    EXPECT_EQ(value, 36526);
    // Hour 25 fails, as do trailing text and an empty text.
    EXPECT_FALSE(ParseListDate("25:00", value));
    EXPECT_FALSE(ParseListDate("1.1.2000 junk", value));
    EXPECT_FALSE(ParseListDate("", value));
}

TEST(ListSortTest, TimesBeforeTheReferenceCountADayLater)
{
    ListDate reference = 0;
    ASSERT_TRUE(ParseListDate("22:00", reference));
    // 01:00 follows 23:00 when the reference is 22:00 (it wrapped past midnight).
    EXPECT_GT(CompareListCells(kSortTimeOfDay, "01:00", "23:00", reference), 0);
    // The date-time kind ignores the reference and compares the clock times as given.
    EXPECT_LT(CompareListCells(kSortDateTime, "01:00", "23:00", reference), 0);
}

// Sorts the texts as the list does for one heading click.
std::vector<std::string> Sorted(const SortListState& state, std::vector<std::string> texts)
{
    // A stable sort keeps the given order of cells that compare equal.
    std::stable_sort(texts.begin(), texts.end(),
                     [&](const std::string& a, const std::string& b) { return state.Compare(a, b) < 0; });
    return texts;
}

TEST(ListSortTest, HeadingClicksToggleTheDirection)
{
    SortListState state;
    const uint8_t kinds[] = {kSortTextNoCase, kSortInteger};
    ASSERT_TRUE(state.SetColumnKinds(kinds, 2));
    const std::vector<std::string> names = {"bob", "Alice", "carl"};

    // Clicks do nothing until EnableSort is called.
    EXPECT_FALSE(state.HeaderClick(0));  // sorting is off
    EXPECT_EQ(state.EnableSort(1), 0);

    ASSERT_TRUE(state.HeaderClick(0));
    EXPECT_TRUE(state.Ascending());
    // The first click on a column sorts ascending, here without regard to case.
    EXPECT_EQ(Sorted(state, names), (std::vector<std::string>{"Alice", "bob", "carl"}));
    ASSERT_TRUE(state.HeaderClick(0));
    EXPECT_FALSE(state.Ascending());
    EXPECT_EQ(Sorted(state, names), (std::vector<std::string>{"carl", "bob", "Alice"}));

    // Another column starts ascending again.
    ASSERT_TRUE(state.HeaderClick(1));
    EXPECT_TRUE(state.Ascending());
    // The integer kind orders numerically, so 9 comes before 10.
    EXPECT_EQ(Sorted(state, {"10", "9", "100"}), (std::vector<std::string>{"9", "10", "100"}));
    ASSERT_TRUE(state.HeaderClick(1));
    EXPECT_EQ(Sorted(state, {"10", "9", "100"}), (std::vector<std::string>{"100", "10", "9"}));

    // A column without a kind is not sorted.
    EXPECT_FALSE(state.HeaderClick(4));
    // The click is refused, yet the column it named is still recorded as the sort column.
    EXPECT_EQ(state.SortColumn(), 4);
}

TEST(ListSortTest, AKindOutOfRangeRefusesAllKinds)
{
    SortListState state;
    state.EnableSort(1);
    const uint8_t bad[] = {kSortText, 7};
    // One kind out of range rejects the whole array, so column 0 cannot be sorted either.
    EXPECT_FALSE(state.SetColumnKinds(bad, 2));
    EXPECT_FALSE(state.HeaderClick(0));
    const uint8_t good[] = {kSortText, kSortTimeOfDay};
    EXPECT_TRUE(state.SetColumnKinds(good, 2));
    // A valid array afterwards is accepted, and column 0 becomes sortable again.
    EXPECT_TRUE(state.HeaderClick(0));
}

}  // namespace
