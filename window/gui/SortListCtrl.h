// A report-view list control that sorts its rows by a click on a column
// heading: each column has a sort kind, and a second click on the same column
// reverses the order. The rows keep their item data through a sort.
#pragma once
#include "window/ListSort.h"

#include <wx/listctrl.h>

#include <cstdint>

class SortListCtrl : public wxListCtrl {
public:
    SortListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxLC_REPORT | wxLC_SINGLE_SEL);

    // See SortListState.
    bool SetColumnKinds(const uint8_t* kinds, uint32_t count);
    uint8_t EnableSort(uint8_t enable);
    // 0 label only, 1 icon and label, 2 the whole row; returns the previous
    // mode, and a mode outside 0 to 2 changes nothing. The report view of this
    // toolkit always highlights a selected row across the whole width.
    int SetHighlightMode(int mode);

    // What a click on column's heading does.
    void HeaderClick(int column);

private:
    void OnColumnClick(wxListEvent& event);

    SortListState m_state;
    int m_nHighlightMode = 0;
};
