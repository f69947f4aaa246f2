// Arbitrary bytes to the teams-file reader. A file is read whole or not at
// all: one that does not read says what is wrong; one that reads has every
// byte accounted for, a name and a leader for each team and no empty member
// or invitation, and stores and reads again to teams that store to the same
// bytes.
#include "world/TeamList.h"

#include <cstdlib>
#include <string>

namespace {

bool AnyEmpty(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (name.empty())
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string problem;
    auto parsed = CTeamList::ParseFile({data, size}, &problem);
    if (!parsed) {
        if (problem.empty())
            std::abort();
        return 0;
    }
    std::vector<const CTeam*> teams;
    for (const CTeam& team : *parsed) {
        if (team.m_name.empty() || team.m_leader.empty() || AnyEmpty(team.m_members) || AnyEmpty(team.m_invitations))
            std::abort();
        teams.push_back(&team);
    }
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
