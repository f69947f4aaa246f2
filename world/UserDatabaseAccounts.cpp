#include "world/UserDatabaseAccounts.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "records/TrackerUser.h"
#include "world/AccountStorage.h"
#include "world/User.h"
#include "world/UserDatabase.h"

namespace {

DatabaseLookup LoadFromDatabase(const std::string& name, CUser& user)
{
    CTrackerUser record;
    if (!theUserDatabase || !theUserDatabase->FindUser(name, &record))
        return DatabaseLookup::Missing;
    if (!record.IsValid() || !user.LoadFromTrackerUser(record, name))
        return DatabaseLookup::Damaged;
    return DatabaseLookup::Loaded;
}

bool SaveToDatabase(const CUser& user, bool durable)
{
    if (!theUserDatabase)
        return false;
    const std::string& name = user.GetName();
    CTrackerUser record;
    user.ToTrackerUser(record);
    CTrackerUser stored;
    if (!theUserDatabase->FindUser(name, &stored))
        return theUserDatabase->AddUser(name, record, durable);
    // A stored account that does not read is kept for the operator (and the
    // main server's copy), never replaced by another.
    CUser check;
    if (!stored.IsValid() || !check.LoadFromTrackerUser(stored, name)) {
        WriteLog(LOG_ERROR, "Account %s in the user database is damaged and was not overwritten", name.c_str());
        return false;
    }
    return theUserDatabase->UpdateUser(name, record, durable);
}

}  // namespace

void OpenUserDatabase(CProgressControl* progress)
{
    theUserDatabase = new CUserDatabase(theConfig.m_strDataDirectory);
    theUserDatabase->FinishInterruptedCompaction();
    // A compaction that fails leaves the files as they were: they are indexed.
    if (!theConfig.m_bCompact || !theUserDatabase->Compact(progress))
        theUserDatabase->BuildIndex(progress);
    theAccountNetworkHooks.loadFromDatabase = LoadFromDatabase;
    theAccountNetworkHooks.saveToDatabase = SaveToDatabase;
}

void CloseUserDatabase()
{
    theAccountNetworkHooks.loadFromDatabase = nullptr;
    theAccountNetworkHooks.saveToDatabase = nullptr;
    delete theUserDatabase;
    theUserDatabase = nullptr;
}
