// The configuration sheet's window: the five pages over a CConfigSheetModel.
// Leaving a page, or pressing OK on it, reads its controls into the model and
// runs the page's check; a refusal is shown and keeps the operator on the
// page. The sheet changes nothing itself: its caller applies the model after OK.
#pragma once
#include "window/ConfigSheetModel.h"

#include <wx/bookctrl.h>
#include <wx/propdlg.h>

#include <string>
#include <vector>

class CCfgPanel;

class CMyPropertySheet : public wxPropertySheetDialog {
public:
    CMyPropertySheet(wxWindow* parent, CConfigSheetModel& model);

    // Shows a refusal or warning to the operator (a message box).
    virtual void ShowMessage(const std::string& text);

private:
    void OnPageChanging(wxBookCtrlEvent& event);
    void OnOk(wxCommandEvent& event);

    CConfigSheetModel& m_model;
    std::vector<CCfgPanel*> m_panels;
};

// Shows the sheet modally over parent; TRUE when it was closed with OK. Fits
// EditConfiguration and ConfigureFirstRun.
bool ShowConfigSheet(wxWindow* parent, CConfigSheetModel& model);
