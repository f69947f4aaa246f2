// Registry access bound to one root key: typed reads and writes of single values
// under a subkey path, deletion of a value or of a whole key tree, and the
// content test of a key. Every call goes to the configuration store afresh, so
// it sees what another process wrote. Errors answer FALSE; only a damaged or
// unwritable store is logged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum RegistryRoot { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER };

class CRegistry {
public:
    // The store's complaints go to the log from here on.
    explicit CRegistry(RegistryRoot root);

    // REG_SZ, REG_EXPAND_SZ or REG_LINK, taken up to its first NUL or its end.
    // Otherwise FALSE and text untouched.
    bool GetString(std::string_view subkey, std::string_view name, std::string& text) const;
    // REG_DWORD or REG_DWORD_BIG_ENDIAN with at least 4 bytes: the first four as
    // stored. Otherwise FALSE and word untouched.
    bool GetDWord(std::string_view subkey, std::string_view name, uint32_t& word) const;
    // REG_MULTI_SZ: the array is replaced by its strings up to the first empty one
    // or the end of the data. Otherwise FALSE and the array untouched.
    bool GetMultiString(std::string_view subkey, std::string_view name,
                        std::vector<std::string>& strings) const;

    // The setters create the subkey when missing and answer TRUE when written.
    bool SetString(std::string_view subkey, std::string_view name, std::string_view text);
    bool SetDWord(std::string_view subkey, std::string_view name, uint32_t word);
    // Empty strings are left out: one would end the list for every reader.
    bool SetMultiString(std::string_view subkey, std::string_view name,
                        const std::vector<std::string>& strings);

    bool DeleteValue(std::string_view subkey, std::string_view name);
    // Deletes the subkey with everything below it.
    bool DeleteKey(std::string_view subkey);

    // TRUE when the subkey holds at least one subkey or value; the counts are set
    // to 0 first. FALSE when the subkey does not exist.
    bool HasContent(std::string_view subkey, uint32_t& subkeys, uint32_t& values) const;

private:
    std::string KeyPath(std::string_view subkey) const;
    bool SetValue(std::string_view subkey, std::string_view name, uint32_t type, std::vector<uint8_t> data);

    RegistryRoot m_root;
};
