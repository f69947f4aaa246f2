#include "world/LadderListing.h"

#include "world/Ladder.h"
#include "world/UserList.h"

namespace {

constexpr size_t kListingEntries = 10;

}  // namespace

std::vector<LadderListingEntry> LocalLadderListing(uint32_t start, bool broodWar)
{
    const CLadder& ladder = broodWar ? theBroodWarLadder : theStarcraftLadder;
    std::vector<LadderListingEntry> entries;
    for (size_t index = start; index < size_t{start} + kListingEntries; ++index) {
        // Loading an account may change the ladder, so each entry is looked up afresh.
        const CLadderEntry* ladderEntry = ladder.GetEntry(index);
        if (!ladderEntry)
            break;
        LadderListingEntry entry;
        entry.name = ladderEntry->m_name;
        CUser* user = theUserList.FindUser(entry.name);
        if (!user)
            user = theUserList.LoadUser(entry.name);
        if (user) {
            entry.record = user->GetLadderData(broodWar);
            theUserList.ReleaseUser(user);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}
