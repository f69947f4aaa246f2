// The reading side of the Westwood chat's text lines: the split of a line
// into its command word and argument, and bounded readers for the words and
// numbers of an argument in the manner of the client's patterns ("%s %s",
// "%s :%s", a leading "%d"). A word or number the text lacks reads as empty;
// nothing here is ever used as a format.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WestwoodCommand {
    std::string word;      // the text before the first blank (the whole line without one)
    std::string argument;  // the text after the first blank
};

WestwoodCommand SplitWestwoodCommand(std::string_view line);

// The first count words of the text: runs of bytes other than white space,
// white space before each skipped; missing words are empty.
std::vector<std::string> ScanWords(std::string_view text, size_t count);

// "%s :%s": the first word, then, when a ':' follows after white space, the
// first word behind it ("" otherwise).
struct WestwoodTargetText {
    std::string target;
    std::string text;
};
WestwoodTargetText ScanTargetAndWord(std::string_view text);

// A leading decimal number after white space, with an optional sign, held
// within the int range; nothing when the text does not begin with one.
std::optional<int> ScanLeadingNumber(std::string_view text);
