/*
 * Builds the operator's dialogs from sizers and plain controls, and each OnOk hands the fields to
 * an operator command such as SendAnnouncement, CreatePlayer or ApplyUserProfile. Refusals are
 * shown through ShowServerMessage, a toolkit-drawn box. The anonymous-namespace helpers share the
 * layout: AddField puts a labelled, length-bounded field in a two-column grid, and FinishLayout
 * adds OK and Cancel below it and fits the dialog. CShutdownDlg drives a CShutdownCountdown from a
 * repeating wxTimer. CProgressDlg maps the database's step counts onto a gauge and yields to UI
 * events as it goes.
 */
#include "window/gui/ServerDialogs.h"

#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "window/gui/ServerIcon.h"
#include "window/gui/WxText.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valnum.h>

namespace {

constexpr const char* kCaption = "Velk Game Server";

// Bounds a field's text; a multi-line field (which the toolkit does not bound
// itself) is cut back as it is typed.
void LimitLength(wxTextCtrl* field, size_t maxLength)
{
    // Single-line controls take the toolkit's own limit; multi-line ones are trimmed in their text
    // event instead.
    if (!field->IsMultiLine()) {
        field->SetMaxLength(static_cast<unsigned long>(maxLength));
        return;
    }
    field->Bind(wxEVT_TEXT, [field, maxLength](wxCommandEvent& event) {
        // Skip lets any other handler of the text event still run.
        event.Skip();
        if (field->GetValue().length() > maxLength) {
            // ChangeValue, unlike SetValue, raises no wxEVT_TEXT, so the trim does not re-enter
            // this handler. For example, with a limit of 5, pasting "abcdefg" leaves "abcde" with
            // the caret at the end.
            field->ChangeValue(field->GetValue().Left(maxLength));
            field->SetInsertionPointEnd();
        }
    });
}

wxTextCtrl* AddField(wxWindow* parent, wxFlexGridSizer* grid, const char* label, int id, size_t maxLength,
                     const wxString& value, long style = 0)
{
    grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    auto* field = new wxTextCtrl(parent, id, value, wxDefaultPosition,
                                 style & wxTE_MULTILINE ? wxSize(300, 80) : wxSize(300, -1), style);
    LimitLength(field, maxLength);
    grid->Add(field, 1, wxEXPAND | wxALL, 4);
    return field;
}

wxFlexGridSizer* NewGrid(int columns = 2)
{
    auto* grid = new wxFlexGridSizer(columns);
    // The last column, which holds the fields, takes the spare width when the dialog grows.
    grid->AddGrowableCol(columns - 1);
    return grid;
}

// The dialog's fields above its OK and Cancel buttons.
void FinishLayout(wxDialog* dialog, wxSizer* fields)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(fields, 1, wxEXPAND | wxALL, 8);
    // The buttons carry wxID_OK and wxID_CANCEL, and the dialogs bind and find them by those ids.
    top->Add(dialog->CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    dialog->SetSizerAndFit(top);
    dialog->CentreOnParent();
}

// A message box as the desktop draws one (the text wrapped, one wide OK
// button), but a dialog of the toolkit's own: the desktop's box runs a loop
// that the toolkit cannot end, and so would hold up the program's stop.
class CMessageBox : public wxDialog {
public:
    static constexpr int kLineChars = 60;  // where the text wraps, in average characters

    CMessageBox(wxWindow* parent, const std::string& text) : wxDialog(parent, wxID_ANY, kCaption)
    {
        auto* top = new wxBoxSizer(wxVERTICAL);
        auto* label = new wxStaticText(this, wxID_ANY, ToWx(text));
        // The wrap width is in pixels: 60 times the average character width, e.g. 60 x 7 = 420
        // pixels.
        label->Wrap(kLineChars * GetCharWidth());
        top->Add(label, 0, wxALL, 24);
        auto* ok = new wxButton(this, wxID_OK);
        // The button is default and focused so that Enter closes the box.
        ok->SetDefault();
        ok->SetFocus();
        top->Add(ok, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
        SetSizerAndFit(top);
        CentreOnParent();
    }
};

}  // namespace

void ShowServerMessage(wxWindow* parent, const std::string& text)
{
    // The dialog is a temporary, so it is destroyed as soon as ShowModal returns.
    CMessageBox(parent, text).ShowModal();
}

CServerMessageDlg::CServerMessageDlg(wxWindow* parent, std::string user)
    : wxDialog(parent, wxID_ANY, "Servermessage"), m_user(std::move(user))
{
    auto* fields = new wxBoxSizer(wxVERTICAL);
    fields->Add(new wxStaticText(this, wxID_ANY, "Messagetext"), 0, wxALL, 4);
    m_text = new wxTextCtrl(this, 1010, wxEmptyString, wxDefaultPosition, wxSize(360, 100), wxTE_MULTILINE);
    // Bounded while typing, and cut again on OK.
    LimitLength(m_text, kMaxMessageText);
    fields->Add(m_text, 1, wxEXPAND | wxALL, 4);
    FinishLayout(this, fields);
    Bind(wxEVT_BUTTON, &CServerMessageDlg::OnOk, this, wxID_OK);
    // The operator types at once.
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        // Skip lets the dialog's own init handling run as well.
        event.Skip();
        m_text->SetFocus();
    });
}

void CServerMessageDlg::OnOk(wxCommandEvent&)
{
    std::string text = FromWx(m_text->GetValue()).substr(0, kMaxMessageText);
    // An empty user name sends the text as an announcement instead of a message to one user.
    if (m_user.empty())
        SendAnnouncement(text);
    else
        SendOperatorMessage(m_user, text);
    EndModal(wxID_OK);
}

CShutdownDlg::CShutdownDlg(wxWindow* parent, std::function<void()> stop)
    : wxDialog(parent, wxID_ANY, "Servershutdown"), m_stop(std::move(stop)), m_timer(this)
{
    auto* fields = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "Graceperiod"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    // A plain field: a period outside the range is refused on OK, not brought into it.
    m_minutes = new wxTextCtrl(this, 1036, "5", wxDefaultPosition, wxSize(60, -1));
    row->Add(m_minutes, 0, wxALL, 4);
    row->Add(new wxStaticText(this, wxID_ANY, "Minutes"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    fields->Add(row);
    // Room for the longest status text, which is set only once the countdown runs.
    m_status = new wxStaticText(this, 1037, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    // The status label does not resize itself, so its width is fixed from the longest status text
    // (the one for kMaxMinutes) plus 8 pixels.
    wxString longest = ToWx(CShutdownCountdown::StatusTextFor(CShutdownCountdown::kMaxMinutes));
    m_status->SetMinSize(wxSize(m_status->GetTextExtent(longest).x + 8, -1));
    fields->Add(m_status, 0, wxEXPAND | wxALL, 4);
    fields->Add(new wxStaticText(this, wxID_ANY, "Press Cancel to Cancel Shutdown"), 0, wxALL, 4);
    FinishLayout(this, fields);
    Bind(wxEVT_BUTTON, &CShutdownDlg::OnOk, this, wxID_OK);
    Bind(wxEVT_TIMER, &CShutdownDlg::OnTimer, this);
}

void CShutdownDlg::ShowMessage(const std::string& text)
{
    ShowServerMessage(this, text);
}

void CShutdownDlg::OnOk(wxCommandEvent&)
{
    int minutes = 0;
    std::string message;
    // ReadMinutes parses and range-checks the text; on refusal the field is selected so that the
    // operator can retype it.
    if (!CShutdownCountdown::ReadMinutes(FromWx(m_minutes->GetValue()), minutes, message)) {
        ShowMessage(message);
        m_minutes->SetFocus();
        m_minutes->SelectAll();
        return;
    }
    m_countdown.Start(minutes);
    m_status->SetLabel(ToWx(m_countdown.StatusText()));
    // With the field and OK disabled, OnOk cannot start a second countdown.
    m_minutes->Disable();
    FindWindow(wxID_OK)->Disable();
    // Cancel, the one control left, takes the keyboard from the disabled OK:
    // without a focused control the dialog would never see Escape.
    FindWindow(wxID_CANCEL)->SetFocus();
    // The timer repeats every TickMilliseconds, and each tick calls OnMinute.
    m_timer.Start(CShutdownCountdown::TickMilliseconds());
}

void CShutdownDlg::OnTimer(wxTimerEvent&)
{
    OnMinute();
}

void CShutdownDlg::OnMinute()
{
    // Tick returns true once the period has run out.
    if (m_countdown.Tick()) {
        // The timer is stopped before anything else so that no further tick arrives. EndModal
        // comes before m_stop so the dialog's loop is already set to finish when the program's
        // stop runs.
        m_timer.Stop();
        EndModal(wxID_OK);
        m_stop();
        return;
    }
    m_status->SetLabel(ToWx(m_countdown.StatusText()));
}

CCreatePlayerDlg::CCreatePlayerDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Create new Player")
{
    auto* grid = NewGrid();
    m_handle = AddField(this, grid, "Handle", 1080, kMaxHandle, wxEmptyString);
    m_password = AddField(this, grid, "Password", 1081, kMaxPassword, wxEmptyString, wxTE_PASSWORD);
    // The empty cell puts the checkbox in the field column.
    grid->AddSpacer(0);
    m_log = new wxCheckBox(this, 1027, "Log User");
    // The switch starts from the configured setting for logging players.
    m_log->SetValue(theConfig.GetLogPlayers());
    grid->Add(m_log, 0, wxALL, 4);
    FinishLayout(this, grid);
    Bind(wxEVT_BUTTON, &CCreatePlayerDlg::OnOk, this, wxID_OK);
}

void CCreatePlayerDlg::ShowMessage(const std::string& text)
{
    ShowServerMessage(this, text);
}

void CCreatePlayerDlg::OnOk(wxCommandEvent&)
{
    // Handle and password are cut to their bounds once more before the account is created.
    CreatePlayerResult result = CreatePlayer(FromWx(m_handle->GetValue()).substr(0, kMaxHandle),
                                             FromWx(m_password->GetValue()).substr(0, kMaxPassword),
                                             m_log->GetValue());
    // Any result other than Created keeps the dialog open and shows the matching message.
    if (result != CreatePlayerResult::Created) {
        ShowMessage(CreatePlayerMessage(result));
        return;
    }
    EndModal(wxID_OK);
}

CSelectPlayerDlg::CSelectPlayerDlg(wxWindow* parent, const std::vector<std::string>& names)
    : wxDialog(parent, wxID_ANY, "Select Player to edit")
{
    wxArrayString items;
    for (const std::string& name : names)
        items.Add(ToWx(name));
    m_list = new wxListBox(this, 1062, wxDefaultPosition, wxSize(220, 260), items, wxLB_SINGLE);
    auto* fields = new wxBoxSizer(wxVERTICAL);
    fields->Add(m_list, 1, wxEXPAND);
    FinishLayout(this, fields);
    // Only the label changes; the button still ends the dialog with wxID_OK.
    FindWindow(wxID_OK)->SetLabel("Edit");
    // A double click picks the clicked name just as OK would.
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EndModal(wxID_OK); });
}

std::string CSelectPlayerDlg::GetSelectedName() const
{
    int selection = m_list->GetSelection();
    // With nothing selected the result is empty, which OnEditPlayer treats as no choice.
    return selection == wxNOT_FOUND ? std::string() : FromWx(m_list->GetString(selection));
}

CUserProfileDlg::CUserProfileDlg(wxWindow* parent, const UserProfile& profile)
    : wxDialog(parent, wxID_ANY, "Userprofile"), m_profile(profile)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = NewGrid();
    grid->Add(new wxStaticText(this, wxID_ANY, "Handle"), 0, wxALL, 4);
    grid->Add(new wxStaticText(this, 1005, ToWx(profile.name)), 0, wxALL, 4);
    static constexpr const char* kLabels[] = {"Sex", "Age", "Location", "Profile"};
    static constexpr int kTextIds[] = {1006, 1007, 1008, 1009};
    // The fields follow the order of profile.texts, and only the fourth (Profile) is multi-line.
    for (size_t i = 0; i < m_texts.size(); ++i)
        m_texts[i] = AddField(this, grid, kLabels[i], kTextIds[i], kProfileTexts[i].maxLength, ToWx(profile.texts[i]),
                              i == 3 ? wxTE_MULTILINE : 0);
    top->Add(grid, 0, wxEXPAND);

    auto* flags = new wxStaticBoxSizer(wxHORIZONTAL, this, "Flags");
    // wxRB_GROUP starts the group, so the two radios exclude each other.
    m_admin = new wxRadioButton(flags->GetStaticBox(), 1024, "Admin", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_normal = new wxRadioButton(flags->GetStaticBox(), 1025, "Normal");
    // A group always has one radio checked here; a user with neither state
    // shows "Normal", which OK treats alike (no "Admin": the flags are cleared).
    m_admin->SetValue(profile.admin);
    m_normal->SetValue(!profile.admin);
    flags->Add(m_admin, 0, wxALL, 4);
    flags->Add(m_normal, 0, wxALL, 4);
    m_log = new wxCheckBox(flags->GetStaticBox(), 1027, "Log User");
    m_log->SetValue(profile.logged);
    flags->Add(m_log, 0, wxALL, 4);
    top->Add(flags, 0, wxEXPAND | wxALL, 4);

    // The ids are listed row by row to match records[row * 3 + column].
    static constexpr int kRecordIds[] = {1011, 1012, 1013, 1015, 1016, 1017, 1019, 1020, 1021, 1022, 1023, 1026};
    static constexpr const char* kRows[] = {"Normal Games", "Ladder Games", "Normal Games (Brood War)",
                                            "Ladder Games (Brood War)"};
    auto* records = new wxFlexGridSizer(4);
    // This is the blank cell above the row labels.
    records->AddSpacer(0);
    for (const char* heading : {"Win", "Loss", "Disconnect"})
        records->Add(new wxStaticText(this, wxID_ANY, heading), 0, wxALL, 2);
    for (size_t row = 0; row < 4; ++row) {
        records->Add(new wxStaticText(this, wxID_ANY, kRows[row]), 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
        for (size_t column = 0; column < 3; ++column) {
            // The index is row-major: for example, Ladder Games / Loss is row 1, column 1, which
            // gives index 4.
            size_t i = row * 3 + column;
            m_records[i] = new wxTextCtrl(this, kRecordIds[i], wxString::Format("%d", profile.records[i]),
                                          wxDefaultPosition, wxSize(70, -1), 0, wxIntegerValidator<int32_t>());
            records->Add(m_records[i], 0, wxALL, 2);
        }
    }
    top->Add(records, 0, wxALL, 4);
    auto* ladder = new wxBoxSizer(wxHORIZONTAL);
    ladder->Add(new wxStaticText(this, wxID_ANY, "Rating"), 0, wxALL, 4);
    ladder->Add(new wxStaticText(this, 1014, wxString::Format("%d", profile.rating)), 0, wxALL, 4);
    ladder->Add(new wxStaticText(this, wxID_ANY, "Rank"), 0, wxALL, 4);
    ladder->Add(new wxStaticText(this, 1018, wxString::Format("%d", profile.rank)), 0, wxALL, 4);
    top->Add(ladder, 0, wxALL, 4);
    FinishLayout(this, top);
    Bind(wxEVT_BUTTON, &CUserProfileDlg::OnOk, this, wxID_OK);
}

void CUserProfileDlg::ShowMessage(const std::string& text)
{
    ShowServerMessage(this, text);
}

void CUserProfileDlg::OnOk(wxCommandEvent&)
{
    // Validate runs the records' integer validators; if one refuses, the dialog stays open with
    // nothing written.
    if (!Validate() || !TransferDataFromWindow())
        return;
    for (size_t i = 0; i < m_texts.size(); ++i)
        m_profile.texts[i] = FromWx(m_texts[i]->GetValue());
    for (size_t i = 0; i < m_records.size(); ++i) {
        long value = 0;
        // A field that does not parse, such as an empty one, writes 0.
        m_profile.records[i] = m_records[i]->GetValue().ToLong(&value) ? static_cast<int32_t>(value) : 0;
    }
    m_profile.admin = m_admin->GetValue();
    m_profile.logged = m_log->GetValue();
    // An empty result means the profile was applied with nothing to report.
    std::string message = ApplyUserProfile(m_profile);
    if (!message.empty())
        ShowMessage(message);
    // A stop while the message was shown has ended the dialog already.
    if (IsModal())
        EndModal(wxID_OK);
}

CProgressDlg::CProgressDlg(wxWindow* parent, const std::string& text) : wxDialog(parent, 162, kCaption)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, 1045, ToWx(text)), 0, wxALL, 8);
    m_gauge = new wxGauge(this, 1044, 100, wxDefaultPosition, wxSize(300, -1));
    top->Add(m_gauge, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    CentreOnScreen();
    // The dialog is shown modeless, and pending UI events are handled once so that the window is
    // drawn before the long work holds the loop.
    Show();
    wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
}

void CProgressDlg::SetRange(uint32_t lower, uint32_t upper)
{
    m_lower = lower;
    // An empty or inverted range becomes one step wide; for example, SetRange(5, 5) sets the upper
    // bound to 6.
    m_upper = upper > lower ? upper : lower + 1;
    m_position = lower;
    // The gauge's range is capped at 2^30 so that it fits an int.
    m_gauge->SetRange(static_cast<int>(std::min<uint32_t>(m_upper - m_lower, 1u << 30)));
    m_gauge->SetValue(0);
}

void CProgressDlg::StepIt()
{
    // Steps past the upper bound leave the position where it is.
    if (m_position < m_upper)
        ++m_position;
    int value = static_cast<int>(std::min<uint32_t>(m_position - m_lower, 1u << 30));
    // The gauge is redrawn, and the UI yields, only on every 64th step and at the end. For
    // example, a range of 0 to 100 updates at 64 and at 100.
    if (value % 64 == 0 || m_position == m_upper) {
        m_gauge->SetValue(value);
        wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
    }
}

CServerAboutDlg::CServerAboutDlg(wxWindow* parent) : wxDialog(parent, 100, "About BNet")
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The icon is drawn at 32 pixels.
    row->Add(new wxStaticBitmap(this, wxID_ANY, ServerIcon(32)), 0, wxALL, 8);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(new wxStaticText(this, 1068, kWindowVersionText), 0, wxALL, 4);
    texts->Add(new wxStaticText(this, wxID_ANY, "The game server for the players of your network."), 0, wxALL, 4);
    row->Add(texts, 1);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(row, 1, wxEXPAND | wxALL, 4);
    top->Add(CreateSeparatedButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    CentreOnParent();
}
