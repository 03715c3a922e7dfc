/*
 * Passes edit-field calls on to the wxTextCtrl behind the window. DefWindowProc routes the EM_
 * messages to the same methods, so a message and a direct call act alike.
 */
#include "platform/mfc/edit.h"

#include "platform/mfc/codepage.h"

#include <wx/textctrl.h>

IMPLEMENT_DYNAMIC(CEdit, CWnd)

namespace {

wxTextCtrl* Text(const CWnd* w)
{
    // The cast is unchecked: the window must already exist and its control be a wxTextCtrl.
    return static_cast<wxTextCtrl*>(w->GetWx());
}

}  // namespace

void CEdit::LimitText(int chars)
{
    // wx supports a maximum length for single-line fields, so multi-line ones are left alone.
    if (!Text(this)->IsMultiLine())
        Text(this)->SetMaxLength(chars > 0 ? chars : 0);
}

void CEdit::SetReadOnly(BOOL readOnly)
{
    Text(this)->SetEditable(!readOnly);
}

void CEdit::SetSel(int start, int end, BOOL)
{
    Text(this)->SetSelection(start, end);
}

void CEdit::ReplaceSel(LPCTSTR text)
{
    Text(this)->WriteText(AfxFromCp1252(text));
}

LRESULT CEdit::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case EM_LIMITTEXT:
        LimitText(static_cast<int>(wParam));
        return 0;
    case EM_SETSEL:
        SetSel(static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    case EM_SETREADONLY:
        SetReadOnly(static_cast<BOOL>(wParam));
        return TRUE;
    default:
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
