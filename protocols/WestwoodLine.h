// The text of the Westwood chat's lines: the split of a line into its command
// word and argument, bounded readers for the words and numbers of an argument
// in the manner of the client's patterns ("%s %s", "%s :%s", a leading "%d"),
// and the framing of a client action in both directions. A word or number the
// text lacks reads as empty; nothing here is ever used as a format.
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

// A client-to-client request is a text that begins with byte 0x01 and its
// word (ACTION, PING, VERSION, ...). TRUE for an action: a text that begins
// with 0x01 and ACTION (its text may follow without a blank).
bool IsWestwoodAction(std::string_view text);

// A client action is byte 0x01, the word ACTION, the action's text and a
// closing 0x01. Its text is everything from the eighth character on, less one
// closing 0x01: that byte frames the action and is not part of the text. An
// action without its closing byte keeps all it has.
std::string WestwoodActionText(std::string_view text);

// An emote as a Westwood client reads an action, whoever made it:
// "\x01ACTION text\x01", with a blank after ACTION unless the text brings its
// own. Control bytes of the text are blanked, so the framing bytes are the
// only control bytes of the result.
std::string WestwoodActionFrame(std::string_view text);
