// Arbitrary bytes to the teams-file reader. A file that reads must store and
// read again to teams that store to the same bytes.
#include "world/TeamList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parsed = CTeamList::ParseFile({data, size});
    if (!parsed)
        return 0;
    std::vector<const CTeam*> teams;
    for (const CTeam& team : *parsed)
        teams.push_back(&team);
    const std::vector<uint8_t> stored = CTeamList::StoreFile(teams);
    auto again = CTeamList::ParseFile(stored);
    if (!again || again->size() != parsed->size())
        std::abort();
    teams.clear();
    for (const CTeam& team : *again)
        teams.push_back(&team);
    if (CTeamList::StoreFile(teams) != stored)
        std::abort();
    return 0;
}
