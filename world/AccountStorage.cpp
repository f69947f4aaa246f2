#include "world/AccountStorage.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "world/AccountName.h"
#include "world/User.h"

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
FileRead ReadAccountFile(const std::string& path, const std::string& name, CUser& user)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, kMaxAccountFileSize)) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) || ec ? FileRead::Unreadable : FileRead::Missing;
    }
    if (bytes.size() < kMinAccountFileSize)
        return FileRead::Short;
    return user.LoadStream(bytes, name) ? FileRead::Loaded : FileRead::Damaged;
}

}  // namespace

bool CAccountStorage::LoadAccount(const std::string& name, CUser& user, bool checkLadderReset)
{
    if (!IsValidAccountName(name))
        return false;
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
    std::string path = FindFileNoCase(dir, name);
    FileRead read = path.empty() ? FileRead::Missing : ReadAccountFile(path, name, user);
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
    if (HasDatabase() && !forceFile) {
        if (!theAccountNetworkHooks.saveToDatabase(user, durable)) {
            WriteLog(LOG_ERROR, "Could not save %s in the user database", user.GetName().c_str());
            return false;
        }
        user.ClearChanged();
        return true;
    }
    // A file is always replaced durably.
    return SaveAccountFile(user);
}

bool CAccountStorage::SaveAccountFile(CUser& user)
{
    const std::string& name = user.GetName();
    const std::string dir = theConfig.GetPlayerDirectory();
    // An existing file of the name in another letter case is replaced, not joined by a second one.
    std::string path = FindFileNoCase(dir, name);
    if (path.empty()) {
        path = JoinPath(dir, name);
    } else {
        // A stored account that does not read is kept for the operator, never replaced by less.
        CUser stored(name);
        FileRead read = ReadAccountFile(path, name, stored);
        if (read == FileRead::Damaged || read == FileRead::Unreadable) {
            WriteLog(LOG_ERROR, "Account %s(%s) is damaged and was not overwritten", name.c_str(), path.c_str());
            return false;
        }
    }
    if (!WriteFileAtomic(path, user.StoreStream(), 0600)) {
        int error = errno;
        WriteLog(LOG_ERROR, "Could not save %s(%s) %s", name.c_str(), path.c_str(), std::strerror(error));
        return false;
    }
    user.ClearChanged();
    return true;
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
    return CreateNewAccount(name, hash, nullptr);
}

bool CAccountStorage::CreateWestwoodAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                            const std::string& westwoodPassword)
{
    return CreateNewAccount(name, hash, &westwoodPassword);
}

bool CAccountStorage::CreateNewAccount(const std::string& name, const uint8_t hash[kPasswordHashSize],
                                       const std::string* westwoodPassword)
{
    if (!IsValidAccountName(name)) {
        WriteLog(LOG_ERROR, "Could not save an account with an invalid name");
        return false;
    }
    CUser user(name);
    user.ReplacePasswordHash(hash);
    user.SetRecord("Velk\\Created", FormatString("%d", static_cast<int32_t>(ClockNow())));
    if (westwoodPassword)
        user.SetRecord("WW\\Password", *westwoodPassword);
    if (!SaveUserDurably(user)) {
        WriteLog(LOG_ERROR, "Account %s was not created: it could not be stored", name.c_str());
        return false;
    }
    // The network hears of the account only once it is stored here.
    user.SendAccountUpdate();
    if (IsPublishServer() && theAccountNetworkHooks.sendUser)
        theAccountNetworkHooks.sendUser(user);
    return true;
}

bool CAccountStorage::ChangePasswordHash(CUser& user, const uint8_t hash[kPasswordHashSize])
{
    uint8_t previous[kPasswordHashSize];
    user.GetPasswordHash(previous);
    const bool wasChanged = user.IsChanged();
    user.ReplacePasswordHash(hash);
    if (!SaveUserDurably(user)) {
        user.ReplacePasswordHash(previous);
        if (!wasChanged)
            user.ClearChanged();
        WriteLog(LOG_ERROR, "The new password of %s could not be stored; the old one stays", user.GetName().c_str());
        return false;
    }
    user.SendAccountUpdate();
    return true;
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

CUser* CAccountStorage::FindUser(const std::string&) const
{
    return nullptr;
}

bool CAccountStorage::IsOnline(const CUser*) const
{
    return false;
}
