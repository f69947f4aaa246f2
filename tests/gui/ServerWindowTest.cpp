// The window program's start-up, window and commands on a virtual display,
// with real clients over loopback: a Battle.net game client and a terminal on
// the chat gateway log on and show in the users list, a channel and a game in
// the tree; the list sorts by a heading click; Throwout closes a connection;
// an announcement reaches the clients; closing the window saves every account.
// The clients run on threads of their own while the test's thread runs the
// toolkit's loop, which serves the server's sockets. On a desktop with a
// window manager and a notification area, the window is minimised and brought
// back, with the tray icon and without.
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "service/ServerParts.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerWorld.h"
#include "tests/support/TerminalPeer.h"
#include "tests/support/TestDir.h"
#include "tests/gui/TestDesktop.h"
#include "window/gui/MainFrame.h"
#include "window/gui/ServerView.h"
#include "window/gui/SocketPump.h"
#include "window/gui/SortListCtrl.h"
#include "window/gui/VelkApp.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "SOFTWARE\\Velk";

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

class ServerWindowTest : public testing::Test {
protected:
    // A plain window unless a test asks for the tray icon.
    virtual bool WithTray() const { return false; }

    void SetUp() override
    {
        m_dir = FreshTestDir();
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);
        UseUnusedServerPorts();
        m_port = static_cast<uint16_t>(std::atoi(getenv("VELK_GAME_PORT")));
        for (const char* sub : {"data", "players", "logs", "reports"})
            fs::create_directories(m_dir + "/" + sub);
        CRegistry registry(HKEY_LOCAL_MACHINE);
        registry.SetString(kKey, "Data Directory", m_dir + "/data");
        registry.SetString(kKey, "Player Directory", m_dir + "/players");
        registry.SetString(kKey, "Log Directory", m_dir + "/logs");
        registry.SetString(kKey, "Report Directory", m_dir + "/reports");
        registry.SetString(kKey, "Banner Directory", m_dir + "/data");
        registry.SetString(kKey, "InternetAddress", "127.0.0.1");
        registry.SetString(kKey, "Keeper", "Keeper Kate");
        registry.SetString(kKey, "Location", "Harbour");
        registry.SetDWord(kKey, "Publish Server", 0);
        registry.SetDWord(kKey, "Log Level", 2);
        registry.SetDWord(kKey, "ProxySupport", 1);  // version-check data without waiting for UDP
        registry.SetDWord(kKey, "Channel Quota", 0);
        registry.SetDWord(kKey, "NoTrayApp", WithTray() ? 0 : 1);

        SocketStartup();
        theSocketManager.ResetForTest();
        theConfig.ResetForTest();
        theLog.Reset();
        m_pump = std::make_unique<CSocketPump>();
        m_ui = std::make_unique<CWindowStartupUi>(m_pump.get());
        ASSERT_TRUE(StartWindowServer(*m_ui));
        m_frame = m_ui->GetFrame();
        ASSERT_NE(m_frame, nullptr);
        m_view = m_frame->GetView();
    }

    void TearDown() override
    {
        if (m_frame)
            CloseWindow();
        ResetServerWorld();
        unsetenv("VELK_REGISTRY");
        unsetenv("VELK_MAIN_SERVER");
        if (!HasFailure())
            fs::remove_all(m_dir);
    }

    // The window closes as by Exit, then the program's end runs.
    void CloseWindow()
    {
        m_frame->Close();
        Spin([] { return false; }, 200);
        m_frame = nullptr;
        m_view = nullptr;
        m_pump.reset();
        ShutdownServer();
    }

    // Runs the toolkit's loop until done holds (TRUE) or 20 s pass (FALSE).
    bool Spin(const std::function<bool()>& done, int milliseconds = 20000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            wxTheApp->Yield(true);
            wxTheApp->ProcessIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Runs work on a thread of its own while the loop serves the server.
    template <class Work>
    auto WhileServing(Work work)
    {
        auto result = std::async(std::launch::async, std::move(work));
        Spin([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
        return result.get();
    }

    void SaveScreenshot(const char* path)
    {
        m_frame->Raise();
        Spin([] { return false; }, 500);
        wxRect rect = m_frame->GetScreenRect();
        wxBitmap bitmap(rect.GetSize());
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
        memory.SelectObject(wxNullBitmap);
        wxInitAllImageHandlers();
        EXPECT_TRUE(bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
    }

    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        SortListCtrl* list = m_view->GetUsersList();
        for (int row = 0; row < list->GetItemCount(); ++row)
            texts.push_back(list->GetItemText(row, column).ToStdString());
        return texts;
    }

    std::vector<std::string> TreeChildren(const wxTreeItemId& parent) const
    {
        std::vector<std::string> texts;
        wxTreeCtrl* tree = m_view->GetTree();
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk(); item = tree->GetNextChild(parent, cookie))
            texts.push_back(tree->GetItemText(item).ToStdString());
        return texts;
    }

    wxTreeItemId Root(const char* text) const
    {
        wxTreeCtrl* tree = m_view->GetTree();
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie); item.IsOk();
             item = tree->GetNextChild(tree->GetRootItem(), cookie))
            if (tree->GetItemText(item) == text)
                return item;
        return {};
    }

    // A Battle.net game client logged on in chat, with the accounts made on the way.
    std::unique_ptr<BnetTestClient> GameClient(const std::string& name, const std::vector<std::string>& others)
    {
        return WhileServing([&] {
            auto c = std::make_unique<BnetTestClient>();
            EXPECT_TRUE(c->Connect(m_port));
            EXPECT_TRUE(c->Hello());
            EXPECT_TRUE(c->VersionCheckData("68XI", "RATS").has_value());
            EXPECT_TRUE(c->Locale("Germany"));
            EXPECT_TRUE(c->VersionCheck("68XI", "RATS", 0xC9, 0x01090001).has_value());
            for (const std::string& other : others)
                EXPECT_EQ(c->CreateAccount(other, HuntertwoHash()), std::optional<uint32_t>(1));
            EXPECT_EQ(c->CreateAccount(name, HuntertwoHash()), std::optional<uint32_t>(1));
            EXPECT_EQ(c->Logon(name, 77, c->ServerToken(), LogonProof(77, c->ServerToken(), HuntertwoHash())),
                      std::optional<uint32_t>(1));
            EXPECT_TRUE(c->Send(0x0A, BnetPayload().Str(name).Str("")));
            EXPECT_TRUE(c->WaitFor(0x0A).has_value());
            return c;
        });
    }

    std::string m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<CSocketPump> m_pump;
    std::unique_ptr<CWindowStartupUi> m_ui;
    CMainFrame* m_frame = nullptr;
    CServerView* m_view = nullptr;
};

TEST_F(ServerWindowTest, ClientsShowInTheWindowAndTheOperatorActsOnThem)
{
    // Without the tray icon the window starts visible.
    EXPECT_TRUE(m_frame->IsShown());
    wxListBox* log = m_view->GetLogPane();
    ASSERT_GE(log->GetCount(), 4u);
    EXPECT_EQ(log->GetString(0), "Velk (Velk Game Server) ");
    EXPECT_EQ(log->GetString(3), "Velk Servernetwork is disabled.");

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
    EXPECT_EQ(TreeChildren(Root("Channels")), std::vector<std::string>{"Starcraft Chat"}) << TreeChildren(Root("Channels")).size();
    auto created = WhileServing([&] {
        BnetPayload p;
        p.U32(0).U32(0).U32(0x0009).U32(0).U32(0).Str("Zed Game").Str("").Str("0,0,0,0,1\rLost Temple\r");
        return zed->ResultWord(0x1C, p);
    });
    EXPECT_EQ(created, std::optional<uint32_t>(0));
    ASSERT_TRUE(Spin([&] { return TreeChildren(Root("Games")) == std::vector<std::string>{"Zed Game"}; }));
    EXPECT_TRUE(m_frame->GetStatusBar()->GetStatusText(0).StartsWith("   2 Users (   2 Local) |"))
        << m_frame->GetStatusBar()->GetStatusText(0);

    // tools/window-screenshot asks for a picture of the window at this point.
    if (const char* path = getenv("VELK_SCREENSHOT"))
        SaveScreenshot(path);

    // A heading click sorts by that column; a second one reverses.
    m_view->GetUsersList()->HeaderClick(0);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Tess", "zed"}));
    m_view->GetUsersList()->HeaderClick(0);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"zed", "Tess"}));

    // A channel's node shows its members only; the Channels root cannot be
    // selected while it has channels.
    wxTreeCtrl* tree = m_view->GetTree();
    wxTreeItemIdValue cookie;
    tree->SelectItem(tree->GetFirstChild(Root("Channels"), cookie));
    EXPECT_EQ(Column(0), std::vector<std::string>{"Tess"});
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
class DesktopWindowTest : public ServerWindowTest {
protected:
    void SetUp() override
    {
        std::string problem = m_desktop.Start();
        if (!problem.empty())
            GTEST_SKIP() << "No desktop to minimise on: " << problem;
        ServerWindowTest::SetUp();
    }

    void TearDown() override
    {
        if (!IsSkipped())
            ServerWindowTest::TearDown();
    }

    // The window is on the screen and not minimised.
    bool IsOpen() const
    {
        unsigned long window = m_desktop.FindWindow("Velk Game Server");
        return m_frame->IsShown() && !m_frame->IsIconized() && window && m_desktop.IsOnScreen(window);
    }

    // The window comes up and is still up a moment later.
    bool Opens()
    {
        bool open = Spin([&] { return IsOpen(); }, 5000);
        Spin([] { return false; }, 500);
        return open && IsOpen();
    }

    void Minimise(bool byDesktop)
    {
        if (byDesktop)
            m_desktop.Minimise(m_desktop.FindWindow("Velk Game Server"));
        else
            m_frame->Iconize(true);
    }

    TestDesktop m_desktop;
};

class TrayWindowTest : public DesktopWindowTest {
protected:
    bool WithTray() const override { return true; }

    // Gone from the screen, and so from the taskbar.
    bool IsHidden() const
    {
        unsigned long window = m_desktop.FindWindow("Velk Game Server");
        return !m_frame->IsShown() && !(window && m_desktop.IsOnScreen(window));
    }
};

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
