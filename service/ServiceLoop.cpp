#include "service/ServiceLoop.h"

#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "interserver/MainServerConnection.h"
#include "platform/Clock.h"
#include "service/ServerParts.h"

void CServiceLoop::Pass()
{
    if (IsHousekeepingDue(ClockNow()))
        Housekeeping();
    theSocketManager.Poll();
    RunScheduledMainServerReplacement();
}

void CServiceLoop::Housekeeping()
{
    theConfig.Reload();
    m_next = ClockNow() + kHousekeepingInterval;
    PurgeEmptyGames();
    SaveDirtyUsers();
    CheckTimeouts();
    SendHeartbeat();
    ReplaceOfflineMainServer();
    theConfig.SaveLocalLadders();
}
