/*
 * Builds the configuration sheet's five pages over the model, filling each page from it, and keeps
 * the book's selection in step with the model's current page. Leaving a page or pressing OK first
 * reads that page's controls into the model, then asks the model to accept. A refusal vetoes the
 * page change or keeps the dialog open, and shows the model's message. ShowConfigSheet runs the
 * sheet modally on the stack.
 */
#include "window/gui/MyPropertySheet.h"

#include "window/gui/CfgPanels.h"
#include "window/gui/ServerDialogs.h"

#include <wx/bookctrl.h>

CMyPropertySheet::CMyPropertySheet(wxWindow* parent, CConfigSheetModel& model)
    : wxPropertySheetDialog(parent, wxID_ANY, CConfigSheetModel::kCaption), m_model(model)
{
    CreateButtons(wxOK | wxCANCEL);
    wxBookCtrlBase* book = GetBookCtrl();
    // The order here fixes each page's index, and that index is the one passed to PageTitle and
    // ChangePage and returned by CurrentPage.
    m_panels = {
        NewDirectoriesPanel(book, model.m_directories),
        NewSettingsPanel(book, model.m_settings, [this](const std::string& text) { ShowMessage(text); }),
        NewInformationPanel(book, model.m_information),
        NewChannelsPanel(book, model.m_channels),
        NewBannedPanel(book, model.m_banned),
    };
    for (size_t i = 0; i < m_panels.size(); ++i) {
        // Fill runs before AddPage so each page opens with the model's values; only the first page
        // (i == 0) is selected.
        m_panels[i]->Fill();
        book->AddPage(m_panels[i], CConfigSheetModel::PageTitle(static_cast<int>(i)), i == 0);
    }
    LayoutDialog();
    book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, &CMyPropertySheet::OnPageChanging, this);
    Bind(wxEVT_BUTTON, &CMyPropertySheet::OnOk, this, wxID_OK);
}

void CMyPropertySheet::ShowMessage(const std::string& text)
{
    ShowServerMessage(this, text);
}

void CMyPropertySheet::OnPageChanging(wxBookCtrlEvent& event)
{
    int from = event.GetOldSelection();
    int to = event.GetSelection();
    // wxNOT_FOUND means no page was selected yet, so there is no page to read.
    if (from == wxNOT_FOUND || from == to)
        return;
    // The page being left is read before ChangePage so that the model's check sees its edits.
    m_panels[from]->Read();
    std::string message;
    if (!m_model.ChangePage(to, message)) {
        event.Veto();
        // A change made from code may have been counted by the book anyway:
        // put its selection back once the change is over.
        CallAfter([this] { GetBookCtrl()->ChangeSelection(m_model.CurrentPage()); });
        ShowMessage(message);
    }
}

void CMyPropertySheet::OnOk(wxCommandEvent&)
{
    // Only the page on screen is read here, because every other page was read when it was left.
    m_panels[m_model.CurrentPage()]->Read();
    std::string message;
    if (!m_model.Confirm(message)) {
        ShowMessage(message);
        return;
    }
    EndModal(wxID_OK);
}

bool ShowConfigSheet(wxWindow* parent, CConfigSheetModel& model)
{
    CMyPropertySheet sheet(parent, model);
    return sheet.ShowModal() == wxID_OK;
}
