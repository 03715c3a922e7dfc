// The co-installer module as setup runs it: loaded from the system folder by the setup API,
// over device nodes laid out as the driver writes them.
#include "testkit/setupmachine/machine.h"

#include "platform/common/root.h"
#include "platform/system/folders.h"
#include "platform/system/localtime.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>

using namespace setuptest;

namespace {

// Relative to HKEY_LOCAL_MACHINE, the root under which the tests open it.
const char* const kServiceKey = "System\\CurrentControlSet\\Services\\TarnSer";

class CoInstaller : public ::testing::Test {
protected:
    // A fatal failure inside InstallPackage is passed on here, and gtest then skips the test body,
    // so no test runs on a half-installed package.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(InstallPackage()); }
    // Runs even when a test stops at a failed ASSERT, so a clock fixed by one test cannot leak
    // into the next.
    void TearDown() override { platform::system::SetFixedLocalTime(nullptr); }

    // Returns the sentinel 0xDEADBEEF when the data is not exactly four bytes long, which covers a
    // missing value. The registry type is not checked, and a stored 0xDEADBEEF would look the same
    // as no value.
    static DWORD ServiceValue(const char* name)
    {
        std::string data = Value(kServiceKey, name);
        if (data.size() != 4)
            return 0xDEADBEEF;
        DWORD value;
        // Copied rather than cast, because the string's buffer need not be aligned for a DWORD.
        memcpy(&value, data.data(), 4);
        return value;
    }

    // The service key must exist already, since RegOpenKeyExA does not create it. A failed ASSERT
    // leaves this helper only; the calling test carries on.
    static void SetServiceValue(const char* name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_ALL_ACCESS, &key));
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    static std::string Folder(const std::string& name)
    {
        std::string folder = kelvo::test::TempPath(name);
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so does
        // not compile in a function that returns a string.
        EXPECT_TRUE(platform::MakeDirs(folder));
        return folder;
    }
};

// Must stay equal to the sentinel that ServiceValue returns, or every expectation of an absent
// value fails.
const DWORD kAbsent = 0xDEADBEEF;

TEST_F(CoInstaller, ModuleExportsOnlyItsEntryPoints)
{
    std::string path = platform::system::HostPath("C:\\WINDOWS\\system32\\tarncoin64.dll");
    // RTLD_NOW resolves every symbol at load, so a missing dependency shows up here with dlerror
    // and not at a later call. RTLD_LOCAL keeps the module's names out of the global scope.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    for (const char* name : {"TarnCoInstaller", "OzvPortCoInstaller", "DllMain"})
        EXPECT_NE(nullptr, dlsym(module, name)) << name;
    // Internal helpers must not be visible from outside. Only these four names are tried, so
    // another leaked symbol would pass unnoticed.
    for (const char* name : {"OzvPortLog", "WritePortFlags", "OzvPortGetGeneralSettings", "PackPortFlags"})
        EXPECT_EQ(nullptr, dlsym(module, name)) << name;
    dlclose(module);
}

TEST_F(CoInstaller, GeneralSectionBecomesServiceValues)
{
    // kAbsent means the value must not exist, which differs from 0. In the first row the file says
    // 0 for the USB port mapping, yet 1 is expected because the single-device key is 1. In the
    // third row the USB key alone also writes the single-device value, as 0. That row's lower-case
    // section name must match too.
    struct Case {
        const char* ini;
        DWORD usbPort, single, hubFix, suspend, eventLog;
    } cases[] = {
        // A single device implies COM names by USB port.
        {"[General]\nComMappingSingleDevice = 1\nComMappingBasedOnUsbPort = 0\n", 1, 1, kAbsent, kAbsent, 7},
        {"[General]\nMSHighSpeedHubFix = 1\n", kAbsent, kAbsent, 1, kAbsent, 7},
        {"[general]\nTiDisableSuspend = 1\nTarnEventLogLevel = 0\nComMappingBasedOnUsbPort = 1\n", 1, 0, kAbsent, 1,
         0},
        // A key without a row spoils the whole file: nothing is taken from it.
        {"[General]\nMSHighSpeedHubFix = 1\n[k12345678-0:1]\nCyclePortInterval = 30\n", kAbsent, kAbsent, kAbsent,
         kAbsent, 7},
        {"", kAbsent, kAbsent, kAbsent, kAbsent, 7},
    };
    // Each row runs with both line endings, so a carriage return left on a value or section name
    // would show as a difference between the two passes.
    for (bool crlf : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.ini) + (crlf ? " (CRLF)" : " (LF)"));
            // The service key outlives a row, so values from the previous install are deleted
            // first; otherwise an expected kAbsent would find old data. Deleting a value that is
            // not there fails harmlessly, so the result is not checked.
            for (const char* name : {"ComMappingBasedOnUsbPort", "ComMappingSingleDevice", "MSHighSpeedHubFix",
                                     "TiDisableSuspend"}) {
                HKEY key = nullptr;
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_ALL_ACCESS, &key);
                RegDeleteValueA(key, name);
                RegCloseKey(key);
            }
            // The user's event-log level stays unless the file sets one.
            SetServiceValue("TarnEventLogLevel", 7);
            WriteIni(c.ini, crlf);
            std::string adapter = AddAdapterNode("K12345678-0");
            EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(adapter, kelvo::test::TempDir()));
            EXPECT_EQ(c.usbPort, ServiceValue("ComMappingBasedOnUsbPort"));
            EXPECT_EQ(c.single, ServiceValue("ComMappingSingleDevice"));
            EXPECT_EQ(c.hubFix, ServiceValue("MSHighSpeedHubFix"));
            EXPECT_EQ(c.suspend, ServiceValue("TiDisableSuspend"));
            EXPECT_EQ(c.eventLog, ServiceValue("TarnEventLogLevel"));
        }
    }
    // Every install asked for post-processing and got it.
    std::string log = Log();
    size_t posts = 0;
    // The search resumes one character past each hit, so every occurrence is counted once and the
    // loop ends at npos.
    for (size_t at = log.find("Got DIF_INSTALLDEVICE PostProcessing"); at != std::string::npos;
         at = log.find("Got DIF_INSTALLDEVICE PostProcessing", at + 1))
        posts++;
    // Five rows times two line endings make ten installs. Adding a row to the table means adding
    // two here.
    EXPECT_EQ(10u, posts);
}

TEST_F(CoInstaller, PortInfFilesComeFromTheCabinetFolder)
{
    std::string folder = Folder("package");
    std::string cabinet = folder + "/Tarnwick.Cab";
    // The cabinet is a directory with the cabinet's name; the files written into it play the part
    // of its members.
    ASSERT_TRUE(platform::MakeDirs(cabinet));
    // The member's case differs from the name expected after extraction: genport.INF must come out
    // as GenPort.inf, so members are matched without regard to case and written under the module's
    // own spelling.
    kelvo::test::WriteFile(cabinet + "/genport.INF", "[Version]\r\nClass=Ports\r\n; gen\r\n");
    kelvo::test::WriteFile(cabinet + "/VrPort.inf", "[Version]\r\nClass=Ports\r\n; vr\r\n");
    kelvo::test::WriteFile(cabinet + "/readme.txt", "not a port INF\r\n");

    std::string adapter = AddAdapterNode("K12345678-0");
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(adapter, folder));

    // Both port INF files are extracted under their own names; other files stay in the cabinet.
    EXPECT_EQ("[Version]\r\nClass=Ports\r\n; gen\r\n", kelvo::test::ReadFile(folder + "/GenPort.inf"));
    EXPECT_EQ("[Version]\r\nClass=Ports\r\n; vr\r\n", kelvo::test::ReadFile(folder + "/VrPort.inf"));
    struct stat st {};
    // A non-zero result from stat means the file does not exist.
    EXPECT_NE(0, ::stat((folder + "/readme.txt").c_str(), &st));
    // GenPort.inf is registered; VrPort.inf after it is not.
    std::string inf = platform::system::HostPath("C:\\WINDOWS\\inf");
    // The content tells which INF was registered, since the copy is named oem0.inf whatever the
    // source was called.
    EXPECT_EQ("[Version]\r\nClass=Ports\r\n; gen\r\n", kelvo::test::ReadFile(inf + "/oem0.inf"));
    EXPECT_EQ(0, ::stat((inf + "/oem0.pnf").c_str(), &st));
    EXPECT_NE(0, ::stat((inf + "/oem1.inf").c_str(), &st));
    std::string log = Log();
    // The logged path joins folder and file with a backslash, while the test reads the same file
    // through a forward slash.
    EXPECT_NE(std::string::npos, log.find("Extracted " + folder + "\\GenPort.inf"));
    EXPECT_NE(std::string::npos, log.find("Extracted " + folder + "\\VrPort.inf"));
    EXPECT_EQ(std::string::npos, log.find("SetupCopyOEMInf failed"));
    EXPECT_NE(std::string::npos, log.find("Got DIF_INSTALLDEVICE PostProcessing"));
}

TEST_F(CoInstaller, WithoutCabinetEveryCopyFailsAndTheInstallGoesOn)
{
    std::string folder = Folder("empty");
    std::string adapter = AddAdapterNode("K12345678-0");
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(adapter, folder));
    std::string log = Log();
    // Error 2 is ERROR_FILE_NOT_FOUND: the folder exists but holds no cabinet.
    EXPECT_NE(std::string::npos, log.find("SetupIterateCabinet failed (2)"));
    // Four attempts, numbered 0 to 3, must each leave a record before the final failure is logged.
    // The install still returned NO_ERROR above.
    for (int i = 0; i < 4; i++)
        EXPECT_NE(std::string::npos, log.find("SetupCopyOEMInf[" + std::to_string(i) + "]")) << i;
    EXPECT_NE(std::string::npos, log.find("TarnCoInstaller: SetupCopyOEMInf failed (2)"));
    // Pre-processing still asked for the second call.
    EXPECT_NE(std::string::npos, log.find("Got DIF_INSTALLDEVICE PostProcessing"));
    EXPECT_TRUE(NodeExists(adapter));
}

TEST_F(CoInstaller, ComNumberInUseIsTakenByForce)
{
    HCOMDB db;
    ASSERT_EQ(ERROR_SUCCESS, ComDBOpen(&db));
    // FALSE asks for the claim without force, so it succeeds only while COM5 is free. This makes
    // the number taken before the first port asks for it.
    ASSERT_EQ(ERROR_SUCCESS, ComDBClaimPort(db, 5, FALSE, nullptr));
    ComDBClose(db);
    // Port numbers in section names start at 1 while Port::index starts at 0, so the second
    // section belongs to index 1. The names are in lower case here and are expected in upper case
    // below.
    WriteIni("[k12345678-0:1]\nPortName = com5\n[k12345678-0:2]\nPortName = com6\n", true);
    Port first, second;
    second.index = 1;
    AddPortNode(first);
    AddPortNode(second);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(first.InstanceId()));
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(second.InstanceId()));
    EXPECT_EQ("COM5", PortName(first.InstanceId()));
    EXPECT_EQ("COM6", PortName(second.InstanceId()));
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("SetComPortname claimed COM5 by Force"));
    // The space before the line end belongs to the record: "by Force" follows it in the forced
    // case and nothing does here.
    EXPECT_NE(std::string::npos, log.find("SetComPortname claimed COM6 \r\n"));
    BYTE usage[8] = {0};
    ASSERT_EQ(ERROR_SUCCESS, ComDBOpen(&db));
    // CDB_REPORT_BYTES gives one byte per port, with COMn at offset n - 1. COM5 is therefore
    // usage[4] and COM6 usage[5], and the eight bytes cover COM1 to COM8.
    ASSERT_EQ(ERROR_SUCCESS, ComDBGetCurrentPortUsage(db, usage, sizeof usage, CDB_REPORT_BYTES, nullptr));
    ComDBClose(db);
    EXPECT_EQ(1, usage[4]);
    EXPECT_EQ(1, usage[5]);
    EXPECT_EQ(0, usage[0]);
}

TEST_F(CoInstaller, NoSectionLeavesNameAndWordAlone)
{
    // The section has the right port number, 2, but another adapter's serial number, so a match on
    // the port number alone would wrongly apply it.
    WriteIni("[k87654321-0:2]\nFastReads = 1\nPortName = com4\n", false);
    Port port;
    port.index = 1;
    AddPortNode(port);
    SetPortName(port.InstanceId(), "COM9");
    // Four different non-zero words, so a word that is cleared, moved or overwritten shows in the
    // comparison. The friendly name is still built, from the name already stored.
    std::string flags = WordsBytes({0x11, 0x22, 0x33, 0x44});
    SetPortFlags(port.adapterKey, flags);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(port.InstanceId()));
    EXPECT_EQ("COM9", PortName(port.InstanceId()));
    EXPECT_EQ(flags, PortFlags(port.adapterKey));
    EXPECT_EQ("TarnWick [K12345678-0] Serial Port - 2 (COM9)", FriendlyName(port.InstanceId()));
}

TEST_F(CoInstaller, PortWithoutIdentityTakesNothingFromTheFile)
{
    WriteIni("[Default]\nPortName = com7\nFastReads = 1\n", true);
    // None of these instance names has a digit after an underscore, so no port number can be read
    // from them. Even the [Default] section must not apply then.
    for (const char* instance : {"PORT_", "PORT", "PORT_X"}) {
        SCOPED_TRACE(instance);
        Port port;
        port.instance = instance;
        AddPortNode(port);
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(port.InstanceId()));
        // Only the file's name is ruled out; the test does not fix which name the port has
        // instead.
        EXPECT_NE("COM7", PortName(port.InstanceId()));
        EXPECT_EQ("<missing>", PortFlags(port.adapterKey));
        EXPECT_EQ("<missing>", FriendlyName(port.InstanceId()));
    }
    // The same file gives a port with an identity what it says.
    Port port;
    AddPortNode(port);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(port.InstanceId()));
    EXPECT_EQ("COM7", PortName(port.InstanceId()));
    // FastReads sets 0x1000, and port index 0 owns the first word.
    EXPECT_EQ(0x1000u, Words(PortFlags(port.adapterKey))[0]);
}

TEST_F(CoInstaller, PortFlagsValueKeepsItsLengthAndGrowsOnlyForItsWord)
{
    // Each port owns the 32-bit word at its index. With 8 bytes stored and index 4, the value
    // grows to 20 bytes: words 0 and 1 stay, 2 and 3 are filled with zero, and word 4 becomes
    // 0x1000. Index 8 lies past the eight words ports can own, so nothing is written or created
    // for it.
    struct Case {
        const char* name;
        int index;
        std::string stored;                 // "" when there is no value
        std::vector<uint32_t> expected;     // empty: no value afterwards
    } cases[] = {
        {"16 bytes keep their length", 1, WordsBytes({1, 2, 3, 4}), {1, 0x1000, 3, 4}},
        {"missing value is made with 32 bytes", 1, "", {0, 0x1000, 0, 0, 0, 0, 0, 0}},
        {"short value grows to hold port 5", 4, WordsBytes({1, 2}), {1, 2, 0, 0, 0x1000}},
        {"40 bytes are kept whole", 1, WordsBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
         {1, 0x1000, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"port 9 has no word", 8, WordsBytes({1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"port 9 makes no value", 8, "", {}},
    };
    WriteIni("[Default]\nFastReads = 1\n", false);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Port port;
        // A new adapter key per row, K12345670-0 and then K12345671-0 and so on, keeps one row's
        // stored flags from reaching the next. The [Default] section applies to all of them.
        port.adapterKey = port.serial = "K1234567" + std::to_string(n++) + "-0";
        port.index = c.index;
        port.numPorts = 9;
        AddPortNode(port);
        if (!c.stored.empty())
            SetPortFlags(port.adapterKey, c.stored);
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(port.InstanceId()));
        if (c.expected.empty())
            EXPECT_EQ("<missing>", PortFlags(port.adapterKey));
        else
            EXPECT_EQ(c.expected, Words(PortFlags(port.adapterKey)));
    }
}

TEST_F(CoInstaller, FriendlyNameFollowsTheDescription)
{
    // The start of the description selects the product name and the style: Tarnwick gets spaces
    // around the dash and the others do not. Matching is case-sensitive, and a description that
    // fits no pattern gets no friendly name.
    struct Case {
        const char* description;
        const char* friendly;
    } cases[] = {
        {"Felspark Serial Port_2 [K12345678-0] ", "Felspark [K12345678-0] Serial Port-2 (COM9)"},
        {"Tarnwick Serial Port_2 [K12345678-0] ", "TarnWick [K12345678-0] Serial Port - 2 (COM9)"},
        {"USB/RS232 Serial Port_2 [K12345678-0] ", "Usb [K12345678-0] Serial Port-2 (COM9)"},
        {"Dunmarrow Serial Port_2 [K12345678-0] ", "MarrowlinkUSB [K12345678-0] Serial Port-2 (COM9)"},
        {"Lookhaven Port_2 [K12345678-0] ", "<missing>"},
        {"felspark serial port_2 [K12345678-0] ", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Port port;
        port.index = 1;
        port.description = c.description;
        AddPortNode(port);
        SetPortName(port.InstanceId(), "COM9");
        SP_DEVINFO_DATA data{};
        // The setup API rejects the structure unless cbSize is set before the first call that
        // takes it.
        data.cbSize = sizeof data;
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(port.InstanceId()));
        EXPECT_EQ(c.friendly, FriendlyName(port.InstanceId()));
        // A property change sets it again from the port's current name.
        SetPortName(port.InstanceId(), "COM12");
        // An empty set with no class, into which just this one device is opened, so the property
        // change reaches no other node.
        HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, port.InstanceId().c_str(), nullptr, 0, &data));
        EXPECT_TRUE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &data));
        SetupDiDestroyDeviceInfoList(set);
        std::string again = c.friendly;
        // Rows that expect "<missing>" contain no COM9 and stay as they are, so a property change
        // must not create a name for them either.
        size_t com = again.find("COM9");
        if (com != std::string::npos)
            again.replace(com, 4, "COM12");
        EXPECT_EQ(again, FriendlyName(port.InstanceId()));
        // Rows differ only in their description, so the node is deleted; a friendly name left
        // behind would otherwise satisfy or spoil the next row.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Enum\\" + port.InstanceId() +
                                           "\\Device Parameters").c_str());
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Enum\\" + port.InstanceId()).c_str());
    }
}

TEST_F(CoInstaller, RemovingAnAdapterRemovesItsPortsOnly)
{
    std::string adapter = AddAdapterNode("K12345678-0");
    std::string other = AddAdapterNode("K87654321-0");
    ASSERT_EQ(static_cast<DWORD>(NO_ERROR), Install(adapter, kelvo::test::TempDir()));
    // Instance ids sorted by expected fate: those in mine must vanish with the adapter, those in
    // kept must survive.
    std::vector<std::string> mine, kept;
    for (int i = 0; i < 4; i++) {
        Port port;
        port.index = i;
        AddPortNode(port);
        ASSERT_EQ(static_cast<DWORD>(NO_ERROR), Install(port.InstanceId()));
        mine.push_back(port.InstanceId());
        Port neighbour;
        neighbour.adapterKey = neighbour.serial = "K87654321-0";
        neighbour.index = i;
        AddPortNode(neighbour);
        kept.push_back(neighbour.InstanceId());
    }
    // A port named by USB location: its compatible id carries the adapter's serial number.
    Port located;
    // Only the adapter key changes and the serial stays at its default, so comparing the instance
    // id with the serial number would miss this port.
    located.adapterKey = "Port-2";
    AddPortNode(located);
    mine.push_back(located.InstanceId());
    // A port whose adapter part only begins like the serial number.
    Port longer;
    // One digit longer than the removed adapter's serial number, so a plain prefix comparison
    // would delete this port by mistake.
    longer.adapterKey = longer.serial = "K12345678-01";
    AddPortNode(longer);
    kept.push_back(longer.InstanceId());

    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    bool removed = false;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); i++) {
        char id[200];
        ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr));
        if (std::string(id) == adapter) {
            ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
            removed = true;
            // The removed adapter has left the set.
            if (SetupDiEnumDeviceInfo(set, i, &data)) {
                ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr));
                EXPECT_NE(adapter, id);
            }
            // Enumeration must stop here, because the removal has changed the set and the index no
            // longer points where it did.
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    // Without this, an adapter that was never found would show up only as confusing failures
    // below.
    ASSERT_TRUE(removed);
    EXPECT_FALSE(NodeExists(adapter));
    EXPECT_TRUE(NodeExists(other));
    for (const std::string& id : mine)
        EXPECT_FALSE(NodeExists(id)) << id;
    for (const std::string& id : kept)
        EXPECT_TRUE(NodeExists(id)) << id;
    EXPECT_NE(std::string::npos, Log().find("TarnWick Serial Number is = K12345678-0"));
}

TEST_F(CoInstaller, TwoPortsInstalledAtOnceKeepBothWords)
{
    // Both installs update one shared flags value, each changing its own word. Losing an update
    // depends on timing, so the attempt is repeated, with a fresh key per round (K12345100-0
    // onwards) so that the value is missing at the start each time.
    for (int round = 0; round < 16; round++) {
        SCOPED_TRACE(round);
        std::string key = "K12345" + std::to_string(100 + round) + "-0";
        WriteIni("[" + key + ":1]\nLowLatency = 1\n[" + key + ":2]\nFastWrites = 1\n", true);
        Port first, second;
        first.adapterKey = first.serial = second.adapterKey = second.serial = key;
        second.index = 1;
        AddPortNode(first);
        AddPortNode(second);
        // Start at a non-zero value so that a result which was never stored cannot pass for
        // NO_ERROR. Each thread writes its own variable, and both are read only after the joins.
        DWORD a = 1, b = 1;
        std::thread one([&] { a = Install(first.InstanceId()); });
        std::thread two([&] { b = Install(second.InstanceId()); });
        one.join();
        two.join();
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), a);
        EXPECT_EQ(static_cast<DWORD>(NO_ERROR), b);
        std::vector<uint32_t> words = Words(PortFlags(first.adapterKey));
        // A missing value is created with 32 bytes, hence eight words. The ASSERT also protects
        // the indexing below.
        ASSERT_EQ(8u, words.size());
        // If one install wrote back a copy read before the other finished, one of these two words
        // would be 0.
        EXPECT_EQ(0x1u, words[0]);
        EXPECT_EQ(0x200u, words[1]);
    }
}

TEST_F(CoInstaller, LogRecordsOnAFixedClock)
{
    // The third field of SYSTEMTIME is the day of the week, so the day of the month is the fourth
    // field, 4. The stamp prints month, day, year and then the time, without the milliseconds.
    SYSTEMTIME fixed{2026, 3, 3, 4, 5, 6, 7, 0};
    platform::system::SetFixedLocalTime(&fixed);
    WriteIni("[Default]\nFastReads = 1\n", false);
    Port port;
    // Long enough that the record holding the instance id cannot fit on one log line, which forces
    // the cut measured below.
    port.adapterKey = port.serial = std::string(240, 'Q');
    AddPortNode(port);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(port.InstanceId()));
    std::string log = Log();
    const std::string stamp = "03-04-2026: 05:06:07 ";
    // Position 0 means that the module's load is the very first record in the log.
    EXPECT_EQ(0u, log.find(stamp + "TarnCoInstaller: (APIENTRY DllMain) dwReason = DLL_PROCESS_ATTACH (0x1)\r\n"));
    // A bare record completes the line that the stamped one began.
    EXPECT_NE(std::string::npos, log.find(stamp + "-CheckPortIniFile Passed\r\n" + stamp +
                                          "+ProcessVariable line:\r\nfastreads = 1\r\n" + stamp +
                                          "-ProcessVariable Passed\r\n"));
    EXPECT_NE(std::string::npos,
              log.rfind(stamp + "TarnCoInstaller: (APIENTRY DllMain) dwReason = DLL_PROCESS_DETACH (0x0)\r\n"));
    // Every record is a whole line of at most 255 characters, the long instance id cut short.
    size_t start = 0, longest = 0;
    // Walks the log line by line, stepping over the two line-end characters. A tail without a line
    // end stops the test at the ASSERT.
    while (start < log.size()) {
        size_t end = log.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    // The length leaves out the line end. Testing for equality shows that the long record really
    // reached the limit, which an upper bound alone would not.
    EXPECT_EQ(254u, longest);
    EXPECT_NE(std::string::npos, log.find(stamp + "DeviceInstanceId = TarnSer\\QQQ"));
}

}  // namespace
