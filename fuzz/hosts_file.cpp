// Feeds arbitrary bytes to the hosts-file edit as an existing hosts file: the
// tool's lines are replaced by one, every other byte stays, and a second edit
// with the same line changes nothing.
#include "connect/HostsFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string line;
    std::string error;
    if (!MakeRedirectLine("10.0.0.1", "servserv.westwood.com", "apireg.westwood.com", line, error))
        abort();
    size_t removed = 0;
    std::string others = EditHostsText(text, "", removed);
    if (others.size() > text.size())
        abort();
    std::string edited = EditHostsText(text, line, removed);
    if (edited.size() < line.size() || edited.compare(edited.size() - line.size(), line.size(), line) != 0)
        abort();
    size_t again = 0;
    if (EditHostsText(edited, line, again) != edited || again != 1)
        abort();
    size_t cleaned = 0;
    std::string back = EditHostsText(edited, "", cleaned);
    // Only a line feed that the edit added after an unterminated last line may differ.
    if (cleaned != 1 || (back != others && back != others + "\n"))
        abort();
    return 0;
}
