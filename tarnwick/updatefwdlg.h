// CUpdateFwDlg: the modal dialog "Firmware Update" of the sensor adapters: the user picks a
// ".rom" file, which is checked against the adapter before the dialog is seen; Update then
// writes the file's firmware into the adapter's memory and restarts it.
#pragma once

#include "platform/mfc/dialog.h"
#include "tarnwick/sensorfirmwareupdate.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tooltip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CUpdateFwDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CUpdateFwDlg(CWnd* parent = nullptr);
    ~CUpdateFwDlg() override;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    afx_msg void OnUpdate();

    // The ".rom" layout (romimage.h): the first record of a type, the item of a type-5 record,
    // the device type name of a descriptor item.
    static long FindRomRecord(const uint8_t* image, size_t size, uint8_t type);
    static long FindRecordItem(const uint8_t* image, size_t size, long record, int index);
    static std::string DescriptorText(const uint8_t* image, size_t size, long item);
    void SetToolTips();

    CTarnwickUnit* m_pUnit = nullptr;
    CString m_strPathName, m_strFileName;
    CString m_strFileVersion;
    DWORD m_nFileVersion = 0;
    CToolTip m_ToolTip;

private:
    void End(int result);
    std::unique_ptr<SensorFirmwareUpdate> m_pUpdate;
};
