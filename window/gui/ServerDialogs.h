// The operator's dialogs. Each is thin: it shows and reads fields, and the
// operator commands (OperatorCommands.h, UserProfile.h) do the work. The
// dialogs that concern a user hold its name only.
#pragma once
#include "window/OperatorCommands.h"
#include "window/UserProfile.h"
#include "world/UserDatabase.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

class wxCheckBox;
class wxGauge;
class wxListBox;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

// Servermessage: a message to one user (by name), or an announcement to every
// local user when the name is empty.
class CServerMessageDlg : public wxDialog {
public:
    CServerMessageDlg(wxWindow* parent, std::string user);

private:
    void OnOk(wxCommandEvent& event);

    std::string m_user;
    wxTextCtrl* m_text;
};

// Servershutdown: the grace period in minutes (a period outside 1 to 10 is
// refused), then a broadcast each minute; when the time is up it ends with OK
// and calls stop, which stops the program. Escape is Cancel, the countdown
// running or not.
class CShutdownDlg : public wxDialog {
public:
    CShutdownDlg(wxWindow* parent, std::function<void()> stop);
    // Shows a refusal (a message box).
    virtual void ShowMessage(const std::string& text);

    // The countdown's one-minute tick (the timer's, and tests').
    void OnMinute();

private:
    void OnOk(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);

    std::function<void()> m_stop;
    CShutdownCountdown m_countdown;
    wxTextCtrl* m_minutes;
    wxStaticText* m_status;
    wxTimer m_timer;
};

// Create new Player: handle, password and the logging switch; stays open while
// the account cannot be created.
class CCreatePlayerDlg : public wxDialog {
public:
    explicit CCreatePlayerDlg(wxWindow* parent);
    // Shows a refusal (a message box).
    virtual void ShowMessage(const std::string& text);

private:
    void OnOk(wxCommandEvent& event);

    wxTextCtrl* m_handle;
    wxTextCtrl* m_password;
    wxCheckBox* m_log;
};

// Select Player to edit: the names in a sorted list.
class CSelectPlayerDlg : public wxDialog {
public:
    CSelectPlayerDlg(wxWindow* parent, const std::vector<std::string>& names);
    // The selected name; empty when none.
    std::string GetSelectedName() const;

private:
    wxListBox* m_list;
};

// Userprofile: the profile of one user by name, written back on OK.
class CUserProfileDlg : public wxDialog {
public:
    CUserProfileDlg(wxWindow* parent, const UserProfile& profile);
    virtual void ShowMessage(const std::string& text);

private:
    void OnOk(wxCommandEvent& event);

    UserProfile m_profile;
    std::array<wxTextCtrl*, 4> m_texts{};
    std::array<wxTextCtrl*, 12> m_records{};
    wxRadioButton* m_admin;
    wxRadioButton* m_normal;
    wxCheckBox* m_log;
};

// The progress display of the user database's start and compaction; a
// modeless window that shows each step at once.
class CProgressDlg : public wxDialog, public CProgressControl {
public:
    CProgressDlg(wxWindow* parent, const std::string& text);
    void SetRange(uint32_t lower, uint32_t upper) override;
    void StepIt() override;

private:
    wxGauge* m_gauge;
    uint32_t m_lower = 0;
    uint32_t m_upper = 100;
    uint32_t m_position = 0;
};

// About BNet: the icon, the build's version text and a line about the server.
class CServerAboutDlg : public wxDialog {
public:
    explicit CServerAboutDlg(wxWindow* parent);
};

// Shows a message box over parent with the product's caption; the program's
// stop ends it as it ends the other dialogs.
void ShowServerMessage(wxWindow* parent, const std::string& text);
