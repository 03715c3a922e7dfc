// CPortConfigDlg: the modal dialog "Configuration" for the selected adapter: the unit's display
// name and a new COM number per serial port. OK stores the numbers and the name under each
// device's value key and, on Windows 2000 and later, moves each renumbered port to its new
// number at once (COM port database, DOS name, PortName, friendly name, SERIALCOMM, WIN.INI).
// What it checks and stores is CPortConfigModel's.
#pragma once

#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/static.h"
#include "tarnwick/portconfigmodel.h"
#include "tarnwick/tarnwick.h"
#include "tarnwick/tooltip.h"

class CPortConfigDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CPortConfigDlg(CWnd* parent = nullptr);
    ~CPortConfigDlg() override = default;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnTellMeMore();

    // The number field and label of port n (1-16).
    static int FieldId(int port);
    static int LabelId(int port);

    // Fills the model from the unit (and the in-use table from the database on NT 5 and 6).
    void LoadUnit();
    // The four passes that move the changed ports (NT 5 and 6): release, claim, remove the old
    // DOS names, define the new ones.
    void MovePorts();

    CTarnwickUnit* m_pUnit = nullptr;
    CPortConfigModel m_model;
    CString m_strFamily = "USB Serial Ports";
    CEdit m_edtDisplayName;
    CEdit m_edtPort[CPortConfigModel::kMaxPorts];
    CStatic m_stcPort[CPortConfigModel::kMaxPorts];
    CStatic m_stcInstruction;
    CButton m_grpPorts, m_btnTellMeMore, m_btnOk, m_btnCancel;
    CToolTip m_ToolTip;

private:
    std::vector<CTarnwick*> Devices() const;
};
