/*
 * Connects the start-up to real dialogs and the main frame, and runs the application's start and
 * end. OnInit installs crash reporting and sockets and creates the pump before the start-up, so
 * the frame can take it. It then installs the stop signals and polls once. A failed start-up
 * destroys any frame it made, drops the pump and shuts the server down. OnExit drops the signals
 * and the pump before the server shuts down.
 */
#include "window/gui/VelkApp.h"

#include "foundation/CrashReporter.h"
#include "platform/Socket.h"
#include "service/ServerParts.h"
#include "window/gui/MainFrame.h"
#include "window/gui/MyPropertySheet.h"
#include "window/gui/ServerDialogs.h"
#include "window/gui/SocketPump.h"
#include "window/gui/StopSignals.h"

#include <wx/taskbar.h>

void CWindowStartupUi::ShowMessage(const std::string& text)
{
    ShowServerMessage(m_frame, text);
}

bool CWindowStartupUi::ShowConfigSheet(CConfigSheetModel& model)
{
    return ::ShowConfigSheet(nullptr, model);
}

CProgressControl* CWindowStartupUi::OpenProgress(const std::string& text)
{
    m_progress = new CProgressDlg(m_frame, text);
    return m_progress;
}

void CWindowStartupUi::CloseProgress()
{
    if (m_progress)
        m_progress->Destroy();
    m_progress = nullptr;
}

bool CWindowStartupUi::TrayAvailable()
{
    return wxTaskBarIcon::IsAvailable();
}

bool CWindowStartupUi::CreateMainWindow(bool tray)
{
    m_frame = new CMainFrame(m_pump, tray);
    // A frame that is not ready is destroyed here, and the start-up is told false.
    if (!m_frame->IsReady()) {
        m_frame->Destroy();
        m_frame = nullptr;
        return false;
    }
    wxTheApp->SetTopWindow(m_frame);
    if (!tray)
        m_frame->Show();
    return true;
}

CVelkApp::CVelkApp() = default;
CVelkApp::~CVelkApp() = default;

bool CVelkApp::OnInit()
{
    CrashReporter::Install();
    SocketStartup();
    SetAppName("Velk Game Server");
    m_pump = std::make_unique<CSocketPump>();
    CWindowStartupUi ui(m_pump.get());
    if (!StartWindowServer(ui)) {
        if (ui.GetFrame())
            ui.GetFrame()->Destroy();
        m_pump.reset();
        ShutdownServer();
        return false;
    }
    // A stop signal stops the program as Exit does; once the window has gone
    // the loop is ending, and ends.
    m_stopSignals = std::make_unique<CStopSignals>([] {
        if (auto* frame = dynamic_cast<CMainFrame*>(wxTheApp->GetTopWindow()))
            frame->Stop();
        else
            wxTheApp->ExitMainLoop();
    });
    // This first poll serves sockets the start-up opened, without waiting for readiness or the
    // first timer tick.
    m_pump->PollNow();
    return true;
}

int CVelkApp::OnExit()
{
    m_stopSignals.reset();
    m_pump.reset();
    NoteStopReason("the operator closed the window");  // unless a stop signal or the countdown did
    ShutdownServer();
    return wxApp::OnExit();
}
