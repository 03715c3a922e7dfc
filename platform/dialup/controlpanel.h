// Our stand-in for the system's control panel, "control.exe" (the program kelvo-control): the
// applets the dial-up installer opens, on the console, started without a shell.
//
//   modem.cpl                     lists the installed modems and the models of the INF files
//                                 in the driver folder C:\WIRELESS.DRV
//   modem.cpl add MODEL COMn      installs a model (its number in the list, or its name) on a
//                                 port
//   modem.cpl remove NAME         removes an installed modem
//   sysdm.cpl [add new hardware]  lists the COM port table and the serial devices present
//   hdwwiz.cpl                    (/dev/ttyS* with a UART, ttyUSB*, ttyACM*) that have no COM
//                                 name yet
//   ... assign DEVICE [COMn]      gives a present device a COM name (the first free one when
//                                 none is given)
//
// Without a command after the applet's words, the applet lists and then reads commands, one a
// line, from its input until "close" or the input's end. The exit code is 0, 1 when a command
// failed, 2 for an unknown applet.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace platform::dialup {

class ControlPanel {
public:
    static const char* const kDriverFolder;  // "C:\WIRELESS.DRV"

    // The program's usage: its applets and their commands.
    static const char* Usage();

    // deviceFolder: where the serial devices are looked for ("/dev").
    static int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   const std::string& deviceFolder = "/dev");

    // The serial devices of the folder that are present, by path, sorted.
    static std::vector<std::string> PresentDevices(const std::string& deviceFolder);
    // The COM port table: "COMn" and device path pairs, in the table's order.
    static std::vector<std::pair<std::string, std::string>> PortTable();
};

}  // namespace platform::dialup
