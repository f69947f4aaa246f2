#include "window/WindowStartup.h"

#include "foundation/CrashReporter.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/Files.h"
#include "service/ServerParts.h"
#include "window/ConfigSheetModel.h"
#include "window/ViewHooks.h"

#include <exception>

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Velk";

bool IsConfigured()
{
    CRegistry registry(HKEY_LOCAL_MACHINE);
    uint32_t subkeys = 0;
    uint32_t values = 0;
    return registry.HasContent(kProductKey, subkeys, values);
}

// The user database, compacted or indexed under the progress display.
// A start that cannot serve: the message in its box, and the reason for the log's last line.
bool RefuseStart(CStartupUi& ui, const std::string& message)
{
    ui.ShowMessage(message);
    NoteFailedStart(message);
    return false;
}

bool StartUserDatabaseWithProgress(CStartupUi& ui)
{
    CProgressControl* progress = ui.OpenProgress(theConfig.m_bCompact ? "Compacting Database" : "Building Userindex");
    bool started = true;
    try {
        StartUserDatabase(progress);
    } catch (const std::exception& error) {
        WriteLog(LOG_ERROR, "The user database could not be opened: %s", error.what());
        started = false;
    }
    ui.CloseProgress();
    return started;
}

}  // namespace

bool ReadTrayFlag()
{
    CRegistry registry(HKEY_LOCAL_MACHINE);
    uint32_t noTray = 0;
    return !registry.GetDWord(kProductKey, "NoTrayApp", noTray) || noTray != 1;
}

bool StartWindowServer(CStartupUi& ui)
{
    CrashReporter::SetApplicationName(kProductTitle);
    CrashReporter::SetApplicationVersion(kWindowVersionText);
    SetVersionText(kWindowVersionText);
    std::string error;
    if (!CheckPortVariables(error))
        return RefuseStart(ui, error);
    StartServerParts();

    if (!IsConfigured()) {
        // A store that is there but cannot be read is no first run: the sheet
        // could not save over it.
        const std::string unusable = UnusableStoreMessage(kProductTitle);
        if (!unusable.empty())
            return RefuseStart(ui, unusable);
        ui.ShowMessage(kNotConfiguredNotice);
        if (!ConfigureFirstRun([&ui](CConfigSheetModel& model) { return ui.ShowConfigSheet(model); })) {
            ui.ShowMessage(kCannotStartNotice);
            return false;
        }
    }
    theConfig.Load();
    bool tray = ReadTrayFlag();

    if (!OpenLogAndCheckFolders("velk.log", kProductTitle, error))
        return RefuseStart(ui, error);
    theLog.SetMaxLines(theConfig.m_dwLogLines);
    RemoveInterruptedWrites();
    IndexPlayerFiles();
    if (!StartUserDatabaseWithProgress(ui))
        return false;

    if (tray && !ui.TrayAvailable()) {
        WriteLog(LOG_ERROR, "%s", kNoTrayLogLine);  // shown at every log level
        tray = false;
    }
    if (!ui.CreateMainWindow(tray))
        return false;
    StartMainServer();
    UpdateViewStatusLine();
    StartGames();
    LoadLocalLadders();
    // A port that does not listen is in the log, and the window stays: the
    // operator reads it there.
    if (!StartGameListener(error))
        WriteLog(LOG_ERROR, "%s", error.c_str());
    SetupWestwoodListeners();
    NoteServing();
    return true;
}
