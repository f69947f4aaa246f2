// The window build's start-up, in its order, with the operator-facing steps
// behind CStartupUi so that the window program shows real dialogs and tests
// record them. A FALSE start-up has shown its message (when it has one); the
// caller then takes down what was started with ShutdownServer. The end of the
// run is ShutdownServer, as for the service build.
#pragma once
#include <string>

class CConfigSheetModel;
class CProgressControl;

// The texts the start-up shows.
inline constexpr const char* kNotConfiguredNotice =
    "The Velk Game server is not yet configured.\r\nPlease Enter the appropiate values in the following dialog.";
inline constexpr const char* kCannotStartNotice = "Cannot start Server without being configured.";
inline constexpr const char* kNoTrayLogLine = "No notification area on this desktop: the window stays visible.";

class CStartupUi {
public:
    virtual ~CStartupUi() = default;
    // A message box.
    virtual void ShowMessage(const std::string& text) = 0;
    // The configuration sheet, modal; TRUE for OK.
    virtual bool ShowConfigSheet(CConfigSheetModel& model) = 0;
    // A progress display with the text while the user database starts; NULL
    // when none can be shown. Closed by CloseProgress.
    virtual CProgressControl* OpenProgress(const std::string& text) = 0;
    virtual void CloseProgress() = 0;
    // The desktop has a notification area for the tray icon.
    virtual bool TrayAvailable() = 0;
    // The frame and its view, with the tray icon when tray is set (the window
    // then starts hidden). FALSE when they could not be made.
    virtual bool CreateMainWindow(bool tray) = 0;
};

// The tray flag: on unless "NoTrayApp" is 1.
bool ReadTrayFlag();

// Brings the server up. FALSE ends the program.
bool StartWindowServer(CStartupUi& ui);
