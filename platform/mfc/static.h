// CStatic: static text, group box and picture controls.
#pragma once

#include "platform/mfc/wnd.h"

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
public:
    // Creates a static text child of parent (the rectangle in pixels).
    BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    // Shows icon or bitmap resource id in a picture control.
    void SetIconResource(UINT id);
    void SetBitmapResource(UINT id);
};
