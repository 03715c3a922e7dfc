// CProgressCtrl: a progress bar.
#pragma once

#include "platform/mfc/wnd.h"

class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)
public:
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // Positions outside the range are held at its ends; returns the old position.
    int SetPos(int pos);
    int GetPos() const;
};
