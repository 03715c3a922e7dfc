// CComboBox: a drop-down list (CBS_DROPDOWNLIST) or a drop-down combo box with an edit field.
// Every item may carry a number (item data).
#pragma once

#include "platform/mfc/wnd.h"

#define CB_ERR (-1)

class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)
public:
    int AddString(LPCTSTR text);
    int InsertString(int index, LPCTSTR text);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    // Selects index (-1: none) without a selection-change notification; CB_ERR when out of
    // range.
    int SetCurSel(int index);
    int GetLBText(int index, CString& text) const;
    int FindStringExact(int startAfter, LPCTSTR text) const;
    int SelectString(int startAfter, LPCTSTR text);
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
};
