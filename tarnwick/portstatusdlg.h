// CPortStatusDlg: the modal dialog "Port Status" for one port of a unit. It polls the port's
// status record through the adapter device once per poll interval, shows the modem lines as
// LEDs, the byte totals, the characters per second and the error counts, tells in its caption
// whether an application holds the port open, and on request logs every poll to a file. The
// adapter's removal ends it.
#pragma once

#include "platform/mfc/dialog.h"
#include "tarnwick/devicelink.h"
#include "tarnwick/portstatusmonitor.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tooltip.h"

#include <memory>

class CPortStatusDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    static const UINT_PTR kPollTimer = 9998;

    CPortStatusDlg(CWnd* parent, int comNumber);
    ~CPortStatusDlg() override;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    // The lights and counters stand under the words of their labels.
    void OnControlsArranged() override;
    void OnOK() override;

    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnClose();
    afx_msg void OnStartLogging();
    afx_msg void OnStopLogging();
    afx_msg void OnIntervalUpdate();

    bool OpenAdapter();
    void QueryPortStatus();
    void UpdateStatus(const PortStatusMonitor::View& view);
    void StartPollTimer();
    void ReleaseResources();

    CTarnwickUnit* m_pUnit = nullptr;
    int m_nComNumber;
    CTarnwick* m_pDevice = nullptr;
    int m_nSlot = -1;
    int m_nPortCount = 0;
    DWORD m_nDeviceNumber = 0;
    int m_nPortIndex = 0;
    CString m_strDeviceName, m_strDisplayName, m_strAdapterKey;
    CString m_strInterval = "1";
    CString m_strLogPath, m_strLogName;
    bool m_bOpening = true;
    PortStatusMonitor m_Monitor;
    std::unique_ptr<DeviceLink> m_pAdapter;
    CToolTip m_ToolTip;
};
