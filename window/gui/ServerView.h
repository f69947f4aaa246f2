// The server view: the log pane on top, below it the tree of Users, Channels
// and Games and the sortable users list. It shows what the server core reports
// through the view hooks, runs the 1-second timer (housekeeping, the socket
// pump's deadline tick, the keyboard indicators) and handles the operator's
// commands, which the main frame's menus and the users list's context menu
// send to it.
#pragma once
#include "window/ServerViewModel.h"
#include "window/ViewHooks.h"

#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <string>

class CSocketPump;
class SortListCtrl;
class wxFrame;
class wxListEvent;

// The command ids of the menus (menu 128, the users list's context menu and
// the tray's menu). The toolkit takes ids below 32767: menu numbers above are
// carried less 32768.
constexpr int MenuId(int number)
{
    return number >= 32768 ? number - 32768 : number;
}

enum ServerCommand : int {
    ID_RECONNECT = MenuId(32777),
    ID_STOP_SERVER = MenuId(32778),
    ID_OPTIONS = MenuId(32779),
    ID_CLEAR_LOG = MenuId(32782),
    ID_CREATE_PLAYER = MenuId(32783),
    ID_REMOVE_PLAYER = MenuId(32784),
    ID_EDIT_PLAYER = MenuId(32785),
    ID_REGISTER_SERVER = MenuId(32786),
    ID_UNREGISTER_SERVER = MenuId(32787),
    ID_SHUTDOWN = MenuId(32788),
    ID_COMPACT_DATABASE = MenuId(32789),
    ID_OPEN_VELK = MenuId(32790),
    ID_RESET_LADDER = MenuId(32792),
    ID_ANNOUNCE = MenuId(32793),
    ID_APP_ABOUT = MenuId(57664),
    ID_APP_EXIT = MenuId(57665),
    ID_USER_STATS = 1011,
    ID_USER_MESSAGE = 1012,
    ID_USER_THROWOUT = 1013,
    ID_USER_THROWOUT_BAN = 1014,
    ID_USER_LOGGING = 1015,
};

class CServerView : public wxPanel, public CServerViewSink {
public:
    CServerView(wxFrame* frame, CSocketPump* pump);
    ~CServerView() override;

    // CServerViewSink
    void AddUser(CUser& user) override;
    void RemoveUser(CUser& user) override;
    void UpdateUser(CUser& user) override;
    HTREEITEM AddChannel(const std::string& name) override;
    HTREEITEM AddGame(const std::string& name) override;
    void RemoveItem(HTREEITEM item) override;
    void AddLogLine(const std::string& line) override;
    void UpdateStatusLine() override;

    // The menu commands of the frame are handled here.
    void BindCommands(wxFrame* frame);

    SortListCtrl* GetUsersList() const { return m_users; }
    wxTreeCtrl* GetTree() const { return m_tree; }
    wxListBox* GetLogPane() const { return m_log; }
    wxTreeItemId GetUsersRoot() const { return m_usersRoot; }

private:
    // The users list's row of that name (without regard to case), or -1.
    long FindRow(const std::string& name) const;
    void WriteRow(long row, CUser& user, int columns);
    // The name in the selected row; empty when none.
    std::string SelectedName() const;
    HTREEITEM AddNode(const wxTreeItemId& root, const std::string& name, uint32_t kind);
    uint32_t NodeKind(const wxTreeItemId& item) const;
    void AddPaneLine(const std::string& line);

    void OnTimer(wxTimerEvent& event);
    void OnSelChanging(wxTreeEvent& event);
    void OnUsersRightClick(wxListEvent& event);
    void OnUsersActivated(wxListEvent& event);

    void OnReconnect(wxCommandEvent& event);
    void OnShutdown(wxCommandEvent& event);
    void OnAnnounce(wxCommandEvent& event);
    void OnOptions(wxCommandEvent& event);
    void OnCompactDatabase(wxCommandEvent& event);
    void OnResetLadder(wxCommandEvent& event);
    void OnClearLog(wxCommandEvent& event);
    void OnRegisterServer(wxCommandEvent& event);
    void OnUnregisterServer(wxCommandEvent& event);
    void OnCreatePlayer(wxCommandEvent& event);
    void OnEditPlayer(wxCommandEvent& event);
    void OnUserCommand(wxCommandEvent& event);
    void OnUpdateResetLadder(wxUpdateUIEvent& event);

    wxFrame* m_frame;
    CSocketPump* m_pump;
    wxListBox* m_log;
    wxTreeCtrl* m_tree;
    SortListCtrl* m_users;
    wxTreeItemId m_usersRoot, m_channelsRoot, m_gamesRoot;
    CUserFilter m_filter;
    CLogLines m_logLines;
    CViewTimer m_viewTimer;
    wxTimer m_timer;
};
