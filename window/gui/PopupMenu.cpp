#include "window/gui/PopupMenu.h"

#include <wx/menu.h>

#include <dlfcn.h>

namespace {

wxMenu* g_shown = nullptr;

}  // namespace

void ShowPopupMenu(wxMenu& menu, const std::function<void()>& show)
{
    wxMenu* before = g_shown;
    g_shown = &menu;
    show();
    g_shown = before;
}

void CloseShownMenu()
{
    if (!g_shown)
        return;
    // The toolkit has no call that closes a pop-up menu. Under GTK the menu
    // is cancelled as Escape cancels it, through the GTK library the toolkit
    // has loaded; the toolkit's loop then sees the menu hidden and returns.
    using CancelMenu = void (*)(GtkWidget*);
    static const auto cancel = reinterpret_cast<CancelMenu>(dlsym(RTLD_DEFAULT, "gtk_menu_shell_cancel"));
    if (cancel && g_shown->m_menu)
        cancel(g_shown->m_menu);
}
