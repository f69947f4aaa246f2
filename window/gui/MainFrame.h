// The main frame: menu 128, the status bar (the view's status line and the
// CAP, NUM and SCRL indicators) around the server view, and, with the tray
// flag, the notification icon: the window then starts hidden, minimising hides
// it, and the icon's menu or a double click brings it back.
#pragma once
#include "window/FrameVisibility.h"

#include <wx/frame.h>
#include <wx/taskbar.h>

#include <memory>

class CServerView;
class CSocketPump;

// The notification icon with its pop-up menu (menu 161): "Open Velk",
// "Settings", "About Velk" and "Exit", sent to the frame as commands.
class CTrayIcon : public wxTaskBarIcon {
public:
    explicit CTrayIcon(wxFrame* owner);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void OnDoubleClick(wxTaskBarIconEvent& event);
    void OnMenu(wxCommandEvent& event);

    wxFrame* m_owner;
};

class CMainFrame : public wxFrame {
public:
    // FALSE from IsReady when the tray icon could not be added.
    CMainFrame(CSocketPump* pump, bool tray);
    ~CMainFrame() override;

    bool IsReady() const { return m_ready; }
    CServerView* GetView() const { return m_view; }
    // The notification icon; NULL without the tray flag.
    CTrayIcon* GetTrayIcon() const { return m_tray; }
    // Shows the window as "Open Velk" does.
    void OpenWindow();

private:
    void OnIconize(wxIconizeEvent& event);
    void OnClose(wxCloseEvent& event);

    CServerView* m_view;
    CTrayIcon* m_tray = nullptr;
    bool m_ready = true;
    std::unique_ptr<CFrameControl> m_control;
    std::unique_ptr<CFrameVisibility> m_visibility;
};
