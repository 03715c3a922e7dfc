// CAdvancedPage: the sheet's "Advanced" page. It warns about uninstalling and offers the
// Uninstall button (the uninstall dialog), a Clean button for Windows 9x leftovers (shown only
// on a serialization station), and the driver's options, read from and written to the driver's
// service key at the moment a control is clicked; the driver takes them at its next start.
#pragma once

#include "platform/mfc/button.h"
#include "platform/mfc/propertypage.h"
#include "platform/mfc/static.h"
#include "platform/mfc/string.h"
#include "tarnwick/tooltip.h"

class CAdvancedPage : public CPropertyPage {
    DECLARE_DYNCREATE(CAdvancedPage)
    DECLARE_MESSAGE_MAP()
public:
    CAdvancedPage();

    // An option of the service key: its value != 0; the default when the value is missing;
    // false when the key cannot be opened or the value read.
    BOOL ReadServiceFlag(LPCSTR name, BOOL defaultValue);
    // Writes the option as a REG_DWORD (a failed write is shown); always FALSE.
    BOOL SetServiceFlag(LPCSTR name, DWORD value);
    // A nonzero DWORD "SerializationStation" at the root of HKEY_LOCAL_MACHINE.
    static BOOL IsSerializationStation();
    // The process's token is a member of the Administrators group (true on systems without
    // CheckTokenMembership).
    static BOOL IsUserAdmin();
    void SetToolTips();

    CStatic m_stcWarning;
    CStatic m_stcReboot;
    CStatic m_grpMapping;
    CButton m_btnUninstall;
    CButton m_btnClean;
    CButton m_chkEventLogging;
    CButton m_chkHubFix;
    CButton m_chkDisableSuspend;
    CButton m_radMapBySerial;
    CButton m_radMapByUsbPort;
    CButton m_chkSingleDevice;
    CButton m_btnTellMeMore;
    CToolTip m_toolTip;
    CString m_strFamily;  // for the tooltips

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    void OnUninstall();
    void OnMapBySerialNumber();
    void OnMapByUsbPort();
    void OnTellMeMore();
    void OnClean();
    void OnEventLogging();
    void OnSingleDevice();
    void OnHubFix();
    void OnDisableSuspend();

private:
    void SetFlagFromBox(LPCSTR name, const CButton& box);
};
