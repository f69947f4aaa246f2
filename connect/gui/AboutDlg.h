// The connect tool's About box: its name, version and build.
#pragma once
#include <wx/wx.h>

class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
};
