/*
 * Turns REGEDIT4 text into a list of keys with their values, writes that list back as REGEDIT4
 * text, and edits it in memory. Parser splits the text into line views and walks them with one
 * index, which ParseBytes also advances over continuation lines. Repeated key sections merge into
 * the first through a lower-cased name index, and a value name given twice in a key is refused.
 * Serialize picks a quoted, dword or hex form for each value in the shapes Parser reads. Every
 * lookup scans the keys linearly without regard to ASCII case, and a key also counts as existing
 * when only sections below it are present.
 */
#include "platform/AsciiString.h"
#include "platform/RegistryStore.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// A hex line is broken before a byte whose text would take it past 77 columns; the continuation
// backslash then follows.
constexpr size_t kWrapColumn = 77;

bool IsControl(char c)
{
    auto u = static_cast<unsigned char>(c);
    // Tab and NUL count as control bytes too, so neither may appear in a key path, a value name or
    // a quoted string.
    return u < 0x20 || u == 0x7F;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Parses 1 to maxDigits hex digits making up all of text.
bool ParseHexNumber(std::string_view text, size_t maxDigits, uint32_t& out)
{
    // maxDigits is 8 for a 32-bit number and 2 for a byte, so the shift cannot overflow; for
    // example "1f" gives 31, while "001" with a limit of 2 fails.
    if (text.empty() || text.size() > maxDigits)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = HexDigitValue(c);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool IsDescendant(std::string_view path, std::string_view key)
{
    // Needs a backslash right after a case-insensitive prefix match and at least one character
    // after it: key "A\B" matches "a\b\c" but not "A\BC" or "A\B\".
    return path.size() > key.size() + 1 && path[key.size()] == '\\' &&
           EqualsNoCase(path.substr(0, key.size()), key);
}

// Reads a quoted string starting at text[pos] == '"'; only \\ and \" are escapes.
// On success pos is just past the closing quote.
bool ParseQuoted(std::string_view text, size_t& pos, std::string& out)
{
    out.clear();
    for (size_t i = pos + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c == '\\') {
            // Any other backslash sequence fails, so a path such as C:\dir must be written with
            // doubled backslashes; a string with no closing quote also fails.
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"'))
                return false;
            c = text[++i];
        }
        out += c;
    }
    return false;
}

std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A REG_SZ that ends in its one NUL and holds no control byte is written as a
// quoted string; anything else needs the hex form to keep every byte.
bool IsPlainString(const RegistryValue& v)
{
    // The final NUL is required, so a REG_SZ without one is written in the hex(1) form and keeps
    // its exact bytes.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0)
        return false;
    return std::none_of(v.data.begin(), v.data.end() - 1,
                        [](uint8_t b) { return IsControl(static_cast<char>(b)); });
}

void AppendHexBytes(std::string& out, size_t lineLength, const std::vector<uint8_t>& data)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        std::string token{digits[data[i] >> 4], digits[data[i] & 15]};
        if (i + 1 < data.size())
            token += ',';
        // The comma is counted in the token, so a break falls after a comma and the next line
        // starts with two spaces of indent, hence lineLength 2; the i > 0 test keeps the first
        // byte on the prefix line however long that prefix is.
        if (i > 0 && lineLength + token.size() > kWrapColumn) {
            out += "\\\n  ";
            lineLength = 2;
        }
        out += token;
        lineLength += token.size();
    }
}

class Parser {
public:
    Parser(std::string_view text, std::vector<RegistryKey>& keys) : m_keys(keys)
    {
        // Lines are views into text, so text must outlive the parser; text ending in '\n' yields
        // one last empty line, which Run skips as blank.
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            m_lines.push_back(line);
            start = end + 1;
        }
    }

    bool Run(std::string& error)
    {
        size_t first = 0;
        while (first < m_lines.size() && Trim(m_lines[first]).empty())
            ++first;
        if (first == m_lines.size())
            return true;
        // Leading blank lines are skipped, and the header must then match exactly, in case as
        // well.
        if (Trim(m_lines[first]) != kHeader)
            return Fail(first, "missing REGEDIT4 header", error);
        for (m_index = first + 1; m_index < m_lines.size(); ++m_index) {
            // Saved before parsing because ParseBytes may move m_index over continuation lines; an
            // error then names the line where the value starts.
            size_t lineNo = m_index;
            std::string_view line = Trim(m_lines[m_index]);
            const char* problem = nullptr;
            // Only a line that starts with ';' after its blanks is a comment; a ';' later in a
            // line is data.
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[')
                problem = ParseKey(line);
            else if (line.front() == '"' || line.front() == '@')
                problem = ParseValue(line);
            else
                problem = "unexpected text";
            if (problem)
                return Fail(lineNo, problem, error);
        }
        return true;
    }

private:
    bool Fail(size_t index, const char* problem, std::string& error)
    {
        // Stored indexes count from 0, while reported line numbers count from 1.
        error = FormatString("line %zu: %s", index + 1, problem);
        return false;
    }

    const char* ParseKey(std::string_view line)
    {
        // The line is already trimmed, so blanks after the ']' are accepted.
        if (line.size() < 2 || line.back() != ']')
            return "key line without closing bracket";
        std::string_view path = line.substr(1, line.size() - 2);
        if (!RegistryDocument::IsValidKeyPath(path))
            return "bad key name";
        // A key given twice gathers its values in its first section.
        auto [it, added] = m_keyIndex.emplace(AsciiLower(path), m_keys.size());
        // m_valueNames grows in step with m_keys, which Parse empties first, so m_valueNames[i]
        // holds the lower-cased value names of m_keys[i].
        if (added) {
            m_keys.push_back(RegistryKey{std::string(path), {}});
            m_valueNames.emplace_back();
        }
        m_current = it->second;
        return nullptr;
    }

    const char* ParseValue(std::string_view line)
    {
        if (m_current == kNone)
            return "value outside a key";
        RegistryValue value;
        size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, value.name) || !RegistryDocument::IsValidValueName(value.name)) {
            return "bad value name";
        }
        // The '=' must follow the name directly; "\"a\" = 1" fails here.
        if (pos >= line.size() || line[pos] != '=')
            return "missing '=' after the value name";
        std::string_view data = line.substr(pos + 1);
        if (const char* problem = ParseData(data, value))
            return problem;
        // Names are compared lower-cased per key, so "A" and "a" clash even when given in two
        // sections of the same key.
        if (!m_valueNames[m_current].insert(AsciiLower(value.name)).second)
            return "value given twice";
        m_keys[m_current].values.push_back(std::move(value));
        return nullptr;
    }

    const char* ParseData(std::string_view data, RegistryValue& value)
    {
        if (!data.empty() && data.front() == '"') {
            size_t pos = 0;
            std::string text;
            // Text after the closing quote fails; for example "ab" is stored as 61 62 00.
            if (!ParseQuoted(data, pos, text) || pos != data.size())
                return "bad string value";
            value.type = REG_SZ;
            value.data.assign(text.begin(), text.end());
            value.data.push_back(0);
            return nullptr;
        }
        if (StartsWith(data, "dword:")) {
            uint32_t v;
            if (!ParseHexNumber(data.substr(6), 8, v))
                return "bad dword value";
            value.type = REG_DWORD;
            // Stored little-endian: "dword:12345678" gives 78 56 34 12, and fewer digits such as
            // "dword:1" are allowed.
            value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
            return nullptr;
        }
        std::string_view bytes;
        if (StartsWith(data, "hex:")) {
            value.type = REG_BINARY;
            bytes = data.substr(4);
        } else if (StartsWith(data, "hex(")) {
            size_t close = data.find("):");
            // The type is hex of up to 8 digits, for example "hex(2):" gives type 2; "hex():"
            // fails.
            if (close == std::string_view::npos || !ParseHexNumber(data.substr(4, close - 4), 8, value.type))
                return "bad hex value type";
            bytes = data.substr(close + 2);
        } else {
            return "unknown value form";
        }
        return ParseBytes(bytes, value.data);
    }

    // Byte lists may continue over several lines, each but the last ending in '\'.
    const char* ParseBytes(std::string_view first, std::vector<uint8_t>& out)
    {
        std::string list(Trim(first));
        // Each trailing backslash is dropped and the next line is appended trimmed; m_index is
        // left on the last line used, so Run resumes after it.
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (++m_index >= m_lines.size())
                return "continuation at end of file";
            list += Trim(m_lines[m_index]);
        }
        std::string_view rest = Trim(list);
        // An empty list is valid and gives zero bytes.
        if (rest.empty())
            return nullptr;
        for (;;) {
            size_t comma = rest.find(',');
            uint32_t b;
            // Blanks around commas are allowed, but a trailing comma leaves an empty token, which
            // fails.
            if (!ParseHexNumber(Trim(rest.substr(0, comma)), 2, b))
                return "bad hex byte";
            out.push_back(static_cast<uint8_t>(b));
            if (comma == std::string_view::npos)
                return nullptr;
            rest = rest.substr(comma + 1);
        }
    }

    static constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<RegistryKey>& m_keys;
    // Lower-cased names seen so far, so a large file parses in linear time.
    std::unordered_map<std::string, size_t> m_keyIndex;
    std::vector<std::unordered_set<std::string>> m_valueNames;
    std::vector<std::string_view> m_lines;
    size_t m_index = 0;
    // Stays kNone until the first key line, so a value before any key is refused.
    size_t m_current = kNone;
};

}  // namespace

bool RegistryDocument::IsValidKeyPath(std::string_view key)
{
    // A leading '-' is refused.
    if (key.empty() || key.front() == '-')
        return false;
    if (std::any_of(key.begin(), key.end(), IsControl))
        return false;
    // No empty component: no leading, trailing or doubled backslash.
    return key.front() != '\\' && key.back() != '\\' && key.find("\\\\") == std::string_view::npos;
}

bool RegistryDocument::IsValidValueName(std::string_view name)
{
    return std::none_of(name.begin(), name.end(), IsControl);
}

bool RegistryDocument::Parse(std::string_view text, std::string& error)
{
    // Cleared first so the parser's key indexes start at zero, and cleared again on failure so no
    // partial content remains.
    m_keys.clear();
    Parser parser(text, m_keys);
    if (parser.Run(error))
        return true;
    m_keys.clear();
    return false;
}

std::string RegistryDocument::Serialize() const
{
    std::string out = std::string(kHeader) + "\n\n";
    for (const RegistryKey& key : m_keys) {
        // Every key gets its own section, even one without values, followed by a blank line.
        out += "[" + key.path + "]\n";
        for (const RegistryValue& v : key.values) {
            std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
            line += '=';
            if (IsPlainString(v)) {
                line += Quote(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                // The top byte is widened to uint32_t before the 24-bit shift, since uint8_t
                // promotes to int.
                uint32_t d = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<uint32_t>(v.data[3]) << 24;
                line += FormatString("dword:%08x", d);
            } else {
                // REG_BINARY uses "hex:", and every other type uses "hex(N):", as do a dword whose
                // data is not 4 bytes and a REG_SZ that fails IsPlainString.
                line += v.type == REG_BINARY ? std::string("hex:") : FormatString("hex(%x):", v.type);
                // The prefix length is passed so the wrap column counts the name and type too.
                AppendHexBytes(line, line.size(), v.data);
            }
            out += line + "\n";
        }
        out += "\n";
    }
    return out;
}

RegistryKey* RegistryDocument::FindKey(std::string_view key)
{
    // Returns the first match; Parser and SetValue never create two keys with the same name.
    for (RegistryKey& k : m_keys)
        if (EqualsNoCase(k.path, key))
            return &k;
    return nullptr;
}

const RegistryKey* RegistryDocument::FindKey(std::string_view key) const
{
    // The cast only reuses the lookup; the non-const overload changes nothing.
    return const_cast<RegistryDocument*>(this)->FindKey(key);
}

bool RegistryDocument::KeyExists(std::string_view key) const
{
    return std::any_of(m_keys.begin(), m_keys.end(), [&](const RegistryKey& k) {
        return EqualsNoCase(k.path, key) || IsDescendant(k.path, key);
    });
}

const RegistryValue* RegistryDocument::FindValue(std::string_view key, std::string_view name) const
{
    const RegistryKey* k = FindKey(key);
    if (!k)
        return nullptr;
    for (const RegistryValue& v : k->values)
        if (EqualsNoCase(v.name, name))
            return &v;
    return nullptr;
}

bool RegistryDocument::CountContent(std::string_view key, uint32_t& subkeys, uint32_t& values) const
{
    if (!KeyExists(key))
        return false;
    // Null for a key that exists only through its subkeys, which then has 0 values.
    const RegistryKey* own = FindKey(key);
    values = own ? static_cast<uint32_t>(own->values.size()) : 0;
    std::vector<std::string> children;
    for (const RegistryKey& k : m_keys) {
        if (!IsDescendant(k.path, key))
            continue;
        std::string_view rest = std::string_view(k.path).substr(key.size() + 1);
        // The first component after the key, lower-cased and listed once: for key "A", sections
        // "A\b\c" and "A\B" give one child, "b".
        std::string child = AsciiLower(rest.substr(0, rest.find('\\')));
        if (std::find(children.begin(), children.end(), child) == children.end())
            children.push_back(std::move(child));
    }
    subkeys = static_cast<uint32_t>(children.size());
    return true;
}

bool RegistryDocument::SetValue(std::string_view key, std::string_view name, uint32_t type,
                                std::vector<uint8_t> data)
{
    if (!IsValidKeyPath(key) || !IsValidValueName(name))
        return false;
    RegistryKey* k = FindKey(key);
    if (!k) {
        // Parent keys are not added; they exist through KeyExists' descendant rule.
        m_keys.push_back(RegistryKey{std::string(key), {}});
        k = &m_keys.back();
    }
    for (RegistryValue& v : k->values) {
        if (EqualsNoCase(v.name, name)) {
            // The value keeps its first spelling of the name and its place in the key.
            v.type = type;
            v.data = std::move(data);
            return true;
        }
    }
    k->values.push_back(RegistryValue{std::string(name), type, std::move(data)});
    return true;
}

bool RegistryDocument::DeleteValue(std::string_view key, std::string_view name)
{
    // Only the key's own section is searched; a key with no section gives FALSE.
    RegistryKey* k = FindKey(key);
    if (!k)
        return false;
    auto it = std::find_if(k->values.begin(), k->values.end(),
                           [&](const RegistryValue& v) { return EqualsNoCase(v.name, name); });
    if (it == k->values.end())
        return false;
    k->values.erase(it);
    return true;
}

bool RegistryDocument::DeleteKey(std::string_view key)
{
    if (!IsValidKeyPath(key) || !KeyExists(key))
        return false;
    // Removes the key's section and every section below it, so a key that exists only through its
    // subkeys disappears as well.
    std::erase_if(m_keys, [&](const RegistryKey& k) {
        return EqualsNoCase(k.path, key) || IsDescendant(k.path, key);
    });
    return true;
}
