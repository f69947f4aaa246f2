// Feeds arbitrary bytes to the store file parser; whatever parses must write
// out in a form that parses back to the same text.
#include "platform/RegistryStore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegistryDocument doc;
    std::string error;
    if (!doc.Parse(std::string_view(reinterpret_cast<const char*>(data), size), error))
        return 0;
    std::string text = doc.Serialize();
    RegistryDocument again;
    if (!again.Parse(text, error) || again.Serialize() != text)
        abort();
    for (const RegistryKey& key : doc.Keys()) {
        uint32_t subkeys = 0;
        uint32_t values = 0;
        if (!doc.CountContent(key.path, subkeys, values) || values != key.values.size())
            abort();
        for (const RegistryValue& v : key.values)
            if (doc.FindValue(key.path, v.name) != &v)
                abort();
    }
    return 0;
}
