// The configuration store that stands in for the Windows registry: one text file
// in REGEDIT4 format holding every root key in use. RegistryDocument is its parsed
// form (key and value names compared without regard to ASCII case, spelled and
// ordered as first written). The store functions read the file at each call and
// change it only by a locked read-modify-write that replaces it atomically; a
// damaged file is reported, read as empty and never written over.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
};

struct RegistryValue {
    std::string name;  // empty: the key's default value ("@")
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;  // raw bytes as the registry keeps them (a REG_SZ ends in NUL)
};

struct RegistryKey {
    std::string path;  // full path from the root, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\Velk
    std::vector<RegistryValue> values;
};

class RegistryDocument {
public:
    // Replaces the content with the parsed text. FALSE, with the reason and line
    // number in error, when the text is not a well-formed store; the content is
    // then empty. An empty text is an empty store.
    bool Parse(std::string_view text, std::string& error);
    std::string Serialize() const;

    // A key exists when it has a section of its own or any subkey below it.
    bool KeyExists(std::string_view key) const;
    const RegistryValue* FindValue(std::string_view key, std::string_view name) const;
    // Number of direct subkeys and of values; FALSE when the key does not exist.
    bool CountContent(std::string_view key, uint32_t& subkeys, uint32_t& values) const;

    // Creates the key when missing, replaces a value of the same name in place.
    // FALSE for a key path or value name that the file cannot hold.
    bool SetValue(std::string_view key, std::string_view name, uint32_t type,
                  std::vector<uint8_t> data);
    bool DeleteValue(std::string_view key, std::string_view name);
    // Removes the key with everything below it; FALSE when it does not exist.
    bool DeleteKey(std::string_view key);

    const std::vector<RegistryKey>& Keys() const { return m_keys; }

    static bool IsValidKeyPath(std::string_view key);
    static bool IsValidValueName(std::string_view name);

private:
    RegistryKey* FindKey(std::string_view key);
    const RegistryKey* FindKey(std::string_view key) const;

    std::vector<RegistryKey> m_keys;
};

// VELK_REGISTRY, else $XDG_CONFIG_HOME/velk/velk.reg, else ~/.config/velk/velk.reg.
std::string RegistryStorePath();

// Receives the store's complaints (a damaged, unreadable or unwritable store),
// one line each. Until a receiver is set they go to standard error.
using RegistryStoreReport = void (*)(const char* line);
void SetRegistryStoreReport(RegistryStoreReport report);

// What the store holds now. A missing file is an empty store; a damaged or
// unreadable one is logged once per state of the file and read as empty. The
// reference stays valid until the next store call.
const RegistryDocument& ReadRegistryStore();

// Why the store cannot be used as it is now: "Registry store PATH is unusable
// (REASON)", the reason being the system's error or where the file is
// damaged. Empty when it can be used; a missing store is an empty one.
std::string RegistryStoreProblem();

// Applies change to the current content under the store's lock and replaces the
// file with the result. When change answers FALSE nothing is written and FALSE
// is returned. A damaged or unreadable store is never written (logged, FALSE).
bool ModifyRegistryStore(const std::function<bool(RegistryDocument&)>& change);
