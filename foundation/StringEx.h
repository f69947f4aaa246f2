// CStringEx: a byte string with field access for delimited records such as
// "a|b|c" (field 0 is the text before the first delimiter), plus the class
// library's Left/Mid copies and a few static builders. The field delimiter is
// one global setting, '|' by default; the calls that take a delimiter use it
// for their duration and put the previous one back.
#pragma once
#include <string>

class CStringEx : public std::string {
public:
    using std::string::string;
    CStringEx() = default;
    CStringEx(const std::string& text) : std::string(text) {}
    CStringEx(std::string&& text) : std::string(std::move(text)) {}

    // Fields first to last with the delimiters between them, using the current
    // delimiter. A negative last means up to the last field. Fields missing at
    // the end come as empty fields (one delimiter each). A negative first, or
    // last < first, gives the empty string.
    CStringEx GetFields(int first, int last) const;
    CStringEx GetField(int n, char delimiter) const;
    CStringEx GetFieldRange(int first, int last, char delimiter) const;

    CStringEx Left(int count) const;
    CStringEx Mid(int position) const;
    CStringEx Mid(int position, int count) const;

    static CStringEx FromInt(int value);
    static CStringEx FromDouble(double value);
    static CStringEx Repeat(char character, int count);

    static char GetDelimiter();
    static void SetDelimiter(char delimiter);
};
