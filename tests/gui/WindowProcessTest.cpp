// The window build as a program of its own on the test's display: a stop
// signal, and the end of the operator's shutdown countdown.
#include "tests/gui/TestDesktop.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TerminalPeer.h"

#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <thread>

namespace {

// A stop signal (the session ending, a kill) closes the window, and the server
// stops in order, as when the operator closes it: the connections close and
// the log is closed and rotated last.
TEST(WindowProcessTest, AStopSignalClosesTheWindowAndStopsTheServerInOrder)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ServerProcess server;
        server.SetProgram(std::string(VELK_BINARY_DIR) + "/velk");
        server.WriteDefaultConfiguration();
        ASSERT_TRUE(server.Start({}));
        ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();
        TerminalPeer guest;
        ASSERT_TRUE(guest.Start(server.GamePort()));
        ASSERT_TRUE(guest.Send("\x03") && guest.WaitFor("Username:"));
        ASSERT_TRUE(guest.Send("guest\r\n") && guest.WaitFor("Password:"));
        ASSERT_TRUE(guest.Send("x\r\n") && guest.WaitFor("2010 NAME Guest1")) << guest.Output();

        server.Signal(signal);
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status, 30000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server.Output();
        EXPECT_TRUE(guest.WaitClosed());
        const std::string log = server.ReadFile(server.LogPath() + ".1");
        EXPECT_EQ(CountOf(log, "CHAT-Login of Guest1 from 127.0.0.1"), 1u) << log;
        EXPECT_TRUE(log.ends_with(std::string("Server stopped (the stop signal SIG") + sigabbrev_np(signal) + ").\n"))
            << log;
    }
}

// The window build with its tray icon on the test's desktop, its shutdown
// countdown started by the operator's keyboard, and an account online whose
// profile changed. The countdown's minute is shortened for the test.
class WindowCountdownTest : public testing::Test {
protected:
    static constexpr int kMinuteMs = 1500;
    static constexpr int kGraceMinutes = 5;  // the dialog's default
    static constexpr const char* kWindowTitle = "Velk Game Server";
    static constexpr const char* kDialogTitle = "Servershutdown";

    void SetUp() override
    {
        std::string problem = m_desktop.Start();
        if (!problem.empty())
            GTEST_SKIP() << "No desktop with a notification area: " << problem;
    }

    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void ClickIcon(bool doubleLeft)
    {
        ScreenRect icon = m_desktop.FindTrayIcon();
        m_input.MouseMove(icon.CentreX(), icon.CentreY());
        if (doubleLeft)
            m_input.MouseDblClick();
        else
            m_input.MouseClick(wxMOUSE_BTN_RIGHT);
    }

    // On the screen, with the keyboard.
    bool IsActive(const char* title) const
    {
        unsigned long window = m_desktop.FindWindow(title);
        return !m_desktop.Where(window).IsEmpty() && m_desktop.IsActive(window);
    }

    // Starts the window build with "Keeper" online in chat, his profile
    // changed, and the countdown running with the dialog's grace period.
    void StartCountdown(ServerProcess& server, BnetTestClient& keeper)
    {
        server.SetProgram(std::string(VELK_BINARY_DIR) + "/velk");
        server.WriteDefaultConfiguration();
        server.SetDWord("NoTrayApp", 0);
        server.SetDWord("ProxySupport", 1);
        ASSERT_TRUE(server.Start({}, {"VELK_SHUTDOWN_MINUTE_MS=" + std::to_string(kMinuteMs)}));
        m_desktop.WatchProcess(server.Pid());
        ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();

        ASSERT_TRUE(keeper.Connect(server.GamePort()) && keeper.Hello() && keeper.VersionCheckData() &&
                    keeper.Locale() && keeper.VersionCheck("68XI", "RATS", 0xC9, 0x01090001));
        ASSERT_EQ(keeper.CreateAccount("Keeper", HuntertwoHash()), std::optional<uint32_t>(1));
        const uint32_t token = keeper.ServerToken();
        ASSERT_EQ(keeper.Logon("Keeper", 7, token, LogonProof(7, token, HuntertwoHash())), std::optional<uint32_t>(1));
        ASSERT_TRUE(keeper.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str("profile\\location").Str("Harbour")));
        ASSERT_TRUE(keeper.Send(0x0A, BnetPayload().Str("Keeper").Str("")) && keeper.WaitFor(0x0A));

        // The window from the tray, then Server, Shutdown from its menu bar,
        // and OK.
        ASSERT_TRUE(WaitUntil([&] { return !m_desktop.FindTrayIcon().IsEmpty(); }));
        ClickIcon(true);
        ASSERT_TRUE(WaitUntil([&] { return IsActive(kWindowTitle); })) << "the window opened from the tray";
        m_input.Char('s', wxMOD_ALT);
        m_input.Char('u');
        ASSERT_TRUE(WaitUntil([&] { return IsActive(kDialogTitle); })) << "the shutdown dialog opened";
        m_input.Char(WXK_RETURN);
        auto warning = keeper.WaitForChatEvent(6);
        ASSERT_TRUE(warning.has_value()) << "the countdown started";
        EXPECT_EQ(warning->text, "Systemmessage: Server is going down in 5 Minutes!");
    }

    TestDesktop m_desktop;
    wxUIActionSimulator m_input;
};

// Whatever the tray holds when the countdown ends (a choice made over the
// countdown's dialog, which waits for it to close, or its menu still open),
// the end stops the program as Exit does: the users are logged out, their
// accounts saved, the log closed and rotated, and the program ends with 0.
// So does a stop signal that comes meanwhile.
TEST_F(WindowCountdownTest, TheCountdownsEndStopsTheProgramWhateverTheTrayHolds)
{
    struct Case {
        const char* what;
        int menuEntry;    // chosen with the keyboard; -1: the menu is left open
        bool stopSignal;  // a stop signal comes before the countdown's end
    };
    const Case cases[] = {
        {"Settings held", 1, false},
        {"About held", 2, false},
        {"Exit held", 3, false},
        {"the tray menu open", -1, false},
        {"the tray menu open, then a stop signal", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        BnetTestClient keeper;
        StartCountdown(server, keeper);
        if (HasFatalFailure())
            return;
        auto started = std::chrono::steady_clock::now();

        ClickIcon(false);
        ASSERT_TRUE(WaitUntil([&] { return !m_desktop.FindMenu().IsEmpty(); })) << "the tray menu opened";
        if (c.menuEntry >= 0) {
            for (int down = 0; down <= c.menuEntry; ++down)
                m_input.Char(WXK_DOWN);
            m_input.Char(WXK_RETURN);
            ASSERT_TRUE(WaitUntil([&] { return m_desktop.FindMenu().IsEmpty(); })) << "the choice made";
            ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kGraceMinutes * kMinuteMs))
                << "the choice came after the countdown's end; the test's minute is too short for this machine";
        }
        if (c.stopSignal)
            server.Signal(SIGTERM);

        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status, kGraceMinutes * kMinuteMs + 20000)) << server.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server.Output();
        EXPECT_FALSE(std::filesystem::exists(server.Folder() + "/velk.RPT"))
            << server.ReadFile(server.Folder() + "/velk.RPT");
        EXPECT_TRUE(keeper.WaitClosed());
        EXPECT_EQ(CountOf(server.ReadFile(server.Folder() + "/players/Keeper"), "Harbour"), 1u);
        const std::string log = server.ReadFile(server.LogPath() + ".1");
        EXPECT_EQ(CountOf(log, "Login of Keeper from"), 1u) << log;
        EXPECT_TRUE(log.ends_with(c.stopSignal ? "Server stopped (the stop signal SIGTERM).\n"
                                               : "Server stopped (the shutdown countdown ended).\n"))
            << log;
    }
}

}  // namespace
