/*
 * Compares two list cells by their column's kind and keeps a list's sort state: the column kinds,
 * the enable flag, and the column and direction set by header clicks. Compare indexes the kinds
 * unchecked, so it needs a HeaderClick that returned TRUE.
 */
#include "window/ListSort.h"

#include "platform/AsciiString.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Sign(long long value)
{
    return (value > 0) - (value < 0);
}

// Days from 30 December 1899 to the given civil date (proleptic Gregorian).
long long DaysFromEpoch(int year, int month, int day)
{
    // Counting years from March puts the leap day at the end of the year: 1 March 2000 gives
    // 36586.
    year -= month <= 2;
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long yoe = year - era * 400;
    long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 693899;  // day 0 is 30 December 1899
}

// The number that the text begins with (0 for none), within [-2^31, 2^31).
long long DecimalPrefix(const std::string& text)
{
    long long value = strtoll(text.c_str(), nullptr, 10);
    // Clamping keeps the difference of two prefixes within long long.
    return std::clamp<long long>(value, INT32_MIN, INT32_MAX);
}

bool ValidDate(int year, int month, int day)
{
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1];
}

// The time of day "h:m" or "h:m:s" from rest; rest may be empty (midnight).
bool ParseTime(const char* rest, double& fraction)
{
    while (*rest == ' ')
        ++rest;
    fraction = 0;
    if (!*rest)
        return true;
    int hour = 0, minute = 0, second = 0, used = 0;
    // Each part takes at most two digits, and "h:m" is tried when there are no seconds.
    if (sscanf(rest, "%2d:%2d:%2d%n", &hour, &minute, &second, &used) != 3) {
        second = 0;
        used = 0;
        if (sscanf(rest, "%2d:%2d%n", &hour, &minute, &used) != 2)
            return false;
    }
    if (rest[used] != '\0' || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
}

}  // namespace

bool ParseListDate(const std::string& text, ListDate& value)
{
    const char* s = text.c_str();
    while (*s == ' ')
        ++s;
    int a = 0, b = 0, c = 0, used = 0;
    int year = 0, month = 0, day = 0;
    double fraction = 0;
    // The first of day.month.year, year-month-day or month/day/year that reads three numbers wins.
    if (sscanf(s, "%d.%d.%d%n", &a, &b, &c, &used) == 3) {
        day = a, month = b, year = c;
    } else if (sscanf(s, "%d-%d-%d%n", &a, &b, &c, &used) == 3) {
        year = a, month = b, day = c;
    } else if (sscanf(s, "%d/%d/%d%n", &a, &b, &c, &used) == 3) {
        month = a, day = b, year = c;
    } else {
        // Without a date the text must hold a time; empty text is refused.
        if (!ParseTime(s, fraction) || !*s)
            return false;
        value = fraction;
        return true;
    }
    // "1.2.29" becomes 2029 and "1.2.30" becomes 1930.
    if (year < 100)
        year += year < 30 ? 2000 : 1900;
    if (!ValidDate(year, month, day) || !ParseTime(s + used, fraction))
        return false;
    value = DaysFromEpoch(year, month, day) + fraction;
    return true;
}

int CompareListCells(uint8_t kind, const std::string& a, const std::string& b, ListDate reference)
{
    switch (kind) {
    case kSortText:
        return Sign(strcmp(a.c_str(), b.c_str()));
    case kSortTextNoCase:
        return Sign(CompareNoCase(a, b));
    case kSortInteger:
        return Sign(DecimalPrefix(a) - DecimalPrefix(b));
    case kSortDateTime:
    case kSortTimeOfDay: {
        ListDate x, y;
        // A cell that is not a date makes the pair compare equal.
        if (!ParseListDate(a, x) || !ParseListDate(b, y))
            return 0;
        if (kind == kSortTimeOfDay) {
            // Times before the reference move a day later, so with reference 06:00, 03:00 sorts
            // after 22:00.
            x += x < reference;
            y += y < reference;
        }
        return (x > y) - (x < y);
    }
    case kSortFloat: {
        double x = atof(a.c_str()), y = atof(b.c_str());
        return (x > y) - (x < y);
    }
    default:
        return 0;
    }
}

bool SortListState::SetColumnKinds(const uint8_t* kinds, uint32_t count)
{
    m_kinds.clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Kinds are cleared first, so a rejected table makes every header click return FALSE.
        if (kinds[i] > kMaxListSortKind)
            return false;
    }
    m_kinds.assign(kinds, kinds + count);
    return true;
}

uint8_t SortListState::EnableSort(uint8_t enable)
{
    uint8_t previous = m_bSortEnabled;
    m_bSortEnabled = enable;
    return previous;
}

bool SortListState::HeaderClick(int column)
{
    if (!m_bSortEnabled)
        return false;
    // A repeat click on the same column reverses the direction; a new column starts ascending.
    m_bAscending = column == m_nSortColumn ? !m_bAscending : true;
    m_nSortColumn = column;
    // The column is stored even when out of range; TRUE only when it has a kind.
    return column >= 0 && static_cast<size_t>(column) < m_kinds.size();
}

int SortListState::Compare(const std::string& a, const std::string& b) const
{
    int result = CompareListCells(m_kinds[m_nSortColumn], a, b, m_reference);
    return m_bAscending ? result : -result;
}
