// The fixtures of the window tests: the window program's start-up on the
// test's display with a fresh configuration (a plain window unless a test asks
// for the tray icon), a loop that serves the server while the test waits, and
// on a desktop of a window manager and a notification area, whether the
// window is open or hidden there.
#pragma once
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "service/ServerParts.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerWorld.h"
#include "tests/support/TestDir.h"
#include "tests/gui/TestDesktop.h"
#include "window/gui/MainFrame.h"
#include "window/gui/ServerView.h"
#include "window/gui/SocketPump.h"
#include "window/gui/SortListCtrl.h"
#include "window/gui/VelkApp.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Starts the window server on a fresh directory and a fresh configuration for each test, keeps the
// frame and view for the tests to inspect, and shuts it all down afterwards.
class ServerWindowTest : public testing::Test {
protected:
    static constexpr const char* kVelkKey = "SOFTWARE\\Velk";

    // A plain window unless a test asks for the tray icon.
    virtual bool WithTray() const { return false; }

    // VELK_REGISTRY is set to a file in the new directory before any CRegistry object is made.
    void SetUp() override
    {
        m_dir = FreshTestDir();
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);
        UseUnusedServerPorts();
        // The game port is read back from the environment that UseUnusedServerPorts has just set.
        m_port = static_cast<uint16_t>(std::atoi(getenv("VELK_GAME_PORT")));
        for (const char* sub : {"data", "players", "logs", "reports"})
            std::filesystem::create_directories(m_dir + "/" + sub);
        CRegistry registry(HKEY_LOCAL_MACHINE);
        registry.SetString(kVelkKey, "Data Directory", m_dir + "/data");
        registry.SetString(kVelkKey, "Player Directory", m_dir + "/players");
        registry.SetString(kVelkKey, "Log Directory", m_dir + "/logs");
        registry.SetString(kVelkKey, "Report Directory", m_dir + "/reports");
        registry.SetString(kVelkKey, "Banner Directory", m_dir + "/data");
        registry.SetString(kVelkKey, "InternetAddress", "127.0.0.1");
        registry.SetString(kVelkKey, "Keeper", "Keeper Kate");
        registry.SetString(kVelkKey, "Location", "Harbour");
        registry.SetDWord(kVelkKey, "Publish Server", 0);
        registry.SetDWord(kVelkKey, "Log Level", 2);
        registry.SetDWord(kVelkKey, "ProxySupport", 1);  // version-check data without waiting for UDP
        registry.SetDWord(kVelkKey, "Channel Quota", 0);
        // 1 turns the tray icon off unless a subclass asks for it.
        registry.SetDWord(kVelkKey, "NoTrayApp", WithTray() ? 0 : 1);

        // The socket manager, configuration and log are shared objects, reset so that nothing
        // carries over from an earlier test.
        SocketStartup();
        theSocketManager.ResetForTest();
        theConfig.ResetForTest();
        theLog.Reset();
        m_pump = std::make_unique<CSocketPump>();
        // The start-up UI is given the pump's raw pointer; m_pump owns it.
        m_ui = std::make_unique<CWindowStartupUi>(m_pump.get());
        // If start-up fails, m_frame stays null and TearDown does not try to close the window.
        ASSERT_TRUE(StartWindowServer(*m_ui));
        m_frame = m_ui->GetFrame();
        ASSERT_NE(m_frame, nullptr);
        m_view = m_frame->GetView();
    }

    void TearDown() override
    {
        // Skipped when a test has already closed the window, since CloseWindow clears m_frame.
        if (m_frame)
            CloseWindow();
        ResetServerWorld();
        unsetenv("VELK_REGISTRY");
        unsetenv("VELK_MAIN_SERVER");
        // A failed test keeps its directory for inspection.
        if (!HasFailure())
            std::filesystem::remove_all(m_dir);
    }

    // The window closes as by Exit, then the program's end runs.
    void CloseWindow()
    {
        m_frame->Close();
        // A predicate that never holds turns Spin into 200 ms of running the loop, so the close is
        // handled.
        Spin([] { return false; }, 200);
        // Cleared so TearDown does not close the window a second time.
        m_frame = nullptr;
        m_view = nullptr;
        m_pump.reset();
        ShutdownServer();
    }

    // Runs the toolkit's loop until done holds (TRUE) or 20 s pass (FALSE).
    bool Spin(const std::function<bool()>& done, int milliseconds = 20000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // done is checked before the deadline, so a condition that already holds returns true at
        // once; each turn handles pending events, runs idle handlers and sleeps 2 ms.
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
        // The work runs on its own thread while this thread keeps the loop turning for up to 60 s;
        // if that runs out, get() still blocks until the work ends, and it rethrows anything the
        // work threw.
        auto result = std::async(std::launch::async, std::move(work));
        Spin([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
        return result.get();
    }

    void SaveScreenshot(const char* path)
    {
        m_frame->Raise();
        // Half a second of the loop lets the raised window be drawn before its screen area is
        // copied.
        Spin([] { return false; }, 500);
        wxRect rect = m_frame->GetScreenRect();
        wxBitmap bitmap(rect.GetSize());
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
        // Detaches the bitmap from the memory context before it is converted; the PNG handler must
        // be registered before SaveFile.
        memory.SelectObject(wxNullBitmap);
        wxInitAllImageHandlers();
        EXPECT_TRUE(bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
    }

    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        SortListCtrl* list = m_view->GetUsersList();
        // Rows are read in their displayed order, so the sorting checks see the list as shown.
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

    // The count of channels in the status bar's line; -1 without one.
    int StatusBarChannels() const
    {
        int users = 0, local = 0, channels = -1;
        std::string text = m_frame->GetStatusBar()->GetStatusText(0).ToStdString();
        // Only a line that matches all three numbers counts, e.g. "   2 Users (   2 Local) | 2
        // Channels" gives 2; %d skips the padding spaces.
        return sscanf(text.c_str(), "%d Users (%d Local) | %d Channels", &users, &local, &channels) == 3 ? channels
                                                                                                          : -1;
    }

    // The first top-level tree item with that text, or an invalid id when there is none.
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
        // Each step uses EXPECT, so a failed step is reported but the client is still returned.
        // The other accounts are made before the client's own; logon uses client token 77; the
        // 0x0A message enters chat, and its answer is awaited.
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
    // Raw pointers into the running window, cleared by CloseWindow.
    CMainFrame* m_frame = nullptr;
    CServerView* m_view = nullptr;
};

// Adds a desktop with a window manager, started before the server so a test without one is skipped
// before anything else is set up.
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
        // After a skip nothing was started and m_dir is empty, so the base TearDown is not run.
        if (!IsSkipped())
            ServerWindowTest::TearDown();
    }

    // The window is on the screen and not minimised.
    bool IsOpen() const
    {
        unsigned long window = m_desktop.FindWindow("Velk Game Server");
        // Open only if the toolkit reports the frame shown and not iconised and the desktop finds
        // a window with that title on the screen.
        return m_frame->IsShown() && !m_frame->IsIconized() && window && m_desktop.IsOnScreen(window);
    }

    // The window comes up and is still up a moment later.
    bool Opens()
    {
        // Gives the window 5 s to come up, then half a second more, to catch a window that is
        // hidden again right after it opened.
        bool open = Spin([&] { return IsOpen(); }, 5000);
        Spin([] { return false; }, 500);
        return open && IsOpen();
    }

    void Minimise(bool byDesktop)
    {
        // Minimising through the desktop goes through the window manager; the other path has the
        // program iconise its own frame.
        if (byDesktop)
            m_desktop.Minimise(m_desktop.FindWindow("Velk Game Server"));
        else
            m_frame->Iconize(true);
    }

    TestDesktop m_desktop;
};

// Runs the desktop tests with the tray icon on.
class TrayWindowTest : public DesktopWindowTest {
protected:
    bool WithTray() const override { return true; }

    // Gone from the screen, and so from the taskbar.
    bool IsHidden() const
    {
        unsigned long window = m_desktop.FindWindow("Velk Game Server");
        // Hidden means the frame is not shown and the desktop has no window with that title on
        // screen.
        return !m_frame->IsShown() && !(window && m_desktop.IsOnScreen(window));
    }
};
