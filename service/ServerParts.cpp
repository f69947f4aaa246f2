#include "service/ServerParts.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "protocols/GameListener.h"
#include "world/BannerList.h"
#include "world/GameList.h"
#include "world/Ladder.h"
#include "world/ServerStats.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserList.h"

void StartBannersAndStatistics()
{
    theServerStats.ReadOwnCountry();
    theConfig.AddLoadHook([] { theBannerList.Load(theConfig.m_strBannerDirectory); });
}

// Parts the server does not have yet (the main-server connection, the UDP
// heartbeat) have steps with nothing to do.

void StartUserDatabase()
{
    OpenUserDatabase(nullptr);
}

void StartMainServer() {}

void StartGameListener()
{
    theGameListener = new CGameListener;
    if (theGameListener->GetHandle() == INVALID_SOCKET)
        delete theGameListener;  // logged; the server runs without a game port
}

void LoadLocalLadders()
{
    StartLocalLadders();
    theConfig.InitLocalLadders();
}

void SetupWestwoodListeners()
{
    SetConnectionUsers(&theUserList);
    theUserList.SetupListeners();
}

void PurgeEmptyGames()
{
    theGameList.PurgeEmptyGames();
}

void SaveDirtyUsers()
{
    theUserList.SaveDirtyUsers();
}

void CheckTimeouts()
{
    theUserList.CheckTimeouts();
}

void SendHeartbeat() {}
void ReplaceOfflineMainServer() {}

void StopGameListener()
{
    delete theGameListener;  // clears the global
}

void DeleteMainServer() {}
void DeleteUserDatabase()
{
    CloseUserDatabase();
}
