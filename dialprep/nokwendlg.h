// CNokwenDlg: the installer's wizard: welcome, licence, hardware, COM port probe, manual
// modem install, dial-up networking, finish. It owns one page of each kind (and a floppy page
// it never shows); making it makes the pages, two of which read their files at once
// ("license.txt", "dialprep.ini").
#pragma once

#include "dialprep/dunpage.h"
#include "dialprep/finishpage.h"
#include "dialprep/floppypage.h"
#include "dialprep/hardwareinstpage.h"
#include "dialprep/installpage.h"
#include "dialprep/licensepage.h"
#include "dialprep/probepage.h"
#include "dialprep/welcomepage.h"
#include "platform/mfc/propertysheet.h"

class CNokwenDlg : public CPropertySheet {
    DECLARE_DYNAMIC(CNokwenDlg)
public:
    explicit CNokwenDlg(LPCTSTR caption);

    CWelcomePage m_welcome;
    CLicensePage m_license;
    CProbePage m_probe;
    CFloppyPage m_floppy;
    CInstallPage m_install;
    CDUNPage m_dun;
    CFinishPage m_finish;
    CHardwareInstPage m_hardware;
};
