// The steps by which both server programs (the service and the window build)
// start, tend and stop the parts of the server around the socket pump, each in
// one place; each program calls them in its own order. A part that the server does
// not have yet is simply not there: its steps do nothing, as the server does
// without it.
#pragma once

// What a server build shows when its log file is held by another process.
inline constexpr const char* kLogFileBusyMessage =
    "Could not open logfile! Another Instance already running?\n"
    "If you are sure no other Velk is running, delete the Registrykey "
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk.";

class CProgressControl;

// Start-up before the configuration loads: the statistics take the system's
// country as the own country, the configuration's load fills the banner list
// from the banner directory (before its other start-up work), and the teams
// and the chat set their hooks.
void StartServerParts();

// Start-up, in this order after the log is open.
void RemoveInterruptedWrites();  // temporary files of writes cut short, from the player and data directories
// theUserDatabase on the data directory, compacted or indexed under the
// progress display when there is one (NULL: none).
void StartUserDatabase(CProgressControl* progress);
void StartMainServer();         // theMainServer on "Main Server IP"
void StartGames();              // the game list and the game reports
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

// The end of a run, safe at any stage of the start-up: listening stops, the
// client connections close (they log their users out and save them), the
// main-server connection and the user database are deleted, the games and
// teams end, the configuration's end of the run saves the local ladders, and
// the log is closed and rotated last.
void ShutdownServer();
