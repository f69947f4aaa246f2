// Byte-string helpers that fold case over ASCII only, as the server's C locale
// did, and printf-style formatting into a std::string.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

char AsciiLowerChar(char c);
// The value of a hexadecimal digit in either case; -1 for any other character.
int HexDigitValue(char c);
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Three-way compare without regard to ASCII case (like stricmp).
int CompareNoCase(std::string_view a, std::string_view b);

// Hash and equality without regard to ASCII case, for unordered sets and maps
// of names that are looked up by any string or view without a copy.
struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const;
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return EqualsNoCase(a, b); }
};

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
