#include "service/ServiceLoop.h"

#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "interserver/MainServerConnection.h"
#include "platform/Clock.h"
#include "service/ServerParts.h"
#include "world/UserList.h"

void CServiceLoop::Pass()
{
    {
        // The accounts written in this pass are stored together at its end,
        // in the background: the pump tells their callers once they are stored.
        CStorageTurn turn(theUserList, true);
        if (IsHousekeepingDue(ClockNow()))
            Housekeeping();
        theSocketManager.Poll();
    }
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
