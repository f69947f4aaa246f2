// The window program's application: OnInit starts the server through the
// start-up (StartWindowServer) with real dialogs, and the socket pump; OnExit,
// after the main window closed, stops the pump and shuts the server down as
// the service build does. A stop signal stops the program as Exit does. The
// program's main is this application's.
#pragma once
#include "window/WindowStartup.h"

#include <wx/app.h>

#include <memory>

class CMainFrame;
class CProgressDlg;
class CSocketPump;
class CStopSignals;

// The start-up's dialogs as the operator sees them; the frame it creates.
class CWindowStartupUi : public CStartupUi {
public:
    explicit CWindowStartupUi(CSocketPump* pump) : m_pump(pump) {}

    void ShowMessage(const std::string& text) override;
    bool ShowConfigSheet(CConfigSheetModel& model) override;
    CProgressControl* OpenProgress(const std::string& text) override;
    void CloseProgress() override;
    bool TrayAvailable() override;
    bool CreateMainWindow(bool tray) override;

    CMainFrame* GetFrame() const { return m_frame; }

private:
    CSocketPump* m_pump;
    CProgressDlg* m_progress = nullptr;
    CMainFrame* m_frame = nullptr;
};

class CVelkApp : public wxApp {
public:
    CVelkApp();
    ~CVelkApp() override;
    bool OnInit() override;
    int OnExit() override;

private:
    std::unique_ptr<CSocketPump> m_pump;
    std::unique_ptr<CStopSignals> m_stopSignals;
};
