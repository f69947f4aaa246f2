/*
 * Keeps the open modal dialogs in order, as wxModalDialogHook reports them while registered for
 * this object's lifetime, calling opened after each append and closed after each removal.
 */
#include "window/gui/ModalDialogs.h"

#include <wx/dialog.h>

#include <algorithm>

CModalDialogs::CModalDialogs(std::function<void()> opened, std::function<void()> closed)
    : m_opened(std::move(opened)), m_closed(std::move(closed))
{
    Register();
}

CModalDialogs::~CModalDialogs()
{
    Unregister();
}

int CModalDialogs::Enter(wxDialog* dialog)
{
    m_open.push_back(dialog);
    m_opened();
    return wxID_NONE;  // the dialog runs
}

void CModalDialogs::Exit(wxDialog* dialog)
{
    // A dialog never entered is ignored, so closed runs only for recorded ones.
    auto open = std::find(m_open.begin(), m_open.end(), dialog);
    if (open == m_open.end())
        return;
    m_open.erase(open);
    m_closed();
}
