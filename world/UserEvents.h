// The calls through which an account reaches the parts of the server around it:
// the registry of users online, the main-server link, the ladders and the
// channel and game lists. Each part sets its hook when it starts; a hook left
// null does what a server without that part does: nothing is refreshed or sent,
// no ladder holds the name, no channel or game is found.
#pragma once
#include <cstdint>
#include <string>

class CUser;
class CChannel;
class CGame;

struct UserHooks {
    // The users online: a user's flags, latency or game changed (the user's
    // entry in its channel).
    void (*userChanged)(CUser& user);

    // The server window's users list: a user came online (every login, and a
    // remote user announced by the main server), went offline (every logout;
    // the user is still whole during the call), or its row changed (with
    // userChanged).
    void (*viewAddUser)(CUser& user);
    void (*viewRemoveUser)(CUser& user);
    void (*viewUpdateUser)(CUser& user);

    // The main-server link; called only while "Publish Server" is on.
    // Account update (message 15) with the whole account.
    void (*sendUpdateUser)(CUser& user);
    // Server events 13 (user joined a game) and 14 (user left a game).
    void (*sendUserJoinedGame)(const std::string& user, const std::string& game);
    void (*sendUserLeftGame)(const std::string& user);

    // The local StarCraft (broodWar false) or Brood War ladder: the name's
    // 1-based position without regard to case, 0 when absent.
    uint32_t (*localLadderPosition)(bool broodWar, const std::string& name);
    // Takes the name out of both local ladders.
    void (*removeFromLocalLadders)(const std::string& name);
    // The network ladder ranking: the name's 1-based position, 0 when absent.
    uint32_t (*networkLadderPosition)(const std::string& name);

    // The channel and game lists: the channel or game of that name, or NULL.
    CChannel* (*findChannel)(const std::string& name);
    CGame* (*findGame)(const std::string& name);
};

// All null at start; tests assign {} to forget every hook.
extern UserHooks theUserHooks;
