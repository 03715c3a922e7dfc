/*
 * Runs the uninstallation from inside a dialog and shows each step as it happens. OnInitDialog
 * hides the step texts and marks and posts a message, and OnPostInit then removes the registry
 * entries and after them the files, on the dialog's own thread. A failed step changes its mark and
 * the final text but does not stop the next one. The buttons are disabled during the run;
 * afterwards OnOK requests a restart, OnCancel just closes and OnViewLog opens the log.
 */
#include "tarnwick/uninstalldlg.h"

#include "platform/ipc/processapi.h"
#include "platform/devices/devices.h"  // a restart request restarts the driver host
#include "platform/mfc/dataexchange.h"
#include "platform/mfc/keystate.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/waitcursor.h"
#include "platform/system/folders.h"
#include "platform/system/processstart.h"
#include "platform/system/restart.h"
#include "platform/system/token.h"
#include "tarnwick/osflags.h"
#include "tarnwick/uninstaller.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_pauseLock;
std::function<void(unsigned)> g_pause;

void Pause(unsigned ms)
{
    // The function is copied under the lock and called after its release, so a long pause does not
    // block SetPause and a pause function may itself call it. With none set, the thread really
    // sleeps.
    std::function<void(unsigned)> pause;
    {
        std::lock_guard<std::mutex> guard(g_pauseLock);
        pause = g_pause;
    }
    if (pause)
        pause(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* const kSuccessText =
    "The uninstallation process was successful! For more details, please refer to the uninstall log "
    "file.\n\nYou will need to reboot your system in order to complete the uninstall process.\n\nWould you like "
    "to reboot at this time?";
const char* const kFailureText =
    "An error occured during the uninstallation process! For more details, please refer to the uninstall log "
    "file.\n\nYou will need to reboot your system in order to complete the uninstall process.\n\nWould you like "
    "to reboot at this time?";

}  // namespace

// A registered message gets its number at run time, so the map refers to the variable
// g_uPostInitDlgMsg instead of a constant.
BEGIN_MESSAGE_MAP(CUninstallDlg, CDialog)
    ON_BN_CLICKED(IDC_VIEW_LOG, OnViewLog)
    ON_REGISTERED_MESSAGE(g_uPostInitDlgMsg, OnPostInit)
END_MESSAGE_MAP()

CUninstallDlg::CUninstallDlg(CWnd* parent) : CDialog((TarnwickAddResources(), IDD), parent)
{
    RegisterTarnwickMessages();
}

void CUninstallDlg::SetPause(std::function<void(unsigned)> pause)
{
    std::lock_guard<std::mutex> guard(g_pauseLock);
    g_pause = std::move(pause);
}

void CUninstallDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_RESULT_TEXT, m_result);
    DDX_Control(dx, IDC_REGISTRY_TEXT, m_registryText);
    DDX_Control(dx, IDC_FILES_TEXT, m_filesText);
    DDX_Control(dx, IDC_FILES_ICON, m_filesIcon);
    DDX_Control(dx, IDC_REGISTRY_ICON, m_registryIcon);
    DDX_Control(dx, IDC_VIEW_LOG, m_viewLog);
    DDX_Control(dx, IDCANCEL, m_cancel);
    DDX_Control(dx, IDOK, m_ok);
}

BOOL CUninstallDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_filesIcon.ShowWindow(SW_HIDE);
    m_registryIcon.ShowWindow(SW_HIDE);
    m_filesText.ShowWindow(SW_HIDE);
    m_registryText.ShowWindow(SW_HIDE);
    PostMessage(g_uPostInitDlgMsg);  // the run starts once the dialog is on the screen
    return TRUE;
}

void CUninstallDlg::Show(CWnd& control)
{
    control.ShowWindow(SW_SHOW);
    // OnPostInit keeps the thread busy, so ordinary paint messages would wait until it returns.
    // Updating here asks for the painting at once.
    UpdateWindow();
}

LRESULT CUninstallDlg::OnPostInit(WPARAM, LPARAM)
{
    CWaitCursor wait;
    m_ok.EnableWindow(FALSE);
    m_cancel.EnableWindow(FALSE);
    m_viewLog.EnableWindow(FALSE);
    bool failed = false;
    {
        CUninstaller uninstaller;
        Show(m_registryText);
        Pause(200);
        m_nRegistryMark = IDI_CHECK_MARK;
        if (!uninstaller.RemoveRegistryEntries()) {
            m_nRegistryMark = IDI_EXCLAMATION;
            failed = true;
        }
        // The icon is chosen before the control is shown, so the mark first appears with its final
        // picture.
        m_registryIcon.SetIconResource(m_nRegistryMark);
        Show(m_registryIcon);
        Pause(200);
        Show(m_filesText);
        Pause(200);
        m_nFilesMark = IDI_CHECK_MARK;
        if (!uninstaller.RemoveFiles()) {
            m_nFilesMark = IDI_EXCLAMATION;
            failed = true;
        }
        m_filesIcon.SetIconResource(m_nFilesMark);
        Show(m_filesIcon);
    }  // the log is closed before the user can open it
    m_strResult = failed ? kFailureText : kSuccessText;
    m_result.SetWindowText(m_strResult);
    m_ok.EnableWindow(TRUE);
    m_cancel.EnableWindow(TRUE);
    m_viewLog.EnableWindow(TRUE);
    UpdateWindow();
    return 0;
}

void CUninstallDlg::OnOK()
{
    // EndDialog only marks the dialog to close and returns, so the code below still runs. The
    // result is IDOK even when Control suppresses the restart.
    EndDialog(IDOK);
    // Holding Control while pressing Yes closes the dialog without restarting.
    if (GetKeyState(VK_CONTROL) & 0x8000)
        return;
    // NT systems refuse ExitWindowsEx unless the shutdown privilege is enabled in the process
    // token.
    if (OsFlags & (OS_NT5 | OS_NT6))
        EnableTokenPrivilege(SE_SHUTDOWN_NAME);
    ExitWindowsEx(EWX_REBOOT, 0);  // a refused request has no further handling
}

void CUninstallDlg::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CUninstallDlg::OnViewLog()
{
    char windows[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryA(windows, sizeof(windows));
    // Zero means failure, and a value above MAX_PATH means the buffer was too small. Either way
    // there is no usable path, and the click does nothing.
    if (n == 0 || n > MAX_PATH)
        return;
    std::string commandLine = std::string(windows) + "\\notepad.exe " + windows + "\\Tarnwick.log";
    platform::system::STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    platform::system::PROCESS_INFORMATION process{};
    if (!platform::system::CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        MessageBox("Could not locate uninstall log file.\n\nUnable to view uninstall results.", "View uninstall log",
                   MB_ICONWARNING);
        return;
    }
    // Waits until Notepad is closed, and the dialog handles no input meanwhile. Both handles
    // belong to the caller and are closed afterwards.
    platform::ipc::WaitForSingleObject(process.hProcess, INFINITE);
    platform::ipc::CloseHandle(process.hProcess);
    platform::ipc::CloseHandle(process.hThread);
}
