/*
 * Builds a fixed About dialog, with two text lines and an OK button in a vertical sizer that sizes
 * the dialog to fit.
 */
#include "connect/gui/AboutDlg.h"

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "About Velk Connect")
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Velk Connect Version 3.2"), 0, wxALL, 10);
    sizer->Add(new wxStaticText(this, wxID_ANY, wxString::Format("(Build %d)", 39)), 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_RIGHT, 10);
    SetSizerAndFit(sizer);
}
