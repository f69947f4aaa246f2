// Where an account lives and how it moves between memory and storage: loading by
// name, saving, creating, testing whether a name exists and checking a login
// proof against the stored password hash. A stand-alone server keeps each
// account in a file of its own in the player directory, found without regard to
// case and replaced atomically; a networked server keeps accounts in the user
// database and asks the main server for those it does not hold.
//
// Promises: a name that fails IsValidAccountName never reaches the disk or the
// database; a stored account that does not read completely is no account (a
// level-0 line) and is never overwritten; a symbolic link in the place of an
// account file is never read (a root run would lend its rights to the link's
// maker): it is no account (a level-0 line that names it a link), and a write
// of the name replaces it by a file of its own; the changed flag is cleared
// only by a save that succeeded. Creations and password changes, which a client is told
// about, report success only once the account is durably stored; a failure
// is logged and leaves the stored account (and the one in memory) as it was,
// and the main server hears of nothing that was not stored. A handler that
// throws is logged, and the other handlers are still told. The lines of a
// write that a client's message asked for (see CClientWork: a creation, a
// password change, a nick registration, the save of a session that a
// client's logon ends) go through the peer log under the client's address,
// since the client can ask again and again; so do the user database's lines
// of a batch of such writes alone, and the handlers of a write run as work
// for its client.
//
// Writes asked for during a turn of the server's loop are made together when
// the turn ends: the files (or database records) are written, synced all at
// once and only then are the callers told. Until then every load sees each
// account as it will be stored. Outside a turn a write is made at once. A turn
// of the loop may end in the background: its account files are written and
// their syncs handed to the kernel, the loop goes on, and the pump (which
// watches the writes) moves the commit on as the syncs finish: the files are
// renamed, the directory synced, and only then are the callers told, in a
// later turn. Commits finish in the order they were made, and until a commit
// has finished every load sees its accounts. A turn that writes an account
// whose creation or password change is under way waits for that outcome
// before its own commit starts: a write that fails is undone in what comes
// after it. Whatever needs the stored state at once (the synchronous saves,
// creations and changes, a turn that does not end in the background, the
// destructor) first waits for the commits under way.
//
// An account that leaves memory (a logout, an account loaded for a moment and
// changed) is not lost when its save fails: it is kept, as it was to be
// stored, and every load of its name gets that copy until a save of the
// account succeeds. The housekeeping's saves try it again, but never while
// the account is online here or on another server (a session of it here
// carries it, counts as changed, and is saved), and the failure and the
// success are logged, once each time. The kept copy never wins over newer
// data: a record of the account that the main server sends replaces it, a
// creation or password change that failed is undone in it, and an account
// file removed while it was kept is not written back (each logged).
//
// The users-online list derives from this class and supplies FindUser,
// IsOnline and EndUnstoredSession; here nobody is online.
#pragma once
#include "foundation/PasswordHash.h"
#include "platform/AsyncAtomicWrites.h"
#include "platform/DirectoryIndex.h"
#include "world/UnsavedAccounts.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class COutsider;
class CUser;

// What the user database found for a name.
enum class DatabaseLookup { Missing, Loaded, Damaged };

// The networked side of account storage, set by the user database and the
// main-server connection when they start. They are used only while "Publish
// Server" is on. An entry left null is a part that is not there: without both
// database entries every account stays in its file; without the main-server
// entries nothing is requested or sent.
// One account for the user database, and whether it was stored.
struct DatabaseWrite {
    std::string name;
    std::span<const uint8_t> stream;  // the account stream
    bool durable = false;             // stored only once it would survive a crash
    bool stored = false;
};

struct AccountNetworkHooks {
    // Fills the user from the database record of that name.
    DatabaseLookup (*loadFromDatabase)(const std::string& name, CUser& user);
    // Updates each account's database record, or adds one, and sets its
    // stored; one not stored keeps its previous record in force. The writes of
    // one call share their syncs.
    void (*saveToDatabase)(std::span<DatabaseWrite> writes);
    // Asks the main server for the account of that name, no connection
    // waiting; for an outsider (non-null) only within its bound.
    void (*requestUser)(const std::string& name, COutsider* outsider);
    // Sends the account to the main server as a user record (message type 14).
    void (*sendUser)(const CUser& user);
};

// All null at start; tests assign {} to forget every hook.
extern AccountNetworkHooks theAccountNetworkHooks;

class CAccountStorage {
public:
    // What a creation or password change tells its caller once it is over:
    // TRUE when the account is durably stored, FALSE (logged) when it could not be.
    using StoredHandler = std::function<void(bool stored)>;
    // The accounts a turn saves of those SaveInTurns was given.
    static constexpr size_t kSavesPerTurn = 32;

    CAccountStorage() = default;
    // Waits for the commits under way (their handlers are told).
    virtual ~CAccountStorage();
    CAccountStorage(const CAccountStorage&) = delete;
    CAccountStorage& operator=(const CAccountStorage&) = delete;

    // Fills user from the database or the account file of that name; TRUE when
    // an account was read. A load from the file runs CheckLadderReset unless
    // checkLadderReset is FALSE (a look at the account that must not change it).
    // A load for an outsider (the name is a stranger's or a guest's choice)
    // logs a missing account through the peer log and asks the main server
    // for it only within the outsider's bound; so do the loads below that take one.
    // A missing or damaged account is logged through the peer log for the
    // outsider, or else for the client whose message the server works on.
    bool LoadAccount(const std::string& name, CUser& user, bool checkLadderReset = true,
                     COutsider* outsider = nullptr);
    // A turn of the server's loop: the writes asked for until the matching
    // EndTurn wait and are made then, together (see above). Turns nest; the
    // outermost one's end makes the writes. A turn's end also saves the next
    // accounts of those SaveInTurns was given. With inBackground the end does
    // not wait for the disk (see above); otherwise it returns once every commit
    // under way is stored and its handlers told.
    void BeginTurn();
    void EndTurn(bool inBackground = false);
    // Returns once every commit under way has finished and its handlers were
    // told; outside a turn, also the writes that waited for them are stored.
    void WaitForCommits();
    // Whether commits wait for their syncs to finish.
    bool IsCommitting() const { return !m_inFlight.empty(); }

    // Stores the account at once (with the writes of the turn so far): in the
    // database when networked, else (or when forceFile is set) in its file.
    // TRUE, and the changed flag cleared, when it was stored; FALSE (logged)
    // when not, and for a guest.
    bool SaveUser(CUser& user, bool forceFile = false);
    // SaveUser, and TRUE only once the account would survive a crash of the
    // process or the machine. For every change a client is told has succeeded.
    [[nodiscard]] bool SaveUserDurably(CUser& user);
    // Saves the account, as it is now, with the writes of the turn (at once
    // outside a turn); a failure is logged and the account kept until a later
    // save succeeds (see above). For an account leaving memory.
    void SaveAtTurnEnd(const CUser& user);
    // Saves those of the users that are changed, together with one sync, and
    // clears the changed flag of each one stored; a failure is logged.
    void SaveChanged(const std::vector<CUser*>& users);
    // Saves those of the users that are still online and changed when their
    // turn comes, and then the accounts kept because their saves failed,
    // kSavesPerTurn of them at the end of each turn, each one's changed flag
    // cleared once it is stored; so saving many accounts never stops the loop
    // for long. Replaces the users given before.
    void SaveInTurns(std::vector<CUser*> users);
    // Whether accounts given to SaveInTurns still wait for their turn.
    bool IsSavingInTurns() const
    {
        return m_saveNext < m_saveRound.size() || m_retryNext < m_retryRound.size();
    }
    // Whether the account of that name is kept because its save failed.
    bool IsUnsaved(const std::string& name) const { return m_unsaved.Find(name) != nullptr; }
    // Fills user with the account of that name as it will be stored, when a
    // write of it is under way or it is kept because its save failed; FALSE
    // (user as it was) when neither. No file or database is read.
    bool LoadUnstored(const std::string& name, CUser& user);
    // The main server's record of the account has been put in the user
    // database (stored FALSE: it could not be). It is newer than anything
    // this server kept of the account because a save failed: the kept copy is
    // dropped (logged), or, when the record could not be stored, replaced by
    // it; and no write of the account made before it is kept when it fails.
    void TakeNetworkRecord(const CUser& account, bool stored);
    // Adds every account kept because its save failed to the writes of the
    // turn (made at once outside a turn): the server's stop tries them once more.
    void SaveUnsaved();
    // Logs each account still kept because its save failed, as lost, and forgets it.
    void ForgetUnsaved();
    // A new account loaded by name, or NULL; give it back with ReleaseUser.
    CUser* LoadUser(const std::string& name, COutsider* outsider = nullptr);
    // Nothing for a user that is online; otherwise saves it when changed (a
    // failure keeps it, see above) and deletes it.
    void ReleaseUser(CUser* user);
    // For an account loaded only to be looked at: nothing for a user that is
    // online; otherwise deletes it without saving, so a look never writes it.
    void ReleaseUnsaved(CUser* user);
    // The online user of that name, else LoadUser marked temporary; NULL when none.
    CUser* GetOrLoadUser(const std::string& name, COutsider* outsider = nullptr);
    bool AccountExists(const std::string& name, COutsider* outsider = nullptr);
    // Creates a new account and stores it durably; only then is it sent to the
    // main server (networked). It is not logged in. FALSE (logged) when it
    // could not be stored: nothing is created. Whether the name may be
    // created is the caller's decision. For a peer's creation (an outsider;
    // NULL for the operator's) the lines of a failure go through the peer log
    // under its address.
    [[nodiscard]] bool CreateAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                     const COutsider* outsider = nullptr);
    // The same with the turn's other writes: done is told once the turn's
    // commit is stored (at its end, or in a later turn when the turn ends in
    // the background; at once outside a turn), and until then loads see the
    // account. done may outlive whoever asked: it must look its caller up again.
    void CreateAccount(const std::string& name, const uint8_t hash[kPasswordHashSize], StoredHandler done,
                       const COutsider* outsider = nullptr);
    // The same, with the record "WW\Password" := westwoodPassword.
    [[nodiscard]] bool CreateWestwoodAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                             const std::string& westwoodPassword, const COutsider* outsider = nullptr);
    // Gives the account the new password hash and stores it durably; only
    // then is the change sent to the main server (networked). FALSE (logged)
    // when it could not be stored: the account keeps its old hash.
    [[nodiscard]] bool ChangePasswordHash(CUser& user, const uint8_t hash[kPasswordHashSize]);
    // The same with the turn's other writes: the account has the new hash at
    // once, and done is told as CreateAccount's is. When the hash could not
    // be stored, the user of that name who is online then gets the old hash
    // back (unless its hash changed again meanwhile).
    void ChangePasswordHash(CUser& user, const uint8_t hash[kPasswordHashSize], StoredHandler done);
    // TRUE when the proof equals the login proof over the two tokens and the
    // account's stored password hash. An account loaded for it is released.
    bool CheckPassword(const std::string& name, const uint8_t proof[kPasswordHashSize], uint32_t token1,
                       uint32_t token2, COutsider* outsider = nullptr);
    // With the local ladder on: resets the user's ladder records when the
    // server's ladder reset is newer than the user's (TRUE); otherwise leaves
    // them (FALSE), whatever the local ladders hold.
    bool CheckLadderReset(CUser& user);
    // With the local ladder on: TRUE when the server's ladder reset is newer
    // than the user's, so its ladder data count as cleared.
    static bool IsLadderResetDue(const CUser& user);

    // Lists the player directory into the index of account files, which from
    // then on follows the directory's changes; logs when it cannot, and look-ups
    // then list the directory themselves. Start-up runs it; a look-up does it
    // too when the index is not set up.
    void IndexPlayerFiles();

    // The users online: the first whose name matches without regard to case,
    // and whether this very object is one of them.
    virtual CUser* FindUser(const std::string& name) const;
    virtual bool IsOnline(const CUser* user) const;
    // Ends the local session of that name, if one is online, without saving
    // it: it logged on from an account whose creation then failed.
    virtual void EndUnstoredSession(const std::string& name);

private:
    // An account to be written at the end of the turn: its name and stream as
    // they will be stored, where and how, and who is told of the outcome.
    struct PendingWrite {
        std::string name;
        std::vector<uint8_t> stream;
        bool toFile = true;
        bool durable = false;
        // The account leaves memory: when the write fails it is kept.
        bool keep = false;
        std::vector<StoredHandler> handlers;
        // The client whose message asked for the write (see CClientWork;
        // empty: none), under whose address and the kind its failure is
        // logged through the peer log.
        std::string client;
        const char* kind = nullptr;
    };

    void CreateNewAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                          const std::string* westwoodPassword, const COutsider* outsider, StoredHandler done);
    bool Save(CUser& user, bool forceFile, bool durable, bool keep = false);
    // Adds the account as it is now to the writes of the turn; a later write
    // of the same name (case ignored) replaces its stream, and every handler is
    // told. Outside a turn the writes are made at once. With keep, the
    // account is kept when the write fails.
    // kind: that of the lines of the write's failure (NULL: a save's).
    void Write(const CUser& user, bool forceFile, bool durable, StoredHandler handler, bool keep = false,
               const char* kind = nullptr);
    void WriteStream(const std::string& name, std::vector<uint8_t> stream, bool forceFile, bool durable, bool keep,
                     StoredHandler handler, const char* kind = nullptr);
    // A line of the write's failure: through the peer log for the client who asked, else as WriteLog writes it.
    static void LogWriteLine(const PendingWrite& write, const std::string& line);
    // A commit whose file syncs are under way: its writes, where each one goes
    // (empty: not written), whether an account file stood there, their places
    // by lower-cased name, which of them are stored (the database's at once),
    // and the file writes' places.
    struct Commit {
        std::vector<PendingWrite> batch;
        std::vector<std::string> paths;
        std::vector<bool> hadFile;
        std::unordered_map<std::string, size_t> byName;
        std::vector<bool> stored;
        std::vector<size_t> files;
    };

    // Makes every write waiting into a commit; with wait (or with database
    // writes, which are made at once), returns once every commit is stored
    // and its handlers told. Without wait, writes that follow a creation or
    // password change under way of their account wait in m_pending, all of
    // them, so that the turns' writes stay in their order.
    void CommitPending(bool wait = true);
    // Whether a write waiting names an account whose creation or password
    // change is under way.
    bool FollowsDurableWrite() const;
    // Returns once every commit under way has finished and its handlers were told.
    void FinishCommits();
    void StartFiles(Commit& commit);
    void StoreInDatabase(std::vector<PendingWrite>& batch, std::vector<bool>& stored);
    // After the commits under way, asks for one write (ask passes it the
    // handler) and makes it at once, with the turn's writes so far; whether it
    // was stored.
    bool StoreNow(const std::function<void(StoredHandler)>& ask);
    // Moves the commits on without waiting, as the pump finds their syncs finished.
    void CollectCommits();
    // Tells the handlers of the commits that have finished, in their order.
    void TellFinished();
    // The next accounts of the round that SaveInTurns began.
    void SaveNextInRound();
    // Adds the kept account of that name to the writes; FALSE when it is not
    // kept, a write of it is under way, it is online (here or on another
    // server), or its account file was removed.
    bool RetryUnsaved(const std::string& name);
    // Keeps the account of a failed write that left memory (with whether an
    // account file stood in its place), or forgets the kept one once a write
    // of it is stored; logged.
    void NoteOutcome(const PendingWrite& write, bool stored, bool hadFile);
    // The account's stream as it will be stored: the latest write not yet
    // stored, else the copy kept because its save failed; NULL when none.
    const std::vector<uint8_t>* UnstoredStream(const std::string& name);
    // The copy kept for the name because its save failed; NULL when none is,
    // or when the account file that stood in its place has been removed
    // since (the copy is then dropped, logged).
    const std::vector<uint8_t>* KeptStream(const std::string& name);
    // Applies the change to the write of the name waiting in m_pending and to
    // the copy kept of it: a change that failed is undone there too.
    void ChangeUnstored(const std::string& name, const std::function<void(CUser&)>& change);
    // Takes the write of the name out of m_pending and tells its handlers it was not stored.
    void DropPending(const std::string& name);
    // The latest write of the name not yet stored: of this turn, else of the
    // newest commit under way that holds it; NULL when none.
    const PendingWrite* FindPending(const std::string& name) const;
    // Where the newest commit under way writes the name's file; empty when none does.
    std::string PathInFlight(const std::string& key) const;

    // The account files of the player directory, by name without regard to case.
    CDirectoryIndex m_playerFiles;
    // The writes waiting for the end of the turn, in the order asked, and
    // their places by lower-cased name.
    std::vector<PendingWrite> m_pending;
    std::unordered_map<std::string, size_t> m_pendingByName;
    // The commits under way, oldest first, and their file writes (batch for batch).
    std::deque<Commit> m_inFlight;
    CAsyncAtomicWrites m_files;
    // Whether the pump watches m_files for this storage.
    bool m_watched = false;
    int m_turnDepth = 0;
    // The account files read in this turn, by path: a logon reads its account
    // up to three times (whether it exists, its password, the login), the
    // disk once. Forgotten at the turn's end and whenever accounts are written.
    std::unordered_map<std::string, std::vector<uint8_t>> m_readThisTurn;
    // The users SaveInTurns was given, and the next one's place; then the
    // names of the accounts kept then, and the next one's place.
    std::vector<CUser*> m_saveRound;
    size_t m_saveNext = 0;
    std::vector<std::string> m_retryRound;
    size_t m_retryNext = 0;
    // The accounts whose saves failed after they had left memory.
    CUnsavedAccounts m_unsaved;
};

// A turn of the storage's writes for as long as it lives (see BeginTurn); the
// run loops, whose pump moves the commits on, end theirs in the background.
class CStorageTurn {
public:
    explicit CStorageTurn(CAccountStorage& storage, bool inBackground = false)
        : m_storage(storage), m_inBackground(inBackground)
    {
        m_storage.BeginTurn();
    }
    ~CStorageTurn() { m_storage.EndTurn(m_inBackground); }
    CStorageTurn(const CStorageTurn&) = delete;
    CStorageTurn& operator=(const CStorageTurn&) = delete;

private:
    CAccountStorage& m_storage;
    bool m_inBackground;
};
