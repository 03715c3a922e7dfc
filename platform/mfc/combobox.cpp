/*
 * Carries out list operations on the wrapped wxComboBox, converting texts between code page 1252
 * and Unicode on the way in and out. Methods that need an existing item test the index with
 * InRange first and return CB_ERR, so a bad index does not reach the toolkit.
 */
#include "platform/mfc/combobox.h"

#include "platform/mfc/codepage.h"

#include <wx/combobox.h>

IMPLEMENT_DYNAMIC(CComboBox, CWnd)

namespace {

// The cast is unchecked, so the window must really wrap a wxComboBox.
wxComboBox* Box(const CWnd* w)
{
    return static_cast<wxComboBox*>(w->GetWx());
}

bool InRange(const wxComboBox* b, int i)
{
    return i >= 0 && i < static_cast<int>(b->GetCount());
}

}  // namespace

int CComboBox::AddString(LPCTSTR text)
{
    return Box(this)->Append(AfxFromCp1252(text));
}

int CComboBox::InsertString(int index, LPCTSTR text)
{
    // An index outside the list, -1 included, appends. An index equal to the count is already a
    // valid append.
    if (index < 0 || index > GetCount())
        index = GetCount();
    return Box(this)->Insert(AfxFromCp1252(text), index);
}

int CComboBox::DeleteString(int index)
{
    if (!InRange(Box(this), index))
        return CB_ERR;
    Box(this)->Delete(index);
    return GetCount();
}

void CComboBox::ResetContent()
{
    Box(this)->Clear();
}

int CComboBox::GetCount() const
{
    return static_cast<int>(Box(this)->GetCount());
}

int CComboBox::GetCurSel() const
{
    return Box(this)->GetSelection();
}

int CComboBox::SetCurSel(int index)
{
    // Clearing the selection also returns CB_ERR, so that result alone does not mean failure.
    if (index == -1) {
        Box(this)->SetSelection(wxNOT_FOUND);
        if (Box(this)->HasFlag(wxCB_READONLY))
            Box(this)->ChangeValue(wxString());
        return CB_ERR;
    }
    if (!InRange(Box(this), index))
        return CB_ERR;
    Box(this)->SetSelection(index);
    return index;
}

int CComboBox::GetLBText(int index, CString& text) const
{
    if (!InRange(Box(this), index))
        return CB_ERR;
    text = AfxToCp1252(Box(this)->GetString(index));
    return text.GetLength();
}

int CComboBox::FindStringExact(int startAfter, LPCTSTR text) const
{
    wxString want = AfxFromCp1252(text);
    int n = GetCount();
    for (int k = 1; k <= n; ++k) {
        // The search starts after startAfter and wraps round, trying that item last. With 3 items,
        // -1 starts at (-1 + 1 + 3) % 3 = 0, and 2 also starts at 0. An empty list skips the loop,
        // so there is no division by zero.
        int i = (startAfter + k + n) % n;
        // The false argument makes the comparison ignore case.
        if (Box(this)->GetString(i).IsSameAs(want, false))
            return i;
    }
    return CB_ERR;
}

int CComboBox::SelectString(int startAfter, LPCTSTR text)
{
    // Prefix match, as the system's list does.
    wxString want = AfxFromCp1252(text).Lower();
    int n = GetCount();
    for (int k = 1; k <= n; ++k) {
        int i = (startAfter + k + n) % n;
        if (Box(this)->GetString(i).Lower().StartsWith(want))
            return SetCurSel(i);
    }
    return CB_ERR;
}

DWORD_PTR CComboBox::GetItemData(int index) const
{
    // The error comes back as an all-ones number, which looks the same as an item storing that
    // value.
    if (!InRange(Box(this), index))
        return static_cast<DWORD_PTR>(CB_ERR);
    return reinterpret_cast<DWORD_PTR>(Box(this)->GetClientData(index));
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    if (!InRange(Box(this), index))
        return CB_ERR;
    // The number travels in the toolkit's untyped client pointer, which the toolkit does not
    // delete.
    Box(this)->SetClientData(index, reinterpret_cast<void*>(data));
    return 0;
}
