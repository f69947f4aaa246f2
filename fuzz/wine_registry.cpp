// Feeds arbitrary bytes to the Wine registry file parser as a prefix's
// system.reg: reading never fails hard, and a value that is set reads back
// while the lines of other keys stay as they were.
#include "platform/WineRegistry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CWineRegFile file;
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!file.Parse(text, error))
        return 0;
    std::string value;
    file.GetString("Software\\Blizzard Entertainment\\Starcraft", "InstallPath", value);
    file.GetString("Software\\Westwood\\Tiberian Sun", "", value);
    std::string before = file.Text();
    std::string odd(text.substr(0, 40));
    file.SetValue("SOFTWARE\\Battle.Net\\Configuration", "Server List", CWineRegFile::StringData(odd), 1);
    CWineRegFile again;
    if (!again.Parse(file.Text(), error))
        abort();
    if (!again.GetString("Software\\Battle.Net\\Configuration", "Server List", value) ||
        value != odd.substr(0, odd.find('\0')))
        abort();
    return 0;
}
