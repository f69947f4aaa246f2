// The window program's start-up, window and commands on a virtual display,
// with real clients over loopback: a Battle.net game client and a terminal on
// the chat gateway log on and show in the users list, a channel and a game in
// the tree; the list sorts by a heading click; Throwout closes a connection;
// an announcement reaches the clients; closing the window saves every account.
// The clients run on threads of their own while the test's thread runs the
// toolkit's loop, which serves the server's sockets. On a desktop with a
// window manager and a notification area, the window is minimised and brought
// back, with the tray icon and without.
#include "tests/gui/ServerWindowFixture.h"
#include "tests/support/TerminalPeer.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Answers the message dialog with a text and OK as soon as it is shown.
class MessageDialogAnswer : public wxModalDialogHook {
public:
    explicit MessageDialogAnswer(std::string text) : m_text(std::move(text)) { Register(); }
    ~MessageDialogAnswer() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (dialog->GetTitle() == "Servermessage")
            dialog->CallAfter([dialog, text = m_text] {
                wxDynamicCast(dialog->FindWindow(1010), wxTextCtrl)->SetValue(text);
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                ok.SetEventObject(dialog->FindWindow(wxID_OK));
                dialog->GetEventHandler()->ProcessEvent(ok);
            });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::string m_text;
};


TEST_F(ServerWindowTest, ClientsShowInTheWindowAndTheOperatorActsOnThem)
{
    // Without the tray icon the window starts visible.
    EXPECT_TRUE(m_frame->IsShown());
    wxListBox* log = m_view->GetLogPane();
    ASSERT_GE(log->GetCount(), 4u);
    EXPECT_EQ(log->GetString(0), "Velk (Velk Game Server) ");
    EXPECT_EQ(log->GetString(3), "Velk Servernetwork is disabled.");
    // With nobody on, the channel the configuration made before the window
    // is in the tree as in the status bar's count.
    EXPECT_EQ(TreeChildren(Root("Channels")), std::vector<std::string>{"Tiberian Sun-1"});
    EXPECT_EQ(StatusBarChannels(), 1);

    auto zed = GameClient("zed", {"Tess"});
    ASSERT_TRUE(Spin([&] { return Column(0) == std::vector<std::string>{"zed"}; })) << Column(0).size();

    auto tess = std::make_unique<TerminalPeer>();
    bool tessOn = WhileServing([&] {
        return tess->Start(m_port) && tess->Send("\x03") && tess->WaitFor("Username:") && tess->Send("Tess\r\n") &&
               tess->WaitFor("Password:\r\n") && tess->Send("huntertwo\r\n") &&
               tess->WaitFor("1018 INFO \"This Server is hosted by Keeper Kate at Harbour.\"\r\n");
    });
    ASSERT_TRUE(tessOn) << tess->Output();
    ASSERT_TRUE(Spin([&] { return Column(0) == std::vector<std::string>{"Tess", "zed"}; }));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Channel Starcraft Chat", "VOID"}));
    EXPECT_EQ(Column(4), (std::vector<std::string>{"N", "N"}));
    EXPECT_EQ(Column(3).size(), 2u);

    // A channel and a game in the tree.
    ASSERT_EQ(TreeChildren(Root("Channels")), (std::vector<std::string>{"Tiberian Sun-1", "Starcraft Chat"}))
        << TreeChildren(Root("Channels")).size();
    EXPECT_EQ(StatusBarChannels(), 2);
    auto created = WhileServing([&] {
        BnetPayload p;
        p.U32(0).U32(0).U32(0x0009).U32(0).U32(0).Str("Zed Game").Str("").Str("0,0,0,0,1\rLost Temple\r");
        return zed->ResultWord(0x1C, p);
    });
    EXPECT_EQ(created, std::optional<uint32_t>(0));
    ASSERT_TRUE(Spin([&] { return TreeChildren(Root("Games")) == std::vector<std::string>{"Zed Game"}; }));
    EXPECT_TRUE(m_frame->GetStatusBar()->GetStatusText(0).StartsWith("   2 Users (   2 Local) |"))
        << m_frame->GetStatusBar()->GetStatusText(0);

    // tools/window-screenshot asks for a picture of the window at this point,
    // with the tree's channels and games in sight.
    if (const char* path = getenv("VELK_SCREENSHOT")) {
        m_view->GetTree()->ExpandAll();
        SaveScreenshot(path);
    }

    // A heading click sorts by that column; a second one reverses.
    m_view->GetUsersList()->HeaderClick(0);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Tess", "zed"}));
    m_view->GetUsersList()->HeaderClick(0);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"zed", "Tess"}));

    // A channel's node shows its members only; the Channels root cannot be
    // selected while it has channels.
    wxTreeCtrl* tree = m_view->GetTree();
    wxTreeItemIdValue cookie;
    wxTreeItemId first = tree->GetFirstChild(Root("Channels"), cookie);
    tree->SelectItem(tree->GetNextChild(Root("Channels"), cookie));
    EXPECT_EQ(Column(0), std::vector<std::string>{"Tess"});
    tree->SelectItem(first);
    EXPECT_TRUE(Column(0).empty());
    tree->SelectItem(Root("Channels"));
    EXPECT_NE(tree->GetSelection(), Root("Channels"));
    tree->SelectItem(Root("Users"));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Tess", "zed"}));

    // Announce reaches both clients.
    {
        MessageDialogAnswer answer("maintenance at noon");
        wxCommandEvent announce(wxEVT_MENU, ID_ANNOUNCE);
        m_frame->GetEventHandler()->ProcessEvent(announce);
    }
    EXPECT_TRUE(WhileServing([&] {
        return tess->WaitFor("1006 BROADCAST \"Announcement from sysop: maintenance at noon\"\r\n");
    })) << tess->Output();
    auto broadcast = WhileServing([&] { return zed->WaitForChatEvent(6); });
    ASSERT_TRUE(broadcast.has_value());
    EXPECT_EQ(broadcast->text, "Announcement from sysop: maintenance at noon");

    // Throwout on the selected row closes that client's connection.
    SortListCtrl* list = m_view->GetUsersList();
    list->SetItemState(list->FindItem(-1, "Tess"), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent throwout(wxEVT_MENU, ID_USER_THROWOUT);
    m_view->GetEventHandler()->ProcessEvent(throwout);
    EXPECT_TRUE(WhileServing([&] { return tess->WaitClosed(); }));
    ASSERT_TRUE(Spin([&] { return Column(0) == std::vector<std::string>{"zed"}; }));

    // Closing the window logs everybody out and saves the accounts.
    CloseWindow();
    for (const char* name : {"zed", "Tess"})
        EXPECT_TRUE(fs::exists(m_dir + "/players/" + name)) << name;
    EXPECT_TRUE(WhileServing([&] { return zed->WaitClosed(); }));
}

// The window on a desktop with a window manager and a notification area.

TEST_F(TrayWindowTest, MinimisingHidesTheWindowAndTheTrayIconBringsItBack)
{
    ASSERT_NE(m_frame->GetTrayIcon(), nullptr);
    EXPECT_TRUE(Spin([&] { return IsHidden(); }, 1000));
    wxCommandEvent open(wxEVT_MENU, ID_OPEN_VELK);
    m_frame->GetEventHandler()->ProcessEvent(open);
    ASSERT_TRUE(Opens());

    struct Case {
        const char* what;
        bool byDesktop;
        bool byDoubleClick;
    };
    const Case cases[] = {
        {"the minimise button, then Open Velk", true, false},
        {"the minimise button, then a double click on the icon", true, true},
        {"minimised by the program, then Open Velk", false, false},
        {"minimised by the program, then a double click on the icon", false, true},
        {"the minimise button again, then Open Velk", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Minimise(c.byDesktop);
        ASSERT_TRUE(Spin([&] { return IsHidden(); }, 5000));
        if (c.byDoubleClick) {
            wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DCLICK, m_frame->GetTrayIcon());
            m_frame->GetTrayIcon()->ProcessEvent(click);
        } else {
            m_frame->GetEventHandler()->ProcessEvent(open);
        }
        ASSERT_TRUE(Opens());
    }
}

TEST_F(DesktopWindowTest, WithoutTheTrayIconMinimisingLeavesTheWindowToTheDesktop)
{
    EXPECT_EQ(m_frame->GetTrayIcon(), nullptr);
    ASSERT_TRUE(Opens());
    for (bool byDesktop : {true, false}) {
        Minimise(byDesktop);
        ASSERT_TRUE(Spin([&] { return m_frame->IsIconized(); }, 5000)) << byDesktop;
        EXPECT_TRUE(m_frame->IsShown());
        m_frame->OpenWindow();
        ASSERT_TRUE(Opens()) << byDesktop;
    }
}

}  // namespace
