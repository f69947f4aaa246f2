// The window build as a program of its own on the test's display: a stop
// signal, the end of the operator's shutdown countdown, and a stop while a
// message box is open.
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

// The window build with its tray icon on the test's desktop, played with the
// operator's mouse and keyboard, and an account online whose profile changed.
class WindowDesktopTest : public testing::Test {
protected:
    static constexpr const char* kWindowTitle = "Velk Game Server";
    static constexpr int kTrayExit = 3;  // the tray menu's entries: Open, Settings, About, Exit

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

    // Chooses the tray menu's entry (counted from 0, separators left out) with the keyboard.
    void ChooseFromTray(int entry)
    {
        ClickIcon(false);
        ASSERT_TRUE(WaitUntil([&] { return !m_desktop.FindMenu().IsEmpty(); })) << "the tray menu opened";
        for (int down = 0; down <= entry; ++down)
            m_input.Char(WXK_DOWN);
        m_input.Char(WXK_RETURN);
        ASSERT_TRUE(WaitUntil([&] { return m_desktop.FindMenu().IsEmpty(); })) << "the choice made";
    }

    // Starts the window build with "Keeper" online in chat, his profile
    // changed, and opens the window from the tray.
    void StartWithKeeper(ServerProcess& server, BnetTestClient& keeper,
                         const std::vector<std::string>& environment = {})
    {
        server.SetProgram(std::string(VELK_BINARY_DIR) + "/velk");
        server.WriteDefaultConfiguration();
        server.SetDWord("NoTrayApp", 0);
        server.SetDWord("ProxySupport", 1);
        ASSERT_TRUE(server.Start({}, environment));
        m_desktop.WatchProcess(server.Pid());
        ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();

        ASSERT_TRUE(keeper.Connect(server.GamePort()) && keeper.Hello() && keeper.VersionCheckData() &&
                    keeper.Locale() && keeper.VersionCheck("68XI", "RATS", 0xC9, 0x01090001));
        ASSERT_EQ(keeper.CreateAccount("Keeper", HuntertwoHash()), std::optional<uint32_t>(1));
        const uint32_t token = keeper.ServerToken();
        ASSERT_EQ(keeper.Logon("Keeper", 7, token, LogonProof(7, token, HuntertwoHash())), std::optional<uint32_t>(1));
        ASSERT_TRUE(keeper.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str("profile\\location").Str("Harbour")));
        ASSERT_TRUE(keeper.Send(0x0A, BnetPayload().Str("Keeper").Str("")) && keeper.WaitFor(0x0A));

        ASSERT_TRUE(WaitUntil([&] { return !m_desktop.FindTrayIcon().IsEmpty(); }));
        ClickIcon(true);
        ASSERT_TRUE(WaitUntil([&] { return IsActive(kWindowTitle); })) << "the window opened from the tray";
    }

    // The program has stopped as Exit stops it, for that reason: with 0 and
    // no crash report, Keeper logged out and his profile saved, the log
    // rotated and ending with the stop line.
    static void ExpectStoppedInOrder(ServerProcess& server, BnetTestClient& keeper, int status,
                                     const std::string& reason)
    {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server.Output();
        EXPECT_FALSE(std::filesystem::exists(server.Folder() + "/velk.RPT"))
            << server.ReadFile(server.Folder() + "/velk.RPT");
        EXPECT_TRUE(keeper.WaitClosed());
        EXPECT_EQ(CountOf(server.ReadFile(server.Folder() + "/players/Keeper"), "Harbour"), 1u);
        const std::string log = server.ReadFile(server.LogPath() + ".1");
        EXPECT_EQ(CountOf(log, "Login of Keeper from"), 1u) << log;
        EXPECT_TRUE(log.ends_with("Server stopped (" + reason + ").\n")) << log;
    }

    TestDesktop m_desktop;
    wxUIActionSimulator m_input;
};

// The countdown's minute is shortened for these tests.
class WindowCountdownTest : public WindowDesktopTest {
protected:
    static constexpr int kMinuteMs = 1500;
    static constexpr int kGraceMinutes = 5;  // the dialog's default
    static constexpr const char* kDialogTitle = "Servershutdown";

    // Starts the countdown with the dialog's grace period: Server, Shutdown
    // from the window's menu bar, and OK.
    void StartCountdown(ServerProcess& server, BnetTestClient& keeper)
    {
        StartWithKeeper(server, keeper, {"VELK_SHUTDOWN_MINUTE_MS=" + std::to_string(kMinuteMs)});
        if (HasFatalFailure())
            return;
        m_input.Char('s', wxMOD_ALT);
        m_input.Char('u');
        ASSERT_TRUE(WaitUntil([&] { return IsActive(kDialogTitle); })) << "the shutdown dialog opened";
        m_input.Char(WXK_RETURN);
        auto warning = keeper.WaitForChatEvent(6);
        ASSERT_TRUE(warning.has_value()) << "the countdown started";
        EXPECT_EQ(warning->text, "Systemmessage: Server is going down in 5 Minutes!");
    }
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
        {"Exit held", kTrayExit, false},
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

        if (c.menuEntry >= 0) {
            ChooseFromTray(c.menuEntry);
            if (HasFatalFailure())
                return;
            ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kGraceMinutes * kMinuteMs))
                << "the choice came after the countdown's end; the test's minute is too short for this machine";
        } else {
            ClickIcon(false);
            ASSERT_TRUE(WaitUntil([&] { return !m_desktop.FindMenu().IsEmpty(); })) << "the tray menu opened";
        }
        if (c.stopSignal)
            server.Signal(SIGTERM);

        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status, kGraceMinutes * kMinuteMs + 20000)) << server.Output();
        ExpectStoppedInOrder(server, keeper, status,
                             c.stopSignal ? "the stop signal SIGTERM" : "the shutdown countdown ended");
    }
}

// A message box the operator has not yet closed holds up no stop: a stop
// signal stops the program at once, as Exit does, whether the box stands over
// the window or over a dialog whose OK goes on once it closes, and whether
// Exit chosen from the tray is held behind it. Exit held behind it is carried
// out once the operator closes it.
class WindowMessageBoxTest : public WindowDesktopTest {
protected:
    static constexpr int kPromptMs = 5000;  // at once, with room for a loaded machine

    // The message box: a window titled as the main window is, other than it,
    // that has the keyboard.
    bool IsBoxActive(unsigned long window) const
    {
        unsigned long active = m_desktop.ActiveWindow(kWindowTitle);
        return active && active != window;
    }

    // Server, Configuration, Reset Local Ladder from the window's menu bar.
    void OpenLadderAnswer()
    {
        m_input.Char('s', wxMOD_ALT);
        m_input.Char('c');  // Configuration, before Clear Logwindow
        m_input.Char(WXK_RIGHT);
        m_input.Char(WXK_DOWN);
        m_input.Char(WXK_DOWN);
        m_input.Char(WXK_RETURN);
    }

    // Players, Edit Player, the first name (an account offline), and OK on
    // its profile once its file is gone: the answer says it cannot be stored.
    void OpenProfileAnswer(ServerProcess& server)
    {
        BnetTestClient aardvark;
        ASSERT_TRUE(aardvark.Connect(server.GamePort(), true, "127.0.0.2") && aardvark.Hello() &&
                    aardvark.VersionCheckData() && aardvark.Locale() &&
                    aardvark.VersionCheck("68XI", "RATS", 0xC9, 0x01090001));
        ASSERT_EQ(aardvark.CreateAccount("Aardvark", HuntertwoHash()), std::optional<uint32_t>(1));
        aardvark.Disconnect();

        m_input.Char('p', wxMOD_ALT);
        m_input.Char('e');
        ASSERT_TRUE(WaitUntil([&] { return IsActive("Select Player to edit"); })) << "the player list opened";
        // The list's first row lies just inside the dialog's corner.
        ScreenRect list = m_desktop.Where(m_desktop.FindWindow("Select Player to edit"));
        m_input.MouseMove(list.x + 40, list.y + 23);
        m_input.MouseClick();
        m_input.Char(WXK_RETURN);
        ASSERT_TRUE(WaitUntil([&] { return IsActive("Userprofile"); })) << "the profile opened";
        std::filesystem::remove(server.Folder() + "/players/Aardvark");
        m_input.Char(WXK_RETURN);
    }
};

TEST_F(WindowMessageBoxTest, AnOpenMessageBoxHoldsUpNoStop)
{
    struct Case {
        const char* what;
        bool overDialog;  // a profile's answer over its dialog, else Reset Local Ladder's over the window
        bool exitHeld;    // Exit chosen from the tray while the box is open
        bool closeBox;    // then the operator closes the box (else a stop signal comes)
    };
    const Case cases[] = {
        {"the Reset Local Ladder answer", false, false, false},
        {"the Reset Local Ladder answer, Exit held", false, true, false},
        {"the Reset Local Ladder answer, Exit held, the box closed", false, true, true},
        {"a profile's answer over its dialog", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        BnetTestClient keeper;
        StartWithKeeper(server, keeper);
        if (HasFatalFailure())
            return;

        const unsigned long window = m_desktop.FindWindow(kWindowTitle);
        if (c.overDialog)
            OpenProfileAnswer(server);
        else
            OpenLadderAnswer();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(WaitUntil([&] { return IsBoxActive(window); })) << "the message box opened";
        if (!c.overDialog) {
            EXPECT_EQ(CountOf(server.ReadFile(server.StorePath()), "Local Ladder Reset"), 1u) << "the ladder was reset";
        }
        if (c.exitHeld) {
            ChooseFromTray(kTrayExit);
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(WaitUntil([&] { return IsBoxActive(window); })) << "the box came back to the front";
        }
        if (c.closeBox)
            m_input.Char(WXK_RETURN);
        else
            server.Signal(SIGTERM);

        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status, kPromptMs)) << "the program waits for the box" << server.Output();
        ExpectStoppedInOrder(server, keeper, status,
                             c.closeBox ? "the operator closed the window" : "the stop signal SIGTERM");
    }
}

}  // namespace
