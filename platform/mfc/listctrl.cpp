/*
 * Passes report-list calls on to the wxListCtrl behind the window and translates between the two
 * sets of constants for alignment, widths and item state. Text goes in from code page 1252 and
 * comes back to it. Row and column checks ask the control for its current counts, so they follow
 * insertions and deletions without any bookkeeping here. The toolkit window must exist before
 * these methods are called.
 */
#include "platform/mfc/listctrl.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/imagelist.h"

#include <wx/listctrl.h>

IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

wxListCtrl* CListCtrl::List() const
{
    return static_cast<wxListCtrl*>(GetWx());
}

// Guards the row methods: a false result makes them return FALSE, 0 or an empty string without
// calling the toolkit.
bool CListCtrl::Row(int index) const
{
    return index >= 0 && index < GetItemCount();
}

int CListCtrl::InsertColumn(int column, LPCTSTR heading, int format, int width, int)
{
    wxListColumnFormat f = format == LVCFMT_RIGHT    ? wxLIST_FORMAT_RIGHT
                           : format == LVCFMT_CENTER ? wxLIST_FORMAT_CENTRE
                                                     : wxLIST_FORMAT_LEFT;
    // A column outside 0 to the count is added at the right end: with 2 columns, -1 and 9 both
    // become 2.
    if (column < 0 || column > GetColumnCount())
        column = GetColumnCount();
    // Any negative width, the default -1 included, asks for automatic sizing.
    return static_cast<int>(List()->InsertColumn(column, AfxFromCp1252(heading), f,
                                                 width < 0 ? wxLIST_AUTOSIZE : width));
}

BOOL CListCtrl::DeleteColumn(int column)
{
    return List()->DeleteColumn(column);
}

int CListCtrl::GetColumnCount() const
{
    return List()->GetColumnCount();
}

BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= GetColumnCount())
        return FALSE;
    if (width == LVSCW_AUTOSIZE) {
        // Fits the lines, and never cuts the heading (an empty list would squeeze it away).
        if (!List()->SetColumnWidth(column, wxLIST_AUTOSIZE))
            return FALSE;
        // The width fitted to the lines is kept for comparison, because the heading pass replaces
        // it. With lines of 120 and a heading pass giving 70, the column returns to 120; with 40
        // and 70 it stays at 70.
        int content = List()->GetColumnWidth(column);
        List()->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        if (List()->GetColumnWidth(column) < content)
            List()->SetColumnWidth(column, content);
        return TRUE;
    }
    int w = width == LVSCW_AUTOSIZE_USEHEADER ? wxLIST_AUTOSIZE_USEHEADER : width;
    return List()->SetColumnWidth(column, w);
}

int CListCtrl::GetColumnWidth(int column) const
{
    return List()->GetColumnWidth(column);
}

int CListCtrl::InsertItem(int index, LPCTSTR text, int image)
{
    // A negative index is refused, while one beyond the end is pulled back to the row count and so
    // appends.
    if (index < 0)
        return -1;
    if (index > GetItemCount())
        index = GetItemCount();
    return static_cast<int>(List()->InsertItem(index, AfxFromCp1252(text), image));
}

BOOL CListCtrl::SetItemText(int index, int column, LPCTSTR text)
{
    if (!Row(index) || column < 0 || column >= GetColumnCount())
        return FALSE;
    List()->SetItem(index, column, AfxFromCp1252(text));
    return TRUE;
}

CString CListCtrl::GetItemText(int index, int column) const
{
    if (!Row(index) || column < 0 || column >= GetColumnCount())
        return CString();
    return CString(AfxToCp1252(List()->GetItemText(index, column)));
}

BOOL CListCtrl::DeleteItem(int index)
{
    return Row(index) && List()->DeleteItem(index);
}

BOOL CListCtrl::DeleteAllItems()
{
    return List()->DeleteAllItems();
}

int CListCtrl::GetItemCount() const
{
    return List()->GetItemCount();
}

DWORD_PTR CListCtrl::GetItemData(int index) const
{
    return Row(index) ? static_cast<DWORD_PTR>(List()->GetItemData(index)) : 0;
}

BOOL CListCtrl::SetItemData(int index, DWORD_PTR data)
{
    // SetItemPtrData takes a pointer-sized value; the toolkit's SetItemData takes a long, which
    // would cut a pointer on 64-bit Windows.
    return Row(index) && List()->SetItemPtrData(index, static_cast<wxUIntPtr>(data));
}

int CListCtrl::GetNextItem(int start, int flags) const
{
    // The search begins after start, so -1 includes row 0 and passing the last result continues
    // the walk. Without LVNI_SELECTED the state does not matter and the next row matches.
    return static_cast<int>(List()->GetNextItem(
        start, wxLIST_NEXT_ALL, (flags & LVNI_SELECTED) ? wxLIST_STATE_SELECTED : wxLIST_STATE_DONTCARE));
}

int CListCtrl::GetSelectionMark() const
{
    // Reports the first selected row, or -1 when no row is selected.
    return GetNextItem(-1, LVNI_SELECTED);
}

BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask)
{
    if (!Row(index))
        return FALSE;
    // The mask picks which states change and state gives their new values. A state of 0 with mask
    // LVIS_SELECTED deselects the row and leaves its focus as it was.
    long wxState = 0, wxMask = 0;
    if (mask & LVIS_SELECTED) {
        wxMask |= wxLIST_STATE_SELECTED;
        if (state & LVIS_SELECTED)
            wxState |= wxLIST_STATE_SELECTED;
    }
    if (mask & LVIS_FOCUSED) {
        wxMask |= wxLIST_STATE_FOCUSED;
        if (state & LVIS_FOCUSED)
            wxState |= wxLIST_STATE_FOCUSED;
    }
    return List()->SetItemState(index, wxState, wxMask);
}

UINT CListCtrl::GetItemState(int index, UINT mask) const
{
    if (!Row(index))
        return 0;
    // States left out of the mask read as 0 in the result, even when the row has them.
    UINT out = 0;
    if ((mask & LVIS_SELECTED) && List()->GetItemState(index, wxLIST_STATE_SELECTED))
        out |= LVIS_SELECTED;
    if ((mask & LVIS_FOCUSED) && List()->GetItemState(index, wxLIST_STATE_FOCUSED))
        out |= LVIS_FOCUSED;
    return out;
}

BOOL CListCtrl::EnsureVisible(int index, BOOL)
{
    return Row(index) && List()->EnsureVisible(index);
}

DWORD CListCtrl::SetExtendedStyle(DWORD style)
{
    // Report lists select whole rows in the toolkit already; grid lines are a style bit.
    List()->SetSingleStyle(wxLC_HRULES | wxLC_VRULES, (style & LVS_EX_GRIDLINES) != 0);
    return 0;
}

CImageList* CListCtrl::SetImageList(CImageList* list, int)
{
    // The toolkit's SetImageList does not take ownership, unlike AssignImageList, and a null list
    // detaches the present one.
    List()->SetImageList(list ? list->Get() : nullptr, wxIMAGE_LIST_SMALL);
    return nullptr;
}
