/*
 * Moves a user profile between the dialog and a CUser. ReadUserProfile copies the texts, flags,
 * logging and records out, and WriteProfile writes them back trimmed to the dialog's limits, then
 * tells the channel and, when publishing, the network. OpenUserProfile prefers the user online and
 * falls back to the stored account. ApplyUserProfile changes a local user online, or on a
 * stand-alone server loads, changes, saves and releases the account.
 */
#include "window/UserProfile.h"

#include "foundation/ServerConfig.h"
#include "records/TrackerUser.h"
#include "world/Channel.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserDatabase.h"
#include "world/UserList.h"

namespace {

// These are the flags that the Admin and Normal switches are derived from.
constexpr uint32_t kProfileFlags = USER_RESTRICTED_OK | USER_SERVER_ADMIN | USER_NETWORK_ADMIN;

void WriteProfile(const UserProfile& profile, CUser& user)
{
    for (size_t i = 0; i < kProfileTexts.size(); ++i)
        user.SetRecord(kProfileTexts[i].key, profile.texts[i].substr(0, kProfileTexts[i].maxLength));
    for (size_t i = 0; i < kProfileRecords.size(); ++i)
        user.SetRecordInt(kProfileRecords[i], profile.records[i]);
    if (profile.logged != user.IsLogged())
        user.ToggleLogging();
    // Writing clears all three profile flags and chat-only, and then sets only server admin when
    // requested. A user holding 0x01 or 0x08 loses it on OK.
    uint32_t flags = user.GetFlags() & ~(kProfileFlags | USER_CHAT_ONLY);
    user.SetFlags(profile.admin ? flags | USER_SERVER_ADMIN : flags);
    // The user's channel is told so that its members see the new flags.
    if (CChannel* channel = user.GetChannel())
        channel->UpdateUserFlags(&user);
    if (IsPublishServer() && theUserHooks.sendUpdateUser)
        theUserHooks.sendUpdateUser(user);
}

}  // namespace

UserProfile ReadUserProfile(const CUser& user)
{
    UserProfile profile;
    profile.name = user.GetName();
    for (size_t i = 0; i < kProfileTexts.size(); ++i)
        profile.texts[i] = user.GetRecord(kProfileTexts[i].key);
    uint32_t flags = user.GetFlags();
    profile.admin = (flags & USER_SERVER_ADMIN) != 0;
    // Normal means none of the three flags is set, so a user holding 0x01 or 0x08 reads as neither
    // Admin nor Normal.
    profile.normal = (flags & kProfileFlags) == 0;
    profile.logged = user.IsLogged();
    for (size_t i = 0; i < kProfileRecords.size(); ++i)
        profile.records[i] = user.GetRecordInt(kProfileRecords[i]);
    // Rating and rank are only read here; WriteProfile never writes them.
    profile.rating = user.GetRecordInt("Record\\Star\\1\\rating");
    profile.rank = user.GetRecordInt("Record\\Star\\1\\rank");
    return profile;
}

bool OpenUserProfile(const std::string& name, UserProfile& profile)
{
    if (CUser* online = theUserList.FindUser(name)) {
        profile = ReadUserProfile(*online);
        return true;
    }
    CUser stored(name);
    // On a networked server the unstored copy is tried first. If that fails, the database record
    // must be found, be valid and load; any failure returns false.
    if (IsPublishServer()) {
        CTrackerUser record;
        if (!theUserList.LoadUnstored(name, stored) &&
            (!theUserDatabase || !theUserDatabase->FindUser(name, &record) || !record.IsValid() ||
             !stored.LoadFromTrackerUser(record, name)))
            return false;
    } else if (!theUserList.LoadAccount(name, stored, false)) {
        return false;
    }
    profile = ReadUserProfile(stored);
    return true;
}

std::string ApplyUserProfile(const UserProfile& profile)
{
    if (CUser* online = theUserList.FindUser(profile.name)) {
        // A remote user online is left unchanged, and the result is still "" with no notice.
        if (!online->IsRemote())
            WriteProfile(profile, *online);
        return "";
    }
    if (IsPublishServer())
        return kUserLoggedOutNotice;
    CUser* account = theUserList.LoadUser(profile.name);
    if (!account)
        return kUserLoggedOutNotice;
    WriteProfile(profile, *account);
    theUserList.SaveUser(*account);
    // IsChanged still being set after SaveUser shows that the save did not take.
    bool stored = !account->IsChanged();
    theUserList.ReleaseUnsaved(account);  // the operator is told when it was not stored
    return stored ? "" : kProfileNotStoredNotice;
}
