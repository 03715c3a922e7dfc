// The class-install step of the driver host: for each new device node with a function driver,
// the setup sequence of platform/setupapi (its package's co-installers, DIF_INSTALLDEVICE with
// the INF folder), whose default action in the Ports class gives the port its COM name: the
// lowest number free in the COM port database whose name SERIALCOMM does not map, as
// "PortName" of the device's hardware key (a name it has already is kept), and the friendly
// name "<description> (COMn)".
#pragma once

#include <functional>
#include <string>

namespace driverhost {

extern const char* const kPortsClassGuid;

// Installs the device node; log gets a line when the install fails.
void InstallDeviceNode(const std::string& instancePath, const std::string& classGuid,
                       const std::function<void(const std::string&)>& log);

}  // namespace driverhost
