/*
 * Builds the main panel: a log list above a tree of Users, Channels and Games, beside a sortable
 * users list. The panel registers itself through ConnectServerView for as long as it lives.
 * Selecting a tree node sets a filter and rebuilds the list from theUserList, and rows are kept in
 * name order. A one-second timer ticks the view timer, polls the socket pump and refreshes the
 * lock-key indicators. Menu commands from the frame and from the users' pop-up menu open the
 * operator dialogs or call the operator commands.
 */
#include "window/gui/ServerView.h"

#include "platform/WineRegistry.h"
#include "foundation/ServerConfig.h"
#include "interserver/MainServerConnection.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "service/ServerParts.h"
#include "window/ConfigSheetModel.h"
#include "window/OperatorCommands.h"
#include "window/UserProfile.h"
#include "window/gui/MyPropertySheet.h"
#include "window/gui/PopupMenu.h"
#include "window/gui/ServerDialogs.h"
#include "window/gui/SocketPump.h"
#include "window/gui/SortListCtrl.h"
#include "window/gui/WxText.h"
#include "world/User.h"
#include "world/UserDatabase.h"
#include "world/UserList.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/utils.h>

namespace {

constexpr int kViewTimerId = 257;
constexpr int kTimerMilliseconds = 1000;

// The kind of a tree node (TreeNodeKind).
class CNodeData : public wxTreeItemData {
public:
    // Every node this view appends carries one of these, so NodeKind can read the node's kind
    // back.
    explicit CNodeData(uint32_t kind) : m_kind(kind) {}
    uint32_t Kind() const { return m_kind; }

private:
    uint32_t m_kind;
};

HTREEITEM ToHandle(const wxTreeItemId& item)
{
    // A handle is the tree item's id pointer cast back and forth, so it is valid only while its
    // node exists.
    return reinterpret_cast<HTREEITEM>(item.GetID());
}

wxTreeItemId ToItem(HTREEITEM handle)
{
    return wxTreeItemId(reinterpret_cast<void*>(handle));
}

}  // namespace

CServerView::CServerView(wxFrame* frame, CSocketPump* pump)
    : wxPanel(frame, 101), m_frame(frame), m_pump(pump), m_viewTimer(ClockNow()), m_timer(this, kViewTimerId)
{
    auto* split = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE);
    m_log = new wxListBox(split, 1001, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
    auto* lower = new wxSplitterWindow(split, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE);
    m_tree = new wxTreeCtrl(lower, 1004, wxDefaultPosition, wxDefaultSize,
                            wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
    m_users = new SortListCtrl(lower, 1002, wxDefaultPosition, wxDefaultSize,
                               wxLC_REPORT | wxLC_SINGLE_SEL);
    // The tree starts 180 pixels wide and the log 160 pixels high, and a minimum pane of 60 pixels
    // stops a drag from collapsing either side.
    lower->SplitVertically(m_tree, m_users, 180);
    lower->SetMinimumPaneSize(60);
    split->SplitHorizontally(m_log, lower, 160);
    split->SetMinimumPaneSize(60);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(split, 1, wxEXPAND);
    SetSizer(sizer);

    // The users list: text columns sorted without regard to case, whole-row highlight.
    const uint8_t kinds[] = {kSortTextNoCase, kSortTextNoCase, kSortTextNoCase, kSortTextNoCase};
    m_users->SetColumnKinds(kinds, 4);
    m_users->EnableSort(1);
    m_users->SetHighlightMode(2);
    for (size_t i = 0; i < kUserColumns.size(); ++i)
        m_users->InsertColumn(static_cast<long>(i), kUserColumns[i].heading, wxLIST_FORMAT_LEFT, kUserColumns[i].width);

    // The start lines go through AddPaneLine, so they count toward the log's line limit.
    for (const std::string& line : ViewStartLines())
        AddPaneLine(line);

    wxTreeItemId root = m_tree->AddRoot("");
    // Each root carries the kind of the nodes below it. Users is selected first.
    m_usersRoot = m_tree->AppendItem(root, "Users", -1, -1, new CNodeData(kNodeUsers));
    m_channelsRoot = m_tree->AppendItem(root, "Channels", -1, -1, new CNodeData(kNodeChannel));
    m_gamesRoot = m_tree->AppendItem(root, "Games", -1, -1, new CNodeData(kNodeGame));
    m_tree->SelectItem(m_usersRoot);
    m_tree->EnsureVisible(m_usersRoot);
    m_tree->SetFocus();

    m_tree->Bind(wxEVT_TREE_SEL_CHANGING, &CServerView::OnSelChanging, this);
    m_users->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CServerView::OnUsersRightClick, this);
    m_users->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CServerView::OnUsersActivated, this);
    Bind(wxEVT_TIMER, &CServerView::OnTimer, this, kViewTimerId);
    // The pop-up menu's commands arrive at the panel, because the panel is the window that shows
    // the menu.
    for (int id : {ID_USER_STATS, ID_USER_MESSAGE, ID_USER_THROWOUT, ID_USER_THROWOUT_BAN, ID_USER_LOGGING})
        Bind(wxEVT_MENU, &CServerView::OnUserCommand, this, id);

    // The panel is registered before the timer starts, and the destructor undoes both in reverse
    // order.
    ConnectServerView(this);
    m_timer.Start(kTimerMilliseconds);
}

CServerView::~CServerView()
{
    m_timer.Stop();
    ConnectServerView(nullptr);
}

void CServerView::BindCommands(wxFrame* frame)
{
    frame->Bind(wxEVT_MENU, &CServerView::OnReconnect, this, ID_RECONNECT);
    frame->Bind(wxEVT_MENU, &CServerView::OnShutdown, this, ID_SHUTDOWN);
    frame->Bind(wxEVT_MENU, &CServerView::OnAnnounce, this, ID_ANNOUNCE);
    frame->Bind(wxEVT_MENU, &CServerView::OnOptions, this, ID_OPTIONS);
    frame->Bind(wxEVT_MENU, &CServerView::OnCompactDatabase, this, ID_COMPACT_DATABASE);
    frame->Bind(wxEVT_MENU, &CServerView::OnResetLadder, this, ID_RESET_LADDER);
    frame->Bind(wxEVT_MENU, &CServerView::OnClearLog, this, ID_CLEAR_LOG);
    frame->Bind(wxEVT_MENU, &CServerView::OnRegisterServer, this, ID_REGISTER_SERVER);
    frame->Bind(wxEVT_MENU, &CServerView::OnUnregisterServer, this, ID_UNREGISTER_SERVER);
    frame->Bind(wxEVT_MENU, &CServerView::OnCreatePlayer, this, ID_CREATE_PLAYER);
    frame->Bind(wxEVT_MENU, &CServerView::OnEditPlayer, this, ID_EDIT_PLAYER);
    frame->Bind(wxEVT_UPDATE_UI, &CServerView::OnUpdateResetLadder, this, ID_RESET_LADDER);
    for (int id : {ID_STOP_SERVER, ID_REMOVE_PLAYER})
        frame->Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& event) { event.Enable(false); }, id);
}

long CServerView::FindRow(const std::string& name) const
{
    // A linear, case-insensitive scan of column 0: the first match wins, and -1 is returned when
    // there is none.
    for (long row = 0; row < m_users->GetItemCount(); ++row)
        if (EqualsNoCase(FromWx(m_users->GetItemText(row, 0)), name))
            return row;
    return -1;
}

void CServerView::WriteRow(long row, CUser& user, int columns)
{
    // AddUser writes all five texts, while UpdateUser writes only the first four.
    std::array<std::string, 5> texts = UserRowTexts(user);
    for (int column = 0; column < columns; ++column)
        m_users->SetItem(row, column, ToWx(texts[static_cast<size_t>(column)]));
}

std::string CServerView::SelectedName() const
{
    long row = m_users->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    return row < 0 ? std::string() : FromWx(m_users->GetItemText(row, 0));
}

void CServerView::AddUser(CUser& user)
{
    // A user hidden by the current filter gets no row.
    if (!m_filter.Shows(user))
        return;
    // Rows are kept in ascending order of the name, as they are inserted.
    long row = 0;
    std::string name = user.GetName();
    // A new row goes after any equal names; for example, "bob" is placed after both "Alice" and
    // "Bob".
    while (row < m_users->GetItemCount() && CompareNoCase(FromWx(m_users->GetItemText(row, 0)), name) <= 0)
        ++row;
    m_users->InsertItem(row, ToWx(name));
    WriteRow(row, user, 5);
    UpdateStatusLine();
}

void CServerView::RemoveUser(CUser& user)
{
    // A user without a row, such as one filtered out, is skipped, and the status line is refreshed
    // either way.
    long row = FindRow(user.GetName());
    if (row >= 0)
        m_users->DeleteItem(row);
    UpdateStatusLine();
}

void CServerView::UpdateUser(CUser& user)
{
    long row = FindRow(user.GetName());
    // Only four columns are rewritten; the fifth keeps what AddUser wrote.
    if (row >= 0)
        WriteRow(row, user, 4);
}

HTREEITEM CServerView::AddNode(const wxTreeItemId& root, const std::string& name, uint32_t kind)
{
    // The tree owns the new CNodeData and deletes it along with the node.
    wxTreeItemId item = m_tree->AppendItem(root, ToWx(name), -1, -1, new CNodeData(kind));
    UpdateStatusLine();
    return ToHandle(item);
}

HTREEITEM CServerView::AddChannel(const std::string& name)
{
    return AddNode(m_channelsRoot, name, kNodeChannel);
}

HTREEITEM CServerView::AddGame(const std::string& name)
{
    return AddNode(m_gamesRoot, name, kNodeGame);
}

void CServerView::RemoveItem(HTREEITEM item)
{
    wxTreeItemId node = ToItem(item);
    // A selected node that goes leaves the list showing everybody.
    if (m_tree->GetSelection() == node)
        m_tree->SelectItem(m_usersRoot);
    m_tree->Delete(node);
    UpdateStatusLine();
}

void CServerView::AddLogLine(const std::string& line)
{
    AddPaneLine(line);
}

void CServerView::AddPaneLine(const std::string& line)
{
    // Add returns how many old lines the store dropped to stay within its bound; the same number
    // is removed from the top of the list box so that the two stay aligned.
    size_t dropped = m_logLines.Add(line);
    m_log->Append(ToWx(line));
    for (size_t i = 0; i < dropped; ++i)
        m_log->Delete(0);
    // Selecting the last line scrolls the log to the newest entry.
    m_log->SetSelection(static_cast<int>(m_log->GetCount()) - 1);
}

void CServerView::UpdateStatusLine()
{
    std::string text;
    // When FormatStatusLine declines, the previous status text stays.
    if (FormatStatusLine(text))
        m_frame->SetStatusText(ToWx(text), 0);
}

uint32_t CServerView::NodeKind(const wxTreeItemId& item) const
{
    auto* data = static_cast<CNodeData*>(m_tree->GetItemData(item));
    // A node without data, such as the hidden root, counts as Users.
    return data ? data->Kind() : kNodeUsers;
}

void CServerView::OnSelChanging(wxTreeEvent& event)
{
    wxTreeItemId item = event.GetItem();
    // Choosing the node already selected does nothing.
    if (!item.IsOk() || item == event.GetOldItem())
        return;
    uint32_t kind = NodeKind(item);
    // CanSelect decides from the node's kind and whether it has children; a veto keeps the old
    // selection and the old list.
    if (!CUserFilter::CanSelect(kind, m_tree->ItemHasChildren(item))) {
        event.Veto();
        return;
    }
    // The list is refilled through AddUser from every user in theUserList, so the new filter and
    // the name order both apply.
    m_users->DeleteAllItems();
    m_filter.Select(kind, FromWx(m_tree->GetItemText(item)));
    for (size_t i = 0; i < theUserList.GetCount(); ++i)
        AddUser(*theUserList.GetUser(i));
}

void CServerView::OnTimer(wxTimerEvent&)
{
    m_viewTimer.OnTick(ClockNow());
    // The socket pump is polled once a second from this timer.
    m_pump->PollNow();
    // Status fields 1 to 3 show the lock keys and are blank when a key is off.
    m_frame->SetStatusText(wxGetKeyState(WXK_CAPITAL) ? "CAP" : "", 1);
    m_frame->SetStatusText(wxGetKeyState(WXK_NUMLOCK) ? "NUM" : "", 2);
    m_frame->SetStatusText(wxGetKeyState(WXK_SCROLL) ? "SCRL" : "", 3);
}

void CServerView::OnUsersRightClick(wxListEvent& event)
{
    // No menu is shown unless the selected name belongs to an online user.
    CUser* user = FindOnlineUser(SelectedName());
    if (!user)
        return;
    wxMenu menu;
    menu.Append(ID_USER_STATS, "Stats");
    menu.Append(ID_USER_MESSAGE, "Message");
    menu.AppendSeparator();
    menu.Append(ID_USER_THROWOUT, "Throwout");
    // "&&" shows a single ampersand in the menu label.
    menu.Append(ID_USER_THROWOUT_BAN, "Throwout && Ban");
    menu.AppendSeparator();
    menu.AppendCheckItem(ID_USER_LOGGING, "Logging")->Check(user->IsLogged());
    // The click point is in list coordinates; it is turned into panel coordinates because the
    // panel shows the menu.
    wxPoint where = ScreenToClient(m_users->ClientToScreen(event.GetPoint()));
    // The menu is shown through ShowPopupMenu so that CloseShownMenu can close it during a stop.
    ShowPopupMenu(menu, [&] { PopupMenu(&menu, where); });
}

void CServerView::OnUsersActivated(wxListEvent&)
{
    // Activating a row acts as the Message command.
    wxCommandEvent message(wxEVT_MENU, ID_USER_MESSAGE);
    OnUserCommand(message);
}

void CServerView::OnUserCommand(wxCommandEvent& event)
{
    std::string name = SelectedName();
    // The name is checked again because the user may have left while the menu was open.
    if (!FindOnlineUser(name))
        return;
    switch (event.GetId()) {
    case ID_USER_STATS: {
        UserProfile profile;
        if (OpenUserProfile(name, profile)) {
            CUserProfileDlg dialog(this, profile);
            dialog.ShowModal();
        }
        break;
    }
    case ID_USER_MESSAGE: {
        CServerMessageDlg dialog(this, name);
        dialog.ShowModal();
        break;
    }
    case ID_USER_THROWOUT:
    case ID_USER_THROWOUT_BAN:
        // For either throwout command, a successful ThrowOut polls the pump at once rather than at
        // the next timer tick.
        if (ThrowOut(name))
            m_pump->PollNow();
        break;
    case ID_USER_LOGGING:
        ToggleUserLogging(name);
        break;
    default:
        break;
    }
}

void CServerView::OnReconnect(wxCommandEvent&)
{
    if (IsPublishServer())
        ScheduleMainServerReplacement();
}

void CServerView::OnShutdown(wxCommandEvent&)
{
    // The countdown's end stops the program as Exit does, at once: from the
    // dialog's timer, whatever runs a loop over the dialog then.
    CShutdownDlg dialog(this, [this] {
        NoteStopReason("the shutdown countdown ended");
        wxCommandEvent exit(wxEVT_MENU, ID_APP_EXIT);
        // The event goes to the frame's handler just as the Exit menu command would.
        m_frame->GetEventHandler()->ProcessEvent(exit);
    });
    dialog.ShowModal();
}

void CServerView::OnAnnounce(wxCommandEvent&)
{
    CServerMessageDlg dialog(this, "");
    dialog.ShowModal();
}

void CServerView::OnOptions(wxCommandEvent&)
{
    // EditConfiguration receives a callback that shows the sheet and returns whether it closed
    // with OK.
    EditConfiguration([this](CConfigSheetModel& model) { return ShowConfigSheet(this, model); });
}

void CServerView::OnCompactDatabase(wxCommandEvent&)
{
    if (!theUserDatabase)
        return;
    wxBusyCursor wait;
    // The progress dialog is a modeless window, so it is allocated with new and ended with
    // Destroy; Compact reports its steps through it.
    auto* progress = new CProgressDlg(this, "Compacting Database");
    bool compacted = theUserDatabase->Compact(progress);
    progress->Destroy();
    if (!compacted)
        ShowServerMessage(this, "The user database could not be compacted. See the log for the reason.");
}

void CServerView::OnResetLadder(wxCommandEvent&)
{
    ShowServerMessage(this, ResetLocalLadderNow());
}

void CServerView::OnUpdateResetLadder(wxUpdateUIEvent& event)
{
    // Reset Ladder is enabled only while the local ladder is on.
    event.Enable(theConfig.m_bLocalLadder != 0);
}

void CServerView::OnClearLog(wxCommandEvent&)
{
    m_log->Clear();
    // The list box and the line store are cleared together so their counts stay equal.
    m_logLines.Clear();
}

void CServerView::OnRegisterServer(wxCommandEvent&)
{
    CWineRegistry registry(WinePrefixPath());
    // The registration goes into the Wine prefix's registry, and the returned text is shown as it
    // is.
    ShowServerMessage(this, RegisterServer(registry, theConfig.m_strOwnAddress));
}

void CServerView::OnUnregisterServer(wxCommandEvent&)
{
    CWineRegistry registry(WinePrefixPath());
    ShowServerMessage(this, UnregisterServer(registry));
}

void CServerView::OnCreatePlayer(wxCommandEvent&)
{
    CCreatePlayerDlg dialog(this);
    dialog.ShowModal();
}

void CServerView::OnEditPlayer(wxCommandEvent&)
{
    std::string name;
    {
        // The busy cursor lasts only while the names are gathered and the list is shown; the scope
        // ends it before the profile dialog opens.
        wxBusyCursor wait;
        CSelectPlayerDlg select(this, EditablePlayerNames());
        if (select.ShowModal() != wxID_OK)
            return;
        name = select.GetSelectedName();
    }
    UserProfile profile;
    // Nothing follows when no name was chosen or the profile cannot be opened.
    if (name.empty() || !OpenUserProfile(name, profile))
        return;
    CUserProfileDlg dialog(this, profile);
    dialog.ShowModal();
}
