// The calls through which a game reaches the parts of the server around it: the
// server window's tree, the main-server link and the steps of a game's end that
// other parts carry out (report, rating adjustment, team evaluation). Each part
// sets its hook when it starts; a hook left null does what a server without that
// part does: no node, nothing sent, no report, no rating or team change.
#pragma once
#include "foundation/TreeObject.h"

#include <string>

class CGame;
class CUser;

struct GameHooks {
    // The server window: the node of a new game (0: none) and the removal of a node.
    HTREEITEM (*viewAddGame)(const std::string& name);
    void (*viewRemoveItem)(HTREEITEM item);

    // The main-server link; called only while "Publish Server" is on.
    void (*sendPublishGame)(CGame& game);
    void (*sendGameUpdate)(const std::string& name);
    void (*sendRemoveGame)(const std::string& name);
    void (*sendGameReport)(CGame& game, CUser& user, const std::string& text, uint32_t result);

    // The end of a game: the report through the report library, the rating
    // update of a finished local ladder game, and the team-game evaluation.
    void (*report)(CGame& game);
    void (*adjustRatings)(CGame& game);
    void (*evaluateTeamGame)(CGame& game);
    // The name of the first team that has the player as a member; "" for none.
    std::string (*playerTeam)(const std::string& name);
};

// All null at start; tests assign {} to forget every hook.
extern GameHooks theGameHooks;
