/*
 * Gives the GUI tests a desktop on the X display and answers their questions about it through
 * Xlib. Start opens the display, spawns a window manager and a tray with Launch when the display
 * lacks them, and polls until both serve it. The queries either read properties that the window
 * manager keeps on the root window, or walk the window tree with FindIn and match windows by their
 * _NET_WM_PID against the watched process. Most queries hold an IgnoreErrors guard while they run,
 * so a window that vanishes mid-query gives an empty answer rather than an X error. The destructor
 * stops the spawned programs and closes the display.
 */
#include "tests/gui/TestDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawnp so the spawned programs inherit the test's environment, and with it the
// display that XOpenDisplay(nullptr) opened.
extern char** environ;

namespace {

// Windows come and go while the tree is walked: an error about one that went
// is no failure of the test.
int IgnoreError(Display*, XErrorEvent*)
{
    // The error is dropped, and the call that caused it reports failure through its own result,
    // which the helpers below turn into empty or false.
    return 0;
}

class IgnoreErrors {
public:
    explicit IgnoreErrors(Display* display) : m_display(display), m_old(XSetErrorHandler(IgnoreError)) {}
    ~IgnoreErrors()
    {
        // Errors arrive after their requests; syncing first makes sure each reply to a request
        // sent under the guard reaches IgnoreError, not the old handler, whose default ends the
        // program.
        XSync(m_display, False);
        XSetErrorHandler(m_old);
    }

private:
    Display* m_display;
    int (*m_old)(Display*, XErrorEvent*);
};

// The 32-bit items of a window's property of that type; empty when it has none.
std::vector<unsigned long> ReadProperty(Display* display, Window window, const char* name, Atom type)
{
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // Reads up to 64 32-bit items from offset 0 without deleting the property; another type or
    // format leaves the result empty. Xlib hands format-32 data back as an array of long, so the
    // cast holds on 64-bit hosts too.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32)
        items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    // Freed whenever Xlib returned data, including when the format did not match.
    if (data)
        XFree(data);
    return items;
}

bool HasCardinal(Display* display, Window window, const char* name, unsigned long expected)
{
    // Exactly one item, equal to expected: a property holding {pid, 0} does not match.
    return ReadProperty(display, window, name, XA_CARDINAL) == std::vector<unsigned long>{expected};
}

bool HasName(Display* display, Window window, const std::string& title)
{
    char* name = nullptr;
    // XFetchName reads WM_NAME only, so a title set through any other property is not seen.
    bool found = XFetchName(display, window, &name) && name && title == name;
    if (name)
        XFree(name);
    return found;
}

bool IsOf(Display* display, Window window, pid_t pid)
{
    return HasCardinal(display, window, "_NET_WM_PID", static_cast<unsigned long>(pid));
}

bool IsMapped(Display* display, Window window)
{
    XWindowAttributes attributes;
    // IsViewable needs the window and all of its ancestors mapped; a mapped window under an
    // unmapped frame counts as not mapped.
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Where the window is, in screen coordinates; empty when that cannot be told.
ScreenRect PlaceOf(Display* display, Window window)
{
    XWindowAttributes attributes;
    ScreenRect place;
    Window child;
    // Translating the origin through every parent gives the top-left corner in root coordinates,
    // even for a window the manager has put inside a frame.
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y, &child))
        return {};
    place.width = attributes.width;
    place.height = attributes.height;
    return place;
}

// The first window below parent, to depth levels, that matches.
template <class Match>
Window FindIn(Display* display, Window parent, int depth, const Match& match)
{
    // The parent is tested before its children, so depth 0 tests only parent. The walk is
    // depth-first in XQueryTree's order, and the first match wins.
    if (match(parent))
        return parent;
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // When XQueryTree fails, because the window is gone, children stays null and found stays 0.
    if (depth > 0 && XQueryTree(display, parent, &root, &up, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = FindIn(display, children[i], depth - 1, match);
    }
    if (children)
        XFree(children);
    return found;
}

// The window named by the window's _NET_SUPPORTING_WM_CHECK; 0 when none.
Window CheckWindow(Display* display, Window window)
{
    std::vector<unsigned long> check = ReadProperty(display, window, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // An absent property, or one with more than one item, gives 0.
    return check.size() == 1 ? check[0] : 0;
}

}  // namespace

TestDesktop::~TestDesktop()
{
    // Stopped in reverse launch order. Each program gets 5 s after SIGTERM, polled every 10 ms,
    // then SIGKILL and a blocking wait, so none is left unreaped.
    for (auto pid = m_pids.rbegin(); pid != m_pids.rend(); ++pid) {
        kill(*pid, SIGTERM);
        int status = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(*pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(*pid, SIGKILL);
                waitpid(*pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (m_display)
        XCloseDisplay(m_display);
}

std::string TestDesktop::Start()
{
    // nullptr opens the display named by the DISPLAY variable.
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return "the display cannot be opened";
    // What the display has already is used as it is.
    if (!HasWindowManager() && !Launch("openbox", {"--sm-disable"}))
        return "no window manager: openbox is not installed (tools/install-deps installs it)";
    // Docked at the bottom right as a strip 64 by 24 pixels.
    if (!HasTray() && !Launch("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                         "64", "--height", "24"}))
        return "no notification area: trayer is not installed (tools/install-deps installs it)";
    // Launch only spawns, and the programs then take time to claim the display; this waits up to
    // 20 s, checking every 20 ms.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!HasWindowManager() || !HasTray()) {
        for (pid_t pid : m_pids) {
            int status = 0;
            // A program that ended is reaped here and taken out of m_pids, so the destructor never
            // signals a pid already reaped. Returning at once keeps the range-for from running on
            // after the erase.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                m_pids.erase(std::find(m_pids.begin(), m_pids.end(), pid));
                return "the window manager or the notification area ended at start";
            }
        }
        if (std::chrono::steady_clock::now() > end)
            return "the window manager or the notification area did not come up within 20 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

bool TestDesktop::Launch(const char* program, const std::vector<const char*>& arguments)
{
    // argv[0] is the program name, and the list ends with nullptr as exec requires.
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, keeping the programs' output out of the test's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The program is searched for on PATH. A non-zero rc gives Start its "not installed" reason; a
    // child that starts and then fails is caught by Start's wait loop.
    int rc = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    m_pids.push_back(pid);
    return true;
}

// A window manager names a window of its own on the root window, and that
// window names itself; the root's entry outlives a manager that ended.
bool TestDesktop::HasWindowManager() const
{
    IgnoreErrors guard(m_display);
    Window root = DefaultRootWindow(m_display);
    Window check = CheckWindow(m_display, root);
    // Example: the root names window W and W names W, so a manager is running. A root entry left
    // behind names a destroyed window, whose read fails and gives 0.
    return check != 0 && CheckWindow(m_display, check) == check;
}

bool TestDesktop::HasTray() const
{
    // On screen 0 this is _NET_SYSTEM_TRAY_S0, which a running tray owns.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_display));
    return XGetSelectionOwner(m_display, XInternAtom(m_display, selection.c_str(), False)) != None;
}

unsigned long TestDesktop::FindWindow(const std::string& title) const
{
    IgnoreErrors guard(m_display);
    // Reaches windows up to three levels below the root.
    return FindIn(m_display, DefaultRootWindow(m_display), 3, [&](Window window) {
        return IsOf(m_display, window, m_watched) && HasName(m_display, window, title);
    });
}

bool TestDesktop::IsOnScreen(unsigned long window) const
{
    IgnoreErrors guard(m_display);
    return IsMapped(m_display, window);
}

void TestDesktop::Minimise(unsigned long window) const
{
    // XIconifyWindow asks the window manager to iconify the window. XFlush sends the request now,
    // because no reply will push it out.
    XIconifyWindow(m_display, window, DefaultScreen(m_display));
    XFlush(m_display);
}

bool TestDesktop::IsMinimised(unsigned long window) const
{
    IgnoreErrors guard(m_display);
    Atom wmState = XInternAtom(m_display, "WM_STATE", False);
    std::vector<unsigned long> state = ReadProperty(m_display, window, "WM_STATE", wmState);
    // The first item of WM_STATE is the state itself.
    return !state.empty() && state[0] == IconicState;
}

bool TestDesktop::IsActive(unsigned long window) const
{
    IgnoreErrors guard(m_display);
    // Window 0 never counts as active, even when the root's property holds 0.
    return window && ReadProperty(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW) ==
                         std::vector<unsigned long>{window};
}

unsigned long TestDesktop::ActiveWindow(const std::string& title) const
{
    IgnoreErrors guard(m_display);
    std::vector<unsigned long> active =
        ReadProperty(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.size() != 1 || !active[0])
        return 0;
    return IsOf(m_display, active[0], m_watched) && HasName(m_display, active[0], title) ? active[0] : 0;
}

bool TestDesktop::IsAbove(unsigned long upper, unsigned long lower) const
{
    IgnoreErrors guard(m_display);
    // Bottom to top.
    std::vector<unsigned long> stacking =
        ReadProperty(m_display, DefaultRootWindow(m_display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    auto up = std::find(stacking.begin(), stacking.end(), upper);
    auto low = std::find(stacking.begin(), stacking.end(), lower);
    // Both windows must be listed, and the upper one comes later in the bottom-to-top list.
    return up != stacking.end() && low != stacking.end() && up > low;
}

ScreenRect TestDesktop::Where(unsigned long window) const
{
    IgnoreErrors guard(m_display);
    return window && IsMapped(m_display, window) ? PlaceOf(m_display, window) : ScreenRect{};
}

ScreenRect TestDesktop::FindMenu() const
{
    IgnoreErrors guard(m_display);
    Atom menuType = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    // Depth 1: only the root's direct children are looked at.
    Window menu = FindIn(m_display, DefaultRootWindow(m_display), 1, [&](Window window) {
        std::vector<unsigned long> type = ReadProperty(m_display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        return IsOf(m_display, window, m_watched) && IsMapped(m_display, window) &&
               std::find(type.begin(), type.end(), menuType) != type.end();
    });
    return menu ? PlaceOf(m_display, menu) : ScreenRect{};
}

ScreenRect TestDesktop::FindTrayIcon() const
{
    IgnoreErrors guard(m_display);
    // The icon is the one window that the notification area embeds.
    Atom embed = XInternAtom(m_display, "_XEMBED_INFO", False);
    // Depth 6 reaches the icon however deeply the tray nests it; only a mapped icon counts.
    Window icon = FindIn(m_display, DefaultRootWindow(m_display), 6, [&](Window window) {
        return !ReadProperty(m_display, window, "_XEMBED_INFO", embed).empty() && IsMapped(m_display, window);
    });
    return icon ? PlaceOf(m_display, icon) : ScreenRect{};
}
