#include "service/ServerParts.h"

// No user database, main-server connection, Westwood listeners, games or users
// online are in the server yet: their steps have nothing to do.

void StartUserDatabase() {}
void StartMainServer() {}
void SetupWestwoodListeners() {}

void PurgeEmptyGames() {}
void SaveDirtyUsers() {}
void CheckTimeouts() {}
void SendHeartbeat() {}
void ReplaceOfflineMainServer() {}

void DeleteMainServer() {}
void DeleteUserDatabase() {}
