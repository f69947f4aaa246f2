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

// Why the folders the loaded configuration names for players, data, logs and
// reports cannot be used, as the message with which program stops its start:
// the setting, the folder and the system's error for the first of them that
// is missing or that this process cannot list and write. Empty when each of
// them can be used.
std::string UnusableFolderMessage(const char* program);
// Opens the log fileName in the log directory and checks the folders: FALSE
// with the message that stops program's start when the log does not open
// (LogFileFailureMessage; UnusableFolderMessage when its folder is the cause)
// or a folder cannot be used (the log then stays open, for the start's end).
bool OpenLogAndCheckFolders(const char* fileName, const char* program, std::string& error);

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
// error (and "InternetAddress" when that is the cause), when it does not
// listen (logged); theGameListener is then NULL.
bool StartGameListener(std::string& error);
// The line for the operator when the game port's UDP socket did not open
// (its port and the error; logged); empty when it is open. The server runs
// without it.
std::string UdpPortFailure();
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

// Why the run ends, for the log's last line ("Server stopped (WHY)."): the
// first reason given counts, so a stop signal or the countdown that closes
// the window is not taken for the operator's Exit.
void NoteStopReason(const std::string& why);
// The reason for a stop signal: "the stop signal SIGTERM".
void NoteStopSignal(int signal);
// The reason for a start that failed with message (its first line).
void NoteFailedStart(const std::string& message);
// The start is done and the server serves: the end of the run rotates the
// log. A run that ends before (its start failed) leaves its lines in the
// current log, so that failed starts, however many, take no numbered log of
// an older run.
void NoteServing();

// The end of a run, the one sequence for every program and every way a run
// ends (a start-up that failed half-way included); each part is deleted once:
// listening stops (the game port with its UDP socket, the Westwood
// listeners); the client connections close, logging their users out and
// saving them (their logouts still reach the main server), and the accounts
// whose saves failed before are tried once more; the main-server link goes
// (ServerDown, its remote users and games with it); then the user database,
// the games, the teams, the configuration's end of the run (the local ladders
// are saved), a line for each account that could not be saved, the line
// that says why the server stopped and, last, the log is closed and rotated
// (only closed when the server never served).
void ShutdownServer();
