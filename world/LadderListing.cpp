/*
 * Builds ladder listing pages. Each function walks at most ten positions from the start index,
 * stops where the ranking ends, and pairs each name with a ladder data record. The local listing
 * takes names from one of the two CLadder globals and records from the online user or a freshly
 * loaded account, which it releases unsaved. The network listing takes names from theNetworkLadder
 * and records from an unstored account or the user database.
 */
#include "world/LadderListing.h"

#include "foundation/ServerConfig.h"
#include "records/TrackerUser.h"
#include "world/AccountStorage.h"
#include "world/Ladder.h"
#include "world/NetworkLadder.h"
#include "world/UserDatabase.h"
#include "world/UserList.h"

namespace {

constexpr size_t kListingEntries = 10;

}  // namespace

std::vector<LadderListingEntry> LocalLadderListing(uint32_t start, bool broodWar, COutsider* outsider)
{
    const CLadder& ladder = broodWar ? theBroodWarLadder : theStarcraftLadder;
    std::vector<LadderListingEntry> entries;
    for (size_t index = start; index < size_t{start} + kListingEntries; ++index) {
        // Loading an account may change the ladder, so each entry is looked up afresh.
        const CLadderEntry* ladderEntry = ladder.GetEntry(index);
        // GetEntry returns NULL past the end, so a start beyond the ladder gives an empty vector.
        if (!ladderEntry)
            break;
        LadderListingEntry entry;
        entry.name = ladderEntry->m_name;
        CUser* user = theUserList.FindUser(entry.name);
        if (!user)
            user = theUserList.LoadUser(entry.name, outsider);
        // With no user found, the entry keeps its zero-initialised record but is still listed.
        if (user) {
            entry.record = user->GetLadderData(broodWar);
            // Releasing after the record is copied keeps a listing from writing accounts it only
            // read.
            theUserList.ReleaseUnsaved(user);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<LadderListingEntry> NetworkLadderListing(uint32_t start, bool broodWar, COutsider* outsider)
{
    std::vector<LadderListingEntry> entries;
    for (size_t index = start; index < size_t{start} + kListingEntries; ++index) {
        const std::string* name = theNetworkLadder.GetName(index);
        if (!name)
            break;
        CUser user;
        if (theUserList.LoadUnstored(*name, user)) {  // not stored yet
            entries.push_back({user.GetLadderData(broodWar), *name});
            continue;
        }
        CTrackerUser record;
        if (!theUserDatabase || !theUserDatabase->FindUser(*name, &record)) {
            if (IsPublishServer() && theAccountNetworkHooks.requestUser)
                theAccountNetworkHooks.requestUser(*name, outsider);
            entries.push_back({LadderDataRecord{}, *name});
            continue;
        }
        // An invalid record or a failed load adds nothing, so this page can hold fewer than ten
        // entries even though later positions exist.
        if (record.IsValid() && user.LoadFromTrackerUser(record))
            entries.push_back({user.GetLadderData(broodWar), *name});
    }
    return entries;
}
