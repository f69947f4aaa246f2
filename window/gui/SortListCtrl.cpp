/*
 * Sorts a report-view list when a column heading is clicked: the sort state decides whether the
 * click sorts and in which order, and the control reorders its own rows. During a sort, each row's
 * item data is swapped for a pointer to a record that holds that data and the row's text in the
 * clicked column. Afterwards the data is put back.
 */
#include "window/gui/SortListCtrl.h"

#include "window/gui/WxText.h"

#include <string>
#include <vector>

namespace {

// A row during a sort: its own item data and its text in the sort column.
struct SortRecord {
    wxUIntPtr data;
    std::string text;
};

int wxCALLBACK CompareRecords(wxIntPtr first, wxIntPtr second, wxIntPtr state)
{
    const auto* a = reinterpret_cast<const SortRecord*>(first);
    const auto* b = reinterpret_cast<const SortRecord*>(second);
    return reinterpret_cast<const SortListState*>(state)->Compare(a->text, b->text);
}

}  // namespace

SortListCtrl::SortListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style)
{
    Bind(wxEVT_LIST_COL_CLICK, &SortListCtrl::OnColumnClick, this);
}

bool SortListCtrl::SetColumnKinds(const uint8_t* kinds, uint32_t count)
{
    return m_state.SetColumnKinds(kinds, count);
}

uint8_t SortListCtrl::EnableSort(uint8_t enable)
{
    return m_state.EnableSort(enable);
}

int SortListCtrl::SetHighlightMode(int mode)
{
    int previous = m_nHighlightMode;
    if (mode < 0 || mode > 2)
        return previous;
    m_nHighlightMode = mode;
    Refresh();
    return previous;
}

void SortListCtrl::HeaderClick(int column)
{
    if (!m_state.HeaderClick(column))
        return;
    int rows = GetItemCount();
    std::vector<SortRecord> records(rows);
    for (int i = 0; i < rows; ++i) {
        records[i] = {GetItemData(i), FromWx(GetItemText(i, column))};
        // The records vector is sized before this loop and never grows, so these pointers stay
        // valid until the data is restored.
        SetItemPtrData(i, reinterpret_cast<wxUIntPtr>(&records[i]));
    }
    SortItems(CompareRecords, reinterpret_cast<wxIntPtr>(&m_state));
    // After SortItems, the data of row i points at that row's own record, whatever its new
    // position, so each row gets its original data back.
    for (int i = 0; i < rows; ++i)
        SetItemPtrData(i, reinterpret_cast<SortRecord*>(GetItemData(i))->data);
}

void SortListCtrl::OnColumnClick(wxListEvent& event)
{
    HeaderClick(event.GetColumn());
}
