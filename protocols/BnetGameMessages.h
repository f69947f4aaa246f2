// The ladder listing of the users online, which the Battle.net ladder message
// reaches through a hook. Left null it does what a server without ladders
// does: a listing of ten empty entries (an empty ladder).
#pragma once
#include "world/LadderListing.h"

#include <cstdint>
#include <vector>

// One entry of the ladder listing: the record and the name.
using BnetLadderEntry = LadderListingEntry;

struct BnetGameHooks {
    // The ten entries from the start index: StarCraft or Brood War, and the
    // ladder the client (at outsider) asks for.
    std::vector<BnetLadderEntry> (*ladderData)(uint32_t start, bool broodWar, uint32_t mode, COutsider* outsider);
};

// All null at start; tests assign {} to forget every hook.
extern BnetGameHooks theBnetGameHooks;
