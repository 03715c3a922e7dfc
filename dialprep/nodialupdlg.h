// CNoDialUpDlg: tells the user that dial-up networking is missing and how to add it; the
// installer ends when it closes.
#pragma once

#include "platform/mfc/dialog.h"

class CNoDialUpDlg : public CDialog {
public:
    explicit CNoDialUpDlg(CWnd* parent = nullptr);
};
