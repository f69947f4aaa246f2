/*
 * Sets up and undoes the state for tests that run the whole server inside the test process.
 * UseUnusedServerPorts points each listener's port variable at a free port before start-up.
 * ResetServerWorld then resets the server's globals and hooks and clears the same variables, so
 * the next test starts from an empty world.
 */
#include "tests/support/ServerWorld.h"

#include "foundation/CreationLimit.h"
#include "foundation/Log.h"
#include "foundation/PasswordGuard.h"
#include "foundation/LookupLimit.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "tests/support/NetTestSupport.h"
#include "world/ChannelList.h"
#include "world/GameHooks.h"
#include "world/LinkLogons.h"
#include "world/TeamList.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <cstdlib>
#include <string>

namespace {

// Both functions walk this one list, so every variable that is set is also cleared.
const char* const kPortVariables[] = {"VELK_GAME_PORT", "VELK_WESTWOOD_PORT", "VELK_WESTWOOD_SERVERLIST_PORT",
                                      "VELK_WESTWOOD_REGISTER_PORT"};

}  // namespace

void UseUnusedServerPorts()
{
    // Overwrites any earlier value. Each port is picked separately and is only known to be free at
    // the moment it is picked.
    for (const char* variable : kPortVariables)
        setenv(variable, std::to_string(UnusedPort()).c_str(), 1);
}

void ResetServerWorld()
{
    theUserList.Reset();
    theChannelList.Reset();
    theTeamList.ResetForTest();
    theSocketManager.ResetForTest();
    theConfig.ResetForTest();
    theLog.Reset();
    thePeerLog.Reset();
    theLookupLimit.Reset();
    thePasswordGuard.Reset();
    theCreationLimit.Reset();
    theLinkLogons.Reset();
    theUserHooks = {};
    theUserListHooks = {};
    theGameHooks = {};
    for (const char* variable : kPortVariables)
        unsetenv(variable);
}
