/*
 * Splits lines and reads words and numbers by skipping the six ASCII white-space bytes, never
 * through a format string. Each reader moves a position forward through a string_view and copies
 * out only the words it returns. The action helpers add and remove the 0x01 ACTION framing.
 */
#include "protocols/WestwoodLine.h"

#include "world/ChatEvent.h"

#include <algorithm>
#include <climits>

namespace {

constexpr char kActionMark = '\x01';
constexpr std::string_view kActionWord = "ACTION";

// The same six bytes that isspace accepts in the C locale, with no locale involved.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipSpace(std::string_view text, size_t at)
{
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    return at;
}

// The word at (after white space); at moves behind it.
std::string NextWord(std::string_view text, size_t& at)
{
    at = SkipSpace(text, at);
    size_t start = at;
    while (at < text.size() && !IsSpace(text[at]))
        ++at;
    return std::string(text.substr(start, at - start));
}

}  // namespace

// Splits at the first blank only: "JOIN #a b" gives "JOIN" and "#a b", and "QUIT" gives an empty
// argument.
WestwoodCommand SplitWestwoodCommand(std::string_view line)
{
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {std::string(line), {}};
    return {std::string(line.substr(0, blank)), std::string(line.substr(blank + 1))};
}

std::vector<std::string> ScanWords(std::string_view text, size_t count)
{
    std::vector<std::string> words;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i)
        words.push_back(NextWord(text, at));
    return words;
}

WestwoodTargetText ScanTargetAndWord(std::string_view text)
{
    WestwoodTargetText out;
    size_t at = 0;
    out.target = NextWord(text, at);
    at = SkipSpace(text, at);
    // The text is taken only when the target is not empty and ':' is the next byte after the
    // blanks: "u :hi there" gives "u" and "hi".
    if (!out.target.empty() && at < text.size() && text[at] == ':') {
        ++at;
        out.text = NextWord(text, at);
    }
    return out;
}

std::optional<int> ScanLeadingNumber(std::string_view text)
{
    size_t at = SkipSpace(text, 0);
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return std::nullopt;
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
    value = negative ? -value : value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

bool IsWestwoodAction(std::string_view text)
{
    return !text.empty() && text.front() == kActionMark && text.substr(1).starts_with(kActionWord);
}

std::string WestwoodActionText(std::string_view text)
{
    // The 0x01 byte and ACTION, seven bytes, are skipped: "\x01ACTION waves\x01" gives " waves"
    // with its blank, and a text of seven bytes or fewer gives "".
    const size_t start = 1 + kActionWord.size();
    if (text.size() <= start)
        return {};
    std::string_view action = text.substr(start);
    if (action.back() == kActionMark)
        action.remove_suffix(1);
    return std::string(action);
}

std::string WestwoodActionFrame(std::string_view text)
{
    // A text that already begins with a blank, such as what WestwoodActionText returns, is not
    // given a second one.
    const bool ownBlank = !text.empty() && text.front() == ' ';
    return kActionMark + std::string(kActionWord) + (ownBlank ? "" : " ") + LineSafe(text) + kActionMark;
}
