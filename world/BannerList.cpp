/*
 * Turns the text of "banners.ini" into banners and hands them out in turn. Load reads the file up
 * to a size bound, ParseBannersIni checks the whole text and yields file name and URL pairs, and
 * each pair becomes a CBanner that decodes its id and extension from the file name and carries its
 * file's modification time. GetNext walks the list with a cursor held by the caller, wraps to the
 * start and counts each showing.
 */
#include "world/BannerList.h"

#include "foundation/DamagedFiles.h"
#include "foundation/Log.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

CBannerList theBannerList;

namespace {

// "banners.ini" is a few lines per banner; anything larger is not one.
constexpr size_t kMaxBannersIniBytes = 1 << 20;

// Reads the next line of text from pos: without its LF and one CR before it.
// FALSE at the end of the text.
bool NextLine(std::string_view text, size_t& pos, std::string& line)
{
    if (pos >= text.size())
        return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
        end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // With no LF left, pos passes the end, so the next call returns FALSE and a final LF adds no
    // empty line: "a\r\nb" gives "a", then "b", then FALSE.
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    line.assign(raw);
    return true;
}

bool IsBlank(const std::string& line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

// The count line: decimal digits, blanks around them allowed; nothing when it
// is anything else. A count stops growing once it passes what any file read
// here can hold.
std::optional<size_t> ParseCount(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    const size_t last = line.find_last_not_of(" \t");
    size_t count = 0;
    for (size_t i = first; i <= last; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return std::nullopt;
        // Past the bound the digits are still checked but no longer added, so the value cannot
        // wrap; "99999999999999999999" stays above the bound and the caller rejects it.
        if (count <= kMaxBannersIniBytes)
            count = count * 10 + static_cast<size_t>(line[i] - '0');
    }
    return count;
}

FILETIME BannerFileTime(const std::string& directory, const std::string& fileName)
{
    FILETIME fileTime;
    const std::string path = FindFileNoCase(directory, fileName);
    struct stat st;
    if (!path.empty() && stat(path.c_str(), &st) == 0)
        UnixTimeToFileTime(st.st_mtim, &fileTime);
    else
        UnixTimeToFileTime(ClockNow(), &fileTime);
    return fileTime;
}

}  // namespace

CBanner::CBanner(std::string fileName, std::string url) : m_strFileName(std::move(fileName)), m_strURL(std::move(url))
{
    // Each pair takes up to two hexadecimal digits, as a scan with "%02x" does;
    // the first pair that has none ends the id.
    size_t pos = 2;
    // Reading starts at index 2, so "ad0a1b2c.pcx" gives 0A, 1B, 2C. A lone digit makes a pair by
    // itself: in "ad5x" the first pair is 05, and the next starts at "x", has no digit and ends
    // the id, leaving the later bytes 0.
    for (int i = 0; i < 3 && pos < m_strFileName.size(); ++i) {
        int value = 0;
        int digits = 0;
        for (; digits < 2 && pos < m_strFileName.size(); ++digits, ++pos) {
            const int digit = HexDigitValue(m_strFileName[pos]);
            if (digit < 0)
                break;
            value = value * 16 + digit;
        }
        if (digits == 0)
            break;
        m_bannerId[i] = static_cast<uint8_t>(value);
    }
    // Index 8 is the ninth character, so "ad0a1b2c.pcx" gives ".pcx"; a shorter tail leaves the
    // remaining bytes 0.
    if (m_strFileName.size() > 8)
        memcpy(m_extension, m_strFileName.data() + 8, std::min<size_t>(4, m_strFileName.size() - 8));
}

std::optional<std::vector<BannerEntry>> ParseBannersIni(std::string_view text, std::string* problem)
{
    if (text.find('\0') != std::string_view::npos)
        return Damaged(problem, "it holds a NUL byte");
    std::vector<BannerEntry> entries;
    // Blank-only text, the empty file included, is a valid empty list rather than damage, so Load
    // then ends with no banners and reports nothing.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return entries;  // an empty list
    size_t pos = 0;
    std::string line;
    NextLine(text, pos, line);
    const std::optional<size_t> count = ParseCount(line);
    if (!count)
        return Damaged(problem, "its first line is not a count");
    if (*count > kMaxBannersIniBytes)
        return Damaged(problem, "it counts more banners than it could hold");
    // i counts from 1 for the messages. A file name line with no URL line after it fails like a
    // missing banner, while an empty URL line is accepted.
    for (size_t i = 1; i <= *count; ++i) {
        BannerEntry entry;
        if (!NextLine(text, pos, entry.fileName) || !NextLine(text, pos, entry.url))
            return Damaged(problem, FormatString("it counts %zu banners but ends inside banner %zu", *count, i));
        if (entry.fileName.empty())
            return Damaged(problem, FormatString("banner %zu of %zu has no file name", i, *count));
        entries.push_back(std::move(entry));
    }
    // Blank lines at the end carry nothing.
    while (NextLine(text, pos, line))
        if (!IsBlank(line))
            return Damaged(problem, FormatString("lines are left over after its %zu banners", *count));
    return entries;
}

void CBannerList::Load(const std::string& directory)
{
    // path only names the file in the log; the file actually read is whatever FindFileNoCase
    // returns.
    const std::string path = JoinPath(directory, "banners.ini");
    const std::string found = FindFileNoCase(directory, "banners.ini");
    std::vector<uint8_t> bytes;
    if (found.empty() || !ReadWholeFile(found, bytes, kMaxBannersIniBytes)) {
        WriteLog(LOG_ERROR, "Could not load %s", path.c_str());
        return;
    }
    // Cleared only after a successful read, so a damaged file leaves the list empty while an
    // unreadable one leaves it untouched.
    m_banners.clear();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string problem;
    std::optional<std::vector<BannerEntry>> entries = ParseBannersIni(text, &problem);
    if (!entries) {
        KeepDamagedFile("banner list", found, bytes, problem, "no banners are shown");
        return;
    }
    for (BannerEntry& entry : *entries) {
        auto banner = std::make_unique<CBanner>(std::move(entry.fileName), std::move(entry.url));
        banner->SetFileTime(BannerFileTime(directory, banner->GetFileName()));
        m_banners.push_back(std::move(banner));
    }
}

CBanner* CBannerList::GetNext(int& cursor)
{
    if (m_banners.empty())
        return nullptr;
    // Widened so that a cursor of INT_MAX does not overflow. With three banners, cursor 2 or -1
    // gives index 0 and cursor -5 also restarts at 0, while a fresh cursor of 0 first yields index
    // 1.
    const int64_t next = static_cast<int64_t>(cursor) + 1;
    if (next >= 0 && next < static_cast<int64_t>(m_banners.size()))
        cursor = static_cast<int>(next);
    else
        cursor = 0;
    CBanner* banner = m_banners[cursor].get();
    banner->CountShown();
    return banner;
}
