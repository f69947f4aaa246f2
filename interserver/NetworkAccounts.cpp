/*
 * Brings accounts from main-server user records into this server. AccountFromRecord loads the
 * account and checks its name. KeepKnownPassword fills an empty hash, StoreNetworkAccount writes
 * the result to the user database and tells the user list, and ReloadOnlineUser copies it into the
 * user online. The readers call them in that order.
 */
#include "interserver/NetworkAccounts.h"

#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "records/TrackerUser.h"
#include "world/User.h"
#include "world/UserDatabase.h"
#include "world/UserList.h"

#include <algorithm>

namespace {

constexpr size_t kShortName = 3;

bool IsEmptyHash(const uint8_t* hash)
{
    return std::all_of(hash, hash + kPasswordHashSize, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool AccountFromRecord(const CTrackerUser& record, CUser& account)
{
    if (!account.LoadFromTrackerUser(record))
        return false;
    // A stream name under 3 characters, such as "ab", is replaced by the record's name and
    // accepted without comparison.
    if (account.GetName().size() < kShortName) {
        account.SetName(record.m_name);
        return true;
    }
    return EqualsNoCase(account.GetName(), record.m_name);
}

void KeepKnownPassword(CUser& account)
{
    if (!IsEmptyHash(account.GetPasswordHashData()))
        return;
    const std::string& name = account.GetName();
    // The sources are tried in order: the user online, then this server's unstored copy, then the
    // database. The first non-empty hash wins.
    if (const CUser* online = theUserList.FindUser(name); online && !IsEmptyHash(online->GetPasswordHashData())) {
        account.SetPasswordHash(online->GetPasswordHashData());
        return;
    }
    // The account as this server's loads see it: a write under way, or a copy kept after a failed save.
    CUser known;
    if (theUserList.LoadUnstored(name, known) && !IsEmptyHash(known.GetPasswordHashData())) {
        account.SetPasswordHash(known.GetPasswordHashData());
        return;
    }
    CTrackerUser stored;
    if (theUserDatabase && theUserDatabase->FindUser(name, &stored) && stored.IsValid() &&
        known.LoadFromTrackerUser(stored, name) && !IsEmptyHash(known.GetPasswordHashData()))
        account.SetPasswordHash(known.GetPasswordHashData());
}

void StoreNetworkAccount(const CUser& account, const CTrackerUser& record)
{
    if (!theUserDatabase)
        return;
    CTrackerUser rebuilt = record;
    account.ToTrackerUser(rebuilt);
    // The account is updated when the database already holds the name and added otherwise. The
    // result goes to TakeNetworkRecord either way.
    const bool stored = theUserDatabase->FindUser(rebuilt.m_name, nullptr)
                            ? theUserDatabase->UpdateUser(rebuilt.m_name, rebuilt)
                            : theUserDatabase->AddUser(rebuilt.m_name, rebuilt);
    theUserList.TakeNetworkRecord(account, stored);
}

void ReloadOnlineUser(const CUser& account)
{
    CUser* online = theUserList.FindUser(account.GetName());
    if (!online)
        return;
    // The name and remote mark are saved before the load and put back after it, so the stream
    // cannot change them.
    const std::string name = online->GetName();
    const bool remote = online->IsRemote();
    if (online->LoadStream(account.StoreStream())) {
        online->SetName(name);
        online->SetRemote(remote);
    }
}

bool IsOwnAddress(const std::string& address)
{
    return EqualsNoCase(address, theConfig.m_strOwnAddress);
}

void StampDatabaseUpdate()
{
    // The clock value is cast to 32 bits for the DWORD.
    CRegistry(HKEY_LOCAL_MACHINE).SetDWord("SOFTWARE\\Velk", "DB Update", static_cast<uint32_t>(ClockNow()));
}
