// The setup API over device nodes in the registry, without installer modules (those are run
// by the setup modules' own tests).
#include "platform/setupapi/setupapi.h"

#include "platform/common/moduletable.h"
#include "platform/common/root.h"
#include "platform/system/folders.h"
#include "testkit/harness/selfprocess.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// This is the binary form of kPortsText below, and the two must be changed together. The tests
// write the text into the registry, ask for sets with the binary form and compare its 16 bytes
// with the ClassGuid that enumeration gives back.
const GUID kPorts{0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const char* const kPortsText = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
// Any well-formed GUID other than the ports class would do here; it stands for a node that a ports
// set has to leave out.
const char* const kOtherText = "{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}";

// The result is relative to HKEY_LOCAL_MACHINE, which SetValue and KeyExists supply. The path is
// spelled out here, not taken from DeviceNodePath, so the tests check the registry layout
// independently of the library.
std::string NodePath(const std::string& id)
{
    return "System\\CurrentControlSet\\Enum\\" + id;
}

// Creates the key when it is missing and stores exactly data.size() bytes. The registry adds no
// terminators, so callers put the NULs of REG_SZ and REG_MULTI_SZ data into the string themselves.
void SetValue(const std::string& path, const char* name, DWORD type, const std::string& data)
{
    HKEY key = nullptr;
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // runs on.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

void AddNode(const std::string& id, const char* classGuid)
{
    // The terminator is added as a one-character string because appending the literal "\0" would
    // add nothing: it reads as an empty C string.
    SetValue(NodePath(id), "DeviceDesc", REG_SZ, "Device " + id + std::string(1, '\0'));
    // A null classGuid leaves the node without a ClassGUID value, which makes it a device of no
    // class.
    if (classGuid)
        SetValue(NodePath(id), "ClassGUID", REG_SZ, std::string(classGuid) + '\0');
}

// Any failure to open counts as absent, not just a missing key.
bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Lists the instance ids in the set's own order by raising the index until enumeration fails. The
// error is checked after the loop, so a walk that stopped for another reason, such as a wrong
// cbSize, fails the test instead of looking like a short set.
std::vector<std::string> Members(HDEVINFO set)
{
    std::vector<std::string> ids;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); i++) {
        char id[200];
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr));
        ids.push_back(id);
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
    return ids;
}

// Adds the node to the set and returns the element that later calls use to name it. cbSize has to
// be filled in first, because the API checks it. A failure is recorded but does not stop the test.
SP_DEVINFO_DATA Open(HDEVINFO set, const std::string& id)
{
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &data)) << id;
    return data;
}

// The count of four further down relies on a registry that holds no other device nodes when the
// test starts.
TEST(DeviceSets, OneClassOrAllClasses)
{
    AddNode("TarnSer\\K1-0\\PORT_0", kPortsText);
    // The same class GUID in lower case: class matching must ignore case, or this port would be
    // missing from the set.
    AddNode("TarnSer\\K1-0\\PORT_1", "{4d36e978-e325-11ce-bfc1-08002be10318}");
    AddNode("USB\\VID_3B29&PID_0247\\K1-0", kOtherText);
    // With no ClassGUID this node belongs to no class set, yet it must still be counted among all
    // classes.
    AddNode("ROOT\\UNKNOWN\\0000", nullptr);

    HDEVINFO ports = SetupDiGetClassDevsA(&kPorts, nullptr, nullptr, DIGCF_PROFILE);
    ASSERT_NE(INVALID_HANDLE_VALUE, ports);
    std::vector<std::string> members = Members(ports);
    // Compared as sets because the test does not depend on enumeration order.
    EXPECT_EQ(std::set<std::string>({"TarnSer\\K1-0\\PORT_0", "TarnSer\\K1-0\\PORT_1"}),
              std::set<std::string>(members.begin(), members.end()));
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(ports, 0, &data));
    EXPECT_EQ(0, std::memcmp(&kPorts, &data.ClassGuid, sizeof kPorts));
    // A node of another class does not join a set of one class.
    SP_DEVINFO_DATA other{};
    other.cbSize = sizeof other;
    EXPECT_FALSE(SetupDiOpenDeviceInfoA(ports, "USB\\VID_3B29&PID_0247\\K1-0", nullptr, 0, &other));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_MISMATCH), GetLastError());
    SetupDiDestroyDeviceInfoList(ports);

    HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    ASSERT_NE(INVALID_HANDLE_VALUE, all);
    EXPECT_EQ(4u, Members(all).size());
    // A size that matches no version of the structure must be refused before the call writes
    // anything through the pointer.
    data.cbSize = 4;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 0, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_USER_BUFFER), GetLastError());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(all));

    EXPECT_EQ(INVALID_HANDLE_VALUE, SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // The handle was destroyed a few lines above, so a second destroy has to be recognised as
    // invalid and reported instead of touching the freed set.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(all));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    // A set made without a class takes nodes of any class, so the errors below come from the
    // instance id and not from a class mismatch.
    HDEVINFO empty = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    // Puts back the size spoiled above; otherwise the calls below could fail for the structure and
    // not for the id.
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiOpenDeviceInfoA(empty, "ROOT\\NOSUCH\\0000", nullptr, 0, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SUCH_DEVINST), GetLastError());
    // In turn: two parts, an empty third part, four parts and an empty first part. The first two
    // point at a registry key that does exist, the parent of the port nodes, so the form of the id
    // must be judged and not merely whether a key can be found.
    for (const char* id : {"TarnSer\\K1-0", "TarnSer\\K1-0\\", "TarnSer\\K1-0\\PORT_0\\x", "\\K1-0\\PORT_0"}) {
        EXPECT_FALSE(SetupDiOpenDeviceInfoA(empty, id, nullptr, 0, &data)) << id;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DEVINST_NAME), GetLastError()) << id;
    }
    SetupDiDestroyDeviceInfoList(empty);
}

TEST(DeviceSets, InstanceIdsAndPropertiesAsTheNodesValues)
{
    const std::string id = "TarnSer\\K1-0\\PORT_0";
    AddNode(id, kPortsText);
    // The length is given because the constructor would otherwise stop at the first NUL. It is 20
    // characters, one NUL ending the string and one ending the list, 22 in all.
    SetValue(NodePath(id), "HardwareID", REG_MULTI_SZ, std::string("TARNWICK_SERIAL_PORT\0\0", 22));
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA data = Open(set, id);

    char text[64];
    DWORD needed = 0;
    // The id has 19 characters (7 + 1 + 4 + 1 + 6), so 5 bytes are too few and the reported need
    // is 20 with the terminator.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &data, text, 5, &needed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(id.size() + 1, needed);
    // Passing exactly the reported size must succeed, which catches a comparison that is off by
    // one.
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, text, needed, nullptr));
    EXPECT_EQ(id, text);

    // Each row gives a property and either its type and raw bytes, terminators included, or the
    // error expected. The last row, 0x1E, lies below SPDRP_MAXIMUM_PROPERTY but is not among the
    // defined properties, so a plain range check would not be enough to refuse it.
    struct Case {
        DWORD property;
        BOOL ok;
        DWORD error, type;
        std::string data;
    } cases[] = {
        {SPDRP_DEVICEDESC, TRUE, 0, REG_SZ, std::string("Device ") + id + '\0'},
        {SPDRP_HARDWAREID, TRUE, 0, REG_MULTI_SZ, std::string("TARNWICK_SERIAL_PORT\0\0", 22)},
        {SPDRP_CLASSGUID, TRUE, 0, REG_SZ, std::string(kPortsText) + '\0'},
        {SPDRP_FRIENDLYNAME, FALSE, ERROR_INVALID_DATA, 0, ""},
        {SPDRP_COMPATIBLEIDS, FALSE, ERROR_INVALID_DATA, 0, ""},
        {0x1E, FALSE, ERROR_INVALID_REG_PROPERTY, 0, ""},
    };
    for (const Case& c : cases) {
        BYTE buffer[128] = {0};
        DWORD type = 0, size = 0;
        BOOL ok = SetupDiGetDeviceRegistryPropertyA(set, &data, c.property, &type, buffer, sizeof buffer, &size);
        EXPECT_EQ(c.ok, ok) << c.property;
        if (!ok) {
            EXPECT_EQ(c.error, GetLastError()) << c.property;
            continue;
        }
        EXPECT_EQ(c.type, type);
        // Built from the returned size and not as a C string, so the NULs inside and at the end of
        // the data are compared too.
        EXPECT_EQ(c.data, std::string(reinterpret_cast<char*>(buffer), size));
        // A short buffer says how much is needed.
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, c.property, &type, buffer, 3, &size));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
        // size held the same number after the successful call, but it was passed in again and must
        // still give the full need and not the 3 bytes offered: 27 for the description, 22 for the
        // hardware id.
        EXPECT_EQ(c.data.size(), size);
    }
    // Set after the table has run, because one of its rows expects the node to have no friendly
    // name yet. As an array, sizeof counts the terminator, so the stored value is a complete
    // REG_SZ.
    const char name[] = "TarnWick [K1-0] Serial Port - 1 (COM3)";
    EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(name),
                                                  sizeof name));
    char back[64] = {0};
    // The type and required-size pointers are optional; null is passed for both.
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_FRIENDLYNAME, nullptr,
                                                  reinterpret_cast<BYTE*>(back), sizeof back, nullptr));
    EXPECT_STREQ(name, back);
    SetupDiDestroyDeviceInfoList(set);
}

TEST(DeviceSets, HardwareAndSoftwareKeys)
{
    AddNode("TarnSer\\K1-0\\PORT_0", kPortsText);
    AddNode("TarnSer\\K1-0\\PORT_1", kPortsText);
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA first = Open(set, "TarnSer\\K1-0\\PORT_0");
    SP_DEVINFO_DATA second = Open(set, "TarnSer\\K1-0\\PORT_1");
    // AddNode writes just the node's own values, so neither key exists yet. Failure is
    // INVALID_HANDLE_VALUE and not null, so a null test on these functions would miss it.
    for (DWORD kind : {DIREG_DEV, DIREG_DRV}) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, SetupDiOpenDevRegKey(set, &first, DICS_FLAG_GLOBAL, 0, kind, KEY_READ));
        EXPECT_EQ(static_cast<DWORD>(ERROR_KEY_DOES_NOT_EXIST), GetLastError()) << kind;
    }
    HKEY key = SetupDiCreateDevRegKeyA(set, &first, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, key);
    // The 5 bytes are the four characters of COM3 and the terminator.
    RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM3"), 5);
    RegCloseKey(key);
    char value[16] = {0};
    DWORD size = sizeof value;
    HKEY params = nullptr;
    // Read back through the plain registry path, which shows where the hardware key lives and not
    // just that create and open agree with each other.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                           (NodePath("TarnSer\\K1-0\\PORT_0") + "\\Device Parameters").c_str(), 0,
                                           KEY_READ, &params));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(params, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                              &size));
    RegCloseKey(params);
    EXPECT_STREQ("COM3", value);
    key = SetupDiOpenDevRegKey(set, &first, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    EXPECT_NE(INVALID_HANDLE_VALUE, key);
    RegCloseKey(key);

    // Software keys are numbered within the class and named by the node's Driver value.
    for (SP_DEVINFO_DATA* data : {&first, &second}) {
        key = SetupDiCreateDevRegKeyA(set, data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, key);
        RegCloseKey(key);
    }
    char driver[64] = {0};
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &second, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                                  sizeof driver, nullptr));
    // The first node was served first and took 0000, so the second gets 0001. The Driver value is
    // the class GUID, a backslash and that number, which is also the path of the software key
    // below Control\Class.
    EXPECT_EQ(std::string(kPortsText) + "\\0001", driver);
    EXPECT_TRUE(KeyExists(std::string("System\\CurrentControlSet\\Control\\Class\\") + kPortsText + "\\0000"));
    SetupDiDestroyDeviceInfoList(set);
}

TEST(DeviceSets, InstallParametersKeepTheInfFolder)
{
    AddNode("TarnSer\\K1-0\\PORT_0", kPortsText);
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA data = Open(set, "TarnSer\\K1-0\\PORT_0");
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof params;
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(set, &data, &params));
    EXPECT_STREQ("", params.DriverPath);
    std::strcpy(params.DriverPath, "C:\\Drivers\\Tarnwick");
    // Added with OR so that flags already returned by the get are kept when the structure is
    // written back.
    params.Flags |= DI_DONOTCALLCONFIGMG;
    ASSERT_TRUE(SetupDiSetDeviceInstallParamsA(set, &data, &params));
    // A second, zeroed structure is used so that the values checked below can come just from the
    // set and not from what the test itself wrote.
    SP_DEVINSTALL_PARAMS_A back{};
    back.cbSize = sizeof back;
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(set, &data, &back));
    EXPECT_STREQ("C:\\Drivers\\Tarnwick", back.DriverPath);
    EXPECT_EQ(static_cast<DWORD>(DI_DONOTCALLCONFIGMG), back.Flags & DI_DONOTCALLCONFIGMG);
    // The set's own parameters are apart from the element's.
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(set, nullptr, &back));
    // back still held the element's folder from the previous get, so an empty string here shows
    // that the call overwrote it with the set's own value.
    EXPECT_STREQ("", back.DriverPath);
    back.cbSize = 12;
    EXPECT_FALSE(SetupDiGetDeviceInstallParamsA(set, &data, &back));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_USER_BUFFER), GetLastError());
    SetupDiDestroyDeviceInfoList(set);
}

TEST(ClassInstallerCall, RemoveByDefaultDeletesTheNodeAndLeavesTheSet)
{
    AddNode("TarnSer\\K1-0\\PORT_0", kPortsText);
    AddNode("TarnSer\\K1-0\\PORT_1", kPortsText);
    HDEVINFO set = SetupDiGetClassDevsA(&kPorts, nullptr, nullptr, 0);
    // The class set already contains this node. Opening it again must give the existing element,
    // or a second PORT_0 entry could survive the removal and show up in the member list below.
    SP_DEVINFO_DATA data = Open(set, "TarnSer\\K1-0\\PORT_0");
    HKEY key = SetupDiCreateDevRegKeyA(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, key);
    RegCloseKey(key);
    // This is the first software key made in the class, hence number 0000.
    const std::string software = std::string("System\\CurrentControlSet\\Control\\Class\\") + kPortsText + "\\0000";
    ASSERT_TRUE(KeyExists(software));

    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    EXPECT_FALSE(KeyExists(NodePath("TarnSer\\K1-0\\PORT_0")));
    EXPECT_FALSE(KeyExists(software));
    EXPECT_TRUE(KeyExists(NodePath("TarnSer\\K1-0\\PORT_1")));
    EXPECT_EQ(std::vector<std::string>{"TarnSer\\K1-0\\PORT_1"}, Members(set));
    char id[64];
    // data still names the removed element. The set must notice that it is gone, even though the
    // caller's structure is unchanged.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SUCH_DEVINST), GetLastError());

    // A co-installer that cannot be loaded stops the request before anything is done.
    SP_DEVINFO_DATA left = Open(set, "TarnSer\\K1-0\\PORT_1");
    key = SetupDiCreateDevRegKeyA(set, &left, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, key);
    // The written NUL and the literal's own one together end the string and the list, as
    // REG_MULTI_SZ needs; sizeof counts both, 19 bytes.
    const char registration[] = "missing.dll,Entry\0";
    RegSetValueExA(key, "CoInstallers32", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(registration), sizeof registration);
    RegCloseKey(key);
    // Co-installers are loaded and run before the default action, so the failure leaves the node
    // in place.
    EXPECT_FALSE(SetupDiCallClassInstaller(DIF_REMOVE, set, &left));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_COINSTALLER), GetLastError());
    EXPECT_TRUE(KeyExists(NodePath("TarnSer\\K1-0\\PORT_1")));
    SetupDiDestroyDeviceInfoList(set);
}

TEST(ClassInstallerCall, ARemovalReachesTheRunningSystemUnlessTheCallerDefersIt)
{
    std::vector<std::string> removed;
    // The callback notes whether the node's key still exists at the moment it is called, which is
    // how the test sees the order of notification and deletion. It holds a reference to the local
    // vector.
    platform::setupapi::SetRunningDeviceRemoval([&](const std::string& id) {
        removed.push_back(id + (KeyExists(NodePath(id)) ? " (keys still there)" : " (keys gone)"));
    });
    AddNode("TarnSer\\K1-0\\PORT_0", kPortsText);
    AddNode("TarnSer\\K1-0\\PORT_1", kPortsText);
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA data = Open(set, "TarnSer\\K1-0\\PORT_0");
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    // A caller that asks not to call the configuration manager removes only the keys.
    data = Open(set, "TarnSer\\K1-0\\PORT_1");
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof params;
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(set, &data, &params));
    // The flag is set on this element alone, so it affects the removal of PORT_1 and nothing else.
    params.Flags |= DI_DONOTCALLCONFIGMG;
    ASSERT_TRUE(SetupDiSetDeviceInstallParamsA(set, &data, &params));
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    EXPECT_FALSE(KeyExists(NodePath("TarnSer\\K1-0\\PORT_1")));
    SetupDiDestroyDeviceInfoList(set);
    // Cleared before the test ends because the callback refers to locals of this test; a removal
    // in a later test would otherwise call into a dead stack frame.
    platform::setupapi::SetRunningDeviceRemoval(nullptr);
    // One entry means PORT_1 was removed without a notification, and its text shows that PORT_0
    // was reported before its keys were deleted.
    EXPECT_EQ(removed, std::vector<std::string>{"TarnSer\\K1-0\\PORT_0 (keys still there)"});
}

TEST(ComDatabase, ClaimsReleasesAndReports)
{
    HCOMDB db;
    ASSERT_EQ(ERROR_SUCCESS, ComDBOpen(&db));
    // Starts as TRUE so that the FALSE expected after the first claim proves the function wrote
    // it.
    BOOL forced = TRUE;
    EXPECT_EQ(ERROR_SUCCESS, ComDBClaimPort(db, 3, FALSE, &forced));
    EXPECT_FALSE(forced);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, ComDBClaimPort(db, 3, FALSE, &forced));
    // The flag is filled in on the refused claim too, not just on a forced one.
    EXPECT_TRUE(forced);
    EXPECT_EQ(ERROR_SUCCESS, ComDBClaimPort(db, 3, TRUE, &forced));
    EXPECT_TRUE(forced);
    EXPECT_EQ(ERROR_SUCCESS, ComDBClaimPort(db, 1, FALSE, nullptr));
    DWORD next = 0;
    // Ports 1 and 3 are taken, so the lowest free number is 2; the next call has to step over 3
    // and gives 4.
    EXPECT_EQ(ERROR_SUCCESS, ComDBClaimNextFreePort(db, &next));
    EXPECT_EQ(2u, next);
    EXPECT_EQ(ERROR_SUCCESS, ComDBClaimNextFreePort(db, &next));
    EXPECT_EQ(4u, next);
    EXPECT_EQ(ERROR_SUCCESS, ComDBReleasePort(db, 2));
    // Releasing a number that is already free succeeds, so callers need not check first.
    EXPECT_EQ(ERROR_SUCCESS, ComDBReleasePort(db, 2));
    // The two values just outside the range 1 to 4096. ForceClaim overrides a port in use but not
    // the range.
    for (DWORD bad : {0u, 4097u}) {
        EXPECT_EQ(ERROR_INVALID_PARAMETER, ComDBClaimPort(db, bad, TRUE, nullptr)) << bad;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, ComDBReleasePort(db, bad)) << bad;
    }

    BYTE bytes[8];
    DWORD reported = 0;
    EXPECT_EQ(ERROR_SUCCESS, ComDBGetCurrentPortUsage(db, bytes, sizeof bytes, CDB_REPORT_BYTES, &reported));
    EXPECT_EQ(8u, reported);
    // Ports 1, 3 and 4 are still claimed and 2 was released. Index i stands for COM i + 1. The
    // 8-byte buffer limits the report to 8 ports of the 256.
    EXPECT_EQ(std::vector<BYTE>({1, 0, 1, 1, 0, 0, 0, 0}), std::vector<BYTE>(bytes, bytes + 8));
    BYTE bits[2] = {0};
    EXPECT_EQ(ERROR_SUCCESS, ComDBGetCurrentPortUsage(db, bits, sizeof bits, CDB_REPORT_BITS, &reported));
    // Bits 0, 2 and 3 for ports 1, 3 and 4: 1 + 4 + 8 = 0x0D. Two bytes of bits cover 16 ports.
    EXPECT_EQ(0x0D, bits[0]);
    EXPECT_EQ(16u, reported);
    EXPECT_EQ(ERROR_SUCCESS, ComDBGetCurrentPortUsage(db, nullptr, 0, CDB_REPORT_BYTES, &reported));
    EXPECT_EQ(256u, reported);
    // A number past the bitmap grows it.
    EXPECT_EQ(ERROR_SUCCESS, ComDBClaimPort(db, 300, FALSE, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, ComDBGetCurrentPortUsage(db, nullptr, 0, CDB_REPORT_BYTES, &reported));
    // Claiming 300 enlarges the database by a whole step of 1024 ports, 256 + 1024 = 1280, and not
    // just up to the number claimed.
    EXPECT_EQ(1280u, reported);
    EXPECT_EQ(ERROR_SUCCESS, ComDBClose(db));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, ComDBClaimPort(db, 5, TRUE, nullptr));
}

// The other process: claims KELVO_COMDB_CLAIMS numbers in the platform root of the test that
// started it.
TEST(ComDatabaseHelper, Run)
{
    // In an ordinary run of the test program the variable is unset and this test skips itself; it
    // does work when TwoProcessesNeverGetTheSameNumber starts it.
    const char* claims = std::getenv("KELVO_COMDB_CLAIMS");
    if (!claims)
        GTEST_SKIP() << "runs only as the other process of the COM database test";
    // Must come before the database is opened, so that this process works on the starting test's
    // database and not on one of its own.
    setenv("KELVO_PLATFORM_ROOT", std::getenv("KELVO_COMDB_ROOT"), 1);
    HCOMDB db;
    ASSERT_EQ(ERROR_SUCCESS, ComDBOpen(&db));
    for (int i = 0; i < std::atoi(claims); i++) {
        DWORD number = 0;
        // A failure here makes the process exit with a nonzero status, which the starting test
        // checks.
        ASSERT_EQ(ERROR_SUCCESS, ComDBClaimNextFreePort(db, &number));
    }
    ComDBClose(db);
}

TEST(ComDatabase, TwoProcessesNeverGetTheSameNumber)
{
    const int kClaims = 40;
    // Started before this process makes its own claims so that the two can overlap and compete for
    // the same lowest free number.
    kelvo::test::SelfProcess other("ComDatabaseHelper.Run", {{"KELVO_COMDB_CLAIMS", std::to_string(kClaims)},
                                                             {"KELVO_COMDB_ROOT", platform::Root()}});
    HCOMDB db;
    ASSERT_EQ(ERROR_SUCCESS, ComDBOpen(&db));
    std::set<DWORD> mine;
    for (int i = 0; i < kClaims; i++) {
        DWORD number = 0;
        ASSERT_EQ(ERROR_SUCCESS, ComDBClaimNextFreePort(db, &number));
        // A set drops duplicates, so the size check below fails if this process was given the same
        // number twice.
        mine.insert(number);
    }
    // The other process has to finish before the database is read, or its last claims could be
    // missing from the report.
    int status = other.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(static_cast<size_t>(kClaims), mine.size());
    // 128 is more than the 80 ports claimed, so the check also covers numbers that should be free.
    // If both processes had been given one number, the 80 claims would cover fewer than 80 ports
    // and the highest expected one would read 0.
    BYTE usage[128];
    ASSERT_EQ(ERROR_SUCCESS, ComDBGetCurrentPortUsage(db, usage, sizeof usage, CDB_REPORT_BYTES, nullptr));
    ComDBClose(db);
    // Both processes' claims are in the database: 1 to 80, nothing lost.
    for (int n = 1; n <= 128; n++)
        EXPECT_EQ(n <= 2 * kClaims ? 1 : 0, usage[n - 1]) << n;
}

// Passed through the untyped context pointer of SetupIterateCabinetA: where the handler puts
// extracted files, and a log of its calls in order.
struct CabinetWalk {
    std::string target;
    std::vector<std::string> seen;
};

// The notification decides which structure param1 points to. It also decides what the return value
// means: 0 is NO_ERROR for the cabinet notice but FILEOP_ABORT for a file, so a file has to be
// answered with a FILEOP code.
UINT Handler(PVOID context, UINT notification, uintptr_t param1, uintptr_t)
{
    auto* walk = static_cast<CabinetWalk*>(context);
    if (notification == SPFILENOTIFY_CABINETINFO) {
        walk->seen.push_back(std::string("cabinet ") + reinterpret_cast<PCABINET_INFO_A>(param1)->CabinetFile);
        return NO_ERROR;
    }
    if (notification == SPFILENOTIFY_FILEINCABINET) {
        auto* info = reinterpret_cast<PFILE_IN_CABINET_INFO_A>(param1);
        std::string name = info->NameInCabinet;
        // Logged before the decision, so skipped and aborted files appear in the log as well.
        walk->seen.push_back("file " + name + " " + std::to_string(info->FileSize));
        if (name == "a.inf")
            return FILEOP_SKIP;
        if (name == "c.inf") {
            // Set before returning the abort code, because this field is what becomes the error of
            // the whole walk.
            info->Win32Error = ERROR_CANTWRITE;
            return FILEOP_ABORT;
        }
        // Extraction needs a full target path from the handler. snprintf keeps it within the
        // MAX_PATH bytes of the field.
        std::snprintf(info->FullTargetName, sizeof info->FullTargetName, "%s\\%s", walk->target.c_str(),
                      name.c_str());
        return FILEOP_DOIT;
    }
    if (notification == SPFILENOTIFY_FILEEXTRACTED) {
        auto* paths = reinterpret_cast<PFILEPATHS_A>(param1);
        walk->seen.push_back(std::string("extracted ") + paths->Target + " " + std::to_string(paths->Win32Error));
    }
    return NO_ERROR;
}

TEST(Cabinets, FolderWalkedInNameOrder)
{
    std::string cab = kelvo::test::TempPath("pkg/Tarnwick.Cab");
    ASSERT_TRUE(platform::MakeDirs(cab));
    // Written in the order b, a, c so that the order seen in the log must come from sorting and
    // not from creation.
    kelvo::test::WriteFile(cab + "/b.inf", "bee");
    kelvo::test::WriteFile(cab + "/a.inf", "a");
    kelvo::test::WriteFile(cab + "/c.inf", "sea!");
    CabinetWalk walk;
    walk.target = kelvo::test::TempPath("pkg");
    std::string drive = kelvo::test::TempPath("pkg") + "\\Tarnwick.Cab";
    // The walk fails as a whole because c.inf is aborted, even though b.inf was extracted before
    // that.
    EXPECT_FALSE(SetupIterateCabinetA(drive.c_str(), 0, Handler, &walk));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANTWRITE), GetLastError());
    std::string target = walk.target + "\\b.inf";
    // a.inf is offered and skipped, so it has no extracted entry. b.inf is offered with 3 bytes
    // and then reported with error 0. c.inf is offered with 4 bytes and ends the walk.
    EXPECT_EQ(std::vector<std::string>({"cabinet Tarnwick.Cab", "file a.inf 1", "file b.inf 3",
                                        "extracted " + target + " 0", "file c.inf 4"}),
              walk.seen);
    // An abort does not undo files copied earlier in the walk.
    EXPECT_EQ("bee", kelvo::test::ReadFile(walk.target + "/b.inf"));

    // Emptied so that the last check proves the handler was not called at all for a missing
    // cabinet, not even with the cabinet notice.
    walk.seen.clear();
    EXPECT_FALSE(SetupIterateCabinetA("C:\\nowhere\\Tarnwick.Cab", 0, Handler, &walk));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_TRUE(walk.seen.empty());
}

TEST(OemInf, CopiesBecomeOemFilesWithTwins)
{
    std::string folder = kelvo::test::TempPath("pkg");
    ASSERT_TRUE(platform::MakeDirs(folder));
    kelvo::test::WriteFile(folder + "/GenPort.inf", "gen");
    kelvo::test::WriteFile(folder + "/VrPort.inf", "vr");
    kelvo::test::WriteFile(folder + "/Again.inf", "gen");
    // The rows depend on their order: the first two take numbers 0 and 1, and the third matches
    // the content of the first under another name.
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"GenPort.inf", "C:\\WINDOWS\\inf\\oem0.inf"},
        {"VrPort.inf", "C:\\WINDOWS\\inf\\oem1.inf"},
        {"Again.inf", "C:\\WINDOWS\\inf\\oem0.inf"},  // the same content is not copied twice
    };
    for (const Case& c : cases) {
        char dest[MAX_PATH];
        DWORD needed = 0;
        char* component = nullptr;
        std::string source = folder + "\\" + c.name;
        ASSERT_TRUE(SetupCopyOEMInfA(source.c_str(), nullptr, SPOST_NONE, 0, dest, sizeof dest, &needed, &component))
            << c.name;
        EXPECT_STREQ(c.expected, dest);
        // The size counts the terminator: 23 characters for these paths, so 24.
        EXPECT_EQ(std::strlen(c.expected) + 1, needed);
        EXPECT_STREQ(std::strrchr(c.expected, '\\') + 1, component);
    }
    // Translates the Windows-style folder to the host's path so the copies can be checked with
    // ordinary file calls.
    std::string inf = platform::system::HostPath("C:\\WINDOWS\\inf");
    EXPECT_EQ("gen", kelvo::test::ReadFile(inf + "/oem0.inf"));
    EXPECT_EQ("vr", kelvo::test::ReadFile(inf + "/oem1.inf"));
    struct stat st {};
    EXPECT_EQ(0, ::stat((inf + "/oem0.pnf").c_str(), &st));
    EXPECT_EQ(0, ::stat((inf + "/oem1.pnf").c_str(), &st));
    // Three calls gave two files; a copy made for Again.inf would have appeared here as number 2.
    EXPECT_NE(0, ::stat((inf + "/oem2.inf").c_str(), &st));

    char small[8];
    std::string source = folder + "\\GenPort.inf";
    // 8 bytes cannot hold the 24-byte path. The two output pointers are optional and passed as
    // null.
    EXPECT_FALSE(SetupCopyOEMInfA(source.c_str(), nullptr, SPOST_NONE, 0, small, sizeof small, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_FALSE(SetupCopyOEMInfA((folder + "\\OzvPort.inf").c_str(), nullptr, SPOST_NONE, 0, nullptr, 0, nullptr,
                                  nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

}  // namespace

// Runs the database through looked-up pointers, as a program without a link-time reference would.
// The name resolves because including setupapi.h registers the module during static
// initialization.
TEST(PortsModule, TheComDatabaseIsReachedThroughMsports)
{
    HMODULE msports = LoadLibraryA("msports.dll");
    ASSERT_NE(msports, nullptr);
    // GetProcAddress carries no type information, so each cast must repeat the declaration in
    // setupapi.h exactly; the compiler cannot notice a mismatch.
    auto open = reinterpret_cast<LONG (*)(PHCOMDB)>(GetProcAddress(msports, "ComDBOpen"));
    auto claim = reinterpret_cast<LONG (*)(HCOMDB, DWORD, BOOL, PBOOL)>(GetProcAddress(msports, "ComDBClaimPort"));
    auto usage = reinterpret_cast<LONG (*)(HCOMDB, PBYTE, DWORD, ULONG, LPDWORD)>(
        GetProcAddress(msports, "ComDBGetCurrentPortUsage"));
    auto release = reinterpret_cast<LONG (*)(HCOMDB, DWORD)>(GetProcAddress(msports, "ComDBReleasePort"));
    auto close = reinterpret_cast<LONG (*)(HCOMDB)>(GetProcAddress(msports, "ComDBClose"));
    ASSERT_TRUE(open && claim && usage && release && close);
    HCOMDB db = nullptr;
    ASSERT_EQ(open(&db), ERROR_SUCCESS);
    // Forced, so the claim succeeds whether or not the port was in use.
    EXPECT_EQ(claim(db, 9, TRUE, nullptr), ERROR_SUCCESS);
    BYTE bytes[256] = {};
    EXPECT_EQ(usage(db, bytes, sizeof bytes, CDB_REPORT_BYTES, nullptr), ERROR_SUCCESS);
    // COM9 is at index 8 because ports count from 1.
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(release(db, 9), ERROR_SUCCESS);
    EXPECT_EQ(close(db), ERROR_SUCCESS);
    // Unloaded last, since pointers obtained from a module must not be called after it is freed.
    EXPECT_TRUE(FreeLibrary(msports));
}
