#include "kelvo/dialogs/rundialprep.h"

#include "kelvo/clients/mozillabase.h"
#include "platform/ipc/process.h"

#include <wx/log.h>
#include <wx/string.h>

#include <string>

void RunDialPrep()
{
    const std::string image = "dialprep.exe";
    std::string folder = CMozillaBase::GetProgramFolder();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string path;
    for (const std::string& name : platform::ipc::LinuxExecutableNames(image)) {
        path = folder + name;
        platform::ipc::ProcessHandle installer = platform::ipc::Spawn({path});
        if (installer.IsValid()) {
            installer.WaitForExit(-1);
            return;
        }
    }
    wxLogMessage("The dial-up installer %s could not be started.",
                 wxString::FromUTF8(path.empty() ? folder + image : path));
}
