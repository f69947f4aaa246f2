#include "world/AccountStorage.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "world/AccountName.h"
#include "world/User.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

AccountNetworkHooks theAccountNetworkHooks;

namespace {

// A file shorter than this holds no account.
constexpr size_t kMinAccountFileSize = 10;
// Far above any real account; a larger file is not read.
constexpr size_t kMaxAccountFileSize = 16 * 1024 * 1024;

bool HasDatabase()
{
    return IsPublishServer() && theAccountNetworkHooks.loadFromDatabase && theAccountNetworkHooks.saveToDatabase;
}

enum class FileRead { Missing, Unreadable, Short, Damaged, Loaded };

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
        if (!ReadWholeFile(path, read, kMaxAccountFileSize)) {
            std::error_code ec;
            return std::filesystem::exists(path, ec) || ec ? FileRead::Unreadable : FileRead::Missing;
        }
        bytes = cache ? &cache->emplace(path, std::move(read)).first->second : &read;
    }
    if (bytes->size() < kMinAccountFileSize)
        return FileRead::Short;
    return user.LoadStream(*bytes, name) ? FileRead::Loaded : FileRead::Damaged;
}

}  // namespace

bool CAccountStorage::LoadAccount(const std::string& name, CUser& user, bool checkLadderReset)
{
    if (!IsValidAccountName(name))
        return false;
    // An account written in this turn is loaded as it will be stored.
    if (const PendingWrite* pending = FindPending(name)) {
        if (!user.LoadStream(pending->stream, name))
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
            WriteLog(LOG_ERROR, "Account %s in the user database is damaged and was not loaded", name.c_str());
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
    case FileRead::Unreadable:
        if (path.empty())
            path = JoinPath(dir, name);
        WriteLog(LOG_INFO, "Could not load %s(%s)", name.c_str(), path.c_str());
        if (networked && theAccountNetworkHooks.requestUser)
            theAccountNetworkHooks.requestUser(name);
        return false;
    case FileRead::Short:
        return false;
    case FileRead::Damaged:
        WriteLog(LOG_ERROR, "Account %s(%s) is damaged and was not loaded", name.c_str(), path.c_str());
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

void CAccountStorage::BeginTurn()
{
    ++m_turnDepth;
}

void CAccountStorage::EndTurn()
{
    if (m_turnDepth > 1) {
        --m_turnDepth;
        return;
    }
    SaveNextInRound();  // still in the turn: these join its writes
    m_turnDepth = 0;
    CommitPending();  // also forgets the files read in the turn
}

bool CAccountStorage::SaveUser(CUser& user, bool forceFile)
{
    return Save(user, forceFile, false);
}

bool CAccountStorage::SaveUserDurably(CUser& user)
{
    return Save(user, false, true);
}

bool CAccountStorage::Save(CUser& user, bool forceFile, bool durable)
{
    if (user.IsGuest())
        return false;
    if (!IsValidAccountName(user.GetName())) {
        WriteLog(LOG_ERROR, "Could not save an account with an invalid name");
        return false;
    }
    bool stored = false;
    Write(user, forceFile, durable, [&stored](bool ok) { stored = ok; });
    CommitPending();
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
    Write(user, false, false, nullptr);
}

void CAccountStorage::SaveChanged(const std::vector<CUser*>& users)
{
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
}

void CAccountStorage::SaveNextInRound()
{
    size_t taken = 0;
    while (m_saveNext < m_saveRound.size() && taken < kSavesPerTurn) {
        CUser* user = m_saveRound[m_saveNext++];
        if (!IsOnline(user) || user->IsRemote() || user->IsGuest() || !user->IsChanged() ||
            !IsValidAccountName(user->GetName()))
            continue;
        // Nothing runs between this snapshot and its write but the handlers
        // of the same commit, so a stored account has no change left unsaved.
        Write(*user, false, false, [this, user](bool ok) {
            if (ok && IsOnline(user))
                user->ClearChanged();
        });
        ++taken;
    }
    if (m_saveNext == m_saveRound.size()) {
        m_saveRound.clear();
        m_saveNext = 0;
    }
}

const CAccountStorage::PendingWrite* CAccountStorage::FindPending(const std::string& name) const
{
    if (m_pending.empty())
        return nullptr;
    auto it = m_pendingByName.find(AsciiLower(name));
    return it == m_pendingByName.end() ? nullptr : &m_pending[it->second];
}

void CAccountStorage::Write(const CUser& user, bool forceFile, bool durable, StoredHandler handler)
{
    const bool toFile = forceFile || !HasDatabase();
    const std::string key = AsciiLower(user.GetName());
    auto known = m_pendingByName.find(key);
    if (known != m_pendingByName.end() && m_pending[known->second].toFile != toFile) {
        // One name goes to one place per commit: the earlier write is made first.
        CommitPending();
        known = m_pendingByName.end();
    }
    if (known == m_pendingByName.end()) {
        known = m_pendingByName.emplace(key, m_pending.size()).first;
        m_pending.push_back(PendingWrite{user.GetName(), {}, toFile, false, {}});
    }
    PendingWrite& pending = m_pending[known->second];
    pending.name = user.GetName();
    pending.stream = user.StoreStream();
    pending.durable = pending.durable || durable;
    if (handler)
        pending.handlers.push_back(std::move(handler));
    if (m_turnDepth == 0)
        CommitPending();
}

void CAccountStorage::CommitPending()
{
    m_readThisTurn.clear();
    if (m_pending.empty())
        return;
    std::vector<PendingWrite> batch;
    batch.swap(m_pending);
    m_pendingByName.clear();
    std::vector<bool> stored(batch.size(), false);
    StoreFiles(batch, stored);
    StoreInDatabase(batch, stored);
    // Handlers may write again: their writes form the next commit. The
    // handlers of a write that failed are told last first, so that each one
    // undoing its change in memory leaves what was stored before them all.
    for (size_t i = 0; i < batch.size(); ++i) {
        std::vector<StoredHandler>& handlers = batch[i].handlers;
        if (stored[i])
            for (StoredHandler& handler : handlers)
                handler(true);
        else
            for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
                (*it)(false);
    }
}

void CAccountStorage::StoreFiles(std::vector<PendingWrite>& batch, std::vector<bool>& stored)
{
    const std::string dir = theConfig.GetPlayerDirectory();
    std::vector<AtomicWrite> writes;
    std::vector<size_t> from;
    for (size_t i = 0; i < batch.size(); ++i) {
        const PendingWrite& pending = batch[i];
        if (!pending.toFile)
            continue;
        // An existing file of the name in another letter case is replaced, not joined by a second one.
        std::string path = m_playerFiles.Find(dir, pending.name);
        if (path.empty()) {
            path = JoinPath(dir, pending.name);
        } else {
            // A stored account that does not read is kept for the operator, never replaced by less.
            CUser check(pending.name);
            FileRead read = ReadAccountFile(path, pending.name, check, nullptr);
            if (read == FileRead::Damaged || read == FileRead::Unreadable) {
                WriteLog(LOG_ERROR, "Account %s(%s) is damaged and was not overwritten", pending.name.c_str(),
                         path.c_str());
                continue;
            }
        }
        writes.push_back(AtomicWrite{std::move(path), pending.stream, 0600});
        from.push_back(i);
    }
    if (writes.empty())
        return;
    WriteFilesAtomic(writes);
    for (size_t k = 0; k < writes.size(); ++k) {
        const AtomicWrite& write = writes[k];
        stored[from[k]] = write.error == 0;
        if (write.error != 0)
            WriteLog(LOG_ERROR, "Could not save %s(%s) %s", batch[from[k]].name.c_str(), write.path.c_str(),
                     std::strerror(write.error));
    }
}

void CAccountStorage::StoreInDatabase(std::vector<PendingWrite>& batch, std::vector<bool>& stored)
{
    std::vector<DatabaseWrite> writes;
    std::vector<size_t> from;
    for (size_t i = 0; i < batch.size(); ++i)
        if (!batch[i].toFile) {
            writes.push_back(DatabaseWrite{batch[i].name, batch[i].stream, batch[i].durable});
            from.push_back(i);
        }
    if (writes.empty())
        return;
    if (theAccountNetworkHooks.saveToDatabase)
        theAccountNetworkHooks.saveToDatabase(writes);
    for (size_t k = 0; k < writes.size(); ++k) {
        stored[from[k]] = writes[k].stored;
        if (!writes[k].stored)
            WriteLog(LOG_ERROR, "Could not save %s in the user database", writes[k].name.c_str());
    }
}

CUser* CAccountStorage::LoadUser(const std::string& name)
{
    auto user = std::make_unique<CUser>(name);
    if (!LoadAccount(name, *user))
        return nullptr;
    return user.release();
}

void CAccountStorage::ReleaseUser(CUser* user)
{
    if (!user || IsOnline(user))
        return;
    if (user->IsChanged())
        SaveUser(*user);
    delete user;
}

void CAccountStorage::ReleaseUnsaved(CUser* user)
{
    if (user && !IsOnline(user))
        delete user;
}

CUser* CAccountStorage::GetOrLoadUser(const std::string& name)
{
    if (CUser* online = FindUser(name))
        return online;
    CUser* user = LoadUser(name);
    if (user)
        user->SetTemporary(true);
    return user;
}

bool CAccountStorage::AccountExists(const std::string& name)
{
    CUser user(name);
    return LoadAccount(name, user);
}

bool CAccountStorage::CreateAccount(const std::string& name, const uint8_t hash[kPasswordHashSize])
{
    bool stored = false;
    CreateNewAccount(name, hash, nullptr, [&stored](bool ok) { stored = ok; });
    CommitPending();
    return stored;
}

void CAccountStorage::CreateAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                    StoredHandler done)
{
    CreateNewAccount(name, hash, nullptr, std::move(done));
}

bool CAccountStorage::CreateWestwoodAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                            const std::string& westwoodPassword)
{
    bool stored = false;
    CreateNewAccount(name, hash, &westwoodPassword, [&stored](bool ok) { stored = ok; });
    CommitPending();
    return stored;
}

void CAccountStorage::CreateNewAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                       const std::string* westwoodPassword, StoredHandler done)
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
    Write(*user, false, true, [user, done = std::move(done)](bool stored) {
        if (!stored) {
            WriteLog(LOG_ERROR, "Account %s was not created: it could not be stored", user->GetName().c_str());
        } else {
            // The network hears of the account only once it is stored here.
            user->SendAccountUpdate();
            if (IsPublishServer() && theAccountNetworkHooks.sendUser)
                theAccountNetworkHooks.sendUser(*user);
        }
        if (done)
            done(stored);
    });
}

bool CAccountStorage::ChangePasswordHash(CUser& user, const uint8_t hash[kPasswordHashSize])
{
    uint8_t previous[kPasswordHashSize];
    user.GetPasswordHash(previous);
    const bool wasChanged = user.IsChanged();
    bool stored = false;
    ChangePasswordHash(user, hash, [&stored](bool ok) { stored = ok; });
    CommitPending();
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
    Write(user, false, true, [this, written, previous, fresh, done = std::move(done)](bool stored) {
        CUser* online = FindUser(written->GetName());
        if (!stored) {
            if (online && online->CheckPasswordHash(fresh.data()))
                online->ReplacePasswordHash(previous.data());
            WriteLog(LOG_ERROR, "The new password of %s could not be stored; the old one stays",
                     written->GetName().c_str());
        } else {
            (online ? online : written.get())->SendAccountUpdate();
        }
        if (done)
            done(stored);
    });
}

bool CAccountStorage::CheckPassword(const std::string& name, const uint8_t proof[kPasswordHashSize],
                                    uint32_t token1, uint32_t token2)
{
    if (!IsValidAccountName(name))
        return false;
    CUser* user = FindUser(name);
    if (!user)
        user = LoadUser(name);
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
