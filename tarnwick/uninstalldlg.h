// CUninstallDlg: the progress dialog of an interactive uninstall. Once on the screen it runs the
// uninstaller (registry, then files), ticks off each phase with a check mark or, when the phase
// failed, an exclamation mark, shows the result, offers the log in Notepad and asks whether to
// restart: Yes ends with IDOK and restarts (not while Control is held), No ends with IDCANCEL.
// The run blocks the dialog; its pauses of 200 ms between the steps come from a clock that
// tests replace.
#pragma once

#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/static.h"
#include "tarnwick/resource.h"

#include <functional>

class CUninstallDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    enum { IDD = IDD_UNINSTALL };
    explicit CUninstallDlg(CWnd* parent = nullptr);

    // The pause between the steps (milliseconds); null puts the real clock back.
    static void SetPause(std::function<void(unsigned)> pause);

    // The mark each phase shows: IDI_CHECK_MARK, IDI_EXCLAMATION, or 0 before it is shown.
    UINT RegistryMark() const { return m_nRegistryMark; }
    UINT FilesMark() const { return m_nFilesMark; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    LRESULT OnPostInit(WPARAM wParam, LPARAM lParam);
    void OnViewLog();

    CStatic m_result;
    CStatic m_registryText;
    CStatic m_filesText;
    CStatic m_registryIcon;
    CStatic m_filesIcon;
    CButton m_viewLog;
    CButton m_cancel;
    CButton m_ok;
    CString m_strResult;

private:
    void Show(CWnd& control);
    UINT m_nRegistryMark = 0;
    UINT m_nFilesMark = 0;
};
