// CEdit: an edit field (single or multi-line).
#pragma once

#include "platform/mfc/wnd.h"

#define EM_LIMITTEXT 0x00C5
#define EM_SETSEL 0x00B1
#define EM_SETREADONLY 0x00CF

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
public:
    // The most characters the user may type; 0 lifts the limit.
    void LimitText(int chars = 0);
    void SetLimitText(UINT chars) { LimitText(static_cast<int>(chars)); }
    void SetReadOnly(BOOL readOnly = TRUE);
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void ReplaceSel(LPCTSTR text);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
