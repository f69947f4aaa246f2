/*
 * Reads and writes typed values under one root by building a "ROOT\subkey" path for each call.
 * Reads look the value up in the store that ReadRegistryStore returns; writes and deletions hand a
 * lambda to ModifyRegistryStore that edits the RegistryDocument, and its result is the call's. The
 * constructor routes the store's reports to the log at LOG_ERROR.
 */
#include "foundation/Registry.h"

#include "foundation/Log.h"
#include "platform/RegistryStore.h"

namespace {

const char* RootName(RegistryRoot root)
{
    return root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

const RegistryValue* Find(const std::string& key, std::string_view name)
{
    return ReadRegistryStore().FindValue(key, name);
}

void LogStoreReport(const char* line)
{
    WriteLog(LOG_ERROR, "%s", line);
}

}  // namespace

CRegistry::CRegistry(RegistryRoot root) : m_root(root)
{
    SetRegistryStoreReport(LogStoreReport);
}

std::string CRegistry::KeyPath(std::string_view subkey) const
{
    // For example subkey "SOFTWARE\Velk" under HKEY_LOCAL_MACHINE gives
    // "HKEY_LOCAL_MACHINE\SOFTWARE\Velk"; an empty subkey gives the root name alone.
    std::string path = RootName(m_root);
    if (!subkey.empty()) {
        path += '\\';
        path += subkey;
    }
    return path;
}

bool CRegistry::GetString(std::string_view subkey, std::string_view name, std::string& text) const
{
    const RegistryValue* v = Find(KeyPath(subkey), name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ && v->type != REG_LINK))
        return false;
    std::string_view data(reinterpret_cast<const char*>(v->data.data()), v->data.size());
    // Data with no NUL is taken whole: find gives npos and substr keeps everything.
    text = data.substr(0, data.find('\0'));
    return true;
}

bool CRegistry::GetDWord(std::string_view subkey, std::string_view name, uint32_t& word) const
{
    const RegistryValue* v = Find(KeyPath(subkey), name);
    if (!v || (v->type != REG_DWORD && v->type != REG_DWORD_BIG_ENDIAN) || v->data.size() < 4)
        return false;
    // The bytes are joined low byte first for both types, so bytes 78 56 34 12 give 0x12345678.
    // The last byte is widened first, as a byte of 0x80 or more shifted by 24 as an int would not
    // fit.
    word = v->data[0] | v->data[1] << 8 | v->data[2] << 16 | static_cast<uint32_t>(v->data[3]) << 24;
    return true;
}

bool CRegistry::GetMultiString(std::string_view subkey, std::string_view name,
                               std::vector<std::string>& strings) const
{
    const RegistryValue* v = Find(KeyPath(subkey), name);
    if (!v || v->type != REG_MULTI_SZ)
        return false;
    std::string_view data(reinterpret_cast<const char*>(v->data.data()), v->data.size());
    // The array is cleared only after the type check, so a failed read leaves it as it was.
    strings.clear();
    // Data "a\0b\0\0" gives {"a", "b"}; a last string without its NUL is still taken.
    while (!data.empty()) {
        size_t end = data.find('\0');
        std::string_view s = data.substr(0, end);
        if (s.empty())
            break;
        strings.emplace_back(s);
        if (end == std::string_view::npos)
            break;
        data.remove_prefix(end + 1);
    }
    return true;
}

bool CRegistry::SetValue(std::string_view subkey, std::string_view name, uint32_t type,
                         std::vector<uint8_t> data)
{
    // An empty subkey is refused, so no value is written directly under the root.
    if (subkey.empty())
        return false;
    std::string key = KeyPath(subkey);
    return ModifyRegistryStore(
        [&](RegistryDocument& doc) { return doc.SetValue(key, name, type, std::move(data)); });
}

bool CRegistry::SetString(std::string_view subkey, std::string_view name, std::string_view text)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return SetValue(subkey, name, REG_SZ, std::move(data));
}

bool CRegistry::SetDWord(std::string_view subkey, std::string_view name, uint32_t word)
{
    return SetValue(subkey, name, REG_DWORD,
                    {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                     static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)});
}

bool CRegistry::SetMultiString(std::string_view subkey, std::string_view name,
                               const std::vector<std::string>& strings)
{
    std::vector<uint8_t> data;
    for (const std::string& s : strings) {
        if (s.empty())
            continue;
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    }
    // The list ends with one more NUL: {"a", "", "b"} gives "a\0b\0\0", and an empty list gets a
    // second NUL, two NULs in all.
    data.push_back(0);
    if (data.size() == 1)
        data.push_back(0);
    return SetValue(subkey, name, REG_MULTI_SZ, std::move(data));
}

bool CRegistry::DeleteValue(std::string_view subkey, std::string_view name)
{
    std::string key = KeyPath(subkey);
    // A missing value answers FALSE without opening the store for a change.
    if (!ReadRegistryStore().FindValue(key, name))
        return false;
    return ModifyRegistryStore([&](RegistryDocument& doc) { return doc.DeleteValue(key, name); });
}

bool CRegistry::DeleteKey(std::string_view subkey)
{
    // An empty subkey would name the root itself, so it is refused.
    if (subkey.empty())
        return false;
    std::string key = KeyPath(subkey);
    if (!ReadRegistryStore().KeyExists(key))
        return false;
    return ModifyRegistryStore([&](RegistryDocument& doc) { return doc.DeleteKey(key); });
}

bool CRegistry::HasContent(std::string_view subkey, uint32_t& subkeys, uint32_t& values) const
{
    subkeys = 0;
    values = 0;
    if (!ReadRegistryStore().CountContent(KeyPath(subkey), subkeys, values))
        return false;
    return subkeys > 0 || values > 0;
}
