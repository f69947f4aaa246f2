#include "service/VelkSvc.h"

#include "foundation/CrashReporter.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Version.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/RegistryStore.h"
#include "service/ServerParts.h"
#include "service/ServiceLoop.h"

#include <cstdio>

namespace {

constexpr int kStopWaitMilliseconds = 10;

void ShowMessage(const char* text)
{
    fprintf(stderr, "%s\n", text);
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
    SetStatus(SERVICE_RUNNING, 3000);
    CServiceLoop loop(ClockNow());
    while (!theSocketManager.WaitForActivity(m_stopEvent.GetHandle(), kStopWaitMilliseconds))
        loop.Pass();
    // Reported here, not by Stop: a report that fails is logged, which a
    // signal handler must not do.
    SetStatus(SERVICE_STOP_PENDING, 5000);
    ShutdownServer();
    return true;
}

void CVelkSvc::Stop()
{
    m_stopEvent.Signal();
}

bool CVelkSvc::ServerInit()
{
    CrashReporter::SetApplicationName(kProductTitle);
    CrashReporter::SetApplicationVersion(kServiceVersionText);
    SetVersionText(kServiceVersionText);

    CRegistry registry(HKEY_LOCAL_MACHINE);
    uint32_t subkeys = 0;
    uint32_t values = 0;
    if (!registry.HasContent("SOFTWARE\\Velk", subkeys, values)) {
        ShowMessage("Velk not configured! use the Velk.EXE to configure it!");
        ShowMessage(("The configuration store read was " + RegistryStorePath() +
                     "; create it with the window program velk (its first start opens the configuration "
                     "sheet), or name an existing store in VELK_REGISTRY.")
                        .c_str());
        return false;
    }
    StartServerParts();
    theConfig.Load();
    const std::string logPath = JoinPath(theConfig.m_strLogDirectory, "velksvc.log");
    if (!theLog.Open(logPath, true)) {
        ShowMessage(LogFileFailureMessage(logPath, theLog.GetOpenError()).c_str());
        return false;
    }
    theLog.SetMaxLines(theConfig.m_dwLogLines);
    RemoveInterruptedWrites();
    IndexPlayerFiles();
    StartUserDatabase(nullptr);
    StartMainServer();
    StartGames();
    StartGameListener();
    LoadLocalLadders();
    SetupWestwoodListeners();
    return true;
}
