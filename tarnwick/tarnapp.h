// CTarnApp: the utility's application object. Without a command line it shows the property
// sheet; a command line holding the letter "U" runs the silent uninstall (with "R" also a
// restart); any other command line shows the usage text. InitInstance always returns FALSE:
// the program ends when the sheet or the uninstall is done.
#pragma once

#include "platform/mfc/winapp.h"

class CTarnSheet;

#ifdef TARNWICK_BUILD32
// The 32-bit build: whether the process is a 32-bit process on 64-bit Windows (IsWow64Process
// of "kernel32", looked up at run time; false when it is missing).
bool IsRunningUnderWow64();
#endif

class CTarnApp : public CWinApp {
    DECLARE_MESSAGE_MAP()
public:
    CTarnApp();
    ~CTarnApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL ProcessMessageFilter(int code, MSG* msg) override;

    enum class Start { Sheet, Uninstall, UninstallAndRestart, Usage };
    // What a command line asks for: empty the sheet; upper-cased, a "U" anywhere the silent
    // uninstall ("R" anywhere besides: and a restart); otherwise the usage text.
    static Start StartOf(const char* commandLine);

    // The silent uninstall: the uninstaller's registry clean-up and file removal, and with
    // restart the shutdown privilege (NT 5 and 6) and the restart request.
    virtual void RunSilentUninstall(bool restart);

    CTarnSheet* m_pSheet = nullptr;
    HACCEL m_hAccel = nullptr;

protected:
    // Creates the sheet and runs it modally (tests run it under a dialog script).
    void RunSheet();
};
