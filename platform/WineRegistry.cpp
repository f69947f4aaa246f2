/*
 * Reads and edits a Wine prefix's system.reg as text. CWineRegFile keeps the file as its lines, so
 * Text writes back unchanged every line that SetValue did not replace or add. A lookup scans the
 * lines for a "[key]" header, then for a value line within that section, which ends at the next
 * header. ReadQuoted decodes Wine's escapes and Escape writes them. CWineRegistry loads the file
 * afresh for every read and write and maps SOFTWARE keys to their Wow6432Node view in a 64-bit
 * prefix. It writes only while no wineserver runs in the prefix, and it checks this both before
 * and after the atomic write.
 */
#include "platform/WineRegistry.h"

#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/RegistryStore.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's first line must equal this exactly, apart from a trailing CR.
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// Far beyond a real prefix's registry; a larger file is not read.
constexpr size_t kMaxRegBytes = 256 * 1024 * 1024;

// Lines keep their CR so that they are written back unchanged; comparisons strip it here.
std::string_view WithoutCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// A UTF-16 code unit as one byte of the 8-bit strings the tool works with.
char UnitToByte(uint32_t unit)
{
    // Example: unit 0x00E9 becomes byte 0xE9, while 0x20AC becomes '?'.
    return unit <= 0xFF ? static_cast<char>(unit) : '?';
}

// Reads an escaped text from s at pos up to the unescaped close character and
// leaves pos after it. FALSE when the text is not closed.
bool ReadQuoted(std::string_view s, size_t& pos, char close, std::string& out)
{
    out.clear();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == close)
            return true;
        // A backslash that is the text's last character is kept as an ordinary character.
        if (c != '\\' || pos == s.size()) {
            out += c;
            continue;
        }
        c = s[pos++];
        switch (c) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            uint32_t unit = 0;
            int digits = 0;
            // Takes up to four hex digits. "\x41g" gives 'A' then 'g', and "\x" with no digits
            // gives 'x'.
            for (; digits < 4 && pos < s.size() && HexDigitValue(s[pos]) >= 0; ++digits)
                unit = unit * 16 + static_cast<uint32_t>(HexDigitValue(s[pos++]));
            out += digits ? UnitToByte(unit) : 'x';
            break;
        }
        default:
            // Takes up to three octal digits, so "\101" gives 'A' and "\0" gives NUL.
            if (c >= '0' && c <= '7') {
                uint32_t unit = static_cast<uint32_t>(c - '0');
                for (int digits = 1; digits < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++digits)
                    unit = unit * 8 + static_cast<uint32_t>(s[pos++] - '0');
                out += UnitToByte(unit);
            }
            else
                out += c;
        }
    }
    return false;
}

// The text escaped as Wine writes it, with the two characters of specials
// escaped as well.
std::string Escape(std::string_view text, const char* specials)
{
    // Indexed by a control byte's value. A '.' entry has no letter escape, so that byte is written
    // in octal.
    static const char kEscapes[] = ".......abtnvfr.............e....";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // A byte above 127 is written in four hex digits when a hex digit follows, so the reader
        // does not take that digit into the escape. Example: 0xE9 then 'a' gives "\x00e9a". Octal
        // control bytes are padded to three digits for the same reason.
        if (b > 127)
            out += FormatString(HexDigitValue(next) >= 0 ? "\\x%04x" : "\\x%x", b);
        else if (b < 32 && kEscapes[b] != '.')
            out += std::string("\\") + kEscapes[b];
        else if (b < 32)
            out += FormatString(next >= '0' && next <= '7' ? "\\%03o" : "\\%o", b);
        else {
            // A backslash is always escaped, as are the two characters passed in specials.
            if (b == '\\' || b == static_cast<unsigned char>(specials[0]) ||
                b == static_cast<unsigned char>(specials[1]))
                out += '\\';
            out += static_cast<char>(b);
        }
    }
    return out;
}

// The key named by a header line "[key] time".
bool HeaderKey(std::string_view line, std::string& key)
{
    // pos starts past '['. Anything after the closing ']', such as the time, is ignored.
    size_t pos = 1;
    return !line.empty() && line[0] == '[' && ReadQuoted(line, pos, ']', key);
}

// The name of a value line and the position of its data after '='.
bool ValueName(std::string_view line, std::string& name, size_t& data)
{
    size_t pos = 1;
    if (line.empty())
        return false;
    // '@' names the default value (an empty name). pos stays at 1, so '=' must follow it directly.
    if (line[0] == '@')
        name.clear();
    else if (line[0] != '"' || !ReadQuoted(line, pos, '"', name))
        return false;
    if (pos >= line.size() || line[pos] != '=')
        return false;
    data = pos + 1;
    return true;
}

// Parses "(N):" after "hex" or "str"; type stays as given for a bare ':'.
bool TypeSuffix(std::string_view s, size_t& pos, uint32_t& type)
{
    // The type is read in hex digits, eight at most: "hex(2):" sets type 2. A '(' with no digits
    // or no ')' fails.
    if (pos < s.size() && s[pos] == '(') {
        uint32_t t = 0;
        size_t digits = 0;
        for (++pos; pos < s.size() && HexDigitValue(s[pos]) >= 0 && digits < 8; ++pos, ++digits)
            t = t * 16 + static_cast<uint32_t>(HexDigitValue(s[pos]));
        if (digits == 0 || pos >= s.size() || s[pos] != ')')
            return false;
        ++pos;
        type = t;
    }
    if (pos >= s.size() || s[pos] != ':')
        return false;
    ++pos;
    return true;
}

// Hex bytes "xx,xx,..." of a value whose lines continue with a trailing '\'.
bool ReadHexBytes(const std::vector<std::string>& lines, size_t first, size_t count, size_t pos,
                  std::vector<uint8_t>& bytes)
{
    for (size_t i = first; i < first + count; ++i) {
        // The first line starts at pos, just after the type; each later line starts at column 0.
        std::string_view s = WithoutCr(lines[i]);
        if (i != first)
            pos = 0;
        for (; pos < s.size(); ++pos) {
            char c = s[pos];
            // Spaces, tabs, commas and a continuation backslash at the end of a line are skipped.
            if (c == ' ' || c == '\t' || c == ',' || (c == '\\' && pos + 1 == s.size()))
                continue;
            // A lone hex digit or any other character fails the whole value.
            if (pos + 1 >= s.size() || HexDigitValue(c) < 0 || HexDigitValue(s[pos + 1]) < 0)
                return false;
            bytes.push_back(static_cast<uint8_t>(HexDigitValue(c) * 16 + HexDigitValue(s[pos + 1])));
            ++pos;
        }
    }
    return true;
}

bool IsStringType(uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK;
}

}  // namespace

bool CWineRegFile::Parse(std::string_view text, std::string& error)
{
    // Resets all state, so an object can be parsed again.
    m_lines.clear();
    m_64bit = false;
    while (!text.empty()) {
        // Splits at '\n' and keeps any CR. A final newline adds no empty line: "a\nb\n" gives "a"
        // and "b".
        size_t end = text.find('\n');
        m_lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    // On failure no lines are kept, so Text gives an empty string.
    if (m_lines.empty() || WithoutCr(m_lines[0]) != kHeader) {
        m_lines.clear();
        error = "not a Wine registry file";
        return false;
    }
    // Only lines before the first key header are searched for the architecture marker.
    for (const std::string& line : m_lines) {
        if (!line.empty() && line[0] == '[')
            break;
        if (WithoutCr(line) == "#arch=win64")
            m_64bit = true;
    }
    return true;
}

// A '\n' follows every line, so a file that lacked a final newline gains one.
std::string CWineRegFile::Text() const
{
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Finds the first header whose key matches regardless of case, or npos when none does.
size_t CWineRegFile::FindKey(std::string_view key) const
{
    std::string name;
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (HeaderKey(m_lines[i], name) && EqualsNoCase(name, key))
            return i;
    return std::string::npos;
}

// Returns the index of the next header, or the line count; blank lines before it belong to this
// section.
size_t CWineRegFile::SectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < m_lines.size() && (m_lines[i].empty() || m_lines[i][0] != '['))
        ++i;
    return i;
}

bool CWineRegFile::FindValue(size_t header, std::string_view name, size_t& line, size_t& count) const
{
    size_t end = SectionEnd(header);
    std::string found;
    size_t data = 0;
    for (size_t i = header + 1; i < end; ++i) {
        if (!ValueName(m_lines[i], found, data) || !EqualsNoCase(found, name))
            continue;
        // Example: a hex value line ending in '\' with two more lines, the last without '\', gives
        // count 3. Counting stops at the section's end.
        line = i;
        count = 1;
        // Only hex data continues on the next line.
        if (std::string_view(m_lines[i]).substr(data, 3) == "hex")
            while (line + count < end && !WithoutCr(m_lines[line + count - 1]).empty() &&
                   WithoutCr(m_lines[line + count - 1]).back() == '\\')
                ++count;
        return true;
    }
    return false;
}

bool CWineRegFile::GetString(std::string_view key, std::string_view name, std::string& text) const
{
    size_t header = FindKey(key);
    size_t line = 0;
    size_t count = 0;
    if (header == std::string::npos || !FindValue(header, name, line, count))
        return false;
    std::string ignored;
    size_t pos = 0;
    // This cannot fail here, because FindValue already parsed the same line; it is rerun only to
    // get the data position.
    ValueName(m_lines[line], ignored, pos);
    std::string_view s = WithoutCr(m_lines[line]);
    std::string value;
    uint32_t type = REG_SZ;
    // A plain quoted string, or "str" with an optional "(N)"; a bare "str:" keeps REG_SZ.
    if (s.substr(pos, 1) == "\"" || s.substr(pos, 3) == "str") {
        if (s[pos] != '"') {
            pos += 3;
            if (!TypeSuffix(s, pos, type) || pos >= s.size() || s[pos] != '"')
                return false;
        }
        ++pos;
        // Non-string types, such as "str(4)", are rejected.
        if (!IsStringType(type) || !ReadQuoted(s, pos, '"', value))
            return false;
    }
    else if (s.substr(pos, 3) == "hex") {
        pos += 3;
        // "hex" without "(N)" is REG_BINARY and so is rejected. A string type in hex is decoded as
        // little-endian UTF-16: bytes 41,00,42,00,00,00 give "AB" and a NUL. An odd last byte is
        // dropped.
        type = REG_BINARY;
        std::vector<uint8_t> bytes;
        if (!TypeSuffix(s, pos, type) || !IsStringType(type) || !ReadHexBytes(m_lines, line, count, pos, bytes))
            return false;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            value += UnitToByte(bytes[i] | static_cast<uint32_t>(bytes[i + 1]) << 8);
    }
    else
        return false;
    // The text is cut at its first NUL.
    text = value.substr(0, value.find('\0'));
    return true;
}

void CWineRegFile::SetValue(std::string_view key, std::string_view name, const std::string& data, time_t now)
{
    std::string line = (name.empty() ? std::string("@") : "\"" + Escape(name, "\"\"") + "\"") + "=" + data;
    size_t header = FindKey(key);
    // A missing key is appended at the end with the time now, after a blank separator line unless
    // the file already ends with one.
    if (header == std::string::npos) {
        if (!m_lines.empty() && !m_lines.back().empty())
            m_lines.emplace_back();
        m_lines.push_back("[" + Escape(key, "[]") + "] " + std::to_string(static_cast<long long>(now)));
        m_lines.push_back(line);
        return;
    }
    size_t first = 0;
    size_t count = 0;
    if (FindValue(header, name, first, count)) {
        // Removes the old value's continuation lines, then replaces its first line.
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(first + 1),
                      m_lines.begin() + static_cast<std::ptrdiff_t>(first + count));
        m_lines[first] = line;
        return;
    }
    size_t at = SectionEnd(header);
    // The new value goes before the section's trailing blank lines, so the blank line between
    // sections stays.
    while (at > header + 1 && WithoutCr(m_lines[at - 1]).empty())
        --at;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), line);
}

std::string CWineRegFile::StringData(std::string_view text)
{
    return "\"" + Escape(text, "\"\"") + "\"";
}

std::string CWineRegFile::DWordData(uint32_t word)
{
    // Eight hex digits: 255 gives "dword:000000ff".
    return FormatString("dword:%08x", word);
}

// Order: WINEPREFIX, then $HOME/.wine, then the password entry's home directory, then "./.wine".
std::string WinePrefixPath()
{
    const char* env = getenv("WINEPREFIX");
    if (env && *env)
        return env;
    const char* home = getenv("HOME");
    if (!home || !*home) {
        const struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : ".";
    }
    return JoinPath(home, ".wine");
}

CWineRegistry::CWineRegistry(std::string prefix) : m_prefix(std::move(prefix)) {}

std::string CWineRegistry::SystemRegPath() const
{
    return JoinPath(m_prefix, "system.reg");
}

bool CWineRegistry::ServerRunning() const
{
    // A wineserver works in a folder named after the device and inode of its
    // prefix; where that folder lies differs between Wine's builds.
    struct stat st;
    if (stat(m_prefix.c_str(), &st) != 0)
        return false;
    // The device and inode are formatted in lowercase hex.
    std::string serverDir = FormatString("/server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                                         static_cast<unsigned long long>(st.st_ino));
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool running = false;
    while (const dirent* entry = readdir(proc)) {
        // Only process entries are examined: names starting with a digit from 1 to 9.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::string pid = std::string("/proc/") + entry->d_name;
        char cwd[PATH_MAX];
        ssize_t n = readlink((pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
        // readlink gives no terminating NUL, so n bounds the text. The folder is matched as the
        // end of the working directory's path.
        if (n <= 0 || !std::string_view(cwd, static_cast<size_t>(n)).ends_with(serverDir))
            continue;
        std::vector<uint8_t> comm;
        // starts_with rather than equality, because comm ends with a newline.
        if (ReadWholeFile(pid + "/comm", comm, 64) &&
            std::string_view(reinterpret_cast<const char*>(comm.data()), comm.size()).starts_with("wineserver")) {
            running = true;
            break;
        }
    }
    closedir(proc);
    return running;
}

bool CWineRegistry::Load(CWineRegFile& file, std::string& error) const
{
    std::vector<uint8_t> bytes;
    // Cleared so that a read failure which leaves errno at 0 is reported as "too large".
    errno = 0;
    if (!ReadWholeFile(SystemRegPath(), bytes, kMaxRegBytes)) {
        error = FormatString("%s cannot be read (%s)", SystemRegPath().c_str(),
                             errno ? strerror(errno) : "too large");
        return false;
    }
    std::string reason;
    if (!file.Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), reason)) {
        error = SystemRegPath() + " is " + reason;
        return false;
    }
    return true;
}

namespace {

// The key a 32-bit program of this prefix sees for subkey.
std::string ViewKey(const CWineRegFile& file, std::string_view subkey)
{
    constexpr std::string_view kSoftware = "SOFTWARE\\";
    // Example: in a 64-bit prefix, "SOFTWARE\Foo" becomes "SOFTWARE\Wow6432Node\Foo". Keys already
    // under Wow6432Node, keys outside SOFTWARE, and every key of a 32-bit prefix stay unchanged.
    if (!file.Is64Bit() || !StartsWithNoCase(subkey, kSoftware) ||
        StartsWithNoCase(subkey.substr(kSoftware.size()), "Wow6432Node\\"))
        return std::string(subkey);
    return std::string(subkey.substr(0, kSoftware.size())) + "Wow6432Node\\" +
           std::string(subkey.substr(kSoftware.size()));
}

}  // namespace

bool CWineRegistry::GetString(std::string_view subkey, std::string_view name, std::string& text) const
{
    CWineRegFile file;
    std::string error;
    // The file is read on each call, and a load failure's message is discarded.
    return Load(file, error) && file.GetString(ViewKey(file, subkey), name, text);
}

bool CWineRegistry::SetString(std::string_view subkey, std::string_view name, std::string_view text)
{
    return SetData(subkey, name, CWineRegFile::StringData(text));
}

bool CWineRegistry::SetDWord(std::string_view subkey, std::string_view name, uint32_t word)
{
    return SetData(subkey, name, CWineRegFile::DWordData(word));
}

bool CWineRegistry::SetData(std::string_view subkey, std::string_view name, const std::string& data)
{
    // Cleared so that a success leaves no message behind.
    m_lastError.clear();
    CWineRegFile file;
    if (!Load(file, m_lastError))
        return false;
    // A wineserver running in the prefix stops the write before anything changes.
    if (ServerRunning()) {
        m_lastError = "Wine is running in " + m_prefix + "; close every Wine program and try again";
        return false;
    }
    struct stat st;
    // The file keeps its permission bits, or gets 0644 when they cannot be read.
    unsigned mode = stat(SystemRegPath().c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
    file.SetValue(ViewKey(file, subkey), name, data, ClockNow());
    std::string text = file.Text();
    if (!WriteFileAtomic(SystemRegPath(), text.data(), text.size(), mode)) {
        m_lastError = FormatString("%s cannot be written (%s)", SystemRegPath().c_str(), strerror(errno));
        return false;
    }
    // A Wine that started while the file was written may have read the old
    // copy and will save it over the new one when it ends.
    if (ServerRunning()) {
        // The new file stays written; FALSE only warns that it may be overwritten.
        m_lastError = "Wine started in " + m_prefix + " while the setting was written; close every Wine program "
                      "and try again";
        return false;
    }
    return true;
}
