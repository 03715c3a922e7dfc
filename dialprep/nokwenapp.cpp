/*
 * Runs the installer from start to end in InitInstance: enter the program folder, register the
 * serial control, check for dial-up networking, then show the wizard. Each step that cannot go on
 * leaves through Stop, as does the wizard's own end, so a later step can count on the earlier ones
 * having succeeded.
 */
#include "dialprep/nokwenapp.h"

#include "dialprep/installerend.h"
#include "dialprep/nodialupdlg.h"
#include "dialprep/nokwendlg.h"
#include "dialprep/programprofiles.h"
#include "platform/common/moduletable.h"
#include "platform/mfc/messagebox.h"
#include "platform/registry/registry.h"
#include "platform/serial/commcontrol.h"
#include "platform/system/folders.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

const char* const CNokwenApp::kCaption = "PTC/Satellite Modem and DUN Installer";

// Returns 1 when the remote access key opens, 0 when it does not exist, -1 for any other registry
// error and -666 when the Windows version cannot be had. The caller treats both negative values as
// an unknown system.
int CheckRemoteAccess(BOOL (*getVersion)(LPOSVERSIONINFOA))
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!getVersion || !getVersion(&version))
        return -666;
    // Windows 95 and 98 (minor versions 0 and 10) are asked for the networkprovider subkey;
    // Windows Me (minor version 90) and the NT line for the remoteaccess key itself.
    const bool win9x = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
    const char* name = win9x && version.dwMinorVersion != 90
                           ? "system\\currentcontrolset\\services\\remoteaccess\\networkprovider"
                           : "system\\currentcontrolset\\services\\remoteaccess";
    HKEY key;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(key);
        return 1;
    }
    return rc == ERROR_FILE_NOT_FOUND ? 0 : -1;
}

CNokwenApp::CNokwenApp() : CWinApp("dialprep"), m_programFolder(ExecutableFolder()) {}

std::string CNokwenApp::ExecutableFolder()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    // The slash stays on: "/opt/dialprep/dialprep" gives "/opt/dialprep/".
    return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

void CNokwenApp::Stop(End end)
{
    // The reason is stored first because EndInstaller does not return; after a hook throws, m_end
    // still tells why the run ended.
    m_end = end;
    EndInstaller();
}

void CNokwenApp::EnterProgramFolder()
{
    // The installer's files lie beside it, wherever it was started from.
    if (!m_programFolder.empty() && chdir(m_programFolder.c_str()) != 0) {
        // The current folder stays; the files' absence is reported where they are read.
    }
    // The tools the pages start find the Windows folder in the environment.
    setenv("WINDIR", platform::system::WindowsFolder().c_str(), 0);
    platform::system::MakeSystemFolders();
}

void CNokwenApp::RegisterCommControl()
{
    HMODULE control = LoadLibraryA("Mscomm32.ocx");
    if (!control)
        control = LoadLibraryA("prvmscom.ocx");
    if (!control) {
        AfxMessageBox("Fatal Error. Failed ot load Mscomm32.ocx", MB_ICONSTOP);
        Stop(NoCommControl);
    }
    // A control without this entry point is passed over without a message.
    typedef LONG (*RegisterServer)();
    if (FARPROC proc = GetProcAddress(control, "DllRegisterServer"))
        reinterpret_cast<RegisterServer>(proc)();
    // The library was loaded only to register itself.
    FreeLibrary(control);
}

void CNokwenApp::CheckDialUpNetworking()
{
    const int installed = CheckRemoteAccess();
    if (installed == 1)
        return;
    if (installed == 0) {
        CNoDialUpDlg dialog;
        dialog.DoModal();
        Stop(NoDialUp);
    }
    AfxMessageBox("Unknown OS.", MB_ICONSTOP);
    Stop(UnknownOs);
}

void CNokwenApp::RunWizard()
{
    CNokwenDlg wizard(kCaption);
    m_pMainWnd = &wizard;
    const INT_PTR result = wizard.DoModal();
    // The wizard is local to this function, so the pointer is cleared before Stop can leave it by
    // an exception.
    m_pMainWnd = nullptr;
    // Any close other than Finish counts as cancelled, and no program profiles are written.
    if (result != ID_WIZFINISH) {
        Stop(Cancelled);
    }
    WriteProgramProfiles();
    Stop(Finished);
}

BOOL CNokwenApp::InitInstance()
{
    AfxEnableControlContainer();
    m_end = NotEnded;
    // Comes before the wizard because its pages open files such as "license.txt" by relative name,
    // the licence already while its page is constructed.
    EnterProgramFolder();
    RegisterCommControl();
    CheckDialUpNetworking();
    RunWizard();
    return FALSE;
}
