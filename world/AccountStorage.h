// Where an account lives and how it moves between memory and storage: loading by
// name, saving, creating, testing whether a name exists and checking a login
// proof against the stored password hash. A stand-alone server keeps each
// account in a file of its own in the player directory, found without regard to
// case and replaced atomically; a networked server keeps accounts in the user
// database and asks the main server for those it does not hold.
//
// Promises: a name that fails IsValidAccountName never reaches the disk or the
// database; a stored account that does not read completely is no account (a
// level-0 line) and is never overwritten; the changed flag is cleared only by a
// save that succeeded. Creations and password changes, which a client is told
// about, report success only once the account is durably stored; a failure
// is logged and leaves the stored account (and the one in memory) as it was,
// and the main server hears of nothing that was not stored.
//
// The users-online list derives from this class and supplies FindUser and
// IsOnline; here nobody is online.
#pragma once
#include "foundation/PasswordHash.h"

#include <cstdint>
#include <string>

class CUser;

// What the user database found for a name.
enum class DatabaseLookup { Missing, Loaded, Damaged };

// The networked side of account storage, set by the user database and the
// main-server connection when they start. They are used only while "Publish
// Server" is on. An entry left null is a part that is not there: without both
// database entries every account stays in its file; without the main-server
// entries nothing is requested or sent.
struct AccountNetworkHooks {
    // Fills the user from the database record of that name.
    DatabaseLookup (*loadFromDatabase)(const std::string& name, CUser& user);
    // Updates the user's database record, or adds one; FALSE when not stored
    // (the previous record then stays in force). Durable: TRUE only once the
    // record would survive a crash.
    bool (*saveToDatabase)(const CUser& user, bool durable);
    // Asks the main server for the account of that name, no connection waiting.
    void (*requestUser)(const std::string& name);
    // Sends the account to the main server as a user record (message type 14).
    void (*sendUser)(const CUser& user);
};

// All null at start; tests assign {} to forget every hook.
extern AccountNetworkHooks theAccountNetworkHooks;

class CAccountStorage {
public:
    CAccountStorage() = default;
    virtual ~CAccountStorage() = default;
    CAccountStorage(const CAccountStorage&) = delete;
    CAccountStorage& operator=(const CAccountStorage&) = delete;

    // Fills user from the database or the account file of that name; TRUE when
    // an account was read. A load from the file runs CheckLadderReset unless
    // checkLadderReset is FALSE (a look at the account that must not change it).
    bool LoadAccount(const std::string& name, CUser& user, bool checkLadderReset = true);
    // Stores the account: in the database when networked, else (or when
    // forceFile is set) in its file. TRUE, and the changed flag cleared, when
    // it was stored; FALSE (logged) when not, and for a guest.
    bool SaveUser(CUser& user, bool forceFile = false);
    // SaveUser, and TRUE only once the account would survive a crash of the
    // process or the machine. For every change a client is told has succeeded.
    [[nodiscard]] bool SaveUserDurably(CUser& user);
    // A new account loaded by name, or NULL; give it back with ReleaseUser.
    CUser* LoadUser(const std::string& name);
    // Nothing for a user that is online; otherwise saves it when changed and deletes it.
    void ReleaseUser(CUser* user);
    // For an account loaded only to be looked at: nothing for a user that is
    // online; otherwise deletes it without saving, so a look never writes it.
    void ReleaseUnsaved(CUser* user);
    // The online user of that name, else LoadUser marked temporary; NULL when none.
    CUser* GetOrLoadUser(const std::string& name);
    bool AccountExists(const std::string& name);
    // Creates a new account and stores it durably; only then is it sent to the
    // main server (networked). It is not logged in. FALSE (logged) when it
    // could not be stored: nothing is created. Whether the name may be
    // created is the caller's decision.
    [[nodiscard]] bool CreateAccount(const std::string& name, const uint8_t hash[kPasswordHashSize]);
    // The same, with the record "WW\Password" := westwoodPassword.
    [[nodiscard]] bool CreateWestwoodAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                             const std::string& westwoodPassword);
    // Gives the account the new password hash and stores it durably; only
    // then is the change sent to the main server (networked). FALSE (logged)
    // when it could not be stored: the account keeps its old hash.
    [[nodiscard]] bool ChangePasswordHash(CUser& user, const uint8_t hash[kPasswordHashSize]);
    // TRUE when the proof equals the login proof over the two tokens and the
    // account's stored password hash. An account loaded for it is released.
    bool CheckPassword(const std::string& name, const uint8_t proof[kPasswordHashSize], uint32_t token1,
                       uint32_t token2);
    // With the local ladder on: resets the user's ladder records when the
    // server's ladder reset is newer than the user's (TRUE); otherwise leaves
    // them (FALSE), whatever the local ladders hold.
    bool CheckLadderReset(CUser& user);
    // With the local ladder on: TRUE when the server's ladder reset is newer
    // than the user's, so its ladder data count as cleared.
    static bool IsLadderResetDue(const CUser& user);

    // The users online: the first whose name matches without regard to case,
    // and whether this very object is one of them.
    virtual CUser* FindUser(const std::string& name) const;
    virtual bool IsOnline(const CUser* user) const;

private:
    bool CreateNewAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                          const std::string* westwoodPassword);
    bool Save(CUser& user, bool forceFile, bool durable);
    bool SaveAccountFile(CUser& user);
};
