/*
 * Connects the two local ladders to the configuration, the user hooks and the game hooks; the
 * lambdas capture nothing and reach the globals directly.
 */
#include "foundation/ServerConfig.h"
#include "world/GameHooks.h"
#include "world/Ladder.h"
#include "world/Ratings.h"
#include "world/UserEvents.h"

void StartLocalLadders()
{
    theConfig.SetLocalLadders(&theBroodWarLadder, &theStarcraftLadder);
    theUserHooks.localLadderPosition = [](bool broodWar, const std::string& name) {
        return (broodWar ? theBroodWarLadder : theStarcraftLadder).GetPosition(name);
    };
    theUserHooks.removeFromLocalLadders = [](const std::string& name) {
        // Rating 0 takes the name out of each ladder.
        theBroodWarLadder.Update(name, 0, 0);
        theStarcraftLadder.Update(name, 0, 0);
    };
    theGameHooks.adjustRatings = AdjustLadderRatings;
}
