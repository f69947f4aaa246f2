// The steps by which both server programs (the service and the window build)
// start, tend and stop the parts of the server around the socket pump, each in
// one place; each program calls them in its own order. A part that the server does
// not have yet is simply not there: its steps do nothing, as the server does
// without it.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// What a server build shows first when its log file is held by another process.
inline constexpr const char* kLogFileBusyMessage = "Could not open logfile! Another Instance already running?";

class CProgressControl;

// What a server build shows when the log file at path did not open, error
// being the log's open error: when another process holds the file, the line
// above and the file with its holder (holder 0: not known); else the file's
// path and the system's error.
std::string LogFileFailureMessage(const std::string& path, int error, pid_t holder);

// Why the configuration store cannot be used, as the message with which
// program stops its start: the store, the system's error or where the file is
// damaged. Empty when it can be used (a missing store is an empty one).
std::string UnusableStoreMessage(const char* program);

// Every port variable (VELK_GAME_PORT and the others) that is set holds a
// port; FALSE with the message for the first that does not.
bool CheckPortVariables(std::string& error);

// Start-up before the configuration loads: the statistics take the system's
// country as the own country, the configuration's load fills the banner list
// from the banner directory (before its other start-up work), and the teams
// and the chat set their hooks.
void StartServerParts();

// Start-up, in this order after the log is open.
void RemoveInterruptedWrites();  // temporary files of writes cut short, from the player and data directories
void IndexPlayerFiles();         // the account files by name, found without regard to case
// theUserDatabase on the data directory, compacted or indexed under the
// progress display when there is one (NULL: none).
void StartUserDatabase(CProgressControl* progress);
void StartMainServer();         // theMainServer on "Main Server IP"
void StartGames();              // the game list and the game reports
// theGameListener on the game port. FALSE, with the port and the error in
// error, when it does not listen (logged); theGameListener is then NULL.
bool StartGameListener(std::string& error);
void LoadLocalLadders();        // both local ladders from the data directory
// The users online start, and the three Westwood listeners open; a line for
// each listener that does not listen (see OpenWestwoodListeners).
std::vector<std::string> SetupWestwoodListeners();

// Housekeeping, in this order after the configuration is re-read and before
// the local ladders are saved.
void PurgeEmptyGames();
void SaveDirtyUsers();  // the changed accounts of the users online, saved over the next turns
void CheckTimeouts();
void SendHeartbeat();
void ReplaceOfflineMainServer();  // when publishing and theMainServer is not online

// The end of a run, the one sequence for every program and every way a run
// ends (a start-up that failed half-way included); each part is deleted once:
// listening stops (the game port with its UDP socket, the Westwood
// listeners); the client connections close, logging their users out and
// saving them (their logouts still reach the main server), and the accounts
// whose saves failed before are tried once more; the main-server link goes
// (ServerDown, its remote users and games with it); then the user database,
// the games, the teams, the configuration's end of the run (the local ladders
// are saved), a line for each account that could not be saved and, last, the
// log is closed and rotated.
void ShutdownServer();
