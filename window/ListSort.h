// The sorting rules of the sortable list control without its window: the sort
// kind of each column, the compare of two cell texts by kind, and the column
// and direction that a click on a column heading picks (a second click on the
// same column reverses the order).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum ListSortKind : uint8_t {
    kSortText = 0,         // byte-wise
    kSortTextNoCase = 1,   // without regard to ASCII case
    kSortInteger = 2,      // the decimal prefix of each text
    kSortDateTime = 3,     // a date and/or time; texts that do not parse compare equal
    kSortNone = 4,         // the order is left as it is
    kSortFloat = 5,
    kSortTimeOfDay = 6,    // as kSortDateTime; a value before the reference counts a day later
};
constexpr uint8_t kMaxListSortKind = 6;

// A date and time as days since 30 December 1899, the time of day as the fraction.
using ListDate = double;

// Compares two cell texts by kind, ascending: below 0, 0 or above 0.
int CompareListCells(uint8_t kind, const std::string& a, const std::string& b, ListDate reference = 0);
// Parses "day.month.year", "year-month-day" or "month/day/year", each with an
// optional "hour:minute[:second]", or the time alone (on day 0).
bool ParseListDate(const std::string& text, ListDate& value);

// Which column the list is sorted by and how.
class SortListState {
public:
    // Copies the kinds; any kind above kMaxListSortKind refuses them all and
    // leaves no kinds.
    bool SetColumnKinds(const uint8_t* kinds, uint32_t count);
    // Returns the previous value.
    uint8_t EnableSort(uint8_t enable);

    // A click on column's heading: FALSE when nothing is to be sorted (sorting
    // off, or a column without a kind); the direction toggles on a second
    // click on the same column either way while sorting is on.
    bool HeaderClick(int column);
    // The compare of two cell texts of the sort column in the current direction.
    int Compare(const std::string& a, const std::string& b) const;

    int SortColumn() const { return m_nSortColumn; }
    bool Ascending() const { return m_bAscending; }

private:
    std::vector<uint8_t> m_kinds;
    uint8_t m_bSortEnabled = 0;
    ListDate m_reference = 0;
    int m_nSortColumn = -1;
    bool m_bAscending = true;
};
