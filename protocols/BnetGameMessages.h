// The parts that the Battle.net game and advertisement messages reach besides
// the games: the banner list, the server statistics and the ladder listing of
// the users online. A hook left null does what a server without that part
// does: no banner (the advertisement check is not answered), nothing counted,
// and a ladder listing of ten empty entries (an empty ladder).
#pragma once
#include "foundation/Utilities.h"
#include "world/User.h"

#include <cstdint>
#include <string>
#include <vector>

// One banner as the advertisement reply carries it.
struct BnetBanner {
    uint8_t id[4];
    uint8_t extension[4];
    FILETIME fileTime;
    std::string fileName;
    std::string url;
};

// One entry of the ladder listing: the record and the name.
struct BnetLadderEntry {
    LadderDataRecord record;
    std::string name;
};

struct BnetGameHooks {
    // The banner after the cursor (the cursor moves on); FALSE when the list is empty.
    bool (*nextBanner)(int& cursor, BnetBanner& banner);
    void (*countGame)();
    void (*countAdRequest)();
    // The ten entries from the start index: StarCraft or Brood War, and the
    // ladder the client asks for.
    std::vector<BnetLadderEntry> (*ladderData)(uint32_t start, bool broodWar, uint32_t mode);
};

// All null at start; tests assign {} to forget every hook.
extern BnetGameHooks theBnetGameHooks;
