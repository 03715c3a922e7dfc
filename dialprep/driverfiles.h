// CopyDriverFiles: copies the modem driver files that ship beside the installer (the current
// folder) to where the modem wizard finds them: every "*.INF" to the driver folder
// "<drive of %WINDIR%>:\wireless.drv" and to "%WINDIR%\inf", every "*.SYS" to the driver
// folder, overwriting. Names match without regard to case. Each copy is written whole or not at
// all; failures are not reported.
#pragma once

#include <string>

// The driver folder of a Windows folder: "C:\WINDOWS" gives "C:\wireless.drv"; a folder
// without a drive gives "\wireless.drv".
std::string DriverFolder(const std::string& windowsFolder);

void CopyDriverFiles();
