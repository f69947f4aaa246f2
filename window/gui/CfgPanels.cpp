/*
 * Builds the windows for the five configuration pages, each holding its page model by reference:
 * the constructor lays out controls whose window ids are the sheet's control numbers, Fill copies
 * the model into them and Read copies them back. The settings panel keeps a table pairing each
 * check box with a pointer to the model's bool member, so Fill and Read walk one list, and its
 * check-box handler reads the whole panel before the model's rules decide which controls are
 * enabled. The two list panels keep no copy of their own: each button changes the model and the
 * list is rebuilt from it. Outside this file the panels are reached only through the New...Panel
 * functions.
 */
#include "window/gui/CfgPanels.h"

#include "window/gui/WxText.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Adds one grid row: the label, then a 360-pixel-wide field that is 60 pixels high when multiline
// and default height otherwise. labelId gives the label an id so it can be found later, as the
// settings panel does with 1055 and 1066 to enable a label together with its field.
wxTextCtrl* AddField(wxWindow* parent, wxFlexGridSizer* grid, const char* label, int id, long style = 0,
                     int labelId = wxID_ANY)
{
    grid->Add(new wxStaticText(parent, labelId, label), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    auto* field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition,
                                 style & wxTE_MULTILINE ? wxSize(360, 60) : wxSize(360, -1), style);
    grid->Add(field, 1, wxEXPAND | wxALL, 4);
    return field;
}

// Two columns with the second growable, so fields stretch with the panel while labels keep their
// width.
wxFlexGridSizer* NewGrid()
{
    auto* grid = new wxFlexGridSizer(2);
    grid->AddGrowableCol(1);
    return grid;
}

// Five path fields, each mapped to one directory string of CCfgDirectories; the text is copied as
// it stands, with no checks here.
class CDirectoriesPanel : public CCfgPanel {
public:
    CDirectoriesPanel(wxWindow* parent, CCfgDirectories& page) : CCfgPanel(parent), m_page(page)
    {
        auto* grid = NewGrid();
        m_data = AddField(this, grid, "Datafile-Directory (e.g. TOS.TXT)", 1033);
        m_players = AddField(this, grid, "Playerdatabase Directory", 1032);
        m_logs = AddField(this, grid, "Logfiles", 1034);
        m_reports = AddField(this, grid, "Gamereports", 1035);
        m_banners = AddField(this, grid, "Banners", 1036);
        SetSizer(grid);
    }

    void Fill() override
    {
        m_data->SetValue(ToWx(m_page.m_strDataDirectory));
        m_players->SetValue(ToWx(m_page.m_strPlayerDirectory));
        m_logs->SetValue(ToWx(m_page.m_strLogDirectory));
        m_reports->SetValue(ToWx(m_page.m_strReportDirectory));
        m_banners->SetValue(ToWx(m_page.m_strBannerDirectory));
    }

    void Read() override
    {
        m_page.m_strDataDirectory = FromWx(m_data->GetValue());
        m_page.m_strPlayerDirectory = FromWx(m_players->GetValue());
        m_page.m_strLogDirectory = FromWx(m_logs->GetValue());
        m_page.m_strReportDirectory = FromWx(m_reports->GetValue());
        m_page.m_strBannerDirectory = FromWx(m_banners->GetValue());
    }

private:
    // A reference, so the model must outlive the panel.
    CCfgDirectories& m_page;
    wxTextCtrl* m_data;
    wxTextCtrl* m_players;
    wxTextCtrl* m_logs;
    wxTextCtrl* m_reports;
    wxTextCtrl* m_banners;
};

class CSettingsPanel : public CCfgPanel {
public:
    CSettingsPanel(wxWindow* parent, CCfgSettings& page, ShowMessageFunc showMessage)
        : CCfgPanel(parent), m_page(page), m_showMessage(std::move(showMessage))
    {
        auto* top = new wxBoxSizer(wxHORIZONTAL);
        auto* levels = new wxStaticBoxSizer(wxVERTICAL, this, "Loglevel");
        // The loop below indexes this array up to kLogLevels and the lines after it disable
        // entries 3 and 4, so the code relies on kLogLevels being exactly five.
        static constexpr const char* kLevels[] = {"Normal", "Verbose", "Debug", "Raw in", "Raw out"};
        for (uint32_t i = 0; i < CCfgSettings::kLogLevels; ++i) {
            // Ids run from 1022 by level; only the first button carries wxRB_GROUP, so all five
            // form one exclusive group.
            m_levels[i] = new wxRadioButton(levels->GetStaticBox(), static_cast<int>(1022 + i), kLevels[i], wxDefaultPosition,
                                            wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
            levels->Add(m_levels[i], 0, wxALL, 2);
        }
        // The two raw levels cannot be picked by the user, but Fill still selects one of them when
        // the model holds 3 or 4.
        m_levels[3]->Disable();
        m_levels[4]->Disable();
        top->Add(levels, 0, wxALL, 4);

        auto* boxes = new wxBoxSizer(wxVERTICAL);
        // Creates a check box, records it in m_boxes with the model member it stands for, and
        // returns it so the three that ApplyRules enables can be kept.
        auto box = [&](int id, const char* label, bool CCfgSettings::*member) {
            auto* check = new wxCheckBox(this, id, label);
            boxes->Add(check, 0, wxALL, 2);
            m_boxes.push_back({check, member});
            return check;
        };
        box(1030, "Connect to Velk Interserver Network", &CCfgSettings::m_bPublishServer);
        m_announce = box(1058, "Publish Server on WWW-Pages", &CCfgSettings::m_bAnnounceServer);
        box(1038, "Log new player always", &CCfgSettings::m_bLogPlayers);
        box(1059, "Disable new Accounts", &CCfgSettings::m_bRestrictNewAccounts);
        // This box is always disabled, yet it stays in m_boxes, so its value is still filled and
        // read back.
        box(1047, "Enable Banners", &CCfgSettings::m_bDisplayBanners)->Disable();
        box(1082, "Enable Channel Quotas", &CCfgSettings::m_bChannelQuota);
        box(1093, "Disable Proxy Support", &CCfgSettings::m_bProxySupport);
        box(1054, "Localized Default Channels", &CCfgSettings::m_bLocalize);
        box(1065, "Allow remote adminstate", &CCfgSettings::m_bAllowRemoteAdmin);
        m_compact = box(1060, "Compact Database on Startup", &CCfgSettings::m_bCompact);
        box(1064, "Store Gamereports", &CCfgSettings::m_bStoreReports);
        box(1074, "Allow UDP query", &CCfgSettings::m_bServerQuery);
        m_localLadder = box(1078, "Local Ladder", &CCfgSettings::m_bLocalLadder);
        box(1079, "All Player get at least 10 wins", &CCfgSettings::m_bStartAt10Wins);
        box(1083, "Enable Chatbot Idle-throwout", &CCfgSettings::m_bEnableChatTimeout);
        top->Add(boxes, 1, wxALL, 4);

        auto* grid = NewGrid();
        // The label ids 1055 and 1066 are what ApplyRules looks up with FindWindow.
        m_defaultChannel = AddField(this, grid, "Default Channel", 1056, 0, 1055);
        m_adminPassword = AddField(this, grid, "Admin Password", 1067, wxTE_PASSWORD, 1066);
        m_logLines = AddField(this, grid, "Max. Logfile Lines", 1061);

        auto* all = new wxBoxSizer(wxVERTICAL);
        all->Add(top, 0, wxEXPAND);
        all->Add(grid, 0, wxEXPAND);
        SetSizer(all);

        // Every check box of the panel raises wxEVT_CHECKBOX, so all of them arrive in OnCheck.
        Bind(wxEVT_CHECKBOX, &CSettingsPanel::OnCheck, this);
    }

    void Fill() override
    {
        for (auto& [check, member] : m_boxes)
            check->SetValue(m_page.*member);
        // A level of kLogLevels or more selects no button, and the group keeps showing whatever it
        // showed before.
        if (m_page.m_nLogLevel < CCfgSettings::kLogLevels)
            m_levels[m_page.m_nLogLevel]->SetValue(true);
        m_defaultChannel->SetValue(ToWx(m_page.m_strDefaultChannel));
        m_adminPassword->SetValue(ToWx(m_page.m_strAdminPassword));
        m_logLines->SetValue(ToWx(m_page.m_strLogLines));
        // Run last so enablement follows the values just filled.
        ApplyRules();
    }

    void Read() override
    {
        for (auto& [check, member] : m_boxes)
            m_page.*member = check->GetValue();
        // The index of the checked button becomes the level; if none is checked, m_nLogLevel keeps
        // its old value.
        for (uint32_t i = 0; i < CCfgSettings::kLogLevels; ++i) {
            if (m_levels[i]->GetValue())
                m_page.m_nLogLevel = i;
        }
        m_page.m_strDefaultChannel = FromWx(m_defaultChannel->GetValue());
        m_page.m_strAdminPassword = FromWx(m_adminPassword->GetValue());
        m_page.m_strLogLines = FromWx(m_logLines->GetValue());
    }

private:
    // Enables the default-channel and admin-password rows, label and field together, and the three
    // network-dependent boxes, all from the model's rules. It also rewrites the Local Ladder box
    // from the model, so the box shows the model's value even when a setter has just changed it.
    void ApplyRules()
    {
        FindWindow(1055)->Enable(m_page.DefaultChannelEnabled());
        m_defaultChannel->Enable(m_page.DefaultChannelEnabled());
        FindWindow(1066)->Enable(m_page.AdminPasswordEnabled());
        m_adminPassword->Enable(m_page.AdminPasswordEnabled());
        m_announce->Enable(m_page.NetworkOptionsEnabled());
        m_compact->Enable(m_page.NetworkOptionsEnabled());
        m_localLadder->Enable(m_page.NetworkOptionsEnabled());
        m_localLadder->SetValue(m_page.m_bLocalLadder);
    }

    // Box 1059 goes straight to the model's setter without Read, shows the warning when the setter
    // returns true, and returns before ApplyRules. For every other box the whole panel is read
    // first so the model's rules see all current values; the publish setter runs after Read, since
    // a Read after it would overwrite whatever the setter changed with the boxes' old values.
    void OnCheck(wxCommandEvent& event)
    {
        if (event.GetId() == 1059) {
            if (m_page.SetRestrictNewAccounts(event.IsChecked()))
                m_showMessage(CCfgSettings::kRestrictWarning);
            return;
        }
        Read();
        if (event.GetId() == 1030)
            m_page.SetPublishServer(event.IsChecked());
        ApplyRules();
    }

    CCfgSettings& m_page;
    ShowMessageFunc m_showMessage;
    wxRadioButton* m_levels[CCfgSettings::kLogLevels];
    // Filled in creation order by the box lambda; Fill and Read walk it, so a box added there is
    // saved and loaded with no further code.
    std::vector<std::pair<wxCheckBox*, bool CCfgSettings::*>> m_boxes;
    wxCheckBox* m_announce;
    wxCheckBox* m_compact;
    wxCheckBox* m_localLadder;
    wxTextCtrl* m_defaultChannel;
    wxTextCtrl* m_adminPassword;
    wxTextCtrl* m_logLines;
};

// Six text fields, each paired with a pointer to the std::string member it edits, so Fill and Read
// are one loop each.
class CInformationPanel : public CCfgPanel {
public:
    CInformationPanel(wxWindow* parent, CCfgInformation& page) : CCfgPanel(parent), m_page(page)
    {
        auto* grid = NewGrid();
        m_fields[0] = {AddField(this, grid, "Location", 1039), &CCfgInformation::m_strLocation};
        m_fields[1] = {AddField(this, grid, "Keepername", 1040), &CCfgInformation::m_strKeeper};
        m_fields[2] = {AddField(this, grid, "Emailcontact", 1042), &CCfgInformation::m_strEmail};
        m_fields[3] = {AddField(this, grid, "Web URL", 1075), &CCfgInformation::m_strWebURL};
        m_fields[4] = {AddField(this, grid, "Description", 1041, wxTE_MULTILINE), &CCfgInformation::m_strDescription};
        m_fields[5] = {AddField(this, grid, "MOTD", 1043, wxTE_MULTILINE), &CCfgInformation::m_strMOTD};
        SetSizer(grid);
    }

    void Fill() override
    {
        for (auto& [field, member] : m_fields)
            field->SetValue(ToWx(m_page.*member));
    }

    void Read() override
    {
        for (auto& [field, member] : m_fields)
            m_page.*member = FromWx(field->GetValue());
    }

private:
    CCfgInformation& m_page;
    // Six entries, one for each assignment in the constructor.
    std::pair<wxTextCtrl*, std::string CCfgInformation::*> m_fields[6];
};

// The list pages: an edit with Add, the list, Remove and, for the banned
// addresses, Move Up and Move down.
class CStringListPanel : public CCfgPanel {
public:
    // banned is the same page seen as CCfgBanned and is non-null only for the banned list; it adds
    // Move Up and Move down with the fixed ids 1076 and 1077.
    CStringListPanel(wxWindow* parent, CCfgStringList& page, CCfgBanned* banned, const char* label, int editId,
                     int addId, int listId, int removeId)
        : CCfgPanel(parent), m_page(page), m_banned(banned)
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
        m_edit = new wxTextCtrl(this, editId, wxEmptyString, wxDefaultPosition, wxSize(240, -1));
        row->Add(m_edit, 1, wxALL, 4);
        row->Add(new wxButton(this, addId, "Add"), 0, wxALL, 4);
        sizer->Add(row, 0, wxEXPAND);
        m_list = new wxListBox(this, listId, wxDefaultPosition, wxSize(-1, 200));
        sizer->Add(m_list, 1, wxEXPAND | wxALL, 4);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(new wxButton(this, removeId, "Remove"), 0, wxALL, 4);
        if (m_banned) {
            buttons->Add(new wxButton(this, 1076, "Move Up"), 0, wxALL, 4);
            buttons->Add(new wxButton(this, 1077, "Move down"), 0, wxALL, 4);
        }
        sizer->Add(buttons, 0);
        SetSizer(sizer);

        // The edit's text goes to the model as it stands; the list is rebuilt, focus returns to
        // the edit, and the edit is not cleared.
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            m_page.Add(FromWx(m_edit->GetValue()));
            Fill();
            m_edit->SetFocus();
        }, addId);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            // With nothing selected GetSelection gives wxNOT_FOUND (-1), and that value is handed
            // to the model's Remove as it stands; the rebuilt list has no selection.
            m_page.Remove(m_list->GetSelection());
            Fill();
        }, removeId);
        if (m_banned) {
            // The result of MoveUp or MoveDown is passed to Fill as the row to select after the
            // list is rebuilt.
            Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Fill(m_banned->MoveUp(m_list->GetSelection())); }, 1076);
            Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Fill(m_banned->MoveDown(m_list->GetSelection())); }, 1077);
        }
    }

    void Fill() override { Fill(wxNOT_FOUND); }

    // The list is the model's: nothing to read back.
    void Read() override {}

private:
    // Rebuilds the list from the model's Entries and selects selection only when it lies inside
    // the new count: with 3 entries, 2 is selected while 3 or wxNOT_FOUND leaves no selection.
    void Fill(int selection)
    {
        m_list->Clear();
        for (const std::string& entry : m_page.Entries())
            m_list->Append(ToWx(entry));
        if (selection >= 0 && static_cast<unsigned>(selection) < m_list->GetCount())
            m_list->SetSelection(selection);
    }

    CCfgStringList& m_page;
    // Null for the channel list, which then has no move buttons or handlers.
    CCfgBanned* m_banned;
    wxTextCtrl* m_edit;
    wxListBox* m_list;
};

}  // namespace

// The panel is a child of parent, so the parent window destroys it along with itself.
CCfgPanel* NewDirectoriesPanel(wxWindow* parent, CCfgDirectories& page)
{
    return new CDirectoriesPanel(parent, page);
}

CCfgPanel* NewSettingsPanel(wxWindow* parent, CCfgSettings& page, ShowMessageFunc showMessage)
{
    return new CSettingsPanel(parent, page, std::move(showMessage));
}

CCfgPanel* NewInformationPanel(wxWindow* parent, CCfgInformation& page)
{
    return new CInformationPanel(parent, page);
}

// Channel list ids: edit 1057, Add 1051, list 1049, Remove 1052.
CCfgPanel* NewChannelsPanel(wxWindow* parent, CCfgChannels& page)
{
    return new CStringListPanel(parent, page, nullptr, "Channelname", 1057, 1051, 1049, 1052);
}

CCfgPanel* NewBannedPanel(wxWindow* parent, CCfgBanned& page)
{
    return new CStringListPanel(parent, page, &page, "IP Mask", 1069, 1071, 1070, 1072);
}
