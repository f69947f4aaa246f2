/*
 * Builds the main frame's menus, its four-field status bar, the server view and, with the tray
 * flag, the notification icon, and wires them to the tray-choice, dialog-tracking and visibility
 * helpers. CModalDialogs reports each modal dialog's start and end to CTrayChoices, which holds
 * tray choices while one is open, and CFrameAdapter lets CFrameVisibility show, hide and restore
 * the frame and those dialogs. Stop sets m_stopping once and then closes dialogs one at a time:
 * each close comes back through OnDialogClosed to GoOnStopping, until none is left and the frame
 * closes from the event loop.
 */
#include "window/gui/MainFrame.h"

#include "window/gui/ModalDialogs.h"
#include "window/gui/PopupMenu.h"
#include "window/gui/ServerDialogs.h"
#include "window/gui/ServerIcon.h"
#include "window/gui/ServerView.h"

#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

namespace {

constexpr const char* kTitle = "Velk Game Server";

wxMenuBar* NewMenuBar()
{
    auto* configuration = new wxMenu;
    configuration->Append(ID_OPTIONS, "&Options", "Edit Server configuration");
    configuration->Append(ID_COMPACT_DATABASE, "Compact Database", "Compact the Userdatabase");
    configuration->Append(ID_RESET_LADDER, "Reset Local Ladder");

    auto* server = new wxMenu;
    server->Append(ID_RECONNECT, "&Reconnect to Velk Network", "Reconnect the Server to the Velk Network");
    server->Append(ID_STOP_SERVER, "S&top Server (unused yet)", "Stop acception Connections");
    server->Append(ID_SHUTDOWN, "Sh&utdown", "Shutdown the Server");
    server->Append(ID_ANNOUNCE, "Announce", "Make an announcement to all local players");
    server->AppendSeparator();
    server->AppendSubMenu(configuration, "&Configuration");
    server->Append(ID_CLEAR_LOG, "&Clear Logwindow", "Clear Logwindow");
    server->Append(ID_REGISTER_SERVER, "Register Server", "Register this Server as you local Battle.Net-Server");
    server->Append(ID_UNREGISTER_SERVER, "Unregister Server", "Restore your original Battle.Net Serverlist");
    server->Append(ID_APP_EXIT, "E&xit");

    auto* players = new wxMenu;
    players->Append(ID_CREATE_PLAYER, "&Create Player", "Create a new Player");
    players->Append(ID_REMOVE_PLAYER, "&Remove Player", "Remove a Player");
    players->Append(ID_EDIT_PLAYER, "&Edit Player", "Edit a Playerprofile");

    auto* help = new wxMenu;
    help->Append(ID_APP_ABOUT, "&About Velk");

    auto* bar = new wxMenuBar;
    bar->Append(server, "&Server");
    bar->Append(players, "&Players");
    bar->Append(help, "&Help");
    return bar;
}

// The frame and its dialogs as the minimise and restore rules see them.
class CFrameAdapter : public CFrameControl {
public:
    // Holds references to the frame and its dialog list, both owned by the frame that owns this
    // adapter.
    CFrameAdapter(wxFrame& frame, const CModalDialogs& dialogs) : m_frame(frame), m_dialogs(dialogs) {}
    bool IsFrameShown() const override { return m_frame.IsShown(); }
    bool IsFrameMinimised() const override { return m_frame.IsIconized(); }
    void ShowFrame(bool show) override { m_frame.Show(show); }
    void RestoreFrame() override { m_frame.Iconize(false); }
    void RaiseFrame() override { m_frame.Raise(); }
    int OpenDialogCount() const override { return static_cast<int>(m_dialogs.Open().size()); }
    // index must be below OpenDialogCount; it is not checked here.
    void RestoreDialog(int index) override
    {
        wxDialog* dialog = m_dialogs.Open()[index];
        dialog->Iconize(false);
        dialog->Raise();
    }

private:
    wxFrame& m_frame;
    const CModalDialogs& m_dialogs;
};

}  // namespace

// OnMenu is bound on the icon for choices from the menu the toolkit builds through
// CreatePopupMenu.
CTrayIcon::CTrayIcon(CMainFrame* owner) : m_owner(owner)
{
    Bind(wxEVT_TASKBAR_CLICK, &CTrayIcon::OnClick, this);
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &CTrayIcon::OnDoubleClick, this);
    Bind(wxEVT_MENU, &CTrayIcon::OnMenu, this);
}

wxMenu* CTrayIcon::CreatePopupMenu()
{
    auto* menu = new wxMenu;
    menu->Append(ID_OPEN_VELK, "Open Velk");
    menu->Append(ID_OPTIONS, "Settings");
    menu->Append(ID_APP_ABOUT, "About Velk");
    menu->AppendSeparator();
    menu->Append(ID_APP_EXIT, "Exit");
    return menu;
}

// Builds the menu here rather than leaving it to the toolkit so it can be opened over the last
// modal dialog; binding OnMenu on the menu itself lets a choice reach the frame whichever window
// shows it. The unique_ptr deletes the menu when OnClick returns.
void CTrayIcon::OnClick(wxTaskBarIconEvent&)
{
    std::unique_ptr<wxMenu> menu(CreatePopupMenu());
    menu->Bind(wxEVT_MENU, &CTrayIcon::OnMenu, this);
    wxDialog* dialog = m_owner->GetMenuOwner();
    ShowPopupMenu(*menu, [&] {
        if (dialog)
            dialog->PopupMenu(menu.get());
        else
            PopupMenu(menu.get());  // where the toolkit puts the icon's menu
    });
}

void CTrayIcon::OnDoubleClick(wxTaskBarIconEvent&)
{
    m_owner->ChooseFromTray(ID_OPEN_VELK);
}

void CTrayIcon::OnMenu(wxCommandEvent& event)
{
    m_owner->ChooseFromTray(event.GetId());
}

// Members are initialised in the header's order, which puts m_dialogs before the adapter that
// refers to it and the adapter before the visibility rules that use it.
CMainFrame::CMainFrame(CSocketPump* pump, bool tray)
    : wxFrame(nullptr, wxID_ANY, kTitle, wxDefaultPosition, wxSize(760, 520)),
      m_trayChoices(*this, ID_OPEN_VELK, ID_APP_EXIT),
      m_dialogs(std::make_unique<CModalDialogs>([this] { m_trayChoices.OnDialogOpened(); },
                                                [this] { OnDialogClosed(); })),
      m_control(std::make_unique<CFrameAdapter>(*this, *m_dialogs)),
      m_visibility(std::make_unique<CFrameVisibility>(*m_control, tray))
{
    SetIcon(ServerIcon(32));
    SetMenuBar(NewMenuBar());
    // The first field stretches (-1) for the status line, and the other three are 40 pixels each.
    wxStatusBar* status = CreateStatusBar(4);
    const int widths[] = {-1, 40, 40, 40};
    status->SetStatusWidths(4, widths);
    m_view = new CServerView(this, pump);
    m_view->BindCommands(this);

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OpenWindow(); }, ID_OPEN_VELK);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { CServerAboutDlg(this).ShowModal(); }, ID_APP_ABOUT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Stop(); }, ID_APP_EXIT);
    Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);

    if (tray) {
        m_tray = new CTrayIcon(this);
        // IsReady reports false when the icon could not be set.
        m_ready = m_tray->SetIcon(wxBitmapBundle(ServerIcon(32)), kTitle);
    }
}

// Only reached with m_tray set when OnClose did not run, since OnClose clears m_tray after
// destroying the icon.
CMainFrame::~CMainFrame()
{
    if (m_tray) {
        m_tray->RemoveIcon();
        delete m_tray;
    }
}

void CMainFrame::OpenWindow()
{
    m_visibility->Open();
}

void CMainFrame::ChooseFromTray(int command)
{
    m_trayChoices.Choose(command);
}

// Every call drops held choices and closes an open menu; only the first starts the chain, because
// later dialog closes continue it from OnDialogClosed.
void CMainFrame::Stop()
{
    m_trayChoices.Stop();
    CloseShownMenu();
    if (m_stopping)
        return;
    m_stopping = true;
    GoOnStopping();
}

// Each dialog close reaches the tray choices; while stopping it also ends the next dialog, or
// closes the frame once none is left.
void CMainFrame::OnDialogClosed()
{
    m_trayChoices.OnDialogClosed();
    if (m_stopping)
        GoOnStopping();
}

void CMainFrame::GoOnStopping()
{
    // Only the innermost dialog's loop can be ended: the toolkit ignores the
    // end of a dialog whose loop runs another one. The dialog around it is
    // ended once the innermost has closed; one that is closing already comes
    // back here when it has.
    wxDialog* innermost = m_dialogs->Last();
    if (!innermost)
        Later([this] { Close(true); });  // from the loop, once the menu's and dialogs' loops have returned
    else if (innermost->IsModal())
        innermost->EndModal(wxID_CANCEL);
}

wxDialog* CMainFrame::GetMenuOwner() const
{
    return m_dialogs->Last();
}

// Sends the command as a menu event through the frame's own handler, so it reaches the same
// bindings as a menu bar choice.
void CMainFrame::Carry(int command)
{
    wxCommandEvent event(wxEVT_MENU, command);
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
}

void CMainFrame::Later(std::function<void()> work)
{
    CallAfter(std::move(work));
}

void CMainFrame::OnIconize(wxIconizeEvent& event)
{
    // Skip first so the toolkit's own handling still runs; the visibility rules then decide
    // whether the frame is hidden.
    event.Skip();
    m_visibility->OnMinimised(event.IsIconized());
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    // The icon is removed and destroyed here, and m_tray is cleared so the destructor does not
    // remove it again.
    event.Skip();  // the frame is destroyed
    if (m_tray) {
        m_tray->RemoveIcon();
        m_tray->Destroy();
        m_tray = nullptr;
    }
}
