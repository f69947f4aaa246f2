// A desktop on the test's display for the tests of the window with its tray
// icon: a window manager (openbox), which minimises and restores windows, and
// a notification area (trayer), which holds the icon. tools/install-deps
// installs both; what the display has already is used instead. Start says
// why when one cannot be had, and the test skips with that reason. The
// programs it started are stopped when the object goes.
#pragma once
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

struct _XDisplay;

// A place on the screen, in screen coordinates.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool IsEmpty() const { return width <= 0 || height <= 0; }
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
    bool operator==(const ScreenRect&) const = default;
};

class TestDesktop {
public:
    TestDesktop() = default;
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // Starts what the display lacks and waits until both serve it; empty when
    // they do, else the reason.
    std::string Start();

    // Windows and menus are looked for among those of that process from now
    // on; this process's until then.
    void WatchProcess(pid_t pid) { m_watched = pid; }

    // The X window of the watched process's top-level window with that
    // title, as the window manager sees it; 0 when there is none.
    unsigned long FindWindow(const std::string& title) const;
    // The window is on the screen (mapped, and so are its parents).
    bool IsOnScreen(unsigned long window) const;
    // Asks the window manager to minimise the window, as its minimise button does.
    void Minimise(unsigned long window) const;
    // The window manager holds the window minimised (its iconic state).
    bool IsMinimised(unsigned long window) const;
    // The window manager gives the window the keyboard (its active window).
    bool IsActive(unsigned long window) const;
    // The active window when it is one of the watched process with that
    // title; 0 otherwise. Tells apart windows that share a title.
    unsigned long ActiveWindow(const std::string& title) const;
    // The window manager stacks upper above lower.
    bool IsAbove(unsigned long upper, unsigned long lower) const;
    // Where the window is on the screen; empty when it is not on it.
    ScreenRect Where(unsigned long window) const;
    // A pop-up menu of the watched process on the screen; empty when none is.
    ScreenRect FindMenu() const;
    // The icon in the notification area; empty while it holds none on the screen.
    ScreenRect FindTrayIcon() const;

private:
    bool Launch(const char* program, const std::vector<const char*>& arguments);
    bool HasWindowManager() const;
    bool HasTray() const;

    _XDisplay* m_display = nullptr;
    pid_t m_watched = getpid();
    std::vector<pid_t> m_pids;
};
