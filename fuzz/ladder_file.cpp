// Arbitrary bytes to the ladder-file reader. A file that reads must store and
// read again to the same entries, and storing that gives the same bytes.
#include "world/Ladder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parsed = CLadder::ParseFile({data, size});
    if (!parsed)
        return 0;
    if (parsed->m_entries.size() > CLadder::kMaxEntries)
        std::abort();
    const std::vector<uint8_t> stored = CLadder::StoreFile(*parsed);
    auto again = CLadder::ParseFile(stored);
    if (!again || again->m_minRating != parsed->m_minRating || again->m_entries != parsed->m_entries ||
        CLadder::StoreFile(*again) != stored)
        std::abort();
    return 0;
}
