#include "world/AccountStorage.h"

#include "foundation/ClientWork.h"
#include "foundation/Faults.h"
#include "foundation/Log.h"
#include "foundation/Outsider.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "world/AccountName.h"
#include "world/User.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

AccountNetworkHooks theAccountNetworkHooks;

namespace {

// A file shorter than this holds no account.
constexpr size_t kMinAccountFileSize = 10;
// Far above any real account; a larger file is not read.
constexpr size_t kMaxAccountFileSize = 16 * 1024 * 1024;

// The peer log's kinds of the lines of writes a client asked for (see
// PendingWrite): creations, password changes and every other save.
constexpr const char* kCreationLines = "account creation";
constexpr const char* kPasswordLines = "password change";
constexpr const char* kSaveLines = "account save";

// The client a look-up is for: the outsider given, else the client whose
// message the server works on (see CClientWork); empty for none.
const std::string& ClientOf(const COutsider* outsider)
{
    return outsider ? outsider->Address() : CClientWork::Address();
}

bool HasDatabase()
{
    return IsPublishServer() && theAccountNetworkHooks.loadFromDatabase && theAccountNetworkHooks.saveToDatabase;
}

// Link: a symbolic link in the file's place, which is never read (see
// ReadStoredFile) and counts as no file: the account is unknown, and a write
// of the name replaces the link by a file of its own.
enum class FileRead { Missing, Link, Unreadable, Short, Damaged, Loaded };

// Reads the account file at path into user; user is left as it was unless Loaded.
// A file that holds another account than the one asked for counts as damaged.
// With a cache, a file read before is taken from it, and one read now is kept there.
FileRead ReadAccountFile(const std::string& path, const std::string& name, CUser& user,
                         std::unordered_map<std::string, std::vector<uint8_t>>* cache)
{
    const std::vector<uint8_t>* bytes = nullptr;
    if (cache) {
        auto cached = cache->find(path);
        if (cached != cache->end())
            bytes = &cached->second;
    }
    std::vector<uint8_t> read;
    if (!bytes) {
        switch (ReadStoredFile(path, read, kMaxAccountFileSize)) {
        case StoredFileRead::Missing:
            return FileRead::Missing;
        case StoredFileRead::Link:
            return FileRead::Link;
        case StoredFileRead::Unreadable:
            return FileRead::Unreadable;
        case StoredFileRead::Read:
            break;
        }
        bytes = cache ? &cache->emplace(path, std::move(read)).first->second : &read;
    }
    if (bytes->size() < kMinAccountFileSize)
        return FileRead::Short;
    return user.LoadStream(*bytes, name) ? FileRead::Loaded : FileRead::Damaged;
}

}  // namespace

bool CAccountStorage::LoadAccount(const std::string& name, CUser& user, bool checkLadderReset, COutsider* outsider)
{
    if (!IsValidAccountName(name))
        return false;
    // An account written in this turn, or kept because its save failed, is loaded as it will be stored.
    if (const std::vector<uint8_t>* unstored = UnstoredStream(name)) {
        if (!user.LoadStream(*unstored, name))
            return false;
        if (checkLadderReset)
            CheckLadderReset(user);
        return true;
    }
    const bool networked = IsPublishServer();
    if (HasDatabase()) {
        switch (theAccountNetworkHooks.loadFromDatabase(name, user)) {
        case DatabaseLookup::Loaded:
            return true;
        case DatabaseLookup::Damaged:
            // A client can ask for the name again and again.
            thePeerLog.WriteForClient(ClientOf(outsider), "damaged account", LOG_ERROR,
                                      "Account %s in the user database is damaged and was not loaded", name.c_str());
            return false;
        case DatabaseLookup::Missing:
            break;
        }
    }

    const std::string dir = theConfig.GetPlayerDirectory();
    std::string path = m_playerFiles.Find(dir, name);
    FileRead read = path.empty() ? FileRead::Missing
                                 : ReadAccountFile(path, name, user, m_turnDepth > 0 ? &m_readThisTurn : nullptr);
    switch (read) {
    case FileRead::Missing:
    case FileRead::Link:
    case FileRead::Unreadable:
        if (path.empty())
            path = JoinPath(dir, name);
        if (read == FileRead::Link)
            thePeerLog.WriteForClient(ClientOf(outsider), "unknown name", LOG_ERROR, "Could not load %s(%s): %s",
                                      name.c_str(), path.c_str(), OpenErrorText(path, ELOOP).c_str());
        else
            thePeerLog.WriteForClient(ClientOf(outsider), "unknown name", LOG_INFO, "Could not load %s(%s)",
                                      name.c_str(), path.c_str());
        if (networked && theAccountNetworkHooks.requestUser)
            theAccountNetworkHooks.requestUser(name, outsider);
        return false;
    case FileRead::Short:
        return false;
    case FileRead::Damaged:
        thePeerLog.WriteForClient(ClientOf(outsider), "damaged account", LOG_ERROR,
                                  "Account %s(%s) is damaged and was not loaded", name.c_str(), path.c_str());
        return false;
    case FileRead::Loaded:
        break;
    }
    if (checkLadderReset)
        CheckLadderReset(user);
    // Not in the database: the file's account joins the network's database.
    if (networked && theAccountNetworkHooks.sendUser)
        theAccountNetworkHooks.sendUser(user);
    return true;
}

CAccountStorage::~CAccountStorage()
{
    WaitForCommits();
    if (m_watched)
        theSocketManager.UnwatchDescriptor(m_files.Descriptor());
}

void CAccountStorage::BeginTurn()
{
    ++m_turnDepth;
}

void CAccountStorage::EndTurn(bool inBackground)
{
    if (m_turnDepth > 1) {
        --m_turnDepth;
        return;
    }
    SaveNextInRound();  // still in the turn: these join its writes
    m_turnDepth = 0;
    CommitPending(!inBackground);  // also forgets the files read in the turn
}

bool CAccountStorage::SaveUser(CUser& user, bool forceFile)
{
    return Save(user, forceFile, false);
}

bool CAccountStorage::SaveUserDurably(CUser& user)
{
    return Save(user, false, true);
}

bool CAccountStorage::Save(CUser& user, bool forceFile, bool durable, bool keep)
{
    if (user.IsGuest())
        return false;
    if (!IsValidAccountName(user.GetName())) {
        WriteLog(LOG_ERROR, "Could not save an account with an invalid name");
        return false;
    }
    // Nothing but this commit's handlers runs between the snapshot and its outcome.
    const bool stored =
        StoreNow([&](StoredHandler done) { Write(user, forceFile, durable, std::move(done), keep); });
    if (stored)
        user.ClearChanged();
    return stored;
}

void CAccountStorage::SaveAtTurnEnd(const CUser& user)
{
    if (user.IsGuest())
        return;
    if (!IsValidAccountName(user.GetName())) {
        WriteLog(LOG_ERROR, "Could not save an account with an invalid name");
        return;
    }
    Write(user, false, false, nullptr, true);
}

void CAccountStorage::SaveChanged(const std::vector<CUser*>& users)
{
    WaitForCommits();  // no user given goes while its write is under way
    ++m_turnDepth;  // one commit for them all
    for (CUser* user : users)
        if (user->IsChanged() && !user->IsGuest() && IsValidAccountName(user->GetName()))
            Write(*user, false, false, [user](bool ok) {
                if (ok)
                    user->ClearChanged();
            });
    --m_turnDepth;
    CommitPending();
}

void CAccountStorage::SaveInTurns(std::vector<CUser*> users)
{
    m_saveRound = std::move(users);
    m_saveNext = 0;
    m_retryRound = m_unsaved.Names();
    m_retryNext = 0;
}

void CAccountStorage::SaveNextInRound()
{
    size_t taken = 0;
    while (m_saveNext < m_saveRound.size() && taken < kSavesPerTurn) {
        CUser* user = m_saveRound[m_saveNext++];
        if (!IsOnline(user) || user->IsRemote() || user->IsGuest() || !user->IsChanged() ||
            !IsValidAccountName(user->GetName()))
            continue;
        // The commit may finish turns later: the user may have changed
        // meanwhile, or gone. Its changed flag is cleared only when the
        // user of that name online is this one and is still as stored.
        auto stream = std::make_shared<std::vector<uint8_t>>(user->StoreStream());
        Write(*user, false, false, [this, user, name = user->GetName(), stream](bool ok) {
            if (ok && FindUser(name) == user && user->StoreStream() == *stream)
                user->ClearChanged();
        });
        ++taken;
    }
    while (m_retryNext < m_retryRound.size() && taken < kSavesPerTurn)
        taken += RetryUnsaved(m_retryRound[m_retryNext++]) ? 1 : 0;
    if (m_saveNext == m_saveRound.size()) {
        m_saveRound.clear();
        m_saveNext = 0;
    }
    if (m_retryNext == m_retryRound.size()) {
        m_retryRound.clear();
        m_retryNext = 0;
    }
}

bool CAccountStorage::RetryUnsaved(const std::string& name)
{
    // Online here, a session carries the account; online elsewhere, its
    // server holds a newer state, which the main server sends on.
    if (!m_unsaved.Find(name) || FindPending(name) || FindUser(name))
        return false;
    const std::vector<uint8_t>* kept = KeptStream(name);
    if (!kept)
        return false;
    WriteStream(name, *kept, false, false, true, nullptr);
    return true;
}

void CAccountStorage::SaveUnsaved()
{
    ++m_turnDepth;  // one commit for them all
    for (const std::string& name : m_unsaved.Names())
        RetryUnsaved(name);
    --m_turnDepth;
    if (m_turnDepth == 0)
        CommitPending();
}

void CAccountStorage::ForgetUnsaved()
{
    for (const std::string& name : m_unsaved.Names()) {
        WriteLog(LOG_ERROR, "Account %s could not be saved: the changes since its last save are lost", name.c_str());
        m_unsaved.Forget(name);
    }
}

void CAccountStorage::NoteOutcome(const PendingWrite& write, bool stored, bool hadFile)
{
    if (stored) {
        if (m_unsaved.Forget(write.name))
            WriteLog(LOG_ERROR, "Account %s is saved now, after its save had failed", write.name.c_str());
        return;
    }
    if (!write.keep)
        return;
    m_unsaved.Keep(write.name, write.stream, hadFile);
    // A session of the account that began meanwhile carries it from here on.
    if (CUser* online = FindUser(write.name); online && !online->IsRemote())
        online->SetChanged();
}

const std::vector<uint8_t>* CAccountStorage::UnstoredStream(const std::string& name)
{
    if (const PendingWrite* pending = FindPending(name))
        return &pending->stream;
    return KeptStream(name);
}

const std::vector<uint8_t>* CAccountStorage::KeptStream(const std::string& name)
{
    const CUnsavedAccounts::Account* kept = m_unsaved.Find(name);
    if (!kept || !kept->hadFile || !m_playerFiles.Find(theConfig.GetPlayerDirectory(), name).empty())
        return kept ? &kept->stream : nullptr;
    // Its file was there when the copy was kept: someone removed the account since.
    WriteLog(LOG_ERROR, "The file of account %s was removed while its changes waited to be saved; they are dropped",
             kept->name.c_str());
    m_unsaved.Forget(name);
    return nullptr;
}

bool CAccountStorage::LoadUnstored(const std::string& name, CUser& user)
{
    const std::vector<uint8_t>* unstored = UnstoredStream(name);
    return unstored && user.LoadStream(*unstored, name);
}

void CAccountStorage::ChangeUnstored(const std::string& name, const std::function<void(CUser&)>& change)
{
    auto waiting = m_pendingByName.find(AsciiLower(name));
    if (waiting != m_pendingByName.end()) {
        PendingWrite& pending = m_pending[waiting->second];
        ChangeAccountStream(pending.name, pending.stream, change);
    }
    m_unsaved.Change(name, change);
}

void CAccountStorage::DropPending(const std::string& name)
{
    auto waiting = m_pendingByName.find(AsciiLower(name));
    if (waiting == m_pendingByName.end())
        return;
    PendingWrite dropped = std::move(m_pending[waiting->second]);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(waiting->second));
    m_pendingByName.clear();
    for (size_t i = 0; i < m_pending.size(); ++i)
        m_pendingByName.emplace(AsciiLower(m_pending[i].name), i);
    for (auto it = dropped.handlers.rbegin(); it != dropped.handlers.rend(); ++it)
        RunGuarded(kFaultLine, [&] { (*it)(false); });
}

void CAccountStorage::TakeNetworkRecord(const CUser& account, bool stored)
{
    const std::string& name = account.GetName();
    const std::string key = AsciiLower(name);
    auto older = [&key](std::vector<PendingWrite>& batch, const std::unordered_map<std::string, size_t>& byName) {
        auto known = byName.find(key);
        if (known != byName.end())
            batch[known->second].keep = false;
    };
    older(m_pending, m_pendingByName);
    for (Commit& commit : m_inFlight)
        older(commit.batch, commit.byName);
    if (!m_unsaved.Find(name))
        return;
    if (stored)
        m_unsaved.Forget(name);
    else
        m_unsaved.Keep(name, account.StoreStream(), false);
    WriteLog(LOG_ERROR, "Unsaved changes of %s are dropped: the network holds a newer record", name.c_str());
}

const CAccountStorage::PendingWrite* CAccountStorage::FindPending(const std::string& name) const
{
    if (m_pending.empty() && m_inFlight.empty())
        return nullptr;
    const std::string key = AsciiLower(name);
    auto it = m_pendingByName.find(key);
    if (it != m_pendingByName.end())
        return &m_pending[it->second];
    for (auto commit = m_inFlight.rbegin(); commit != m_inFlight.rend(); ++commit) {
        auto known = commit->byName.find(key);
        if (known != commit->byName.end())
            return &commit->batch[known->second];
    }
    return nullptr;
}

std::string CAccountStorage::PathInFlight(const std::string& key) const
{
    for (auto commit = m_inFlight.rbegin(); commit != m_inFlight.rend(); ++commit) {
        auto known = commit->byName.find(key);
        if (known != commit->byName.end() && !commit->paths[known->second].empty())
            return commit->paths[known->second];
    }
    return {};
}

void CAccountStorage::Write(const CUser& user, bool forceFile, bool durable, StoredHandler handler, bool keep,
                            const char* kind)
{
    WriteStream(user.GetName(), user.StoreStream(), forceFile, durable, keep, std::move(handler), kind);
}

void CAccountStorage::LogWriteLine(const PendingWrite& write, const std::string& line)
{
    thePeerLog.WriteForClient(write.client, write.kind, LOG_ERROR, "%s", line.c_str());
}

void CAccountStorage::WriteStream(const std::string& name, std::vector<uint8_t> stream, bool forceFile, bool durable,
                                  bool keep, StoredHandler handler, const char* kind)
{
    const bool toFile = forceFile || !HasDatabase();
    const std::string key = AsciiLower(name);
    auto known = m_pendingByName.find(key);
    if (known != m_pendingByName.end() && m_pending[known->second].toFile != toFile) {
        // One name goes to one place per commit: the earlier write is made first.
        CommitPending();
        known = m_pendingByName.end();
    }
    if (known == m_pendingByName.end()) {
        known = m_pendingByName.emplace(key, m_pending.size()).first;
        m_pending.push_back(PendingWrite{name, {}, toFile, false, false, {}, {}});
    }
    PendingWrite& pending = m_pending[known->second];
    pending.name = name;
    pending.stream = std::move(stream);
    pending.durable = pending.durable || durable;
    pending.keep = pending.keep || keep;
    pending.client = CClientWork::Address();
    pending.kind = kind ? kind : kSaveLines;
    if (handler)
        pending.handlers.push_back(std::move(handler));
    if (m_turnDepth == 0)
        CommitPending();
}

void CAccountStorage::CommitPending(bool wait)
{
    m_readThisTurn.clear();
    if (m_pending.empty()) {
        if (wait)
            WaitForCommits();
        return;
    }
    const bool database =
        std::any_of(m_pending.begin(), m_pending.end(), [](const PendingWrite& w) { return !w.toFile; });
    const bool follows = !database && FollowsDurableWrite();
    if (follows && !wait)
        return;  // committed once the commits under way have been told
    if (database || follows)  // made after every file commit before it
        FinishCommits();
    if (m_pending.empty())  // a handler told meanwhile committed them
        return;
    Commit commit;
    commit.batch.swap(m_pending);
    commit.byName.swap(m_pendingByName);
    commit.stored.assign(commit.batch.size(), false);
    commit.paths.resize(commit.batch.size());
    commit.hadFile.assign(commit.batch.size(), false);
    StoreInDatabase(commit.batch, commit.stored);
    StartFiles(commit);
    m_inFlight.push_back(std::move(commit));
    if (wait || database || m_files.Descriptor() < 0) {
        FinishCommits();
        return;
    }
    // The pump moves the commit on as its syncs finish.
    if (!m_watched) {
        theSocketManager.WatchDescriptor(m_files.Descriptor(), [this] { CollectCommits(); });
        m_watched = true;
    }
}

bool CAccountStorage::FollowsDurableWrite() const
{
    for (const Commit& commit : m_inFlight)
        for (const auto& [key, index] : m_pendingByName) {
            auto known = commit.byName.find(key);
            if (known != commit.byName.end() && commit.batch[known->second].durable)
                return true;
        }
    return false;
}

void CAccountStorage::StartFiles(Commit& commit)
{
    const std::string dir = theConfig.GetPlayerDirectory();
    std::vector<AtomicWrite> writes;
    for (size_t i = 0; i < commit.batch.size(); ++i) {
        const PendingWrite& pending = commit.batch[i];
        if (!pending.toFile)
            continue;
        // An account under way goes where its earlier write goes; an existing
        // file of the name in another letter case is replaced, not joined by a second one.
        std::string path = PathInFlight(AsciiLower(pending.name));
        if (!path.empty()) {
            commit.hadFile[i] = !m_playerFiles.Find(dir, pending.name).empty();
        } else if (path = m_playerFiles.Find(dir, pending.name); path.empty()) {
            path = JoinPath(dir, pending.name);
        } else {
            // A stored account that does not read is kept for the operator,
            // never replaced by less. A symbolic link is replaced unread.
            CUser check(pending.name);
            FileRead read = ReadAccountFile(path, pending.name, check, nullptr);
            if (read == FileRead::Damaged || read == FileRead::Unreadable) {
                LogWriteLine(pending, FormatString("Account %s(%s) is damaged and was not overwritten",
                                                   pending.name.c_str(), path.c_str()));
                continue;
            }
            commit.hadFile[i] = read == FileRead::Loaded;
        }
        commit.paths[i] = path;
        writes.push_back(AtomicWrite{std::move(path), pending.stream, 0600});
        commit.files.push_back(i);
    }
    m_files.Start(writes);
}

void CAccountStorage::CollectCommits()
{
    m_files.Collect(false);
    TellFinished();
    if (m_turnDepth == 0 && !m_pending.empty())  // writes that waited for the commits told
        CommitPending(false);
}

void CAccountStorage::WaitForCommits()
{
    FinishCommits();
    if (m_turnDepth == 0 && !m_pending.empty())  // writes that waited for the commits told
        CommitPending();
}

void CAccountStorage::FinishCommits()
{
    while (!m_inFlight.empty()) {
        const size_t before = m_inFlight.size();
        m_files.Collect(true);
        TellFinished();
        if (m_inFlight.size() >= before)
            break;  // no sync can come: the kernel lost them (never seen)
    }
}

bool CAccountStorage::StoreNow(const std::function<void(StoredHandler)>& ask)
{
    WaitForCommits();
    bool stored = false;
    ask([&stored](bool ok) { stored = ok; });
    CommitPending();
    return stored;
}

void CAccountStorage::TellFinished()
{
    std::vector<AtomicWrite> writes;
    while (!m_inFlight.empty() && m_files.TakeFinished(writes)) {
        Commit commit = std::move(m_inFlight.front());
        m_inFlight.pop_front();
        m_readThisTurn.clear();  // the files have changed
        for (size_t k = 0; k < writes.size(); ++k) {
            const size_t i = commit.files[k];
            commit.stored[i] = writes[k].error == 0;
            if (writes[k].error != 0)
                LogWriteLine(commit.batch[i], FormatString("Could not save %s(%s) %s", commit.batch[i].name.c_str(),
                                                           writes[k].path.c_str(), std::strerror(writes[k].error)));
        }
        if (m_inFlight.empty() && m_watched) {
            theSocketManager.UnwatchDescriptor(m_files.Descriptor());
            m_watched = false;
        }
        // Handlers may write again: their writes form the next commit. The
        // handlers of a write that failed are told last first, so that each one
        // undoing its change in memory leaves what was stored before them all;
        // an account that left memory is kept before them, so they undo it
        // there too. One that throws is logged, and the others are told all the same.
        for (size_t i = 0; i < commit.batch.size(); ++i) {
            NoteOutcome(commit.batch[i], commit.stored[i], commit.hadFile[i]);
            // What the handlers do is still the work for the client who asked.
            const CClientWork work(commit.batch[i].client);
            std::vector<StoredHandler>& handlers = commit.batch[i].handlers;
            if (commit.stored[i])
                for (StoredHandler& handler : handlers)
                    RunGuarded(kFaultLine, [&] { handler(true); });
            else
                for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
                    RunGuarded(kFaultLine, [&] { (*it)(false); });
        }
    }
}

void CAccountStorage::StoreInDatabase(std::vector<PendingWrite>& batch, std::vector<bool>& stored)
{
    std::vector<DatabaseWrite> writes;
    std::vector<size_t> from;
    // The database's lines of the batch (one write of the files for all) are
    // a client's when every write is one a client asked for, and the
    // server's own as soon as one is not.
    std::string client;
    for (size_t i = 0; i < batch.size(); ++i)
        if (!batch[i].toFile) {
            if (writes.empty())
                client = batch[i].client;
            else if (batch[i].client.empty())
                client.clear();
            writes.push_back(DatabaseWrite{batch[i].name, batch[i].stream, batch[i].durable});
            from.push_back(i);
        }
    if (writes.empty())
        return;
    if (theAccountNetworkHooks.saveToDatabase) {
        const CClientWork work(client);
        theAccountNetworkHooks.saveToDatabase(writes);
    }
    for (size_t k = 0; k < writes.size(); ++k) {
        stored[from[k]] = writes[k].stored;
        if (!writes[k].stored)
            LogWriteLine(batch[from[k]],
                         FormatString("Could not save %s in the user database", writes[k].name.c_str()));
    }
}

CUser* CAccountStorage::LoadUser(const std::string& name, COutsider* outsider)
{
    auto user = std::make_unique<CUser>(name);
    if (!LoadAccount(name, *user, true, outsider))
        return nullptr;
    return user.release();
}

void CAccountStorage::ReleaseUser(CUser* user)
{
    if (!user || IsOnline(user))
        return;
    if (user->IsChanged())
        Save(*user, false, false, true);
    delete user;
}

void CAccountStorage::ReleaseUnsaved(CUser* user)
{
    if (user && !IsOnline(user))
        delete user;
}

CUser* CAccountStorage::GetOrLoadUser(const std::string& name, COutsider* outsider)
{
    if (CUser* online = FindUser(name))
        return online;
    CUser* user = LoadUser(name, outsider);
    if (user)
        user->SetTemporary(true);
    return user;
}

bool CAccountStorage::AccountExists(const std::string& name, COutsider* outsider)
{
    CUser user(name);
    return LoadAccount(name, user, true, outsider);
}

bool CAccountStorage::CreateAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                    const COutsider* outsider)
{
    return StoreNow([&](StoredHandler done) { CreateNewAccount(name, hash, nullptr, outsider, std::move(done)); });
}

void CAccountStorage::CreateAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                    StoredHandler done, const COutsider* outsider)
{
    CreateNewAccount(name, hash, nullptr, outsider, std::move(done));
}

bool CAccountStorage::CreateWestwoodAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                            const std::string& westwoodPassword, const COutsider* outsider)
{
    return StoreNow(
        [&](StoredHandler done) { CreateNewAccount(name, hash, &westwoodPassword, outsider, std::move(done)); });
}

void CAccountStorage::CreateNewAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                       const std::string* westwoodPassword, const COutsider* outsider,
                                       StoredHandler done)
{
    if (!IsValidAccountName(name)) {
        WriteLog(LOG_ERROR, "Could not save an account with an invalid name");
        WriteLog(LOG_ERROR, "Account %s was not created: it could not be stored", name.c_str());
        if (done)
            done(false);
        return;
    }
    auto user = std::make_shared<CUser>(name);
    user->ReplacePasswordHash(hash);
    user->SetRecord("Velk\\Created", FormatString("%d", static_cast<int32_t>(ClockNow())));
    if (westwoodPassword)
        user->SetRecord("WW\\Password", *westwoodPassword);
    // A peer's creation is work for it, whatever work it is part of; the operator's is for nobody.
    const CClientWork work(outsider);
    auto told = [this, user, client = CClientWork::Address(), done = std::move(done)](bool stored) {
        if (!stored) {
            const std::string& name = user->GetName();
            thePeerLog.WriteForClient(client, kCreationLines, LOG_ERROR,
                                      "Account %s was not created: it could not be stored", name.c_str());
            // Nothing of it is stored later: not a session that logged on from
            // it meanwhile, nor what such a session wrote or left behind.
            EndUnstoredSession(name);
            DropPending(name);
            m_unsaved.Forget(name);
        } else {
            // The network hears of the account only once it is stored here.
            user->SendAccountUpdate();
            if (IsPublishServer() && theAccountNetworkHooks.sendUser)
                theAccountNetworkHooks.sendUser(*user);
        }
        if (done)
            done(stored);
    };
    WriteStream(name, user->StoreStream(), false, true, false, std::move(told), kCreationLines);
}

bool CAccountStorage::ChangePasswordHash(CUser& user, const uint8_t hash[kPasswordHashSize])
{
    uint8_t previous[kPasswordHashSize];
    bool wasChanged = false;
    const bool stored = StoreNow([&](StoredHandler done) {
        // The account is as stored (the commits under way told) before its old hash is noted.
        user.GetPasswordHash(previous);
        wasChanged = user.IsChanged();
        ChangePasswordHash(user, hash, std::move(done));
    });
    if (stored) {
        user.ClearChanged();
    } else {
        // An account that is not online gets its old hash back here.
        user.ReplacePasswordHash(previous);
        if (!wasChanged)
            user.ClearChanged();
    }
    return stored;
}

void CAccountStorage::ChangePasswordHash(CUser& user, const uint8_t hash[kPasswordHashSize], StoredHandler done)
{
    std::array<uint8_t, kPasswordHashSize> previous;
    std::array<uint8_t, kPasswordHashSize> fresh;
    user.GetPasswordHash(previous.data());
    std::memcpy(fresh.data(), hash, kPasswordHashSize);
    user.ReplacePasswordHash(hash);
    // What the main server is told of, once stored: the account as written.
    auto written = std::make_shared<CUser>(user.GetName());
    written->LoadStream(user.StoreStream(), user.GetName());
    auto told = [this, written, previous, fresh, client = CClientWork::Address(), done = std::move(done)](bool stored) {
        CUser* online = FindUser(written->GetName());
        if (!stored) {
            if (online && online->CheckPasswordHash(fresh.data()))
                online->ReplacePasswordHash(previous.data());
            // Its session may have left with it, in the same write or a later one.
            ChangeUnstored(written->GetName(), [&](CUser& later) {
                if (later.CheckPasswordHash(fresh.data()))
                    later.ReplacePasswordHash(previous.data());
            });
            // The client can ask for the change again and again.
            thePeerLog.WriteForClient(client, kPasswordLines, LOG_ERROR,
                                      "The new password of %s could not be stored; the old one stays",
                                      written->GetName().c_str());
        } else {
            (online ? online : written.get())->SendAccountUpdate();
        }
        if (done)
            done(stored);
    };
    Write(user, false, true, std::move(told), false, kPasswordLines);
}

bool CAccountStorage::CheckPassword(const std::string& name, const uint8_t proof[kPasswordHashSize],
                                    uint32_t token1, uint32_t token2, COutsider* outsider)
{
    if (!IsValidAccountName(name))
        return false;
    CUser* user = FindUser(name);
    if (!user)
        user = LoadUser(name, outsider);
    if (!user)
        return false;
    uint8_t expected[kPasswordHashSize];
    HashLoginProof(user->GetPasswordHashData(), kPasswordHashSize, expected, token1, token2);
    bool match = EqualDigests(expected, proof);
    ReleaseUser(user);
    return match;
}

bool CAccountStorage::CheckLadderReset(CUser& user)
{
    // Only the operator's reset clears ladder records. A name missing from the
    // ladders says nothing: the ladder file may have been damaged or lost, and
    // the account's records are then the only copy left.
    if (!IsLadderResetDue(user))
        return false;
    user.ResetLadder();
    return true;
}

bool CAccountStorage::IsLadderResetDue(const CUser& user)
{
    uint32_t userReset = static_cast<uint32_t>(user.GetRecordInt("Velk\\LadderReset"));
    return theConfig.m_bLocalLadder && theConfig.m_dwLocalLadderReset > userReset;
}

void CAccountStorage::IndexPlayerFiles()
{
    const std::string dir = theConfig.GetPlayerDirectory();
    if (!m_playerFiles.IsFollowing(dir))
        WriteLog(LOG_ERROR, "The player directory %s cannot be followed: each look-up of an account lists it",
                 dir.c_str());
}

CUser* CAccountStorage::FindUser(const std::string&) const
{
    return nullptr;
}

bool CAccountStorage::IsOnline(const CUser*) const
{
    return false;
}

void CAccountStorage::EndUnstoredSession(const std::string&) {}
