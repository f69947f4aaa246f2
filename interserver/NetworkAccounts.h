// How accounts that arrive from the network enter this server: the user
// records of messages 4, 14 and 15 and the records of the database update and
// the login cycle are read into an account, stored in the user database and
// reloaded into the user online of that name.
//
// Promises: a record whose account stream names another account than the
// record does is refused; an account that comes with an empty (all-zero)
// password hash never replaces a password this server holds, in the database
// or online; a reload keeps the online user's name and its remote mark, so
// nothing from the network turns a remote user local or a local one remote.
#pragma once
#include <string>

class CTrackerUser;
class CUser;

// Loads the account the record carries. A stream whose name is shorter than 3
// characters takes the record's name. FALSE when the stream does not read or
// names another account (compared without regard to case).
bool AccountFromRecord(const CTrackerUser& record, CUser& account);

// Gives the account the password this server holds for its name (as its
// loads see it) when its own is empty.
void KeepKnownPassword(CUser& account);

// Stores the account under its name (updated when the database holds the
// name, added otherwise) in a copy of the record rebuilt from it, in place of
// whatever this server kept of it after a failed save; nothing without a
// user database.
void StoreNetworkAccount(const CUser& account, const CTrackerUser& record);

// Reloads the online user of the account's name from it, keeping the user's
// name and remote mark; nothing when nobody of that name is online.
void ReloadOnlineUser(const CUser& account);

// TRUE when the address is this server's own (without regard to case).
bool IsOwnAddress(const std::string& address);

// Writes the current time to "DB Update", the time of the last user record
// received from the main server.
void StampDatabaseUpdate();
