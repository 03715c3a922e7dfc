// CPortTestDlg: the modal dialog "Confidence Test": tests the selected ports of a unit by
// sending a pattern out of each and reading it back, through the driver's internal loopback or
// through loopback plugs, one worker per port; a progress bar and a result text per port.
#pragma once

#include "platform/mfc/dialog.h"
#include "tarnwick/porttester.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tooltip.h"

class CPortTestDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    static const int kMaxPorts = 16;
    static const int kPortBoxes[kMaxPorts];

    explicit CPortTestDlg(CWnd* parent = nullptr);
    ~CPortTestDlg() override = default;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    afx_msg void OnBeginTest();
    afx_msg void OnSelectAll();
    afx_msg void OnDeselectAll();
    afx_msg void OnDigitalLoopback();
    afx_msg void OnWiringDiagram();
    afx_msg void OnBaudChange();
    afx_msg void OnFlowChange();
    afx_msg void OnBaudEditChange();

    bool RunTest();
    void SetToolTips();

    CTarnwickUnit* m_pUnit = nullptr;
    CString m_strDeviceName, m_strDisplayName;
    int m_nTotalPorts = 0;
    int m_nBaudIndex = 1;
    int m_nFlowIndex = 0;
    bool m_bLoopback = true;
    PortTestRecord m_Records[kMaxPorts];
    CToolTip m_ToolTip;
};
