// Arbitrary bytes to the ladder-file reader. A file is read whole or not at
// all: one that does not read says what is wrong; one that reads has every
// byte accounted for, no entry without a name, and stores and reads again to
// the same entries, and storing that gives the same bytes.
#include "world/Ladder.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string problem;
    auto parsed = CLadder::ParseFile({data, size}, &problem);
    if (!parsed) {
        if (problem.empty())
            std::abort();
        return 0;
    }
    if (parsed->m_entries.size() > CLadder::kMaxEntries)
        std::abort();
    for (const CLadderEntry& entry : parsed->m_entries)
        if (entry.m_name.empty())
            std::abort();
    const std::vector<uint8_t> stored = CLadder::StoreFile(*parsed);
    // Lengths stored at their shortest: never more bytes than were read.
    if (stored.size() > size)
        std::abort();
    auto again = CLadder::ParseFile(stored);
    if (!again || again->m_minRating != parsed->m_minRating || again->m_entries != parsed->m_entries ||
        CLadder::StoreFile(*again) != stored)
        std::abort();
    return 0;
}
