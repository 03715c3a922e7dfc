// CPortInfoDlg: the modal dialog "Information" for the selected adapter. It shows, read-only,
// what the unit's first device reported (the texts the adapter model formed); the dialog
// itself talks to no device.
#pragma once

#include "platform/mfc/dialog.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tooltip.h"

class CPortInfoDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CPortInfoDlg(CWnd* parent = nullptr);
    ~CPortInfoDlg() override = default;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    // Fills the text members from the unit (nothing without a unit or device).
    void TakeValues();
    // The serial number shown: a "V", "W", "A", "I" or "S" serial longer than two characters
    // whose second-to-last character is "-" loses its last two.
    static CString DisplaySerial(const CString& usbSerial);
    // The port count shown: the device's own text for one device, else the sum.
    static CString PortCountText(const CTarnwickUnit& unit);

    CTarnwickUnit* m_pUnit = nullptr;
    CString m_strManufacturer, m_strDeviceName, m_strVendorId, m_strProductId, m_strSerial,
        m_strIdentifier, m_strPartNumber, m_strBootVersion, m_strFirmwareVersion, m_strRomSize,
        m_strRamSize, m_strCpuRevision, m_strBoardRevision, m_strPortCount, m_strManufactureDate;
    CToolTip m_ToolTip;
};
