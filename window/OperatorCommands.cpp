/*
 * Carries out the operator's commands on the server's shared state: the user list, the
 * configuration, the user database and the registry. Each command looks its user up by name when
 * it runs and reports either a bool or the text to show. The shutdown countdown keeps the minutes
 * left and the status text. Start must come first; after that Tick is called once per
 * TickMilliseconds period, and Start and every Tick that leaves minutes both announce the count.
 * Account creation hashes the password, stores the account, reads it back and then releases it.
 */
#include "window/OperatorCommands.h"

#include "platform/WineRegistry.h"
#include "foundation/BufferedConnection.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "window/IntegerField.h"
#include "world/AccountName.h"
#include "world/ChatEvent.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserDatabase.h"
#include "world/UserList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kClientConfigKey = "SOFTWARE\\Battle.Net\\Configuration";

// Both registry commands report a failed write this way, with the registry's own last error added
// so the operator sees the cause.
std::string ServerListFailure(const CWineRegistry& registry)
{
    return "The server list could not be written: " + registry.LastError() + ".";
}

}  // namespace

CUser* FindOnlineUser(const std::string& name)
{
    return theUserList.FindUser(name);
}

bool ThrowOut(const std::string& name)
{
    CUser* user = FindOnlineUser(name);
    // The connection is nullptr when no user is found, so the !connection test comes first and
    // IsRemote is only called on a real user.
    CBufferedConnection* connection = user ? user->GetConnection() : nullptr;
    if (!connection || user->IsRemote())
        return false;
    // The connection is only marked as closing here; the call does not close it.
    connection->SetClosing();
    return true;
}

bool ToggleUserLogging(const std::string& name)
{
    CUser* user = FindOnlineUser(name);
    if (!user)
        return false;
    user->ToggleLogging();
    return true;
}

bool SendOperatorMessage(const std::string& name, const std::string& text)
{
    CUser* user = FindOnlineUser(name);
    // An empty text is refused before the lookup, and a missing user is refused too; in both cases
    // nothing is sent.
    if (text.empty() || !user)
        return false;
    CCommandProcessor::SendMessage(user, FormatString("Message from Serveroperator: %s", text.c_str()),
                                   EID_BROADCAST);
    return true;
}

bool SendAnnouncement(const std::string& text)
{
    if (text.empty())
        return false;
    // The null user with EID_BROADCAST is the same form the countdown uses for its broadcasts.
    CCommandProcessor::SendMessage(nullptr, FormatString("Announcement from sysop: %s", text.c_str()), EID_BROADCAST);
    return true;
}

bool CShutdownCountdown::ReadMinutes(const std::string& text, int& minutes, std::string& message)
{
    long long value;
    // On a refusal the range 1 to 10 is enforced by refusing, with message filled in for the
    // prompt, and minutes is left as it was.
    if (!ReadIntegerField(text, kMinMinutes, kMaxMinutes, value, message))
        return false;
    minutes = static_cast<int>(value);
    return true;
}

int CShutdownCountdown::TickMilliseconds()
{
    // The minute falls back to 60000 ms when the variable is unset, is not a number, or lies
    // outside 100 to 60000. For example, "500" gives 500 ms and "50" gives 60000.
    const char* text = getenv("VELK_SHUTDOWN_MINUTE_MS");
    long long value = 0;
    // The refusal prompt is not needed here and is thrown away.
    std::string message;
    if (text && ReadIntegerField(text, kMinTickMilliseconds, kTickMilliseconds, value, message))
        return static_cast<int>(value);
    return kTickMilliseconds;
}

std::string CShutdownCountdown::StatusTextFor(int minutes)
{
    return FormatString("Shutdown in progress. %d Minutes remaining.", minutes);
}

void CShutdownCountdown::Start(int minutes)
{
    m_minutes = minutes;
    Announce();
}

bool CShutdownCountdown::Tick()
{
    // Pre-decrement: Start(3) announces 3, the first two ticks announce 2 and 1, and the third
    // reaches 0 and returns true with no broadcast. Tick without Start goes from 0 to -1 and
    // returns true.
    if (--m_minutes <= 0)
        return true;
    Announce();
    return false;
}

void CShutdownCountdown::Announce()
{
    // The status text is set before the broadcast, so StatusText always matches the count that was
    // last announced.
    m_status = StatusTextFor(m_minutes);
    CCommandProcessor::SendMessage(nullptr, FormatString("Systemmessage: Server is going down in %d Minutes!", m_minutes),
                                   EID_BROADCAST);
}

std::string ResetLocalLadderNow()
{
    // The reset time is stamped before the ladders are cleared and Save runs, so the saved
    // configuration carries the new time.
    theConfig.m_dwLocalLadderReset = static_cast<uint32_t>(ClockNow());
    theConfig.ResetLocalLadders();
    theConfig.Save();
    theUserList.ResetLocalLadder();
    return "The local ladder has been reseted.";
}

std::string RegisterServer(CWineRegistry& registry, const std::string& ownAddress)
{
    std::string backup;
    // A backup is written only when none exists. A second Register therefore never replaces the
    // original list with this server's own address.
    if (!registry.GetString(kClientConfigKey, "Server List Backup", backup)) {
        std::string list;
        registry.GetString(kClientConfigKey, "Server List", list);
        if (!registry.SetString(kClientConfigKey, "Server List Backup", list))
            return ServerListFailure(registry);
    }
    if (!registry.SetString(kClientConfigKey, "Server List", ownAddress))
        return ServerListFailure(registry);
    return "Your Server has been placed in the Registry. You can now connect with Starcraft(tm)";
}

std::string UnregisterServer(CWineRegistry& registry)
{
    std::string backup;
    // Without a backup nothing is written, and the current list stays as it is.
    if (!registry.GetString(kClientConfigKey, "Server List Backup", backup))
        return "Registry-Backup of the original Serverlist not found.";
    if (!registry.SetString(kClientConfigKey, "Server List", backup))
        return ServerListFailure(registry);
    return "Your original Serverlist has been restored.";
}

CreatePlayerResult CreatePlayer(const std::string& name, const std::string& password, bool logUser)
{
    if (!IsValidAccountName(name))
        return CreatePlayerResult::InvalidName;
    if (theUserList.AccountExists(name))
        return CreatePlayerResult::Exists;
    // The hash is taken over the lower-cased bytes, so "Secret" and "secret" give the same hash.
    std::string lowered = AsciiLower(password);
    uint8_t hash[kPasswordHashSize];
    HashPassword(lowered.data(), lowered.size(), hash);
    // Created only once it is durably stored, and then read back from there.
    if (!theUserList.CreateAccount(name, hash))
        return CreatePlayerResult::NotStored;
    // LoadUser reads the account back from storage; ReleaseUnsaved below frees it on every path
    // after this point.
    CUser* user = theUserList.LoadUser(name);
    if (!user)
        return CreatePlayerResult::NotStored;
    bool stored = true;
    // Logging is turned on only when requested and not already on. A failed durable save then
    // makes the result NotStored, even though CreateAccount succeeded.
    if (logUser && !user->IsLogged()) {
        user->ToggleLogging();
        stored = theUserList.SaveUserDurably(*user);
    }
    theUserList.ReleaseUnsaved(user);
    return stored ? CreatePlayerResult::Created : CreatePlayerResult::NotStored;
}

const char* CreatePlayerMessage(CreatePlayerResult result)
{
    switch (result) {
    case CreatePlayerResult::Exists:
        return "User already exists!";
    case CreatePlayerResult::InvalidName:
        return "This name cannot be used for an account.";
    case CreatePlayerResult::NotStored:
        return "The account could not be stored. See the log for the reason.";
    case CreatePlayerResult::Created:
        break;
    }
    // Created, and any value not listed in the switch, give an empty message.
    return "";
}

std::vector<std::string> EditablePlayerNames()
{
    std::vector<std::string> names;
    if (IsPublishServer()) {
        // On a networked server with no user database, the list stays empty.
        if (theUserDatabase)
            names = theUserDatabase->GetNames();
    } else {
        std::error_code error;
        // With the error_code overloads, a missing or unreadable directory ends the loop instead
        // of throwing. An entry whose type cannot be read counts as not a regular file.
        for (const auto& entry : std::filesystem::directory_iterator(theConfig.GetPlayerDirectory(), error)) {
            std::string file = entry.path().filename().string();
            if (entry.is_regular_file(error) && IsValidAccountName(file))
                names.push_back(file);
        }
    }
    // The sort ignores case, so "bob" comes before "Carl".
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    return names;
}
