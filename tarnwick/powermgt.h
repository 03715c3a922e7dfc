// CPowerMgt: the modal dialog "USB+ Power Management" of a power-switched sensor adapter. It
// opens the adapter's first port, asks the power controller once a second which ports are
// powered, shows one LED per port and switches a port's power with its ON/OFF button; the
// buttons always show the controller's own report.
#pragma once

#include "platform/mfc/dialog.h"
#include "tarnwick/powercontrol.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tooltip.h"

#include <memory>

class CPowerMgt : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    static const UINT_PTR kRefreshTimer = 9999;

    explicit CPowerMgt(CWnd* parent = nullptr);
    ~CPowerMgt() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnPortButton1();
    afx_msg void OnPortButton2();
    afx_msg void OnPortButton3();
    afx_msg void OnPortButton4();
    afx_msg void OnPortButton5();
    afx_msg void OnPortButton6();
    afx_msg void OnPortButton7();
    afx_msg void OnPortButton8();

    void OnPortButton(int port);
    void RefreshPortPower();
    void SetTexts();
    void SetupToolTips();

    CTarnwickUnit* m_pUnit = nullptr;
    CString m_strDeviceName, m_strDisplayName, m_strAdapterKey, m_strProductId;
    DWORD m_nDeviceNumber = 0;
    int m_nComNumber = 0;
    BYTE m_nPortStatus = 0;
    std::unique_ptr<PowerControl> m_pControl;
    CToolTip m_ToolTip;
};
