// The local ladders as the Battle.net ladder listing shows them: for ten
// positions from a start index, each entry's ladder data record (from the
// account, all zero when the account is gone) and its name.
#pragma once
#include "world/User.h"

#include <cstdint>
#include <string>
#include <vector>

struct LadderListingEntry {
    LadderDataRecord record{};
    std::string name;
};

// The entries of the local Brood War or StarCraft ladder from the start index;
// fewer than ten, or none, past its end.
std::vector<LadderListingEntry> LocalLadderListing(uint32_t start, bool broodWar);
