// CWinApp: the program's application object. AfxWinMain starts the toolkit, gives the object
// the command line and runs InitInstance; when it returns FALSE the program ends there (after
// ExitInstance), otherwise the toolkit's loop runs until the main window is gone.
//
// Profile settings: after SetRegistryKey they live in the registry under
// HKEY_CURRENT_USER\Software\<key>\<profile name>\<section>; before it, in the ini file named
// after the program file in the Windows folder ("DIALPREP.INI" for "dialprep" or
// "dialprep.exe"; a profile name that is set names it instead).
#pragma once

#include "platform/mfc/commandlineinfo.h"
#include "platform/mfc/wnd.h"

#include <string>

#define MSGF_DIALOGBOX 0

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // The 3-D control look of the Ctl3d library: the toolkit's controls have their own look,
    // so this does nothing.
    BOOL Enable3dControls() { return TRUE; }
    virtual int ExitInstance();
    // Every key message of the program's windows comes here before its window gets it; TRUE
    // when it has been handled (translated through an accelerator table, say).
    virtual BOOL ProcessMessageFilter(int code, MSG* msg);

    // Splits m_lpCmdLine and hands every parameter to info.
    void ParseCommandLine(CCommandLineInfo& info);

    void SetRegistryKey(LPCTSTR key);
    CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
    UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
    BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
    BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
    // The ini file used while no registry key is set.
    std::string ProfileIniPath() const;

    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();
    // Handles the events waiting now (for long work on the main thread); FALSE once the
    // program is ending.
    BOOL PumpMessage();

    HICON LoadIcon(UINT id) const;
    void SetCommandLine(const std::string& line);

    const char* m_pszAppName = nullptr;
    const char* m_pszExeName = nullptr;
    const char* m_pszRegistryKey = nullptr;
    const char* m_pszProfileName = nullptr;
    const char* m_lpCmdLine = "";
    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;

private:
    std::string m_appName, m_exeName, m_registryKey, m_profileName, m_cmdLine;
    int m_waitCursors = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// The program's main: the toolkit started with argv, then AfxRunInstance.
int AfxWinMain(int argc, char** argv);

// With the toolkit running: the application's command line made from argv[1..] (quoted so
// that it splits back into them), its program name from argv[0], InitInstance, the loop while
// a main window exists, and ExitInstance's result.
int AfxRunInstance(CWinApp* app, int argc, char** argv);

// Translates a toolkit key event for the application's message filter (used by the program's
// event filter, and by tests): the MSG that the filter sees.
class wxKeyEvent;
MSG AfxKeyMessage(const wxKeyEvent& e);
