// Feeds arbitrary bytes to the connect tool's server list parser and reads the
// list as the tool does: no entry holds a line break, and the list never has
// more entries than the file has lines.
#include "connect/IniFile.h"
#include "platform/AsciiString.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CIniFile ini;
    ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string name;
    std::string address;
    for (unsigned n = 1; ini.Lookup(FormatString("NAME%u", n), name) && ini.Lookup(FormatString("IP%u", n), address);
         ++n) {
        if (name.find('\n') != std::string::npos || address.find('\n') != std::string::npos)
            abort();
        if (n > ini.Count())
            abort();
    }
    ini.Close();
    return 0;
}
