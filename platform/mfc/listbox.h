// CListBox: a list of lines, with one or several selected (LBS_EXTENDEDSEL, LBS_MULTIPLESEL).
// Every line may carry a number (item data).
#pragma once

#include "platform/mfc/wnd.h"

#define LB_ERR (-1)

class CListBox : public CWnd {
    DECLARE_DYNAMIC(CListBox)
public:
    int AddString(LPCTSTR text);
    int InsertString(int index, LPCTSTR text);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    // Several-selection lists.
    int GetSel(int index) const;
    int SetSel(int index, BOOL select = TRUE);  // index -1: every line
    int GetSelCount() const;
    int GetSelItems(int maxItems, int* items) const;
    int GetText(int index, CString& text) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
};
