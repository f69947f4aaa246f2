// The main frame: menu 128, the status bar (the view's status line and the
// CAP, NUM and SCRL indicators) around the server view, and, with the tray
// flag, the notification icon: the window then starts hidden, minimising hides
// it, and the icon's menu or a double click brings it back, together with a
// modal dialog that was open. A menu choice made while a dialog is open waits
// for it to close. Exit stops the program from wherever it is chosen or sent.
#pragma once
#include "window/FrameVisibility.h"
#include "window/TrayChoices.h"

#include <wx/frame.h>
#include <wx/taskbar.h>

#include <memory>

class CMainFrame;
class CModalDialogs;
class wxDialog;
class CServerView;
class CSocketPump;

// The notification icon with its pop-up menu (menu 161): "Open Velk",
// "Settings", "About Velk" and "Exit", chosen on the frame. While a modal
// dialog is open the menu is opened over that dialog: the dialog holds the
// keyboard and the mouse, and a menu of its own would never be told a choice.
class CTrayIcon : public wxTaskBarIcon {
public:
    explicit CTrayIcon(CMainFrame* owner);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void OnClick(wxTaskBarIconEvent& event);
    void OnDoubleClick(wxTaskBarIconEvent& event);
    void OnMenu(wxCommandEvent& event);

    CMainFrame* m_owner;
};

class CMainFrame : public wxFrame, private CTrayActions {
public:
    // FALSE from IsReady when the tray icon could not be added.
    CMainFrame(CSocketPump* pump, bool tray);
    ~CMainFrame() override;

    bool IsReady() const { return m_ready; }
    CServerView* GetView() const { return m_view; }
    // The notification icon; NULL without the tray flag.
    CTrayIcon* GetTrayIcon() const { return m_tray; }
    // Shows the window, and the dialogs open over it, as "Open Velk" does.
    void OpenWindow() override;
    // A choice from the tray icon's menu, or its double click (open).
    void ChooseFromTray(int command);
    // Exit: stops the program from wherever it is called, a dialog's loop or
    // a menu's included. The held tray choices are dropped and later ones
    // ignored, a pop-up menu that is open is closed, the open dialogs are
    // ended as if cancelled, innermost first, and once the last has closed the
    // window closes, which ends the program.
    void Stop();
    // The choices held until the open dialogs have closed.
    const std::vector<int>& HeldTrayChoices() const { return m_trayChoices.Held(); }
    // The dialog a menu is opened over while dialogs are open; NULL when none is.
    wxDialog* GetMenuOwner() const;

private:
    void Carry(int command) override;
    void Later(std::function<void()> work) override;
    void OnDialogClosed();
    // While stopping: ends the innermost open dialog as if cancelled, or
    // once none is open closes the window from the loop.
    void GoOnStopping();
    void OnIconize(wxIconizeEvent& event);
    void OnClose(wxCloseEvent& event);

    CServerView* m_view;
    CTrayIcon* m_tray = nullptr;
    bool m_ready = true;
    bool m_stopping = false;
    CTrayChoices m_trayChoices;
    std::unique_ptr<CModalDialogs> m_dialogs;
    std::unique_ptr<CFrameControl> m_control;
    std::unique_ptr<CFrameVisibility> m_visibility;
};
