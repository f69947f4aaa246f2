// The modal dialogs open in the program, its own and its message boxes, in
// the order they were opened, as the toolkit reports each one's start and
// end. The main frame brings them back with the window, opens the tray's menu
// over the last one and holds the tray's choices while one is open.
#pragma once
#include <wx/modalhook.h>

#include <functional>
#include <vector>

class wxDialog;

class CModalDialogs : public wxModalDialogHook {
public:
    // opened and closed are told of every dialog, after the list changed.
    CModalDialogs(std::function<void()> opened, std::function<void()> closed);
    ~CModalDialogs() override;

    const std::vector<wxDialog*>& Open() const { return m_open; }
    // The dialog opened last; NULL when none is open.
    wxDialog* Last() const { return m_open.empty() ? nullptr : m_open.back(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::function<void()> m_opened;
    std::function<void()> m_closed;
    std::vector<wxDialog*> m_open;
};
