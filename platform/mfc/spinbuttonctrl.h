// CSpinButtonCtrl: an up-down control. With a buddy field (UDS_AUTOBUDDY takes the control
// before it in the template, SetBuddy another) and UDS_SETBUDDYINT, every step writes the
// position into the field, which then notifies its dialog as typing would.
#pragma once

#include "platform/mfc/wnd.h"

#define UDM_SETRANGE (WM_USER + 101)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_SETBASE (WM_USER + 109)

class wxSpinButton;

class CSpinButtonCtrl : public CWnd {
    DECLARE_DYNAMIC(CSpinButtonCtrl)
public:
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void GetRange32(int& lower, int& upper) const;
    int SetPos(int pos);
    int GetPos() const;
    int SetBase(int base);
    CWnd* SetBuddy(CWnd* buddy);
    CWnd* GetBuddy() const;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Writes the position into the buddy field (the dialog's handling of a step).
    static void UpdateBuddy(wxSpinButton* spin);
    // The buddy of a spin control; set by the template or SetBuddy.
    static void SetBuddyOf(wxSpinButton* spin, wxWindow* buddy, bool setsInt);
};
