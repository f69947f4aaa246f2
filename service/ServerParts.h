// The steps by which the service starts, tends and stops the parts of the
// server around the socket pump, each in one place. A part that the server does
// not have yet is simply not there: its steps do nothing, as the server does
// without it.
#pragma once

// Start-up before the configuration loads: the statistics take the system's
// country as the own country, and the configuration's load fills the banner
// list from the banner directory (before its other start-up work).
void StartBannersAndStatistics();

// Start-up, in this order after the log is open.
void StartUserDatabase();       // theUserDatabase on the data directory, compacted or indexed
void StartMainServer();         // theMainServer on "Main Server IP"
void StartGameListener();       // theGameListener on the game port
void LoadLocalLadders();        // both local ladders from the data directory
void SetupWestwoodListeners();  // the users online start, and the three Westwood listeners open

// Housekeeping, in this order after the configuration is re-read and before
// the local ladders are saved.
void PurgeEmptyGames();
void SaveDirtyUsers();
void CheckTimeouts();
void SendHeartbeat();
void ReplaceOfflineMainServer();  // when publishing and theMainServer is not online

// Shutdown: listening stops first; the rest, in this order, after the client
// connections are closed. The configuration's end of the run saves the local
// ladders after these.
void StopGameListener();  // theGameListener and the UDP server it owns
void DeleteMainServer();
void DeleteUserDatabase();
