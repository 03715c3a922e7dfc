// A machine set up for real and then cleared: the setup package installed, the driver host
// with two simulated adapters installed through the co-installer, a renumbered port, OEM INF
// files and Start Menu shortcuts; then "tarnwick64 uninstall reboot" as the user runs it. No
// trace of the package is left, the log says so line by line, and after the restart the host
// runs without the driver, so the adapters are gone for programs. A second run logs the
// deletions again without an error line.
#include "driver/host/tests/hostprocess.h"
#include "platform/common/root.h"
#include "platform/devices/devices.h"
#include "platform/ipc/process.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"
#include "platform/system/restart.h"
#include "platform/system/version.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

using hosttest::HostProcess;
using platform::system::HostPath;
using setuptest::ClaimedComNumbers;
using setuptest::FileExists;
using setuptest::CrlfLines;
using setuptest::RunUtility;
using setuptest::UtilityLog;
using setuptest::ValueNames;

namespace {

// Every key below HKEY_LOCAL_MACHINE\path, one full path a line, in enumeration order.
void Keys(HKEY parent, const std::string& path, std::vector<std::string>& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof(name);
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.push_back(path + "\\" + name);
        Keys(HKEY_LOCAL_MACHINE, path + "\\" + name, out);
    }
    RegCloseKey(key);
}

std::vector<std::string> Traces()
{
    std::vector<std::string> traces;
    for (const char* root : {"SYSTEM\\CurrentControlSet\\Enum", "SYSTEM\\CurrentControlSet\\Services",
                             "SYSTEM\\CurrentControlSet\\Control\\Class"}) {
        std::vector<std::string> keys;
        Keys(HKEY_LOCAL_MACHINE, root, keys);
        for (const std::string& k : keys) {
            std::string upper = k;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper.find("TARNSER") != std::string::npos || upper.find("VID_3B29") != std::string::npos ||
                upper.find("{6E2B91C4") != std::string::npos || upper.find("OZVENUM") != std::string::npos)
                traces.push_back(k);
        }
    }
    return traces;
}

HANDLE OpenDevice(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(WholeMachine, UninstallRebootLeavesNoTraceAndTheRestartFinishes)
{
    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));
    setuptest::InstallPackage();
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=2", "--adapter", "ti:serial=TI1000002"}))
        << host.Log();
    HANDLE device = OpenDevice("\\\\.\\USBSERIAL001");
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    // A restart while the driver is installed brings its devices back; a file open on the
    // driver is closed by it.
    ASSERT_EQ(platform::devices::RestartHost(), ERROR_SUCCESS);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(device, "x", 1, &written, nullptr));
    CloseHandle(device);
    device = OpenDevice("\\\\.\\USBSERIAL001");
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError() << host.Log();
    CloseHandle(device);
    ASSERT_TRUE(setuptest::NodeExists("TarnSer\\TW1000001\\PORT_1"));
    // The user renumbered a port to COM9.
    setuptest::SetPortName("TarnSer\\TW1000001\\PORT_1", "COM9");
    HCOMDB db = nullptr;
    ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
    ComDBClaimPort(db, 9, TRUE, nullptr);
    ComDBClose(db);
    EXPECT_FALSE(ClaimedComNumbers().empty());
    // The package's files, OEM INF files and shortcuts.
    setuptest::PutFile("C:\\WINDOWS\\system32\\Drivers\\tarnser64.sys", "sys");
    setuptest::PutFile("C:\\WINDOWS\\system32\\tarnwick64.exe", "exe");
    setuptest::PutFile("C:\\WINDOWS\\system32\\tolvimar.exe", "exe");
    setuptest::PutFile("C:\\WINDOWS\\system32\\57160428.txt", "readme");
    setuptest::PutFile("C:\\WINDOWS\\inf\\oem12.inf", "; Tarnwick Installation Script\r\n");
    setuptest::PutFile("C:\\WINDOWS\\inf\\oem12.pnf", "p");
    setuptest::PutFile("C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Ferrovane\\Tarnwick.lnk", "l");
    setuptest::PutFile("C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\USB Serial Ports\\Uninstall.lnk", "l");

    const std::vector<std::string> packages = setuptest::PackageRegistrationRemovals();
    EXPECT_FALSE(packages.empty());
    EXPECT_EQ(RunUtility({"uninstall", "reboot"}), 0);

    const std::string del = "Deleting registy key HKLM\\";
    const std::string sys = "C:\\WINDOWS\\system32";
    const std::string menu = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\";
    std::vector<std::string> expected = {
        "[Remove registry entries]",
        "Removing TARNWICK_SERIAL_PORT...",
        "Removing TARNWICK_SERIAL_PORT...",
        "Removing TARNWICK_ZARK_PORT...",
        "Removing TARNWICK_ZARK_PORT...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\TarnSer...",
        del + "SYSTEM\\CurrentControlSet\\Services\\TarnSer...",
        del + "SYSTEM\\CurrentControlSet\\Services\\OzvEnum...",
        del + "System\\CurrentControlSet\\Control\\Class\\{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}...",
        del + "System\\CurrentControlSet\\Enum\\Root\\TarnBus...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0101...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0201...",
    };
    for (const std::string& line : packages)
        expected.push_back(line);
    for (const std::string& line : std::vector<std::string>{
        " ",
        "[Remove System files]",
        "Deleting file " + sys + "\\Drivers\\tarnser64.sys",
        "Deleting file " + sys + "\\Drivers\\ozvenum64.sys",
        "Deleting file " + sys + "\\tarncoin64.dll",
        "Deleting file " + sys + "\\quilcoin64.dll",
        "",
        "[Remove Utility files]",
        "Deleting file " + sys + "\\tarnwick64.exe",
        "Deleting file " + sys + "\\tolvimar.exe",
        "Deleting file " + sys + "\\57160428.txt",
        "",
        "[Remove Start Menu files]",
        "Deleting file " + menu + "Ferrovane\\Tarnwick.lnk",
        "Removing directory " + menu + "Ferrovane\\",
        "Deleting file " + menu + "USB Serial Ports\\Uninstall.lnk",
        "Removing directory " + menu + "USB Serial Ports\\",
        "",
        "[Remove INF files]",
        "Deleting file C:\\WINDOWS\\inf\\oem12.inf...",
        "Deleting file C:\\WINDOWS\\inf\\oem12.pnf...",
    })
        expected.push_back(line);
    EXPECT_EQ(CrlfLines(UtilityLog()), expected);

    // The restart ran: the files left for it are gone, and the host runs without the driver,
    // its adapters still attached (driverless device nodes, as Windows lists them) but no
    // longer devices that programs open.
    EXPECT_EQ(platform::system::RestartRequests(), std::vector<std::string>{"reboot"});
    for (const std::string& file : {sys + "\\Drivers\\tarnser64.sys", sys + "\\tarncoin64.dll",
                                    sys + "\\quilcoin64.dll", sys + "\\tarnwick64.exe", sys + "\\tolvimar.exe",
                                    sys + "\\57160428.txt", std::string("C:\\WINDOWS\\inf\\oem12.inf"),
                                    std::string("C:\\WINDOWS\\inf\\oem12.pnf"), menu + "Ferrovane",
                                    menu + "USB Serial Ports"})
        EXPECT_FALSE(FileExists(file)) << file;
    std::vector<std::string> traces = Traces();
    EXPECT_EQ(traces, (std::vector<std::string>{"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0101",
                                                "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0101\\TW1000001",
                                                "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0201",
                                                "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0201\\TI1000002"}));
    for (const std::string& node : traces)
        EXPECT_EQ(setuptest::Value(node, "Service"), "<missing>") << node;
    EXPECT_TRUE(ClaimedComNumbers().empty());
    device = OpenDevice("\\\\.\\USBSERIAL001");
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(host.Log().find("driver TarnSer is not installed: not loaded"), std::string::npos) << host.Log();

    // A second run logs the deletions again, without an error line.
    EXPECT_EQ(RunUtility({"uninstall"}), 0);
    std::string second = UtilityLog();
    EXPECT_EQ(second.find(">>> "), std::string::npos) << second;
    EXPECT_NE(second.find(del + "SYSTEM\\CurrentControlSet\\Services\\TarnSer..."), std::string::npos);
    EXPECT_NE(second.find("Deleting file " + sys + "\\tolvimar.exe"), std::string::npos);

    EXPECT_EQ(host.Stop(), 0);
    EXPECT_NE(host.Log().find("leak report: clean"), std::string::npos) << host.Log();
}

TEST(WholeMachine, AnUninstallWhileTheHostRunsTakesTheDevicesOutOfTheRunningSystem)
{
    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));
    setuptest::InstallPackage();
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=4", "--adapter", "ti:serial=TI1000002,ports=4"}))
        << host.Log();
    std::vector<std::string> usbClassBefore;
    Keys(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}",
         usbClassBefore);
    ASSERT_EQ(ValueNames("HARDWARE\\DEVICEMAP\\SERIALCOMM").size(), 8u);
    ASSERT_FALSE(ValueNames("SYSTEM\\CurrentControlSet\\Control\\DevicePackages").empty());

    EXPECT_EQ(RunUtility({"uninstall"}), 0);
    std::string log = UtilityLog();
    EXPECT_EQ(log.find(">>> "), std::string::npos) << log;

    // Gone from the registry: the device nodes and their software keys (the USB class keeps only
    // the host controllers' and hubs'), the package's co-installer registrations, and the ports'
    // SERIALCOMM entries.
    EXPECT_EQ(Traces(), std::vector<std::string>{}) << log;
    std::vector<std::string> usbClassAfter;
    Keys(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}",
         usbClassAfter);
    EXPECT_EQ(usbClassAfter.size() + 2, usbClassBefore.size());
    EXPECT_EQ(ValueNames("SYSTEM\\CurrentControlSet\\Control\\DevicePackages"), std::vector<std::string>{});
    EXPECT_EQ(ValueNames("HARDWARE\\DEVICEMAP\\SERIALCOMM"), std::vector<std::string>{}) << host.Log();
    // Gone from the running host: neither the adapters nor their ports open.
    for (const char* name : {"\\\\.\\USBSERIAL001", "\\\\.\\USBSERIAL002", "\\\\.\\COM1", "\\\\.\\COM5"}) {
        HANDLE h = OpenDevice(name);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << name;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_NE(host.Log().find("leak report: clean"), std::string::npos) << host.Log();
}
