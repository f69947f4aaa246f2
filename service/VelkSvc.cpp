#include "service/VelkSvc.h"

#include "foundation/CrashReporter.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/RegistryStore.h"
#include "protocols/GameListener.h"
#include "service/ServerParts.h"
#include "service/ServiceLoop.h"
#include "world/UserList.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kStopWaitMilliseconds = 10;

// A service run goes on after SIGHUP: the housekeeping reads the settings
// again in any case (CServiceLoop), all but those that only a start reads.
constexpr const char* kHangUpLine =
    "SIGHUP ignored: the service runs on and reads its settings again at the next housekeeping (some, such as "
    "the ports, only at a restart)";

// Where the advice for a missing store sends the operator.
constexpr const char* kMakeStoreAdvice =
    "make one with velk-make-store FOLDER, run as the account that runs the server (/usr/lib/velk/velk-make-store "
    "from the package, lib/velk/velk-make-store of the installation when built from source), or with the window "
    "program velk (its first start opens the configuration sheet), or name an existing store in VELK_REGISTRY.";

void ShowMessage(const std::string& text)
{
    fprintf(stderr, "%s\n", text.c_str());
}

// A start that cannot serve: the message for the operator, and the reason for the log's last line.
bool RefuseStart(const std::string& message)
{
    ShowMessage(message);
    NoteFailedStart(message);
    return false;
}

}  // namespace

CVelkSvc::CVelkSvc() : CNTService(kServiceName, kServiceDisplayName) {}

bool CVelkSvc::Run(int, char**)
{
    SetStatus(SERVICE_START_PENDING, 3000);
    if (!m_stopEvent.IsValid())
        return false;
    SetStatus(SERVICE_START_PENDING, 30000);
    if (!ServerInit()) {
        ShutdownServer();
        SetStatus(SERVICE_STOPPED, 3000, 1);
        return false;
    }
    NoteServing();
    SetStatus(SERVICE_RUNNING, 3000);
    CServiceLoop loop(ClockNow());
    ReportServing();
    while (!theSocketManager.WaitForActivity(m_stopEvent.GetHandle(), kStopWaitMilliseconds)) {
        if (TakeHangUp())
            WriteLog(LOG_INFO, "%s", kHangUpLine);
        loop.Pass();
        ReportServing();
    }
    // Reported here, not by Stop: a report that fails is logged, which a
    // signal handler must not do.
    SetStatus(SERVICE_STOP_PENDING, 5000);
    NoteStopSignal(GetStopSignal());
    ShutdownServer();
    return true;
}

void CVelkSvc::Stop()
{
    m_stopEvent.Signal();
}

bool CVelkSvc::CheckConfiguration() const
{
    std::string error;
    if (!CheckPortVariables(error)) {
        ShowMessage(error);
        return false;
    }
    CRegistry registry(HKEY_LOCAL_MACHINE);
    uint32_t subkeys = 0;
    uint32_t values = 0;
    if (!registry.HasContent("SOFTWARE\\Velk", subkeys, values)) {
        // A store that is there but cannot be read is no missing configuration.
        const std::string unusable = UnusableStoreMessage(kServiceDisplayName);
        if (!unusable.empty()) {
            ShowMessage(unusable);
            return false;
        }
        ShowMessage("Velk not configured! use the Velk.EXE to configure it!");
        ShowMessage("The configuration store read was " + RegistryStorePath() + "; " + kMakeStoreAdvice);
        return false;
    }
    return true;
}

bool CVelkSvc::Check()
{
    if (!CheckConfiguration())
        return false;
    // Read as a start reads it, but nothing is written to the store.
    theConfig.LoadDefaults();
    const std::string unusable = UnusableFolderMessage(kServiceDisplayName);
    if (!unusable.empty()) {
        ShowMessage(unusable);
        return false;
    }
    printf("The configuration store %s, its folders and the port variables can be used.\n",
           RegistryStorePath().c_str());
    return true;
}

bool CVelkSvc::ServerInit()
{
    CrashReporter::SetApplicationName(kProductTitle);
    CrashReporter::SetApplicationVersion(kServiceVersionText);
    SetVersionText(kServiceVersionText);

    if (!CheckConfiguration())
        return false;
    StartServerParts();
    theConfig.Load();
    // A folder it cannot use would leave the service serving nobody well (no
    // logon, no new account): it stops, as for the store.
    std::string error;
    if (!OpenLogAndCheckFolders("velksvc.log", kServiceDisplayName, error))
        return RefuseStart(error);
    theLog.SetMaxLines(theConfig.m_dwLogLines);
    RemoveInterruptedWrites();
    IndexPlayerFiles();
    StartUserDatabase(nullptr);
    StartMainServer();
    StartGames();
    // Without its game port the service serves nobody: it stops, so that
    // its supervisor sees the failure (and restarts it).
    if (!StartGameListener(error))
        return RefuseStart(error);
    LoadLocalLadders();
    // The UDP port and the Westwood services are the smaller parts: the
    // server runs without one that cannot listen.
    std::vector<std::string> failures = SetupWestwoodListeners();
    if (std::string udp = UdpPortFailure(); !udp.empty())
        failures.insert(failures.begin(), udp);
    for (const std::string& failure : failures)
        ShowMessage(failure + "; the server runs without it.");
    return true;
}

void CVelkSvc::ReportServing()
{
    const time_t now = ClockNow();
    if (now == m_statusTime)
        return;
    m_statusTime = now;
    const uint32_t users = theUserList.CountLocalUsers();
    const std::string text = FormatString("Serving on port %u, %u user%s",
                                          static_cast<unsigned>(theGameListener ? theGameListener->GetPort() : 0),
                                          users, users == 1 ? "" : "s");
    if (text == m_statusText)
        return;
    m_statusText = text;
    SetStatusText(text.c_str());
}
