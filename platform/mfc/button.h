// CButton: push buttons, check boxes (also push-like), radio buttons and group boxes.
#pragma once

#include "platform/mfc/wnd.h"

#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    // 1 when ticked or pressed in, 0 otherwise; 0 for push buttons.
    int GetCheck() const;
    // Sets the state without a click notification. Checking a radio button clears the
    // others of its group.
    void SetCheck(int check);
    // As a user's click: the state changes as the control's kind does on a click and the
    // dialog gets BN_CLICKED.
    void Click();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
