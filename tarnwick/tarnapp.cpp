#include "tarnwick/tarnapp.h"

#include "platform/devices/devices.h"  // a restart request restarts the driver host
#include "platform/mfc/messagebox.h"
#include "platform/mfc/resources.h"
#include "platform/system/restart.h"
#include "platform/system/token.h"
#include "tarnwick/osflags.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/uninstaller.h"

#include <cctype>
#include <string>

BEGIN_MESSAGE_MAP(CTarnApp, CWinApp)
END_MESSAGE_MAP()

CTarnApp::CTarnApp() : CWinApp("tarnwick64") {}

CTarnApp::~CTarnApp()
{
    delete m_pSheet;
}

CTarnApp::Start CTarnApp::StartOf(const char* commandLine)
{
    if (!commandLine || !*commandLine)
        return Start::Sheet;
    std::string upper = commandLine;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find('U') == std::string::npos)
        return Start::Usage;
    return upper.find('R') == std::string::npos ? Start::Uninstall : Start::UninstallAndRestart;
}

BOOL CTarnApp::InitInstance()
{
    TarnwickAddResources();
    RegisterTarnwickMessages();
    DetectOsFlags();
    switch (StartOf(m_lpCmdLine)) {
    case Start::Sheet:
        RunSheet();
        break;
    case Start::Uninstall:
        RunSilentUninstall(false);
        break;
    case Start::UninstallAndRestart:
        RunSilentUninstall(true);
        break;
    case Start::Usage:
        AfxMessageBox(IDS_BAD_COMMAND_LINE, MB_ICONWARNING);
        break;
    }
    return FALSE;
}

void CTarnApp::RunSheet()
{
    m_hAccel = LoadAccelerators(m_hInstance, MAKEINTRESOURCE(IDR_MAINFRAME));
    m_pSheet = new CTarnSheet;
    m_pMainWnd = m_pSheet;
    m_pSheet->m_psh.dwFlags |= PSH_NOAPPLYNOW;
    m_pSheet->m_psh.dwFlags &= ~PSH_HASHELP;
    m_pSheet->DoModal();
    m_pSheet->DestroyWindow();
    m_pMainWnd = nullptr;
    CTarnSheet* sheet = m_pSheet;
    m_pSheet = nullptr;
    delete sheet;
}

void CTarnApp::RunSilentUninstall(bool restart)
{
    CUninstaller uninstaller;  // failures go to its log only
    uninstaller.RemoveRegistryEntries();
    uninstaller.RemoveFiles();
    if (restart) {
        if (OsFlags & (OS_NT5 | OS_NT6))
            EnableTokenPrivilege(SE_SHUTDOWN_NAME);
        ExitWindowsEx(EWX_REBOOT, 0);  // a refused request is not reported
    }
}

int CTarnApp::ExitInstance()
{
    return CWinApp::ExitInstance();
}

BOOL CTarnApp::ProcessMessageFilter(int code, MSG* msg)
{
    if (m_pSheet && m_pSheet->m_hWnd && m_hAccel && msg &&
        TranslateAcceleratorA(m_pSheet->m_hWnd, m_hAccel, msg))
        return TRUE;
    return CWinApp::ProcessMessageFilter(code, msg);
}
