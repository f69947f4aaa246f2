/*
 * Field access and copies for CStringEx. GetField and GetFieldRange set the shared global
 * delimiter through DelimiterScope and call GetFields, which finds fields by scanning for that
 * delimiter. Left, Mid and Repeat clamp negative or out-of-range arguments to an empty or shorter
 * result instead of letting std::string throw.
 */
#include "foundation/StringEx.h"

#include "platform/AsciiString.h"

#include <algorithm>

namespace {

// The delimiter GetFields reads; every call shares it until it is set again.
char g_delimiter = '|';

// Sets the delimiter for one call and puts the previous one back.
class DelimiterScope {
public:
    explicit DelimiterScope(char delimiter) : m_previous(g_delimiter) { g_delimiter = delimiter; }
    // Runs when the call returns or throws, so a field call never leaves its own delimiter in
    // place for the next caller.
    ~DelimiterScope() { g_delimiter = m_previous; }
    DelimiterScope(const DelimiterScope&) = delete;
    DelimiterScope& operator=(const DelimiterScope&) = delete;

private:
    char m_previous;
};

}  // namespace

char CStringEx::GetDelimiter()
{
    return g_delimiter;
}

void CStringEx::SetDelimiter(char delimiter)
{
    g_delimiter = delimiter;
}

CStringEx CStringEx::GetFields(int first, int last) const
{
    // Example: "a|b|c" holds two delimiters, so last becomes 2 and GetFields(1, -1) yields "b|c".
    if (last < 0)
        last = static_cast<int>(std::count(begin(), end(), g_delimiter));
    if (first < 0 || last < first)
        return {};
    // Start of field first.
    size_t start = 0;
    for (int i = 0; i < first; ++i) {
        size_t next = find(g_delimiter, start);
        if (next == npos)
            return Repeat(g_delimiter, last - first);  // only missing fields
        start = next + 1;
    }
    // End of field last; what is missing at the end comes as empty fields.
    size_t stop = start;
    for (int i = first; i < last; ++i) {
        size_t next = find(g_delimiter, stop);
        // Example: "a|b" with GetFields(1, 3) starts field 1 at 2 and finds no delimiter after it,
        // so the result is "b||".
        if (next == npos)
            return CStringEx(substr(start)) + Repeat(g_delimiter, last - i);
        stop = next + 1;
    }
    size_t end = find(g_delimiter, stop);
    return CStringEx(substr(start, end == npos ? npos : end - start));
}

CStringEx CStringEx::GetField(int n, char delimiter) const
{
    DelimiterScope scope(delimiter);
    return GetFields(n, n);
}

CStringEx CStringEx::GetFieldRange(int first, int last, char delimiter) const
{
    DelimiterScope scope(delimiter);
    return GetFields(first, last);
}

CStringEx CStringEx::Left(int count) const
{
    return CStringEx(substr(0, static_cast<size_t>(std::max(count, 0))));
}

CStringEx CStringEx::Mid(int position) const
{
    size_t from = static_cast<size_t>(std::max(position, 0));
    // A position at or past the end gives the empty string, where substr would throw for one past
    // the end.
    return from >= size() ? CStringEx() : CStringEx(substr(from));
}

CStringEx CStringEx::Mid(int position, int count) const
{
    size_t from = static_cast<size_t>(std::max(position, 0));
    if (from >= size() || count <= 0)
        return {};
    return CStringEx(substr(from, static_cast<size_t>(count)));
}

CStringEx CStringEx::FromInt(int value)
{
    return CStringEx(FormatString("%d", value));
}

CStringEx CStringEx::FromDouble(double value)
{
    return CStringEx(FormatString("%g", value));
}

CStringEx CStringEx::Repeat(char character, int count)
{
    return CStringEx(static_cast<size_t>(std::max(count, 0)), character);
}
