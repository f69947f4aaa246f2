// The ladders as the Battle.net ladder listing shows them: for ten positions
// from a start index, each entry's ladder data record and its name.
#pragma once
#include "world/User.h"

#include <cstdint>
#include <string>
#include <vector>

class COutsider;

struct LadderListingEntry {
    LadderDataRecord record{};
    std::string name;
};

// The entries of the local Brood War or StarCraft ladder from the start index;
// fewer than ten, or none, past its end.
// The record comes from the account (all zero when the account is gone).
// The listing is for the client at outsider (see COutsider; NULL: nobody's).
std::vector<LadderListingEntry> LocalLadderListing(uint32_t start, bool broodWar, COutsider* outsider = nullptr);

// The entries of the network ladder ranking from the start index; fewer than
// ten, or none, past its end. The record comes from the account in the user
// database; a name the database lacks is asked of the main server and listed
// with a zero record (for the client at outsider, within its bounds), and an
// account that does not read gives no entry.
std::vector<LadderListingEntry> NetworkLadderListing(uint32_t start, bool broodWar, COutsider* outsider = nullptr);
