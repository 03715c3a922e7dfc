// CDebugLevelDlg: the modal dialog "Debug Zones": reads and sets the driver's debug-zone mask of
// an adapter through the adapter device, one check box per zone. This system's driver refuses
// both codes, so every read and write ends in the dialog's failure message.
#pragma once

#include "platform/mfc/dialog.h"
#include "tarnwick/tarnwicklist.h"

#include <cstdint>
#include <memory>

class DeviceLink;

class CDebugLevelDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CDebugLevelDlg(CWnd* parent = nullptr);
    ~CDebugLevelDlg() override = default;

    BOOL OnInitDialog() override;

    afx_msg void OnSetLevel();
    afx_msg void OnGetLevel();
    afx_msg void OnSetAll();
    afx_msg void OnClearAll();

    uint32_t ReadZoneMask();
    void ShowZoneMask(uint32_t mask);
    void ShowDebugLevel(uint32_t mask);
    void GetDebugZones(DeviceLink& adapter);
    void SetDebugZones(DeviceLink& adapter, uint32_t mask);
    void TickAll(bool tick);

    CTarnwickUnit* m_pUnit = nullptr;
    DWORD m_nDeviceNumber = 0;
    CString m_strLevel;

private:
    std::unique_ptr<DeviceLink> OpenAdapter();
};
