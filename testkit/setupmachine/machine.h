// A machine for the setup modules' tests: the package installed into the test's platform root,
// device nodes laid out as the driver writes them, and readers of what setup left behind.
#pragma once

#include "platform/setupapi/setupapi.h"

#include <functional>
#include <string>
#include <vector>

namespace setuptest {

extern const char* const kPortsClass;      // {4D36E978-E325-11CE-BFC1-08002BE10318}
extern const char* const kMultiPortClass;  // {6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}

// Installs the built modules and their registrations; fails the test when it cannot.
void InstallPackage();

// Writes ozvport.ini into the system folder, with "\n" turned into CRLF when crlf.
void WriteIni(const std::string& text, bool crlf);

// The co-installer's log, as it is on disk.
std::string Log();

struct Port {
    std::string adapterKey = "K12345678-0";  // adapter part of the instance id
    std::string serial = "K12345678-0";      // OrigSerialNumber and compatible id
    int index = 0;                           // PORT_<index>
    DWORD numPorts = 4;
    DWORD vid = 0x3B29, pid = 0x0247;
    std::string description;                 // default: "Tarnwick Serial Port_%d [%s] "
    std::string instance;                    // default: PORT_<index>
    std::string InstanceId() const;
};

// Lays out a port's device node and its Device Parameters as the driver does.
void AddPortNode(const Port& port);
// An adapter's USB device node in the multiport serial class.
std::string AddAdapterNode(const std::string& serial, DWORD pid = 0x0247);

// Installs a node through the setup sequence, with the Ports class default as its class step
// (a PortName already set stays, else the lowest free COM number is claimed).
DWORD Install(const std::string& instanceId, const std::string& installFolder = "");

// An adapter's node and ports PORT_0.. of it (each with numPorts), installed through the setup
// sequence; beforeInstall, where given, sees each port once its node is laid out.
void InstallAdapterWithPorts(const std::string& serial, int ports, DWORD numPorts,
                             const std::function<void(const Port& port)>& beforeInstall = nullptr);

bool NodeExists(const std::string& instanceId);
// A value of a key below HKEY_LOCAL_MACHINE ("<missing>" when absent).
std::string Value(const std::string& path, const char* name);
std::string PortName(const std::string& instanceId);
std::string FriendlyName(const std::string& instanceId);
// The adapter's PortFlags bytes ("<missing>" when absent).
std::string PortFlags(const std::string& adapterKey);
void SetPortFlags(const std::string& adapterKey, const std::string& bytes);
void SetPortName(const std::string& instanceId, const std::string& name);
// Words of a PortFlags value.
std::vector<uint32_t> Words(const std::string& bytes);
std::string WordsBytes(const std::vector<uint32_t>& words);

// A key below HKEY_LOCAL_MACHINE, made when missing (failing the test when it cannot be).
HKEY CreateKey(const std::string& path);
bool KeyExists(const std::string& path);
// A value of a key below HKEY_LOCAL_MACHINE as text, without its closing NUL: "<no key>" when
// the key is missing, "<none>" when the value is missing or empty (or, textOnly, not REG_SZ).
std::string ReadString(const std::string& path, const char* name, bool textOnly = false);

// The utility's uninstall log (C:\WINDOWS\Tarnwick.log) as it is on disk ("" when there is
// none), and its lines without their CR LF.
std::string UtilityLog();
std::vector<std::string> UtilityLogLines();
// The lines of a text whose lines end in CR LF (the last one may lack it).
std::vector<std::string> CrlfLines(const std::string& text);

// A file at a drive path (its folders made), with the mode given.
void PutFile(const std::string& drivePath, const std::string& data, unsigned mode = 0644);
bool FileExists(const std::string& drivePath);
// The COM numbers the COM port database holds, ascending.
std::vector<DWORD> ClaimedComNumbers();

// The names of the values of HKEY_LOCAL_MACHINE\path, in their order.
std::vector<std::string> ValueNames(const std::string& path);
// The uninstaller's log lines for the package's co-installer registrations the machine holds
// now, in their order.
std::vector<std::string> PackageRegistrationRemovals();
// Runs the built utility (tarnwick64) with the words and waits for it; its exit code.
int RunUtility(const std::vector<std::string>& words);

}  // namespace setuptest
