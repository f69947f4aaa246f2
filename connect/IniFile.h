// A key=value text file as the connect tool reads its server list: the key is
// the text before a line's first '=', the value the rest of the line. Lookups
// find the first key equal to the one asked for without regard to ASCII case.
// A file that cannot be read is an empty list.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CIniFile {
public:
    // Replaces the content with the pairs of the file; FALSE when it could not be read.
    bool Open(const std::string& fileName);
    // The same for text already in memory.
    void Parse(std::string_view text);
    // TRUE with the value of the first key equal to key; value untouched otherwise.
    bool Lookup(std::string_view key, std::string& value) const;
    void Close();

    size_t Count() const { return m_keys.size(); }

private:
    std::vector<std::string> m_keys;
    std::vector<std::string> m_values;
    // Lower-cased key to the index of its first pair.
    std::unordered_map<std::string, size_t> m_first;
};
