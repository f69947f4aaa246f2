/*
 * Ties the connect dialog's wx controls to a model that holds the choices and their rules. Each
 * event reads the controls into the model, lets the model react, then shows the model's state
 * again, so the controls carry nothing the model lacks. The constructor builds the server and game
 * radio groups, the server list and address box, and the buttons, then has the model load
 * velkconnect.ini before the first display. Connect shows all the model's failures in one message
 * box and closes the dialog when the outcome says so.
 */
#include "connect/gui/ConnectDlg.h"

#include "connect/HostsFile.h"
#include "connect/gui/AboutDlg.h"
#include "platform/ServiceManager.h"

#include <wx/utils.h>

namespace {

// Each byte becomes one character, with no conversion, so FromWx gives back the same bytes.
wxString ToWx(const std::string& bytes)
{
    return wxString::From8BitData(bytes.data(), bytes.size());
}

std::string FromWx(const wxString& text)
{
    wxCharBuffer bytes = text.To8BitData();
    return std::string(bytes.data(), bytes.length());
}

}  // namespace

CHyperlinkStatic::CHyperlinkStatic(wxWindow* parent, const wxString& label) : wxStaticText(parent, wxID_ANY, label)
{
    SetCursor(wxCursor(wxCURSOR_HAND));
    // Blue underlined text with a hand cursor makes the label look like a link; clicks reach the
    // dialog through its own binding.
    SetForegroundColour(wxColour(0x00, 0x00, 0xEE));
    wxFont font = GetFont();
    font.SetUnderlined(true);
    SetFont(font);
}

bool CHyperlinkStatic::OpenUrl(const wxString& url)
{
    // An empty address is refused without calling the browser.
    return !url.empty() && wxLaunchDefaultBrowser(url);
}

CConnectDlg::CConnectDlg(CWineRegistry& registry, CGameLauncher& launcher)
    : wxDialog(nullptr, wxID_ANY, "Velk Connect"), m_model(registry, launcher, LookupIPv4, HostsFilePath())
{
    auto* servers = new wxStaticBoxSizer(wxVERTICAL, this, "Connect to");
    wxWindow* box = servers->GetStaticBox();
    // wxRB_GROUP on the first button starts the group, so the three server buttons exclude each
    // other, and the game buttons start a group of their own.
    m_serverRadios[SERVER_NETWORK] = new wxRadioButton(box, wxID_ANY, "Velk Network", wxDefaultPosition,
                                                       wxDefaultSize, wxRB_GROUP);
    m_serverRadios[SERVER_OTHER] = new wxRadioButton(box, wxID_ANY, "Other Server");
    m_combo = new wxChoice(box, wxID_ANY);
    m_edit = new wxTextCtrl(box, wxID_ANY);
    m_serverRadios[SERVER_MAKER] = new wxRadioButton(box, wxID_ANY, "Battle.net(tm)");
    servers->Add(m_serverRadios[SERVER_NETWORK], 0, wxALL, 4);
    servers->Add(m_serverRadios[SERVER_OTHER], 0, wxALL, 4);
    servers->Add(m_combo, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
    servers->Add(m_edit, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);
    servers->Add(m_serverRadios[SERVER_MAKER], 0, wxALL, 4);

    auto* games = new wxStaticBoxSizer(wxVERTICAL, this, "Game to Play");
    for (int game = 0; game < kGameCount; ++game) {
        m_gameRadios[game] = new wxRadioButton(games->GetStaticBox(), wxID_ANY, "", wxDefaultPosition,
                                               wxDefaultSize, game == 0 ? wxRB_GROUP : 0);
        games->Add(m_gameRadios[game], 0, wxALL, 4);
        m_gameRadios[game]->Bind(wxEVT_RADIOBUTTON, &CConnectDlg::OnGameChoice, this);
    }
    for (wxRadioButton* radio : m_serverRadios)
        radio->Bind(wxEVT_RADIOBUTTON, &CConnectDlg::OnServerChoice, this);
    // Picking from the server list goes through the same handler as the server radios.
    m_combo->Bind(wxEVT_CHOICE, &CConnectDlg::OnServerChoice, this);

    m_logo = new CHyperlinkStatic(this, "Velk Connect");
    m_logo->Bind(wxEVT_LEFT_UP, &CConnectDlg::OnLogoClicked, this);

    auto* choices = new wxBoxSizer(wxHORIZONTAL);
    choices->Add(servers, 1, wxEXPAND | wxALL, 6);
    choices->Add(games, 0, wxEXPAND | wxALL, 6);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* about = new wxButton(this, wxID_ABOUT, "&About Velk Connect...");
    auto* connect = new wxButton(this, wxID_OK, "Connect");
    buttons->Add(m_logo, 0, wxALIGN_CENTER_VERTICAL | wxALL, 6);
    buttons->AddStretchSpacer();
    buttons->Add(about, 0, wxALL, 6);
    buttons->Add(connect, 0, wxALL, 6);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 6);
    about->Bind(wxEVT_BUTTON, &CConnectDlg::OnAbout, this);
    connect->Bind(wxEVT_BUTTON, &CConnectDlg::OnConnect, this);
    connect->SetDefault();

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(choices, 1, wxEXPAND);
    top->Add(buttons, 0, wxEXPAND);

    std::string ignored;
    // The helper is this program itself; if its path cannot be found, the message is dropped and
    // the path left as returned.
    m_model.m_hostsHelper = OwnProgramPath(ignored);
    // The model is set up before ShowControls, which reads its fields.
    m_model.InitDialog("velkconnect.ini");
    ShowControls();
    // Fitting comes after ShowControls, so the sizes follow the real labels.
    SetSizerAndFit(top);
    Centre();
}

void CConnectDlg::ReadControls()
{
    // The loop bound covers the three SERVER_ indices used in the constructor, so the index of the
    // checked button is the choice.
    for (int choice = 0; choice < 3; ++choice)
        if (m_serverRadios[choice]->GetValue())
            m_model.m_serverChoice = choice;
    for (int game = 0; game < kGameCount; ++game)
        if (m_gameRadios[game]->GetValue())
            m_model.m_gameChoice = game;
    m_model.m_comboIndex = m_combo->GetSelection();
    m_model.m_address = FromWx(m_edit->GetValue());
}

void CConnectDlg::ShowControls()
{
    m_serverRadios[m_model.m_serverChoice]->SetValue(true);
    m_serverRadios[SERVER_NETWORK]->Enable(m_model.m_networkEnabled);
    m_serverRadios[SERVER_OTHER]->Enable(m_model.m_otherEnabled);
    m_serverRadios[SERVER_MAKER]->SetLabel(ToWx(m_model.m_makerLabel));
    wxArrayString items;
    for (const std::string& item : m_model.m_comboItems)
        items.Add(ToWx(item));
    // The items are replaced only when they differ; the selection is set again either way.
    if (items != m_combo->GetStrings())
        m_combo->Set(items);
    m_combo->SetSelection(m_model.m_comboIndex);
    m_combo->Enable(m_model.m_comboEnabled);
    m_edit->Enable(m_model.m_editEnabled);
    // ChangeValue, unlike SetValue, sends no text event.
    m_edit->ChangeValue(ToWx(m_model.m_address));
    for (int game = 0; game < kGameCount; ++game) {
        m_gameRadios[game]->SetLabel(ToWx(m_model.m_gameLabels[game]));
        m_gameRadios[game]->Enable(m_model.m_gameEnabled[game]);
    }
    // A negative game choice leaves the game buttons as they are.
    if (m_model.m_gameChoice >= 0)
        m_gameRadios[m_model.m_gameChoice]->SetValue(true);
    Layout();
}

void CConnectDlg::OnServerChoice(wxCommandEvent&)
{
    ReadControls();
    m_model.OnServerChoice();
    ShowControls();
}

void CConnectDlg::OnGameChoice(wxCommandEvent&)
{
    ReadControls();
    m_model.OnGameChoice();
    ShowControls();
}

void CConnectDlg::OnConnect(wxCommandEvent&)
{
    ReadControls();
    ConnectOutcome outcome = m_model.OnConnect();
    if (!outcome.failures.empty()) {
        wxString text;
        for (const std::string& failure : outcome.failures)
            text += ToWx(failure) + "\n";
        wxMessageBox(text, "Velk Connect", wxOK | wxICON_ERROR, this);
    }
    // Errors are shown first, and the dialog may still close after them when the outcome asks it
    // to.
    if (outcome.close)
        EndModal(wxID_OK);
}

void CConnectDlg::OnAbout(wxCommandEvent&)
{
    CAboutDlg about(this);
    about.ShowModal();
}

void CConnectDlg::OnLogoClicked(wxMouseEvent&)
{
    wxString url = ToWx(WebSiteAddress());
    bool opened;
    {
        // The busy cursor is scoped, so it is gone before any error box appears.
        wxBusyCursor wait;
        opened = CHyperlinkStatic::OpenUrl(url);
    }
    if (!opened)
        wxMessageBox("Unable to open hyperlink:\n\n" + url, "Velk Connect", wxOK | wxICON_ERROR, this);
}
