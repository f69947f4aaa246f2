// The connect tool's window: the server and game choices as radio buttons, the
// server list, the address field and the Connect button. It copies its
// controls into a CConnectModel, lets the model decide, and shows the model's
// state again; failures of Connect are shown in a message box.
#pragma once
#include "connect/ConnectModel.h"

#include <wx/wx.h>

// A label that opens a web address when clicked.
class CHyperlinkStatic : public wxStaticText {
public:
    CHyperlinkStatic(wxWindow* parent, const wxString& label);
    // FALSE when no browser could be started.
    static bool OpenUrl(const wxString& url);
};

class CConnectDlg : public wxDialog {
public:
    CConnectDlg(CWineRegistry& registry, CGameLauncher& launcher);

private:
    void ReadControls();
    void ShowControls();

    void OnServerChoice(wxCommandEvent& event);
    void OnGameChoice(wxCommandEvent& event);
    void OnConnect(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnLogoClicked(wxMouseEvent& event);

    CConnectModel m_model;
    wxRadioButton* m_serverRadios[3];
    wxChoice* m_combo;
    wxTextCtrl* m_edit;
    wxRadioButton* m_gameRadios[kGameCount];
    CHyperlinkStatic* m_logo;
};
