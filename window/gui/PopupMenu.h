// The program's pop-up menus (the tray icon's, the users list's). The toolkit
// shows one in a loop of its own that returns only once the menu closes; while
// it runs, neither a dialog beneath it nor the program can end. A menu shown
// through ShowPopupMenu is the one CloseShownMenu closes, as Escape does, so
// that the program's stop goes on at once.
#pragma once
#include <functional>

class wxMenu;

// Shows the menu through show, which returns once the menu has closed.
void ShowPopupMenu(wxMenu& menu, const std::function<void()>& show);
// Closes the menu being shown, choosing nothing; nothing when none is.
void CloseShownMenu();
