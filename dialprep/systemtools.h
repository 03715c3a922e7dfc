// The launchers of the system's own tools that the hardware and probe pages offer: the device
// manager, the add-hardware wizard and the modem control panel (all through the control
// panel "control.exe", looked up on the search path), and the USB help file beside the
// installer. The Windows folder is the "WINDIR" variable of the environment.
#pragma once

#include "platform/system/shell.h"

#include <string>
#include <vector>

// The text shown when "control.exe" cannot be started.
extern const char* const kNoControlPanel;

// Starts "control.exe" with the arguments; when wait is set, returns once it has ended. False
// when it cannot be started.
bool StartControlPanel(const std::vector<std::string>& args, bool wait);

// Opens %WINDIR%\system32\devmgmt.msc through the shell; when the shell fails, starts
// "control.exe sysdm.cpl"; when that fails, shows kNoControlPanel.
void LaunchDeviceManager(HWND window);
// "control.exe hdwwiz.cpl" when %WINDIR%\system32\hdwwiz.cpl exists, else (or when that start
// fails) "control.exe sysdm.cpl add new hardware"; when that fails, shows kNoControlPanel.
void LaunchAddHardware();
// Runs "control.exe modem.cpl" and waits for its end; when it cannot be started, shows
// kNoControlPanel. False then.
bool LaunchModemControlPanel();
// Opens "usbser.chm" of the current folder through the shell; the result is not looked at.
void LaunchUsbHelp(HWND window);
