// The uninstaller: its log, the port types and product ids it removes, the registry clean-up
// on a machine whose package and adapters were installed through the setup modules, the
// vendors' registry traces per Windows version, the warning boxes of missing functions, the
// package's files, the OEM INF files, deletion at restart and the Windows 9x clean-up.
#include "platform/common/moduletable.h"
#include "platform/common/root.h"
#include "platform/gui/messagebox.h"
#include "platform/setupapi/setupapi.h"
#include "platform/system/token.h"
#include "platform/system/files.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "tarnwick/osflags.h"
#include "tarnwick/uninstaller.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform::system::HostPath;
using setuptest::ClaimedComNumbers;
using setuptest::FileExists;
using setuptest::CreateKey;
using setuptest::KeyExists;
using setuptest::PutFile;
using setuptest::UtilityLog;
using setuptest::UtilityLogLines;

// Right for the "xp" profile. Under "98" the system files lie in C:\WINDOWS\SYSTEM and under
// "2000" in C:\WINNT\system32, so tests with those profiles spell out their paths or ask
// SystemFolder.
const char* const kSystem = "C:\\WINDOWS\\system32";

void UseProfile(const char* profile)
{
    ASSERT_TRUE(platform::system::SetVersionProfile(profile));
    DetectOsFlags();
}

// Picks the failed steps out of the log, prefix included and in logged order. A new CUninstaller
// starts the log afresh, so the lines belong to the latest one.
std::vector<std::string> ErrorLines()
{
    std::vector<std::string> errors;
    for (const std::string& line : UtilityLogLines())
        if (line.compare(0, 4, ">>> ") == 0)
            errors.push_back(line);
    return errors;
}

// Stores text with its terminator counted in the size, as the registry expects: "COM3" takes 5
// bytes as REG_SZ. A REG_MULTI_SZ list needs a second zero to end it, so the same text takes 6
// bytes and makes a list of one string.
void SetText(const std::string& path, const char* name, const std::string& text, DWORD type = REG_SZ)
{
    HKEY key = CreateKey(path);
    std::string data = text + '\0';
    if (type == REG_MULTI_SZ)
        data += '\0';
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

void MakeKey(const std::string& path)
{
    RegCloseKey(CreateKey(path));
}

// Message boxes shown while a test runs, answered with OK.
struct BoxRecorder {
    std::vector<std::string> texts;
    // The hook in place before this one, put back by the destructor. The installed lambda captures
    // this, so a recorder must stay where it was built.
    platform::gui::MessageBoxHook old;
    BoxRecorder()
    {
        old = platform::gui::SetMessageBoxHook([this](const wxString& message, const wxString&, long, wxWindow*) {
            texts.push_back(message.ToStdString());
            return wxOK;
        });
    }
    ~BoxRecorder() { platform::gui::SetMessageBoxHook(old); }
};

const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
const std::string kClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
// Built from kClass at start-up, so it has to stay below it: strings at namespace scope in one
// file are initialised in order of definition.
const std::string kMultiPortSerial = kClass + "{50906CB8-BA12-11D1-BF5D-0000F805F530}";

// The vendors' traces that NT5DeleteDeviceSubkeys looks at.
void AddVendorTraces()
{
    // Two entries of the same class that differ in vendor: 0000 belongs to a vendor being
    // uninstalled and must go, 0001 to another and must stay.
    SetText(kMultiPortSerial + "\\0000", "MatchingDeviceId", "usb\\vid_3b29&pid_0247");
    SetText(kMultiPortSerial + "\\0001", "MatchingDeviceId", "usb\\vid_1234&pid_0001");
    // One key per rule: 9999 goes because any product of 3B29 does, 0700 goes while its neighbour
    // 0701 stays, the lower-case name tests that case is ignored, and 1234 is a foreign vendor.
    // The subkey below each makes the deletion a tree deletion.
    for (const char* name : {"VID_3B29&PID_9999", "VID_3B8E&PID_0700", "VID_3B8E&PID_0701", "vid_3b71&pid_a758",
                             "VID_1234&PID_0001"})
        MakeKey(kEnum + "USB\\" + name + "\\5&1234&0&1");
    MakeKey(kEnum + "ZOVUB\\VID_3BA2&PID_0310\\0001");
    MakeKey(kEnum + "ZOVUB\\VID_3BA2&PID_0999\\0001");
}

TEST(Uninstaller, PortTypesProductIdsAndTheLogCut)
{
    // The whole id has to match, in either case. "TARNWICK_SERIAL" is too short and
    // "TARNWICK_SERIAL_PORT_2" too long, so neither a prefix nor an extension of a known type
    // counts.
    struct IdCase {
        const char* id;
        bool removed;
    } ids[] = {
        {"TARNWICK_SERIAL_PORT", true},   {"tarnwick_serial_port", true},  {"TARNWICK_QUICKDALE_PORT", true},
        {"GENERIC_SERIAL_PORT", true},    {"Generic_Virtual_Port", true},  {"TARNWICK_SERIAL_PORT_2", false},
        {"TARNWICK_SERIAL", false},       {"TARNWICK_QUICK_PORT", false},  {"TARNWICK_VIRTUAL_PORT", false},
        {"VASK_SERIAL_PORT", false},      {"KORBISH_SERIAL_PORT", false},  {"", false},
    };
    for (const IdCase& c : ids)
        EXPECT_EQ(CUninstaller::IsUninstallPortId(c.id), c.removed) << c.id;

    // A character that is no hex digit counts as the digit 0 and keeps its place. "0x12" gives 0,
    // 0, 1, 2 and so 0x0012; "zz9g" gives 0, 0, 9, 0 and so 0x0090. No error is reported.
    struct HexCase {
        const char* text;
        WORD value;
    } hex[] = {{"0247", 0x0247}, {"A758", 0xA758}, {"a758", 0xA758}, {"FFFF", 0xFFFF}, {"0x12", 0x0012},
               {"zz9g", 0x0090}};
    for (const HexCase& c : hex)
        EXPECT_EQ(ParseHexWord(c.text), c.value) << c.text;

    ASSERT_TRUE(platform::system::MakeSystemFolders());
    {
        CUninstaller uninstaller;
        // The formatted text has 302 characters and is cut to 271, which loses its line end as
        // well. That is why "[7]" follows the x's directly in the log.
        uninstaller.Log("%s\r\n", std::string(300, 'x').c_str());
        uninstaller.Log("[%d]", 7);
    }
    EXPECT_EQ(UtilityLog(), std::string(271, 'x') + "[7]");
    {
        CUninstaller uninstaller;  // the log is made anew by every run
    }
    EXPECT_EQ(UtilityLog(), "");
}

// Runs the same traces through "xp" and "vista". The multi-port class entry and the ZOVUB key go
// on both; the matching keys under Enum\USB are deleted on "xp" and left alone on "vista", which
// enumUsbTouched states.
TEST(Uninstaller, VendorTracesPerWindowsVersion)
{
    struct Case {
        const char* profile;
        bool enumUsbTouched;
    } cases[] = {{"xp", true}, {"vista", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        UseProfile(c.profile);
        AddVendorTraces();
        {
            CUninstaller uninstaller;
            // One call per vendor, in table order. On "vista" a vendor whose Enum\USB keys are
            // left alone still returns TRUE, since leaving them is no failure.
            for (const UninstallVendor& v : kUninstallVendors)
                EXPECT_TRUE(NT5DeleteDeviceSubkeys(uninstaller, v.vendorId, v.products, v.count, v.mask));
        }
        EXPECT_FALSE(KeyExists(kMultiPortSerial + "\\0000"));
        EXPECT_TRUE(KeyExists(kMultiPortSerial + "\\0001"));
        EXPECT_EQ(KeyExists(kEnum + "USB\\VID_3B29&PID_9999"), !c.enumUsbTouched);  // every product of 3B29
        EXPECT_EQ(KeyExists(kEnum + "USB\\VID_3B8E&PID_0700"), !c.enumUsbTouched);
        EXPECT_TRUE(KeyExists(kEnum + "USB\\VID_3B8E&PID_0701"));
        EXPECT_EQ(KeyExists(kEnum + "USB\\VID_3B71&PID_A758"), !c.enumUsbTouched);  // names without regard to case
        EXPECT_TRUE(KeyExists(kEnum + "USB\\VID_1234&PID_0001"));
        EXPECT_FALSE(KeyExists(kEnum + "ZOVUB\\VID_3BA2&PID_0310"));
        EXPECT_TRUE(KeyExists(kEnum + "ZOVUB\\VID_3BA2&PID_0999"));
        EXPECT_TRUE(ErrorLines().empty());
        std::vector<std::string> first = UtilityLogLines();
        ASSERT_FALSE(first.empty());
        // The multi-port class entry goes in the first of the four calls.
        EXPECT_EQ(first[0], "Deleting registy key HKLM\\" + kMultiPortSerial + "\\0000...");
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum");
    }
}

// Takes functions and then whole libraries away from the deletion code. A missing function brings
// a warning box and a failure; a missing shlwapi.dll passes silently as success. The key survives
// all of it, and the last block deletes it with the exports restored.
TEST(Uninstaller, MissingFunctionsShowTheirWarningAndLeaveTheKey)
{
    UseProfile("xp");
    MakeKey("SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters");
    struct Case {
        const char* library;
        const char* function;
        const char* box;
    } cases[] = {
        {"advapi32.dll", "GetSecurityInfo", "Failed to create a handle to GetSecurityInfo function.\nReturned Error #127"},
        {"advapi32.dll", "SetEntriesInAclA",
         "Failed to create a handle to SetEntriesInAclA function.\nReturned Error #127"},
        {"advapi32.dll", "SetSecurityInfo", "Failed to create a handle to SetSecurityInfo function.\nReturned Error #127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // The export is gone while the tree is deleted and comes back before the results are
        // checked, so that the checks and the next case run with the full library. One text in the
        // recorder means that the run stops at the first function it cannot find.
        platform::TakeAwayExport(c.library, c.function);
        BoxRecorder boxes;
        CUninstaller uninstaller;
        EXPECT_NE(uninstaller.DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TarnSer"),
                  ERROR_SUCCESS);
        platform::RestoreExports();
        EXPECT_EQ(boxes.texts, std::vector<std::string>{c.box});
        EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters"));
    }
    {
        platform::TakeAwayExport("advapi32.dll", nullptr);
        CUninstaller uninstaller;
        // With the library itself gone the result is the fixed ERROR_BADKEY, not the 127 of a
        // missing function.
        EXPECT_EQ(uninstaller.DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TarnSer"),
                  ERROR_BADKEY);
        platform::RestoreExports();
    }
    {
        platform::TakeAwayExport("shlwapi.dll", "SHDeleteKeyA");
        BoxRecorder boxes;
        CUninstaller uninstaller;
        EXPECT_FALSE(uninstaller.ShellDeleteKey("SYSTEM\\CurrentControlSet\\Services\\TarnSer"));
        platform::RestoreExports();
        EXPECT_EQ(boxes.texts,
                  std::vector<std::string>{"Failed to create a handle to SHDeleteKeyA function.\nReturned Error #127"});
        EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarnSer"));
    }
    // The tree deletions of the registry clean-up log the code the deletion returned.
    {
        platform::TakeAwayExport("advapi32.dll", "GetSecurityInfo");
        BoxRecorder boxes;
        {
            CUninstaller uninstaller;
            // DeleteRegistryTree's return value reaches the log after the colon; 127 is the
            // system's code for a procedure not found. More than one tree is deleted here, so the
            // number of boxes is left open.
            EXPECT_FALSE(uninstaller.RemoveRegistryEntries());
        }
        platform::RestoreExports();
        EXPECT_FALSE(boxes.texts.empty());
        std::vector<std::string> errors = ErrorLines();
        EXPECT_NE(std::find(errors.begin(), errors.end(),
                            ">>> Error deleting registry key SYSTEM\\CurrentControlSet\\Services\\TarnSer : 127"),
                  errors.end());
        EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarnSer"));
    }
    // Without the shell's library nothing is done and nothing is reported.
    platform::TakeAwayExport("shlwapi.dll", nullptr);
    {
        BoxRecorder boxes;
        CUninstaller uninstaller;
        // TRUE although the key is still there, so a caller cannot take it as proof of deletion.
        EXPECT_TRUE(uninstaller.ShellDeleteKey("SYSTEM\\CurrentControlSet\\Services\\TarnSer"));
        EXPECT_TRUE(boxes.texts.empty());
    }
    platform::RestoreExports();
    {
        CUninstaller uninstaller;
        EXPECT_EQ(uninstaller.DeleteRegistryTree(HKEY_LOCAL_MACHINE, ""), ERROR_BADKEY);
        // The first deletion succeeds and the second finds nothing. ERROR_FILE_NOT_FOUND is thus
        // an ordinary result of running twice, and RemoveRegistryEntries does not count it as an
        // error.
        EXPECT_EQ(uninstaller.DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TarnSer"),
                  ERROR_SUCCESS);
        EXPECT_EQ(uninstaller.DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TarnSer"),
                  ERROR_FILE_NOT_FOUND);
    }
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarnSer"));
}

TEST(Uninstaller, EnableTokenPrivilegePerProfile)
{
    // "98" succeeds without enabling anything, since Windows 9x has no token privileges; the NT
    // profiles must really switch the privilege on.
    struct Case {
        const char* profile;
        bool result;
        bool enabled;
    } cases[] = {{"98", true, false}, {"nt4", true, true}, {"xp", true, true}, {"7", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        UseProfile(c.profile);
        EXPECT_EQ(EnableTokenPrivilege("SeShutdownPrivilege") != FALSE, c.result);
        EXPECT_EQ(platform::system::PrivilegeEnabled("SeShutdownPrivilege"), c.enabled);
        // The first character tells "98" from the rest, so the unknown privilege is not tried
        // there. On "nt4", "xp" and "7" it has to fail.
        EXPECT_FALSE(c.profile[0] != '9' && EnableTokenPrivilege("SeNoSuchPrivilege"));
    }
}

// A machine as the package install and the setup modules leave it: the adapter installed
// through its class installer and co-installer, its ports (one renumbered), a port of another
// adapter whose id is written in lower case and one whose id only begins with a known type.
void SetUpMachine()
{
    setuptest::InstallPackage();
    // The renaming changes the port's name and leaves the claims alone: COM1 and COM2 stay
    // claimed, and COM9 does not appear among the claimed numbers later.
    setuptest::InstallAdapterWithPorts("K1", 2, 2, [](const setuptest::Port& port) {
        if (port.index == 1)
            setuptest::SetPortName(port.InstanceId(), "COM9");  // renumbered by the user
    });
    const char* ports = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    struct Extra {
        const char* instance;
        const char* hardwareId;
        const char* portName;
    } extras[] = {{"TarnSer\\K2\\PORT_0", "tarnwick_serial_port", "COM3"},
                  {"TarnSer\\K2\\PORT_1", "TARNWICK_SERIAL_PORT_2", "COM4"}};
    for (const Extra& e : extras) {
        SetText(kEnum + e.instance, "HardwareID", e.hardwareId, REG_MULTI_SZ);
        SetText(kEnum + e.instance, "ClassGUID", ports);
        SetText(kEnum + e.instance + "\\Device Parameters", "PortName", e.portName);
    }
    // The extra ports were written straight into the registry, without the installers, so their
    // COM3 and COM4 are claimed by hand. COM12 is claimed with no port behind it, to show that
    // such a number is released too.
    HCOMDB db = nullptr;
    ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
    for (DWORD n : {3u, 4u, 12u})
        ComDBClaimPort(db, n, TRUE, nullptr);
    ComDBClose(db);
    MakeKey("SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\K1");
    MakeKey("SYSTEM\\CurrentControlSet\\Services\\OzvEnum");
    MakeKey("System\\CurrentControlSet\\Enum\\Root\\TarnBus\\0000");
    AddVendorTraces();
}

TEST(Uninstaller, RegistryOfAnInstalledMachine)
{
    UseProfile("xp");
    SetUpMachine();
    // Both lists are read before the run, because it removes what they are read from.
    std::vector<DWORD> before = ClaimedComNumbers();
    const std::vector<std::string> packages = setuptest::PackageRegistrationRemovals();
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveRegistryEntries());
    }
    // The list gives the order of the clean-up: port devices before their adapter, then the
    // driver's fixed keys, then the vendors' traces, with the vendors in the order 3B29, 3B71,
    // 3B8E, 3BA2. Names appear in the case the registry holds, as in "tarnwick_serial_port" and
    // "vid_3b71&pid_a758". K2\PORT_1 has no line, since its id is not a known type.
    const std::string del = "Deleting registy key HKLM\\";
    std::vector<std::string> expected = {
        "[Remove registry entries]",
        "Removing TARNWICK_SERIAL_PORT...",
        "Removing TARNWICK_SERIAL_PORT...",
        "Removing tarnwick_serial_port...",
        "Removing Tarnwick Port_#0001.Hub_#0001...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\TarnSer...",
        del + "SYSTEM\\CurrentControlSet\\Services\\TarnSer...",
        del + "SYSTEM\\CurrentControlSet\\Services\\OzvEnum...",
        del + "System\\CurrentControlSet\\Control\\Class\\{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}...",
        del + "System\\CurrentControlSet\\Enum\\Root\\TarnBus...",
        del + kMultiPortSerial + "\\0000...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0247...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_9999...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_3b71&pid_a758...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B8E&PID_0700...",
        del + "SYSTEM\\CurrentControlSet\\Enum\\ZOVUB\\VID_3BA2&PID_0310...",
    };
    // The package's co-installer registrations go last.
    expected.insert(expected.end(), packages.begin(), packages.end());
    EXPECT_EQ(UtilityLogLines(), expected);
    for (const char* gone :
         {"SYSTEM\\CurrentControlSet\\Enum\\TarnSer", "SYSTEM\\CurrentControlSet\\Services\\TarnSer",
          "SYSTEM\\CurrentControlSet\\Services\\OzvEnum", "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_0247",
          "System\\CurrentControlSet\\Control\\Class\\{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}",
          "System\\CurrentControlSet\\Enum\\Root\\TarnBus"})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B8E&PID_0701"));
    // The numbers of the ports that remain stay claimed (COM4 of the port whose id only begins
    // with a known type); the others are released.
    EXPECT_EQ(before, (std::vector<DWORD>{1, 2, 3, 4, 12}));
    // 1 and 2 go with K1, 3 with K2\PORT_0, and 12 because no port uses it. 4 outlasts even the
    // registry key of its port, as Enum\TarnSer is deleted in the same run.
    EXPECT_EQ(ClaimedComNumbers(), std::vector<DWORD>{4});

    // A second run logs the deletions again; keys already gone are no errors.
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveRegistryEntries());
    }
    // The five fixed keys are logged whether they exist or not. Devices, vendor traces and package
    // registrations are logged as they are found, and the first run left none, so their lines are
    // absent here.
    EXPECT_EQ(UtilityLogLines(), (std::vector<std::string>{
                              "[Remove registry entries]",
                              del + "SYSTEM\\CurrentControlSet\\Enum\\TarnSer...",
                              del + "SYSTEM\\CurrentControlSet\\Services\\TarnSer...",
                              del + "SYSTEM\\CurrentControlSet\\Services\\OzvEnum...",
                              del + "System\\CurrentControlSet\\Control\\Class\\{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}...",
                              del + "System\\CurrentControlSet\\Enum\\Root\\TarnBus...",
                          }));
}

TEST(Uninstaller, RegistryOnNt6KeepsTheEnumeratorKeys)
{
    // The same machine under "vista". The driver's service goes as before, but Enum\TarnSer is not
    // deleted as a tree, so K2\PORT_1, which is no known port type, is still there afterwards.
    UseProfile("vista");
    SetUpMachine();
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveRegistryEntries());
    }
    EXPECT_TRUE(ErrorLines().empty());
    EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Enum\\TarnSer\\K2\\PORT_1"));
    EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3B29&PID_9999"));
    EXPECT_FALSE(KeyExists(kMultiPortSerial + "\\0000"));
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Enum\\ZOVUB\\VID_3BA2&PID_0310"));
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarnSer"));
    // Not even an attempt at the enumerator key may be logged, which rules out a deletion that was
    // tried and failed.
    for (const std::string& line : UtilityLogLines())
        EXPECT_EQ(line.find("Enum\\TarnSer"), std::string::npos) << line;
}

TEST(Uninstaller, FailingDevicesAndPortsClassEntries)
{
    UseProfile("xp");
    setuptest::InstallPackage();
    // A port whose removal a co-installer refuses, and Ports class entries registering the
    // adapters' co-installer (one with a subkey a plain deletion cannot remove).
    SetText(kEnum + "TarnSer\\K3\\PORT_0", "HardwareID", "GENERIC_SERIAL_PORT", REG_MULTI_SZ);
    // The class GUID and the Driver value tie the port to entry 0007 of the Ports class, whose
    // co-installer list names nosuch.dll. The removal fails on that entry, and the failure is
    // logged with its error code printed as a signed number, hence the minus sign.
    SetText(kEnum + "TarnSer\\K3\\PORT_0", "ClassGUID", "{4D36E978-E325-11CE-BFC1-08002BE10318}");
    SetText(kEnum + "TarnSer\\K3\\PORT_0", "Driver", "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0007");
    SetText(kClass + "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0007", "CoInstallers32", "nosuch.dll,Refuse",
            REG_MULTI_SZ);
    SetText(kClass + "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0001", "CoInstallers32",
            "tarncoin64.dll,TarnCoInstaller", REG_MULTI_SZ);
    // Written as REG_SZ and in capitals, while 0001 is a REG_MULTI_SZ list in mixed case. Both
    // have to be recognised as the adapters' co-installer.
    SetText(kClass + "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0002", "CoInstallers32",
            "TARNCOIN64.DLL,TARNCOINSTALLER");
    MakeKey(kClass + "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0002\\Sub");
    {
        CUninstaller uninstaller;
        // Two failed steps make the result FALSE, but neither stops the run: the log shows the
        // port's failure as well as the work on the class entries.
        EXPECT_FALSE(uninstaller.RemoveRegistryEntries());
    }
    std::vector<std::string> lines = UtilityLogLines();
    const std::string ports = "System\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}";
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("Removing GENERIC_SERIAL_PORT..."));
    EXPECT_TRUE(has("Deleting registy key HKLM\\" + ports + "\\0001 (CoInstallers32=tarncoin64.dll,TarnCoInstaller)..."));
    EXPECT_TRUE(has(">>> Error deleting registry key " + ports +
                    "\\0002 (CoInstallers32=TARNCOIN64.DLL,TARNCOINSTALLER)"));
    EXPECT_FALSE(KeyExists(ports + "\\0001"));
    EXPECT_TRUE(KeyExists(ports + "\\0002"));
    // The multi-port serial class and Enum\USB are missing here: nothing to remove, no error.
    EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                                ">>> Error removing GENERIC_SERIAL_PORT (Error=-536870361)",
                                ">>> Error deleting registry key " + ports +
                                    "\\0002 (CoInstallers32=TARNCOIN64.DLL,TARNCOINSTALLER)",
                            }));
}

const std::string kMenu = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\";
const std::string kInfHead = "; Tarnwick Installation Script\r\n[Version]\r\n";

void PutPackageFiles()
{
    for (const char* name : {"\\Drivers\\tarnser64.sys", "\\Drivers\\ozvenum64.sys", "\\tarncoin64.dll",
                             "\\quilcoin64.dll", "\\tarnwick64.exe", "\\tolvimar.exe", "\\57160428.txt"})
        PutFile(std::string(kSystem) + name, "x");
    PutFile(kMenu + "Ferrovane\\Tarnwick.lnk", "l");
    PutFile(kMenu + "Ferrovane\\Uninstall.LNK", "l");
    PutFile(kMenu + "USB Serial Ports\\Tarnwick.lnk", "l");
    PutFile("C:\\WINDOWS\\inf\\oem3.inf", kInfHead);
    PutFile("C:\\WINDOWS\\inf\\oem3.pnf", "p");
    // 1030 semicolons put the marker at offset 1030, outside the part that is searched, so this
    // file and its .pnf must both stay.
    PutFile("C:\\WINDOWS\\inf\\oem4.inf", std::string(1030, ';') + "Tarnwick Installation Script\r\n");  // beyond 1,024
    PutFile("C:\\WINDOWS\\inf\\oem4.pnf", "p");
    PutFile("C:\\WINDOWS\\inf\\oem5.inf", "; Other Installation Script\r\n");
    // Windows refuses to delete a read-only file, so the uninstaller has to get past the
    // attribute; the tests expect this file to be gone.
    ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\system32\\tolvimar.exe", FILE_ATTRIBUTE_READONLY));
}

TEST(UninstallerFiles, RemovesThePackageAndLogsEveryFile)
{
    UseProfile("xp");
    PutPackageFiles();
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveFiles());
    }
    const std::string sys = kSystem;
    // Four sections in a fixed order. The log opens with a line of one space, while later sections
    // are parted by empty lines. INF files are logged when their marker is found, so oem4 and oem5
    // have no lines. A Start Menu folder's removal follows the deletion of its shortcuts, because
    // it has to be empty by then.
    std::vector<std::string> expected = {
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
        "Deleting file " + kMenu + "Ferrovane\\Tarnwick.lnk",
        "Deleting file " + kMenu + "Ferrovane\\Uninstall.LNK",
        "Removing directory " + kMenu + "Ferrovane\\",
        "Deleting file " + kMenu + "USB Serial Ports\\Tarnwick.lnk",
        "Removing directory " + kMenu + "USB Serial Ports\\",
        "",
        "[Remove INF files]",
        "Deleting file C:\\WINDOWS\\inf\\oem3.inf...",
        "Deleting file C:\\WINDOWS\\inf\\oem3.pnf...",
    };
    EXPECT_EQ(UtilityLogLines(), expected);
    for (const char* gone : {"\\Drivers\\tarnser64.sys", "\\Drivers\\ozvenum64.sys", "\\tarncoin64.dll",
                             "\\quilcoin64.dll", "\\tolvimar.exe"})
        EXPECT_FALSE(FileExists(sys + gone)) << gone;
    EXPECT_FALSE(FileExists(kMenu + "Ferrovane"));
    EXPECT_FALSE(FileExists("C:\\WINDOWS\\inf\\oem3.inf"));
    EXPECT_FALSE(FileExists("C:\\WINDOWS\\inf\\oem3.pnf"));
    EXPECT_TRUE(FileExists("C:\\WINDOWS\\inf\\oem4.inf"));  // its marker lies beyond the first 1,024 bytes
    EXPECT_TRUE(FileExists("C:\\WINDOWS\\inf\\oem4.pnf"));
    EXPECT_TRUE(FileExists("C:\\WINDOWS\\inf\\oem5.inf"));
    // The running utility and the readme go at the next start.
    EXPECT_TRUE(FileExists(sys + "\\tarnwick64.exe"));
    using Ops = std::vector<std::pair<std::string, std::string>>;
    // The empty second name is how the system records a deletion at restart; a name there would be
    // the target of a move. The log does not tell these two apart from files deleted at once.
    EXPECT_EQ(platform::system::PendingFileOperations(),
              (Ops{{sys + "\\tarnwick64.exe", ""}, {sys + "\\57160428.txt", ""}}));

    // A second run: the same deletion lines, nothing gone is an error.
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.RemoveFiles());
    }
    EXPECT_TRUE(ErrorLines().empty());
    std::vector<std::string> again = UtilityLogLines();
    // The 7 are the four system files and three utility files, which are logged whether they exist
    // or not. Shortcuts and the package's INF files are logged as they are found, and the first
    // run left none of them. 14 is the length of the compared prefix.
    EXPECT_EQ(std::count_if(again.begin(), again.end(),
                            [](const std::string& l) { return l.compare(0, 14, "Deleting file ") == 0; }),
              7);
}

TEST(UninstallerFiles, FailuresAreLoggedAndTheRunGoesOn)
{
    UseProfile("xp");
    PutPackageFiles();
    // A driver file that is a folder cannot be deleted, and a Start Menu folder holding more than
    // shortcuts cannot be removed.
    ASSERT_TRUE(DeleteFileA((std::string(kSystem) + "\\quilcoin64.dll").c_str()));
    // A folder takes the place of the file just deleted. DeleteFile answers a folder with error 5,
    // access denied, and the file put inside means that it could not be removed as an empty folder
    // either.
    ASSERT_TRUE(platform::MakeDirs(HostPath(std::string(kSystem) + "\\quilcoin64.dll")));
    kelvo::test::WriteFile(HostPath(std::string(kSystem) + "\\quilcoin64.dll\\inside"), "x");
    // The uninstaller deletes shortcuts from Start Menu folders and nothing else, so readme.txt
    // stays and the folder's removal ends with error 145, directory not empty.
    PutFile(kMenu + "Ostrand\\readme.txt", "r");
    {
        CUninstaller uninstaller;
        EXPECT_FALSE(uninstaller.RemoveFiles());
    }
    const std::string sys = kSystem;
    EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                                ">>> Error deleting file " + sys + "\\quilcoin64.dll (Error=5)",
                                ">>> Error removing directory " + kMenu + "Ostrand\\ (Error=145)",
                            }));
    std::vector<std::string> lines = UtilityLogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Removing directory " + kMenu + "Ostrand\\"), lines.end());
    EXPECT_FALSE(FileExists(sys + "\\tolvimar.exe"));  // the run went on
    EXPECT_FALSE(FileExists("C:\\WINDOWS\\inf\\oem3.inf"));

    // No INF file at all.
    for (const char* name : {"oem4.inf", "oem4.pnf", "oem5.inf"})
        DeleteFileA((std::string("C:\\WINDOWS\\inf\\") + name).c_str());
    {
        CUninstaller uninstaller;
        // Called alone, so the log holds nothing but this step's line. An empty search is reported
        // and still counts as success. oem3.inf went in the run above, and the loop removed the
        // other two.
        EXPECT_TRUE(uninstaller.RemoveOemInfs("\\inf\\"));
    }
    EXPECT_EQ(UtilityLogLines(), std::vector<std::string>{"No INF files found in C:\\WINDOWS\\inf\\*.inf"});
}

TEST(UninstallerFiles, DeleteOnRebootOnWindows9xWritesWinInit)
{
    UseProfile("98");
    const std::string ini = "C:\\WINDOWS\\WinInit.Ini";
    // NUL as the new name means deletion. The line goes directly below [Rename], ahead of entries
    // already there. Without that section a new one is appended at the end, and if the last line
    // is unfinished, as in "x=1", a line end is added first so that [Rename] starts on its own
    // line.
    struct Case {
        const char* before;  // null: no file
        const char* after;
    } cases[] = {
        {nullptr, "[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\tarnui.dll\r\n"},
        {"[Rename]\r\nC:\\new.dll=C:\\old.dll\r\n[Other]\r\nx=1\r\n",
         "[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\tarnui.dll\r\nC:\\new.dll=C:\\old.dll\r\n[Other]\r\nx=1\r\n"},
        {"[Other]\r\nx=1\r\n", "[Other]\r\nx=1\r\n[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\tarnui.dll\r\n"},
        {"[Other]\r\nx=1", "[Other]\r\nx=1\r\n[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\tarnui.dll\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(none)");
        ASSERT_TRUE(platform::system::MakeSystemFolders());
        DeleteFileA(ini.c_str());
        if (c.before)
            PutFile(ini, c.before);
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.DeleteOnReboot("C:\\WINDOWS\\SYSTEM\\tarnui.dll"));
        EXPECT_EQ(kelvo::test::ReadFile(HostPath(ini)), c.after);
    }
    EXPECT_TRUE(platform::system::PendingFileOperations().empty());

    // On NT the system keeps the list; WinInit.Ini is not touched.
    UseProfile("2000");
    DeleteFileA(ini.c_str());
    CUninstaller uninstaller;
    EXPECT_TRUE(uninstaller.DeleteOnReboot("C:\\WINNT\\system32\\tarnwick64.exe"));
    EXPECT_FALSE(FileExists(ini));
    EXPECT_EQ(platform::system::PendingFileOperations().size(), 1u);
}

TEST(UninstallerFiles, Windows9xFilesOnlyOnWindows9x)
{
    for (const char* profile : {"xp", "98"}) {
        SCOPED_TRACE(profile);
        UseProfile(profile);
        // Windows 9x keeps its system files in C:\WINDOWS\SYSTEM.
        const std::string sys = platform::system::SystemFolder();
        PutFile(sys + "\\ozvpenum.vxd", "v");
        PutFile(sys + "\\ozvport.vxd", "v");
        PutFile(sys + "\\tarnui.dll", "d");
        {
            CUninstaller uninstaller;
            EXPECT_TRUE(uninstaller.Remove9xFiles());
        }
        bool win9x = profile[0] == '9';
        EXPECT_EQ(FileExists(sys + "\\ozvpenum.vxd"), !win9x);
        EXPECT_EQ(FileExists(sys + "\\ozvport.vxd"), !win9x);
        EXPECT_TRUE(FileExists(sys + "\\tarnui.dll"));  // at the next start
        if (!win9x) {
            EXPECT_EQ(UtilityLog(), "");
            continue;
        }
        // tarnui.dll is logged like the other two although it is still there; its line stands for
        // the entry made in WinInit.Ini.
        EXPECT_EQ(UtilityLogLines(), (std::vector<std::string>{"Deleting file " + sys + "\\ozvpenum.vxd",
                                                        "Deleting file " + sys + "\\ozvport.vxd",
                                                        "Deleting file " + sys + "\\tarnui.dll"}));
        EXPECT_EQ(kelvo::test::ReadFile(HostPath("C:\\WINDOWS\\WinInit.Ini")),
                  "[Rename]\r\nNUL=" + sys + "\\tarnui.dll\r\n");
    }
}

TEST(UninstallerFiles, Windows9xRegistryEntries)
{
    UseProfile("98");
    const std::string usbClass = "System\\CurrentControlSet\\Services\\Class\\USB\\";
    const std::string portsClass = "System\\CurrentControlSet\\Services\\Class\\Ports\\";
    MakeKey("Enum\\FERROVANE\\TARNWICK_4");
    // The product is judged by its low ten bits: 0x0405 gives 0x005 and 0x0441 gives 0x041, and
    // both go. The fourth name has the vendor in lower case; here, unlike under Enum\USB on NT,
    // that is enough to keep it.
    for (const char* name : {"VID_3B29&PID_0405", "VID_3B29&PID_0441", "VID_3B29&PID_0247", "vid_3b29&pid_0001"})
        MakeKey(std::string("Enum\\USB\\") + name + "\\1");
    // The entries try the rules for the USB class. 0000 goes by its loader alone. *ntkern is a
    // general loader, so the driver named beside it decides: 0001 goes and 0002 stays. 0003 goes
    // by its description, which counts because the entry also has a loader.
    SetText(usbClass + "0000", "DevLoader", "OZVPENUM.VXD");
    SetText(usbClass + "0001", "DevLoader", "*ntkern");
    SetText(usbClass + "0001", "NTMPDriver", "TarnSer.sys");
    SetText(usbClass + "0002", "DevLoader", "*ntkern");
    SetText(usbClass + "0002", "NTMPDriver", "usbhub.sys");
    SetText(usbClass + "0003", "DevLoader", "*configmg");
    SetText(usbClass + "0003", "DriverDesc", "unknown device");
    SetText(usbClass + "0004", "DriverDesc", "Unknown Device");  // no loader: left
    SetText(portsClass + "0000", "PortDriver", "ozvport.vxd");
    SetText(portsClass + "0001", "PortDriver", "serial.vxd");
    {
        CUninstaller uninstaller;
        EXPECT_TRUE(uninstaller.Remove9xRegistryEntries());
    }
    const std::string del = "Deleting registy key HKLM\\";
    // The log names the values that decided: loader and driver for 0001, but the description alone
    // for 0003, although that entry has a loader too.
    EXPECT_EQ(UtilityLogLines(), (std::vector<std::string>{
                              del + "Enum\\FERROVANE...",
                              del + "Enum\\USB\\VID_3B29&PID_0405...",
                              del + "Enum\\USB\\VID_3B29&PID_0441...",
                              del + usbClass + "0000 (DevLoader=OZVPENUM.VXD)...",
                              del + usbClass + "0001 (DevLoader=*ntkern,NTMPDriver=TarnSer.sys)...",
                              del + usbClass + "0003 (DriverDesc=unknown device)...",
                              del + portsClass + "0000 (PortDriver=ozvport.vxd)...",
                          }));
    EXPECT_FALSE(KeyExists("Enum\\FERROVANE"));
    EXPECT_TRUE(KeyExists("Enum\\USB\\VID_3B29&PID_0247"));  // its low ten bits, 0x247, are not in the list
    EXPECT_TRUE(KeyExists("Enum\\USB\\vid_3b29&pid_0001"));  // the vendor is compared exactly
    EXPECT_TRUE(KeyExists(usbClass + "0002"));
    EXPECT_TRUE(KeyExists(usbClass + "0004"));
    EXPECT_TRUE(KeyExists(portsClass + "0001"));

    // Without the Ports class the step fails.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Ports");
    // The missing Ports class makes this step fail, unlike the multi-port serial class on NT,
    // whose absence is no error.
    CUninstaller uninstaller;
    EXPECT_FALSE(uninstaller.Remove9xRegistryEntries());
}

TEST(Uninstaller, ADeviceStillListedAfterItsRemovalIsNotTriedAgain)
{
    // A class installer that reports every removal as done without doing it: the scan from the
    // start would find the same device for ever.
    UseProfile("xp");
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    const char* build = std::getenv("KELVO_BINARY_DIR");
    ASSERT_NE(build, nullptr);
    std::string module;
    ASSERT_TRUE(platform::ReadFile(std::string(build) + "/tarnwick/modules/keepdevice.so", module));
    ASSERT_TRUE(platform::WriteFileAtomic(HostPath("C:\\WINDOWS\\system32\\keepdev.dll"), module, 0755));
    const std::string ports = kClass + "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    // Installer32 on the class key makes this module the class installer for both ports below. The
    // name must match the file written to system32 above.
    SetText(ports, "Installer32", "keepdev.dll,KeepDevice");
    for (const char* instance : {"TarnSer\\K4\\PORT_0", "TarnSer\\K4\\PORT_1"}) {
        SetText(kEnum + instance, "HardwareID", "TARNWICK_SERIAL_PORT", REG_MULTI_SZ);
        SetText(kEnum + instance, "ClassGUID", "{4D36E978-E325-11CE-BFC1-08002BE10318}");
    }
    CUninstaller uninstaller;
    // TRUE although both devices remain: the installer said they were removed, and the result
    // rests on that answer. Ending at all is part of the test, as a scan that kept finding the
    // same device would not.
    EXPECT_TRUE(uninstaller.RemovePortDevices());
    // Each device once.
    EXPECT_EQ(UtilityLogLines(), (std::vector<std::string>{"Removing TARNWICK_SERIAL_PORT...",
                                                    "Removing TARNWICK_SERIAL_PORT..."}));
    EXPECT_TRUE(KeyExists(kEnum + "TarnSer\\K4\\PORT_0"));  // the installer kept them
    EXPECT_TRUE(KeyExists(kEnum + "TarnSer\\K4\\PORT_1"));
}

}  // namespace
