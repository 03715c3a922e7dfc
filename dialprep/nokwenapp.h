// CNokwenApp: the dial-up installer's application: it starts in its program folder, registers
// the serial communications control, checks that dial-up networking is installed, runs the
// wizard and, when the wizard is finished, hands the connection to the programs that use it.
// Every end of the installer, a fatal one or the wizard's, leaves through EndInstaller
// (installerend.h); nothing is written after a fatal end.
//
// Until the profiles are written the application has no registry key: its profile is the
// private "DIALPREP.INI" in the Windows folder.
#pragma once

#include "platform/mfc/winapp.h"
#include "platform/system/version.h"

#include <string>

// Whether the Remote Access service is installed: 1 yes, 0 its key is missing, -1 another
// registry error, -666 the Windows version cannot be read (through getVersion).
int CheckRemoteAccess(BOOL (*getVersion)(LPOSVERSIONINFOA) = &GetVersionExA);

class CNokwenApp : public CWinApp {
public:
    // How the last run ended.
    enum End { NotEnded, NoCommControl, NoDialUp, UnknownOs, Cancelled, Finished };

    CNokwenApp();

    BOOL InitInstance() override;

    // The folder of the running executable (tests set another one).
    static std::string ExecutableFolder();
    void SetProgramFolder(const std::string& folder) { m_programFolder = folder; }
    const std::string& ProgramFolder() const { return m_programFolder; }

    // The start-up steps, in order; each fatal one shows its message and ends the installer.
    void EnterProgramFolder();
    void RegisterCommControl();
    void CheckDialUpNetworking();
    // Runs the wizard and, when it is finished, writes the program profiles.
    void RunWizard();

    End LastEnd() const { return m_end; }

    static const char* const kCaption;

private:
    [[noreturn]] void Stop(End end);

    std::string m_programFolder;
    End m_end = NotEnded;
};
