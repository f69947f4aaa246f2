/*
 * Connects the user database to account storage. OpenUserDatabase creates theUserDatabase,
 * finishes an interrupted compaction, compacts or builds the index, and only then installs the two
 * hooks. CloseUserDatabase removes the hooks before deleting the database. The load hook sorts a
 * lookup into Missing, Damaged or Loaded. The save hook turns a batch of account streams into one
 * StoreUsers call and copies each stored flag back to its request.
 */
#include "world/UserDatabaseAccounts.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "records/TrackerUser.h"
#include "world/AccountStorage.h"
#include "world/User.h"
#include "world/UserDatabase.h"

namespace {

DatabaseLookup LoadFromDatabase(const std::string& name, CUser& user)
{
    CTrackerUser record;
    // Missing covers both an absent database and an unknown name; a record that is found but
    // invalid, or that the user cannot load from, is Damaged instead.
    if (!theUserDatabase || !theUserDatabase->FindUser(name, &record))
        return DatabaseLookup::Missing;
    if (!record.IsValid() || !user.LoadFromTrackerUser(record, name))
        return DatabaseLookup::Damaged;
    return DatabaseLookup::Loaded;
}

void SaveToDatabase(std::span<DatabaseWrite> writes)
{
    if (!theUserDatabase)
        return;
    std::vector<CUserDatabase::UserWrite> batch;
    // from[k] is the position in writes of batch[k], since skipped accounts make the two differ;
    // for example, three writes with the second skipped give from = {0, 2}.
    std::vector<size_t> from;
    // One durable request makes the whole batch durable, because StoreUsers syncs once for all its
    // records.
    bool durable = false;
    for (size_t i = 0; i < writes.size(); ++i) {
        const std::string& name = writes[i].name;
        // A stored account that does not read is kept for the operator (and
        // the main server's copy), never replaced by another.
        CTrackerUser stored;
        // A scratch user, used only to test whether the stored record still loads.
        CUser check;
        if (theUserDatabase->FindUser(name, &stored) &&
            (!stored.IsValid() || !check.LoadFromTrackerUser(stored, name))) {
            thePeerLog.WriteForWork("damaged account", LOG_ERROR,
                                    "Account %s in the user database is damaged and was not overwritten", name.c_str());
            continue;
        }
        CUserDatabase::UserWrite write;
        write.name = name;
        write.record.m_name = name;
        write.record.m_userStream.assign(writes[i].stream.begin(), writes[i].stream.end());
        batch.push_back(std::move(write));
        from.push_back(i);
        durable = durable || writes[i].durable;
    }
    theUserDatabase->StoreUsers(batch, durable);
    for (size_t k = 0; k < batch.size(); ++k)
        writes[from[k]].stored = batch[k].stored;
}

}  // namespace

void OpenUserDatabase(CProgressControl* progress)
{
    theUserDatabase = new CUserDatabase(theConfig.m_strDataDirectory);
    theUserDatabase->FinishInterruptedCompaction();
    // A compaction that fails leaves the files as they were: they are indexed.
    if (!theConfig.m_bCompact || !theUserDatabase->Compact(progress))
        theUserDatabase->BuildIndex(progress);
    // The hooks are set only after the map has been built or replaced by the compaction.
    theAccountNetworkHooks.loadFromDatabase = LoadFromDatabase;
    theAccountNetworkHooks.saveToDatabase = SaveToDatabase;
}

void CloseUserDatabase()
{
    // The hooks are cleared before the delete, so storage no longer reaches the object being
    // destroyed.
    theAccountNetworkHooks.loadFromDatabase = nullptr;
    theAccountNetworkHooks.saveToDatabase = nullptr;
    delete theUserDatabase;
    theUserDatabase = nullptr;
}
