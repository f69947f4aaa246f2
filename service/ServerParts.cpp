#include "service/ServerParts.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Utilities.h"
#include "interserver/MainServerConnection.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"
#include "platform/NetErrors.h"
#include "platform/RegistryStore.h"
#include "platform/Socket.h"
#include "protocols/BnetConnection.h"
#include "protocols/BnetGameMessages.h"
#include "protocols/GameListener.h"
#include "protocols/UdpServer.h"
#include "protocols/WestwoodListener.h"
#include "protocols/WestwoodListeners.h"
#include "protocols/WestwoodRegister.h"
#include "protocols/WestwoodServerList.h"
#include "world/BannerList.h"
#include "world/CommandHooks.h"
#include "world/CommandProcessor.h"
#include "world/GameReport.h"
#include "world/GameList.h"
#include "world/Ladder.h"
#include "world/LadderListing.h"
#include "world/ServerStats.h"
#include "world/TeamList.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserList.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

void StartServerParts()
{
    theServerStats.ReadOwnCountry();
    theConfig.AddLoadHook([] { theBannerList.Load(theConfig.m_strBannerDirectory); });
    StartTeams();
    StartChat();
}

// Parts the server does not have yet (the UDP heartbeat) have steps with
// nothing to do.

void RemoveInterruptedWrites()
{
    for (const std::string& dir : {theConfig.GetPlayerDirectory(), theConfig.m_strDataDirectory})
        for (const std::string& path : RemoveLeftoverTemporaryFiles(dir))
            WriteLog(LOG_INFO, "Removed %s, left by an interrupted write", path.c_str());
}

void IndexPlayerFiles()
{
    theUserList.IndexPlayerFiles();
}

void StartUserDatabase(CProgressControl* progress)
{
    OpenUserDatabase(progress);
}

void StartMainServer()
{
    // Requests that wait for the main server's answer resume their connections.
    theMainServerHooks.resumeBnetRequest = CBnetConnection::ResumePendingRequest;
    theMainServerHooks.resumeNickRegistration = CWestwoodRegisterConnection::ResumeRegistration;
    theCommandHooks.scheduleMainServerReplacement = ScheduleMainServerReplacement;
    StartMainServerLink();
}

void StartGames()
{
    theGameList.Start();
    StartGameReports();
}

bool StartGameListener(std::string& error)
{
    theGameListener = new CGameListener;
    if (theGameListener->GetHandle() != INVALID_SOCKET)
        return true;
    const unsigned port = theGameListener->GetPort();
    const int listenError = theGameListener->GetListenError();
    delete theGameListener;  // logged
    // The port binds to "InternetAddress": when that is the cause, the setting is named.
    const std::string& address = theConfig.m_strInternetAddress;
    uint32_t parsed = 0;
    if (!address.empty() && !ParseIPv4(address.c_str(), &parsed))
        error = FormatString("Could not listen on the game port %u: \"InternetAddress\" is set to \"%s\", which is no "
                             "address: a dotted address of this machine (such as 192.0.2.10) is needed, or leave it "
                             "unset for every address.",
                             port, address.c_str());
    else if (listenError == WSAEADDRNOTAVAIL)
        error = FormatString("Could not listen on the game port %u at \"InternetAddress\" %s: %s", port,
                             address.c_str(), GetSocketErrorText(listenError).c_str());
    else
        error = FormatString("Could not listen on the game port %u: %s", port, GetSocketErrorText(listenError).c_str());
    return false;
}

std::string UdpPortFailure()
{
    return theUdpServer ? theUdpServer->OpenFailure() : std::string();
}

namespace {

// The Battle.net ladder listing: the team ladder (mode 3), the network ladder
// (mode 2, and mode 0 without "Local Ladder"), else the local ladders.
std::vector<BnetLadderEntry> LadderListing(uint32_t start, bool broodWar, uint32_t mode, COutsider* outsider)
{
    if (mode == 3)
        return TeamLadderListing(start);
    if (mode == 2 || (mode == 0 && !theConfig.m_bLocalLadder))
        return NetworkLadderListing(start, broodWar, outsider);
    if (mode != 0)
        return {};
    return LocalLadderListing(start, broodWar, outsider);
}

}  // namespace

void LoadLocalLadders()
{
    StartLocalLadders();
    theBnetGameHooks.ladderData = LadderListing;
    theConfig.InitLocalLadders();
}

std::vector<std::string> SetupWestwoodListeners()
{
    SetConnectionUsers(&theUserList);
    theUserList.Start();
    return OpenWestwoodListeners();
}

void PurgeEmptyGames()
{
    theGameList.PurgeEmptyGames();
}

void SaveDirtyUsers()
{
    theUserList.SaveDirtyUsersInTurns();
}

void CheckTimeouts()
{
    theUserList.CheckTimeouts();
}

void SendHeartbeat()
{
    if (theUdpServer)
        theUdpServer->SendHeartbeat(false);
}

void ReplaceOfflineMainServer()
{
    ReplaceMainServerIfOffline();
}

namespace {

// Why the run ends, and whether it got as far as serving.
std::string g_stopReason;
bool g_serving = false;

void StopListening()
{
    delete theGameListener;  // clears the global, and deletes the UDP server it owns
    CloseWestwoodListeners();
}

void CloseClientConnections()
{
    // The main-server link is no client: it leaves the pump, which deletes
    // every socket it still holds, and lives on until its own step.
    if (theMainServer)
        theSocketManager.Remove(theMainServer);
    theSocketManager.Shutdown();
}

}  // namespace

void ShutdownServer()
{
    // The accounts under way are stored, and their clients answered, first.
    theUserList.WaitForCommits();
    StopListening();
    {
        // The logouts' saves are made together when the connections are
        // closed, and with them the accounts whose saves failed before.
        CStorageTurn turn(theUserList);
        CloseClientConnections();
        theUserList.SaveUnsaved();
    }
    DeleteMainServerLink();
    CloseUserDatabase();
    theGameList.Shutdown();  // "Publish Server" off first: no game closed now talks to the main server
    theTeamList.Shutdown();  // after the last team game has been evaluated
    theConfig.Shutdown();
    theUserList.ForgetUnsaved();  // what could not be saved is logged
    const std::string why = !g_stopReason.empty() ? g_stopReason : g_serving ? "the run ended" : "the start failed";
    WriteLog(LOG_ERROR, "Server stopped (%s).", why.c_str());
    if (g_serving)
        theLog.Shutdown();
    else
        theLog.Close();
    g_stopReason.clear();
    g_serving = false;
}

void NoteStopReason(const std::string& why)
{
    if (g_stopReason.empty())
        g_stopReason = why;
}

void NoteStopSignal(int signal)
{
    const char* name = sigabbrev_np(signal);
    NoteStopReason(name ? std::string("the stop signal SIG") + name : FormatString("the stop signal %d", signal));
}

void NoteFailedStart(const std::string& message)
{
    std::string first = message.substr(0, message.find('\n'));
    if (!first.empty() && first.back() == '.')
        first.pop_back();
    NoteStopReason("the start failed: " + first);
}

void NoteServing()
{
    g_serving = true;
}

std::string UnusableStoreMessage(const char* program)
{
    const std::string problem = RegistryStoreProblem();
    return problem.empty() ? problem : problem + "; " + program + " does not start without its configuration.";
}

std::string LogFileFailureMessage(const std::string& path, int error, pid_t holder)
{
    if (error != EWOULDBLOCK)
        return "Could not open logfile " + path + ": " + OpenErrorText(path, error);
    // Only a running process holds the lock: removing the configuration
    // would not free the file, only lose the settings.
    return std::string(kLogFileBusyMessage) + "\n" + path + " is held by " +
           (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")) + ".";
}

bool CheckPortVariables(std::string& error)
{
    uint16_t port = 0;
    for (const PortVariable* variable : {&kGamePortVariable, &kChatPortVariable, &kServerListPortVariable,
                                         &kRegisterPortVariable, &kMainServerPortVariable})
        if (!ReadPortVariable(*variable, port, error))
            return false;
    return true;
}

std::string UnusableFolderMessage(const char* program)
{
    const std::pair<const char*, const std::string&> folders[] = {
        {"Player Directory", theConfig.m_strPlayerDirectory},
        {"Data Directory", theConfig.m_strDataDirectory},
        {"Log Directory", theConfig.m_strLogDirectory},
        {"Report Directory", theConfig.m_strReportDirectory},
    };
    for (const auto& [setting, dir] : folders) {
        if (int error = FolderAccessError(dir))
            return FormatString("\"%s\" %s is unusable (%s); %s does not start without its folders.", setting,
                                dir.empty() ? "(not set: the current folder)" : dir.c_str(), strerror(error),
                                program);
    }
    return {};
}

bool OpenLogAndCheckFolders(const char* fileName, const char* program, std::string& error)
{
    error = UnusableFolderMessage(program);
    const std::string path = JoinPath(theConfig.m_strLogDirectory, fileName);
    if (!theLog.Open(path, true)) {
        if (error.empty())
            error = LogFileFailureMessage(path, theLog.GetOpenError(), theLog.GetLockHolder());
        return false;
    }
    return error.empty();
}
