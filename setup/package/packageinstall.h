// The package install of the setup modules: what the driver package's INF files do on the
// original platform. It puts the co-installer and the class installer into the system folder
// as "tarncoin64.dll" and "quilcoin64.dll" and registers them: the class installer of the
// multiport serial class, the adapters' co-installer for the maker's USB vendor id and the
// ports' co-installer for every port hardware id the driver gives. The modem firmware wizard
// goes into the system folder too, as "tolvimar.exe", where the adapter utility starts it; when
// they are built, the utility goes there as "tarnwick64.exe" and the driver host (which carries
// the driver) as "drivers\tarnser64.sys" below it.
#pragma once

#include <string>

namespace setup {

// moduleFolder holds the built modules (tarncoin64.so, quilcoin64.so) and may hold tarnwick64
// and tarnser-host; wizardProgram is the built firmware wizard (none when empty). False, with a
// message in error, when a file cannot be copied or a registration written.
bool InstallSetupPackage(const std::string& moduleFolder, std::string& error, const std::string& wizardProgram = "");

}  // namespace setup
