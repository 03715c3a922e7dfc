/*
 * Passes list operations on to the wxListBox behind the window, converting text from code page
 * 1252 on the way in and back on the way out. Line indexes are range-checked here before they
 * reach the toolkit. Nothing is cached: counts, selection and item data are read from the control
 * at the time of the call, so the toolkit window must exist first.
 */
#include "platform/mfc/listbox.h"

#include "platform/mfc/codepage.h"

#include <wx/listbox.h>

IMPLEMENT_DYNAMIC(CListBox, CWnd)

namespace {

wxListBox* Box(const CWnd* w)
{
    return static_cast<wxListBox*>(w->GetWx());
}

bool InRange(const wxListBox* b, int i)
{
    return i >= 0 && i < static_cast<int>(b->GetCount());
}

}  // namespace

int CListBox::AddString(LPCTSTR text)
{
    return Box(this)->Append(AfxFromCp1252(text));
}

int CListBox::InsertString(int index, LPCTSTR text)
{
    // An index outside the list appends instead: with 3 lines, both -1 and 7 become 3.
    if (index < 0 || index > GetCount())
        index = GetCount();
    return Box(this)->Insert(AfxFromCp1252(text), index);
}

int CListBox::DeleteString(int index)
{
    if (!InRange(Box(this), index))
        return LB_ERR;
    Box(this)->Delete(index);
    return GetCount();
}

void CListBox::ResetContent()
{
    Box(this)->Clear();
}

int CListBox::GetCount() const
{
    return static_cast<int>(Box(this)->GetCount());
}

int CListBox::GetCurSel() const
{
    // The toolkit's GetSelection is meant for single-selection boxes, so here the first entry of
    // the selection array stands for the current line.
    if (Box(this)->HasMultipleSelection()) {
        wxArrayInt sel;
        return Box(this)->GetSelections(sel) ? sel[0] : LB_ERR;
    }
    return Box(this)->GetSelection();
}

int CListBox::SetCurSel(int index)
{
    // Clearing the selection also returns LB_ERR, so that result alone does not mean failure.
    if (index == -1) {
        Box(this)->DeselectAll();
        return LB_ERR;
    }
    if (!InRange(Box(this), index))
        return LB_ERR;
    Box(this)->SetSelection(index);
    return index;
}

int CListBox::GetSel(int index) const
{
    if (!InRange(Box(this), index))
        return LB_ERR;
    return Box(this)->IsSelected(index) ? 1 : 0;
}

int CListBox::SetSel(int index, BOOL select)
{
    if (index == -1) {
        for (int i = 0; i < GetCount(); ++i)
            Box(this)->SetSelection(i, select != FALSE);
        return 0;
    }
    if (!InRange(Box(this), index))
        return LB_ERR;
    Box(this)->SetSelection(index, select != FALSE);
    return 0;
}

int CListBox::GetSelCount() const
{
    wxArrayInt sel;
    return Box(this)->GetSelections(sel);
}

int CListBox::GetSelItems(int maxItems, int* items) const
{
    wxArrayInt sel;
    int n = Box(this)->GetSelections(sel);
    int k = 0;
    // Stops at the smaller of the two counts: 5 selected lines with room for 3 write 3 indexes and
    // return 3.
    for (; k < n && k < maxItems; ++k)
        items[k] = sel[k];
    return k;
}

int CListBox::GetText(int index, CString& text) const
{
    if (!InRange(Box(this), index))
        return LB_ERR;
    text = AfxToCp1252(Box(this)->GetString(index));
    return text.GetLength();
}

DWORD_PTR CListBox::GetItemData(int index) const
{
    // Stored data of -1 looks the same as this error result.
    if (!InRange(Box(this), index))
        return static_cast<DWORD_PTR>(LB_ERR);
    return reinterpret_cast<DWORD_PTR>(Box(this)->GetClientData(index));
}

int CListBox::SetItemData(int index, DWORD_PTR data)
{
    if (!InRange(Box(this), index))
        return LB_ERR;
    Box(this)->SetClientData(index, reinterpret_cast<void*>(data));
    return 0;
}
