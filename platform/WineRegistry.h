// The registry of a Wine prefix, where the game clients of a Linux machine keep
// their settings. HKEY_LOCAL_MACHINE lives in the prefix's "system.reg", a text
// file that the running wineserver holds in memory and writes back when it
// ends: values are written only while no wineserver runs for the prefix, and a
// change rewrites nothing but the line of the value it sets (the file is
// replaced atomically). In a 64-bit prefix the 32-bit games see
// SOFTWARE\Wow6432Node in place of SOFTWARE, and so does this class.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// One registry file in Wine's text format, kept as its lines.
class CWineRegFile {
public:
    // FALSE, with the reason, for a text that is not a Wine registry file.
    bool Parse(std::string_view text, std::string& error);
    std::string Text() const;
    // The file belongs to a 64-bit prefix ("#arch=win64").
    bool Is64Bit() const { return m_64bit; }

    // A REG_SZ, REG_EXPAND_SZ or REG_LINK value of key (a path with single
    // backslashes, compared without regard to case), up to its first NUL.
    bool GetString(std::string_view key, std::string_view name, std::string& text) const;
    // Replaces the value's line, or adds it at the end of its key, or adds the
    // key at the end of the file (stamped with now). data is the text after
    // '=', as StringData and DWordData make it.
    void SetValue(std::string_view key, std::string_view name, const std::string& data, time_t now);

    static std::string StringData(std::string_view text);
    static std::string DWordData(uint32_t word);

private:
    // Index of the key's header line, or npos.
    size_t FindKey(std::string_view key) const;
    // End of the key's section: the next header line or the end.
    size_t SectionEnd(size_t header) const;
    // Index of the value's first line in the section and the number of lines it spans.
    bool FindValue(size_t header, std::string_view name, size_t& line, size_t& count) const;

    std::vector<std::string> m_lines;
    bool m_64bit = false;
};

// WINEPREFIX, else ~/.wine.
std::string WinePrefixPath();

// HKEY_LOCAL_MACHINE of one Wine prefix, with the getters and setters the
// connect tool needs of the registry helper.
class CWineRegistry {
public:
    explicit CWineRegistry(std::string prefix);

    bool GetString(std::string_view subkey, std::string_view name, std::string& text) const;
    // The setters answer FALSE, with the reason in LastError, when the value was
    // not written.
    bool SetString(std::string_view subkey, std::string_view name, std::string_view text);
    bool SetDWord(std::string_view subkey, std::string_view name, uint32_t word);
    const std::string& LastError() const { return m_lastError; }

    const std::string& Prefix() const { return m_prefix; }
    // A wineserver of the prefix runs (one of this user's processes).
    bool ServerRunning() const;

private:
    std::string SystemRegPath() const;
    bool Load(CWineRegFile& file, std::string& error) const;
    bool SetData(std::string_view subkey, std::string_view name, const std::string& data);

    std::string m_prefix;
    std::string m_lastError;
};
