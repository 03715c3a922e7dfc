// CHelpDlg: the modal dialog "Tell Me More..." that explains how the driver gives adapters
// their COM numbers (by the converter's serial number, or by the physical USB port) and the
// single-device option: one long text and a Close button.
#pragma once

#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/static.h"
#include "platform/mfc/string.h"

class CHelpDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    // Topic 0 (the only one): COM port assignment.
    explicit CHelpDlg(CWnd* parent = nullptr, int topic = 0);
    ~CHelpDlg() override = default;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    // The help text of a topic (code-page 1252; the apostrophes of "Tarnwick's" are 0x92); empty
    // for a topic this dialog does not know.
    static CString TopicText(int topic);

    CButton m_btnClose;
    CStatic m_stcText;
    CStatic m_stcBitmap;
    CString m_strText;
    int m_nTopic = 0;
};
