// CPortFlagsDlg: the modal dialog "Port Flag Configuration" for the selected adapter: one row
// per serial port (at most 16) with a check box per port option and a list of signal modes,
// all taken from the adapter's PortFlags words; Update writes the changed words back. Which box
// shows which bit, which columns are usable, and what is written is CPortFlagsModel's.
#pragma once

#include "platform/mfc/button.h"
#include "platform/mfc/combobox.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/static.h"
#include "tarnwick/portflagsmodel.h"
#include "tarnwick/tarnwick.h"
#include "tarnwick/tooltip.h"

class CPortFlagsDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CPortFlagsDlg(CWnd* parent = nullptr);
    ~CPortFlagsDlg() override = default;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    // Control ids: the check box of a column in row r (1-16; 0 for the columns without boxes),
    // the row's label and mode list, a column's header.
    static int BoxId(CPortFlagsModel::Column column, int row);
    static int LabelId(int row);
    static int ModeListId(int row);
    static int HeaderId(CPortFlagsModel::Column column);

    void LoadUnit();
    void ShowPortFlags();
    void FillSignalModes();
    void HideUnusedRows();
    void SetupToolTips();
    // The rows as the controls show them.
    std::vector<CPortFlagsModel::RowState> ReadRows();

    CTarnwickUnit* m_pUnit = nullptr;
    CPortFlagsModel m_model;
    bool m_bSignalModes = false;
    CString m_strDeviceName, m_strDisplayName, m_strService = "TarnSer";
    CButton m_chkBox[CPortFlagsModel::ColumnCount][CPortFlagsModel::kRows];
    CComboBox m_cboMode[CPortFlagsModel::kRows];
    CStatic m_stcLabel[CPortFlagsModel::kRows];
    CStatic m_stcHeader[CPortFlagsModel::ColumnCount];
    CButton m_grpPorts, m_btnUpdate, m_btnCancel;
    CToolTip m_ToolTip;
};
