/*
 * Creates a tooltip control with a maximum text width and ties texts to controls by window handle,
 * so the control must exist before a text is registered.
 */
#include "tarnwick/tooltip.h"

#include "platform/mfc/winapp.h"

BEGIN_MESSAGE_MAP(CToolTip, CToolTipCtrl)
END_MESSAGE_MAP()

BOOL CToolTip::CreateWithWidth(CWnd* parent, int width)
{
    if (!Create(parent, 0))
        return FALSE;
    SendMessage(TTM_SETMAXTIPWIDTH, 0, width);
    return TRUE;
}

void CToolTip::AddWindowTool(CWnd* control, LPCTSTR text)
{
    if (!control)
        return;
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    CWnd* parent = GetParent();
    ti.hwnd = parent ? parent->m_hWnd : nullptr;
    ti.uId = reinterpret_cast<UINT_PTR>(control->m_hWnd);
    ti.hinst = AfxGetResourceHandle();
    ti.lpszText = const_cast<LPSTR>(text ? text : "");
    // Removing any entry with the same hwnd and uId first keeps one entry per control.
    SendMessage(TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}
