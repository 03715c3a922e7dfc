/*
 * Starts the utility, picks what to do from the command line and finishes it all inside
 * InitInstance. An empty command line opens the property sheet; a suitable one removes the program
 * without a window and may restart the machine; others get a usage message. Resources are
 * registered before anything else, because the title and messages are looked up by id. While the
 * sheet is open, m_pSheet links RunSheet to ProcessMessageFilter.
 */
#include "tarnwick/tarnapp.h"

#include "platform/devices/devices.h"  // a restart request restarts the driver host
#include "platform/common/moduletable.h"
#include "platform/mfc/messagebox.h"
#include "platform/mfc/resources.h"
#include "platform/system/restart.h"
#include "platform/system/security.h"
#include "platform/system/token.h"
#include "tarnwick/osflags.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/uninstaller.h"

#include <cctype>
#include <string>

BEGIN_MESSAGE_MAP(CTarnApp, CWinApp)
END_MESSAGE_MAP()

#ifdef TARNWICK_BUILD32
CTarnApp::CTarnApp() : CWinApp("Tarnwick") {}
#else
CTarnApp::CTarnApp() : CWinApp("tarnwick64") {}
#endif

CTarnApp::~CTarnApp()
{
    // RunSheet leaves this null when it finishes, so a sheet is deleted here only if that cleanup
    // did not take place.
    delete m_pSheet;
}

CTarnApp::Start CTarnApp::StartOf(const char* commandLine)
{
    if (!commandLine || !*commandLine)
        return Start::Sheet;
    std::string upper = commandLine;
    // The cast matters: toupper is undefined for negative values, which a plain char above 127 can
    // be.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The letters count anywhere in the text and in either case: "/u" uninstalls, "/u /r" also
    // restarts, and "/r" alone gives the usage message.
    if (upper.find('U') == std::string::npos)
        return Start::Usage;
    return upper.find('R') == std::string::npos ? Start::Uninstall : Start::UninstallAndRestart;
}

#ifdef TARNWICK_BUILD32
bool IsRunningUnderWow64()
{
    typedef BOOL (*PFN_IsWow64Process)(HANDLE, PBOOL);
    HMODULE kernel = LoadLibraryA("kernel32");
    auto query = kernel ? reinterpret_cast<PFN_IsWow64Process>(GetProcAddress(kernel, "IsWow64Process")) : nullptr;
    BOOL wow64 = FALSE;
    // If the query fails or the function does not exist, the process is taken as not running under
    // WOW64.
    if (query && !query(GetCurrentProcess(), &wow64))
        wow64 = FALSE;
    if (kernel)
        FreeLibrary(kernel);
    return wow64 != FALSE;
}
#endif

BOOL CTarnApp::InitInstance()
{
    // The program's message boxes are captioned with its title, the application title string.
    TarnwickAddResources();
    if (const char* title = AfxFindString(IDS_APP_TITLE))
        m_pszAppName = title;
#ifdef TARNWICK_BUILD32
    // This program stands for the 32-bit build, which 64-bit Windows runs under WOW64; there
    // it refuses to run, before any window or change.
    platform::system::DeclareProcess32Bit(true);
    if (IsRunningUnderWow64()) {
        AfxMessageBox("This application is built to run on 32 bit operating systems only.\n\n"
                      "Please use the 64 bit version of this application on this operating system.",
                      MB_ICONERROR);
        return FALSE;
    }
#endif
    RegisterTarnwickMessages();
    DetectOsFlags();
    switch (StartOf(m_lpCmdLine)) {
    case Start::Sheet:
#ifdef TARNWICK_BUILD32
        Enable3dControls();
#endif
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
    // FALSE makes the framework exit without entering its message loop; the chosen work is already
    // done.
    return FALSE;
}

void CTarnApp::RunSheet()
{
    m_hAccel = LoadAccelerators(m_hInstance, MAKEINTRESOURCE(IDR_MAINFRAME));
    m_pSheet = new CTarnSheet;
    m_pMainWnd = m_pSheet;
    // The flags must be set before DoModal, which creates the sheet from them. They take away its
    // Apply and Help buttons.
    m_pSheet->m_psh.dwFlags |= PSH_NOAPPLYNOW;
    m_pSheet->m_psh.dwFlags &= ~PSH_HASHELP;
    m_pSheet->DoModal();
    m_pSheet->DestroyWindow();
    m_pMainWnd = nullptr;
    CTarnSheet* sheet = m_pSheet;
    // Cleared before the delete, so that neither the message filter nor the destructor can reach a
    // sheet that is being destroyed.
    m_pSheet = nullptr;
    delete sheet;
}

void CTarnApp::RunSilentUninstall(bool restart)
{
    CUninstaller uninstaller;  // failures go to its log only
    uninstaller.RemoveRegistryEntries();
    uninstaller.RemoveFiles();
    if (restart) {
        // NT-based Windows refuses the restart unless the process has enabled its shutdown
        // privilege.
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
    // Accelerators go to the sheet only while its window exists. TRUE marks the message as
    // handled, so it is not dispatched a second time.
    if (m_pSheet && m_pSheet->m_hWnd && m_hAccel && msg &&
        TranslateAcceleratorA(m_pSheet->m_hWnd, m_hAccel, msg))
        return TRUE;
    return CWinApp::ProcessMessageFilter(code, msg);
}
