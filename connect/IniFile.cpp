#include "connect/IniFile.h"

#include "platform/AsciiString.h"
#include "platform/Files.h"

namespace {

// Far beyond any server list; a larger file is not read.
constexpr size_t kMaxIniBytes = 4 * 1024 * 1024;

}  // namespace

bool CIniFile::Open(const std::string& fileName)
{
    Close();
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(fileName, bytes, kMaxIniBytes))
        return false;
    Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

void CIniFile::Parse(std::string_view text)
{
    m_keys.clear();
    m_values.clear();
    m_first.clear();
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A file written on Windows ends its lines in CR LF; the CR is no part of the value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t equals = line.find('=');
        std::string_view key = equals == std::string_view::npos ? std::string_view() : line.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? line : line.substr(equals + 1);
        m_first.emplace(AsciiLower(key), m_keys.size());
        m_keys.emplace_back(key);
        m_values.emplace_back(value);
    }
}

bool CIniFile::Lookup(std::string_view key, std::string& value) const
{
    auto it = m_first.find(AsciiLower(key));
    if (it == m_first.end())
        return false;
    value = m_values[it->second];
    return true;
}

void CIniFile::Close()
{
    m_keys.clear();
    m_values.clear();
    m_first.clear();
}
