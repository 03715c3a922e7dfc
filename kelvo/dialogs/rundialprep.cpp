#include "kelvo/dialogs/rundialprep.h"

#include "kelvo/clients/mozillabase.h"
#include "platform/ipc/process.h"

#include <wx/log.h>
#include <wx/string.h>

#include <string>

void RunDialPrep()
{
    // The build (or the installation) links the installer into the program folder under its
    // Windows name; it starts from its own folder, wherever the link lies.
    std::string folder = CMozillaBase::GetProgramFolder();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string path = folder + "dialprep.exe";
    platform::ipc::ProcessHandle installer = platform::ipc::Spawn({path});
    if (installer.IsValid()) {
        installer.WaitForExit(-1);
        return;
    }
    wxLogMessage("The dial-up installer %s could not be started.", wxString::FromUTF8(path));
}
