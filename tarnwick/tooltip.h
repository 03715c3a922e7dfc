// CToolTip: the tooltip control of every page and dialog of the utility. The owning dialog
// creates it in OnInitDialog (CreateWithWidth does Create and the maximum width) and registers
// one text per control; registering a control again replaces its text.
#pragma once

#include "platform/mfc/tooltipctrl.h"

class CToolTip : public CToolTipCtrl {
    DECLARE_MESSAGE_MAP()
public:
    CToolTip() = default;
    ~CToolTip() override = default;

    // Create with parent and style 0, then TTM_SETMAXTIPWIDTH with width; false when the
    // control could not be made.
    BOOL CreateWithWidth(CWnd* parent, int width);
    // Registers control with text: TTM_DELTOOL then TTM_ADDTOOL with TTF_IDISHWND | TTF_SUBCLASS.
    void AddWindowTool(CWnd* control, LPCTSTR text);
};
