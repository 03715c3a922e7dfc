#include "kelvo/clients/thunderbird.h"

#include "platform/ipc/process.h"

CThunderbird::CThunderbird()
    : CMozillaBase("", "HKEY_LOCAL_MACHINE\\Software\\Mozilla\\Mozilla Thunderbird\\",
                   "profile.Tarpo", "-Profile", "thunderbird.exe", ".thunderbird")
{
}

CThunderbird::~CThunderbird() = default;

bool CThunderbird::Launch(std::string& message)
{
    if (!IsInstalled()) {
        message = std::string("Tunderbird is not installed. Please install Thunderbird and try "
                              "again. Thunderbird can be downloaded from ") +
                  DownloadAddress + ".";
        return false;
    }
    // The started program is not watched: its handle only reaps it when it ends.
    if (platform::ipc::SpawnCommandLine(GetLaunchCommand()).IsValid())
        return true;
    message = "Unable to start " + GetProgramFile() + ".";
    return false;
}
