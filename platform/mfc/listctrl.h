// CListCtrl: a list in report view: columns with headings, rows of texts, item data per row.
#pragma once

#include "platform/mfc/wnd.h"

// Declares a window class for lists with columns, together with the flag values its methods accept
// and the record that describes a list notification. The class has no data members of its own: its
// private helpers reach the toolkit control and check row numbers, and the public methods build on
// them. Columns are needed before cell texts can be set, since SetItemText refuses a column that
// does not exist.
class wxListCtrl;
class CImageList;

#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
// The two automatic widths are negative, so they cannot collide with a width in pixels.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
// Zero, so it is recognised by the absence of LVNI_SELECTED and not by a bit of its own.
#define LVNI_ALL 0x0000
#define LVNI_SELECTED 0x0002
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_GRIDLINES 0x00000001
#define LVSIL_SMALL 1

// The header is the first member, so a handler given an NMHDR pointer can cast it to this type.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};

class CListCtrl : public CWnd {
    DECLARE_DYNAMIC(CListCtrl)
public:
    int InsertColumn(int column, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1,
                     int subItem = -1);
    BOOL DeleteColumn(int column);
    int GetColumnCount() const;
    BOOL SetColumnWidth(int column, int width);  // or LVSCW_AUTOSIZE(_USEHEADER)
    int GetColumnWidth(int column) const;
    // Inserts a row at index (at the end when beyond it); its index, -1 on failure.
    int InsertItem(int index, LPCTSTR text, int image = -1);
    BOOL SetItemText(int index, int column, LPCTSTR text);
    CString GetItemText(int index, int column) const;
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    DWORD_PTR GetItemData(int index) const;
    BOOL SetItemData(int index, DWORD_PTR data);
    int GetNextItem(int start, int flags) const;
    int GetSelectionMark() const;
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    BOOL EnsureVisible(int index, BOOL partialOk);
    DWORD SetExtendedStyle(DWORD style);
    // The kind is ignored: the list is set as the small-icon list, and the result is null.
    CImageList* SetImageList(CImageList* list, int kind);

private:
    wxListCtrl* List() const;
    bool Row(int index) const;
};
