// Byte-string helpers that fold case over ASCII only, as the server's C locale
// did, and printf-style formatting into a std::string.
#pragma once
#include <cstdarg>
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

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
