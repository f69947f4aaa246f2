/*
 * Provides ASCII-only case folding, comparison and hashing that agree with one another, plus
 * printf-style formatting into std::string that measures first and then writes.
 */
#include "platform/AsciiString.h"

#include <cstdint>
#include <cstdio>

char AsciiLowerChar(char c)
{
    // Only 'A' to 'Z' change; bytes at or above 0x80 pass through unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = AsciiLowerChar(c);
    return out;
}

int CompareNoCase(std::string_view a, std::string_view b)
{
    // The shorter length bounds the loop. "ab" against "ABC" matches two characters, then the
    // shorter one sorts first, giving -1.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(AsciiLowerChar(a[i]));
        auto cb = static_cast<unsigned char>(AsciiLowerChar(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Differing sizes return false without walking the characters.
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The size check comes first, so substr never runs past the end of text.
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

size_t NoCaseHash::operator()(std::string_view text) const
{
    // FNV-1a over the lower-cased bytes.
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        // Folding before hashing makes names that NoCaseEqual treats as equal hash the same.
        hash ^= static_cast<unsigned char>(AsciiLowerChar(c));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

std::string FormatStringV(const char* format, va_list args)
{
    va_list copy;
    // The first vsnprintf consumes its va_list, so the sizing pass works on a copy and args stays
    // unused for the second pass.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result or an encoding error both give an empty string.
    if (n <= 0)
        return {};
    // One extra byte holds vsnprintf's terminator, which the resize then drops.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = FormatStringV(format, args);
    va_end(args);
    return out;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
