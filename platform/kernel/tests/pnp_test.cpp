// The Plug and Play and power managers with the toy bus: enumeration and start order, device
// properties, keys and interfaces, surprise removal with an open file, query-remove and
// query-stop with refusals, system sleep and wake, and a filter on the software enumerator.
#include "platform/kernel/tests/toybus.h"
#include "platform/kernel/tests/toydriver.h"

#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Class GUID registered for the child devices. It reappears as the first part of their Driver
// value and in the install step's log line.
const char* const kClass = "{4d36e978-e325-11ce-bfc1-08002be10318}";

// Gives each test a started toy bus without children, on the virtual clock. Tests change the
// number of children, let the PnP work finish, and then compare the events that the toy driver
// logged.
class PnpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KtStart(KtClockVirtual);
        ToyLogClear();
        // The order matters: the driver object has to exist before hardware ids can be bound to
        // it, and the bus id has to be bound before the root device is created, or that device
        // would find no driver to start it.
        ASSERT_EQ(STATUS_SUCCESS, KtLoadDriver("ToyBus", ToyBusDriverEntry, &driver_));
        KtRegisterDeviceDriver("root\\toybus", driver_, "{4d36e97d-e325-11ce-bfc1-08002be10318}");
        KtRegisterDeviceDriver("TOYBUS\\CHILD", driver_, kClass);
        KtRegisterDeviceDriver("toysw\\child", driver_, kClass);
        ASSERT_EQ(STATUS_SUCCESS, KtCreateRootDevice("Root\\TOYBUS", "root\\toybus", &bus_));
        ASSERT_EQ(KtDeviceStarted, KtGetDeviceState(bus_));
    }
    void TearDown() override
    {
        // Null when the test has already removed the bus itself.
        if (bus_)
            KtRemoveRootDevice(bus_);
        // Removal may still be under way, so it has to finish before the driver is unloaded. The
        // leak check comes after the unload, when nothing of the test should be left, and before
        // the layer stops.
        KtWaitPnpIdle();
        KtUnloadDriver(driver_);
        char report[2048];
        EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << report;
        KtStop();
    }

    // Makes the bus report children 0 to n-1, asks for a new enumeration and waits until the
    // resulting adds, starts and removals are done. Going from 2 to 1 therefore drops child 1 and
    // leaves child 0 alone.
    void Children(int n)
    {
        ToyBusSetChildren(n);
        IoInvalidateDeviceRelations(bus_, BusRelations);
        KtWaitPnpIdle();
    }

    // Returns the logged events that start with the prefix, in log order, so a comparison checks
    // their sequence as well as their presence.
    static std::vector<std::string> Matching(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (auto& e : ToyLogEvents())
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e);
        return out;
    }

    static std::string InstancePath(PDEVICE_OBJECT pdo)
    {
        // Starts out empty, so a lookup that writes nothing gives an empty string.
        char path[256] = "";
        KtGetInstancePath(pdo, path, sizeof path);
        return path;
    }

    static std::string ChildLink(int i)
    {
        return "\\??\\TOYBUS#CHILD#" + std::to_string(i) + "#{12345678-1111-2222-3333-444455556666}";
    }

    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT bus_ = nullptr;
};

TEST_F(PnpTest, ChildrenAreAddedAndStartedBelowUp)
{
    // Larger than any child count used here, so an unexpected additional child would show in the
    // returned number.
    PDEVICE_OBJECT kids[4];
    EXPECT_EQ(0u, KtGetChildDevices(bus_, kids, 4));
    ToyLogClear();
    Children(2);
    ASSERT_EQ(2u, KtGetChildDevices(bus_, kids, 4));
    EXPECT_EQ(ToyBusChildPdo(0), kids[0]);
    EXPECT_EQ("TOYBUS\\CHILD\\0", InstancePath(kids[0]));
    // The path is given in lower case on purpose: instance paths are matched without regard to
    // case.
    EXPECT_EQ(kids[1], KtFindDeviceByInstancePath("toybus\\child\\1"));
    EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(kids[1]));
    // AddDevice, then the start reaches the PDO before the function device finishes it.
    std::vector<std::string> expected = {"child0:fdo:add", "child0:fdo:start", "child0:pdo:start",
                                         "child0:fdo:started"};
    EXPECT_EQ(expected, Matching("child0:"));

    // The device node is in the registry, with its software key under the class.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\TOYBUS\\CHILD\\0", 0, KEY_READ, &key));
    char data[128];
    DWORD size = sizeof data, type;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "HardwareID", nullptr, &type, reinterpret_cast<BYTE*>(data), &size));
    EXPECT_EQ(DWORD(REG_MULTI_SZ), type);
    // The explicit length is needed because the data contains null characters: 19 characters and a
    // null, 12 characters and a null, then the null that ends the list, 34 in all.
    EXPECT_EQ(std::string("TOYBUS\\CHILD&REV_01\0TOYBUS\\CHILD\0\0", 34), std::string(data, size));
    // The size is both input and output. The previous query left the length of its own data there,
    // so it is set back to the full buffer before each new one.
    size = sizeof data;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(data), &size));
    // The software key is the class GUID plus a four-digit number, and the first device of the
    // class gets 0000.
    EXPECT_EQ(std::string(kClass) + "\\0000", std::string(data));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\TOYBUS\\CHILD\\0\\Device Parameters", 0, KEY_READ, &key));
    DWORD started = 0;
    size = sizeof started;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Started", nullptr, &type, reinterpret_cast<BYTE*>(&started), &size));
    EXPECT_EQ(1u, started);
    RegCloseKey(key);
}

// Install step used by the tests below. It logs the path and class it was given, with " ctx" when
// a context came along, and writes a value that a test can read back from the registry.
void InstallStep(PDEVICE_OBJECT pdo, PCSTR instancePath, PCSTR classGuid, PVOID context)
{
    ToyLog(std::string("install ") + instancePath + " " + classGuid + (context ? " ctx" : ""));
    // The device's keys exist already: the step may write its Device Parameters.
    std::string key = std::string("System\\CurrentControlSet\\Enum\\") + instancePath + "\\Device Parameters";
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) == ERROR_SUCCESS) {
        // The size includes the terminating null: four characters and one more.
        RegSetValueExA(h, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM9"), 5);
        RegCloseKey(h);
    }
    (void)pdo;
}

TEST_F(PnpTest, TheClassInstallStepRunsBeforeAddDevice)
{
    // Only its address is used, as a context that is not null.
    int context = 0;
    KtSetClassInstaller(InstallStep, &context);
    ToyLogClear();
    Children(1);
    std::vector<std::string> expected = {"install TOYBUS\\CHILD\\0 " + std::string(kClass) + " ctx", "child0:fdo:add"};
    std::vector<std::string> seen;
    // Picks both kinds of event in one pass over the log; two separate prefix searches would lose
    // their order relative to each other.
    for (auto& e : ToyLogEvents())
        if (e.compare(0, 8, "install ") == 0 || e == "child0:fdo:add")
            seen.push_back(e);
    EXPECT_EQ(expected, seen);
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\TOYBUS\\CHILD\\0\\Device Parameters", 0,
                                           KEY_READ, &h));
    // Zero-filled and offered one byte short, so the text is terminated even if the stored value
    // is not.
    char name[16] = {0};
    DWORD size = sizeof name - 1, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(h, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size));
    EXPECT_STREQ("COM9", name);
    RegCloseKey(h);

    // Once the step is taken away, new device nodes go without it.
    KtSetClassInstaller(nullptr, nullptr);
    ToyLogClear();
    // Child 0 is already there, so only child 1 arrives, and it must do so without an install
    // event.
    Children(2);
    EXPECT_TRUE(Matching("install").empty());
}

TEST_F(PnpTest, ANodeThatSetupMarkedInstalledOnlyStartsAtItsNextArrivals)
{
    KtSetClassInstaller(InstallStep, nullptr);
    const char* node = "System\\CurrentControlSet\\Enum\\TOYBUS\\CHILD\\0";
    // Writes ConfigFlags into child 0's node. The key stays in the registry while the device is
    // unplugged, so the next arrival finds the value.
    auto setFlags = [&](DWORD flags) {
        HKEY h;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, node, 0, KEY_ALL_ACCESS, &h));
        RegSetValueExA(h, "ConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
        RegCloseKey(h);
    };
    // Unplugs child 0, plugs it in again and returns how many installs that caused. The log is
    // cleared first, so earlier arrivals do not count.
    auto replug = [&] {
        ToyLogClear();
        Children(0);
        Children(1);
        return Matching("install").size();
    };
    Children(1);
    // No ConfigFlags: not installed yet, so every arrival installs it.
    EXPECT_EQ(1u, replug());
    // Flags of 0 mark the node as installed: the step is skipped, yet AddDevice still has to run,
    // which the next check but one confirms.
    setFlags(0);
    EXPECT_EQ(0u, replug());
    EXPECT_EQ(std::vector<std::string>{"child0:fdo:add"}, Matching("child0:fdo:add"));
    // A failed install, or one that asks for a reinstall, is installed again.
    for (DWORD flags : {0x40u, 0x20u}) {
        // Set again for each round, so every value is tested from a known state.
        setFlags(flags);
        EXPECT_EQ(1u, replug()) << flags;
    }
    KtSetClassInstaller(nullptr, nullptr);
}

TEST_F(PnpTest, ADeviceRemovedWhileReportedGetsASecondRemovalWhenItsBusDropsIt)
{
    Children(1);
    PDEVICE_OBJECT pdo = ToyBusChildPdo(0);
    // Takes the device down while the bus still reports it, so the PDO stays in existence in the
    // removed state.
    ASSERT_EQ(STATUS_SUCCESS, KtQueryRemoveDevice(pdo));
    EXPECT_EQ(KtDeviceRemoved, KtGetDeviceState(pdo));
    EXPECT_EQ(pdo, ToyBusChildPdo(0));
    ToyLogClear();
    // The bus no longer reports it: the PDO alone gets its second removal and is deleted.
    Children(0);
    // The function device went away with the first removal, so only the PDO is left to log one.
    // The PDO is deleted here and pdo must not be used any more; the checks below look it up by
    // index and by path.
    EXPECT_EQ(std::vector<std::string>{"child0:pdo:remove"}, Matching("child0:"));
    EXPECT_EQ(nullptr, ToyBusChildPdo(0));
    EXPECT_EQ(nullptr, KtFindDeviceByInstancePath("TOYBUS\\CHILD\\0"));
}

TEST_F(PnpTest, DevicePropertiesAnswerFromTheDeviceNode)
{
    Children(1);
    PDEVICE_OBJECT pdo = ToyBusChildPdo(0);
    WCHAR buffer[64];
    ULONG length = 0;
    ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof buffer, buffer, &length));
    // The returned length is in bytes and a character takes two, so 68 bytes give the 34
    // characters.
    EXPECT_EQ(std::u16string(u"TOYBUS\\CHILD&REV_01\0TOYBUS\\CHILD\0\0", 34), std::u16string(buffer, length / 2));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, 8, buffer, &length));
    // Even when the buffer is too small, the required size comes back: 38 characters of GUID, a
    // backslash, four digits and a null are 44 characters, or 88 bytes.
    EXPECT_EQ((strlen(kClass) + 6) * 2, length);
    ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof buffer, buffer, &length));
    EXPECT_EQ(u"{4d36e978-e325-11ce-bfc1-08002be10318}\\0000", std::u16string(buffer));
    // Child 0's number is 0, so the variable starts at something else to show that the call wrote
    // it.
    ULONG ui = 99;
    ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(pdo, DevicePropertyUINumber, sizeof ui, &ui, &length));
    EXPECT_EQ(0u, ui);
    ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(pdo, DevicePropertyDeviceDescription, sizeof buffer, buffer, &length));
    EXPECT_EQ(u"Toy child 0", std::u16string(buffer));
    // The function device is no PDO.
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, IoGetDeviceProperty(ToyBusChildFdo(0), DevicePropertyHardwareID, sizeof buffer, buffer, &length));
    // The same device node keeps its software key when it comes back.
    Children(0);
    // The return creates a new PDO, so it is fetched again below. The key number must still be
    // 0000, taken from the existing node instead of the next free one.
    Children(1);
    ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(ToyBusChildPdo(0), DevicePropertyDriverKeyName, sizeof buffer, buffer, &length));
    EXPECT_EQ(u"{4d36e978-e325-11ce-bfc1-08002be10318}\\0000", std::u16string(buffer));
}

TEST_F(PnpTest, InterfacesAreLinksToTheStack)
{
    Children(2);
    char list[512];
    // The list holds one link per line, each ended by a newline, and the return value counts the
    // links.
    EXPECT_EQ(2u, KtGetDeviceInterfaces(&GUID_TOY_INTERFACE, list, sizeof list));
    EXPECT_EQ(ChildLink(0) + "\n" + ChildLink(1) + "\n", std::string(list));
    KT_HANDLE h;
    ASSERT_EQ(STATUS_SUCCESS, KtOpenFile(ChildLink(1).c_str(), &h));
    // Closed before the child is dropped, since an open file would hold up its removal.
    KtCloseFile(h);
    Children(1);
    EXPECT_FALSE(KtSymbolicLinkExists(ChildLink(1).c_str()));
    EXPECT_EQ(1u, KtGetDeviceInterfaces(&GUID_TOY_INTERFACE, list, sizeof list));
}

TEST_F(PnpTest, SurpriseRemovalWaitsForOpenFilesBeforeRemoving)
{
    Children(2);
    PDEVICE_OBJECT pdo = ToyBusChildPdo(1);
    KT_HANDLE h;
    ASSERT_EQ(STATUS_SUCCESS, KtOpenFile(ChildLink(1).c_str(), &h));
    ToyLogClear();
    // Child 1 is gone from the bus but still has an open file, so it gets only the surprise
    // removal. Its device object and name must remain until the handle is closed.
    Children(1);
    EXPECT_EQ(std::vector<std::string>{"child1:fdo:surprise"}, Matching("child1:"));
    EXPECT_EQ(KtDeviceRemovePending, KtGetDeviceState(pdo));
    EXPECT_NE(nullptr, KtFindDevice("\\Device\\ToyChild1"));
    // Closing the last handle lets the pending removal go ahead as PnP work, hence the wait. The
    // function device is removed before the PDO beneath it.
    KtCloseFile(h);
    KtWaitPnpIdle();
    std::vector<std::string> expected = {"child1:fdo:surprise", "child1:fdo:remove", "child1:pdo:remove"};
    EXPECT_EQ(expected, Matching("child1:"));
    EXPECT_EQ(nullptr, KtFindDevice("\\Device\\ToyChild1"));
    EXPECT_EQ(nullptr, KtFindDeviceByInstancePath("TOYBUS\\CHILD\\1"));
    EXPECT_EQ(nullptr, ToyBusChildPdo(1));
}

TEST_F(PnpTest, QueryRemoveRefusedThenGranted)
{
    Children(1);
    PDEVICE_OBJECT pdo = ToyBusChildPdo(0);
    KT_HANDLE h;
    ASSERT_EQ(STATUS_SUCCESS, KtOpenFile(ChildLink(0).c_str(), &h));
    ToyLogClear();
    // The open file makes the driver refuse, and the device stays started as if nothing had been
    // asked.
    EXPECT_EQ(STATUS_DEVICE_BUSY, KtQueryRemoveDevice(pdo));
    EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo));
    KtCloseFile(h);
    EXPECT_EQ(STATUS_SUCCESS, KtQueryRemoveDevice(pdo));
    // query-remove appears twice, once for the refused request and once for the granted one; only
    // the second is followed by removals.
    std::vector<std::string> expected = {"child0:fdo:query-remove", "child0:fdo:query-remove",
                                         "child0:fdo:remove", "child0:pdo:remove"};
    EXPECT_EQ(expected, Matching("child0:"));
    // Still on the bus: the next enumeration installs it again.
    EXPECT_EQ(KtDeviceRemoved, KtGetDeviceState(pdo));
    // The number of children does not change, but a new enumeration starts a removed device that
    // the bus still reports. The bus kept the PDO, so the old pointer remains valid.
    Children(1);
    EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo));

    // Removing the bus removes its children first.
    ToyLogClear();
    KtRemoveRootDevice(bus_);
    KtWaitPnpIdle();
    std::vector<std::string> order = ToyLogEvents();
    // Gives the position of an event in the log; one that is missing yields order.size(), behind
    // all real positions.
    auto at = [&](const char* e) { return std::find(order.begin(), order.end(), e) - order.begin(); };
    EXPECT_LT(at("child0:fdo:remove"), at("bus:remove"));
    EXPECT_LT(at("child0:fdo:surprise"), at("bus:surprise"));
    // Keeps TearDown from removing the bus a second time.
    bus_ = nullptr;
}

TEST_F(PnpTest, QueryStopRebalancesOrCancels)
{
    Children(1);
    PDEVICE_OBJECT pdo = ToyBusChildPdo(0);
    ToyLogClear();
    // A granted stop is followed at once by a new start, with the same events as a first start but
    // without AddDevice, since the stack stays in place.
    EXPECT_EQ(STATUS_SUCCESS, KtQueryStopDevice(pdo));
    std::vector<std::string> expected = {"child0:fdo:query-stop", "child0:fdo:stop", "child0:fdo:start",
                                         "child0:pdo:start", "child0:fdo:started"};
    EXPECT_EQ(expected, Matching("child0:"));
    ToyLogClear();
    ToyBusRefuseStop(true);
    EXPECT_EQ(STATUS_DEVICE_BUSY, KtQueryStopDevice(pdo));
    // After a refusal the driver is told that the stop is cancelled; it neither stops nor starts
    // again.
    expected = {"child0:fdo:query-stop", "child0:fdo:cancel-stop"};
    EXPECT_EQ(expected, Matching("child0:"));
    EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo));
}

TEST_F(PnpTest, SleepAndWakeReachEveryStartedDevice)
{
    Children(2);
    ToyLogClear();
    // The number in the log is the system state's enum value: PowerSystemSleeping3 is 4 and
    // PowerSystemWorking is 1.
    EXPECT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemSleeping3));
    EXPECT_EQ(PowerDeviceD3, KtGetDevicePowerState(ToyBusChildFdo(0)));
    EXPECT_EQ(PowerDeviceD3, KtGetDevicePowerState(ToyBusChildFdo(1)));
    // Children go to sleep before their bus; each system request brings a device request.
    std::vector<std::string> expected = {"child1:fdo:system-4", "child1:fdo:device-D3",
                                         "child0:fdo:system-4", "child0:fdo:device-D3"};
    // Compares the whole log, so an event from any other device would fail the test as well.
    EXPECT_EQ(expected, ToyLogEvents());
    ToyLogClear();
    EXPECT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemWorking));
    EXPECT_EQ(PowerDeviceD0, KtGetDevicePowerState(ToyBusChildFdo(0)));
    // Waking goes through the children in the opposite order to sleeping: child 0 first, then
    // child 1.
    expected = {"child0:fdo:system-1", "child0:fdo:device-D0", "child1:fdo:system-1", "child1:fdo:device-D0"};
    EXPECT_EQ(expected, ToyLogEvents());
}

TEST_F(PnpTest, FilterOnTheSoftwareEnumeratorAddsItsChildren)
{
    // Found as a driver does: walk the root bus's devices for the hardware id root\swenum.
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\PnpManager");
    PDRIVER_OBJECT root;
    // Returns the driver object with a reference added, which has to be given back once the walk
    // over its devices is done.
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByName(&name, OBJ_CASE_INSENSITIVE, NULL, 0, *IoDriverObjectType,
                                                      KernelMode, NULL, reinterpret_cast<PVOID*>(&root)));
    PDEVICE_OBJECT found = nullptr;
    for (PDEVICE_OBJECT d = root->DeviceObject; d && !found; d = d->NextDevice) {
        WCHAR id[100];
        ULONG length;
        // The property is a list of strings; building a string from the buffer stops at the first
        // null, so only the first hardware id is compared. Devices for which the query fails are
        // skipped.
        if (NT_SUCCESS(IoGetDeviceProperty(d, DevicePropertyHardwareID, sizeof id, id, &length)) &&
            std::u16string(id) == u"root\\swenum")
            found = d;
    }
    ObDereferenceObject(root);
    EXPECT_EQ(KtSoftwareEnumeratorPdo(), found);

    // Attaching the filter leads to a new enumeration of the software enumerator, so its child can
    // be expected only once the PnP work is idle.
    ASSERT_EQ(STATUS_SUCCESS, ToyAttachSwenumFilter(driver_));
    KtWaitPnpIdle();
    PDEVICE_OBJECT kids[4];
    ASSERT_EQ(1u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), kids, 4));
    EXPECT_EQ(ToySwenumChildPdo(), kids[0]);
    EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(kids[0]));
    EXPECT_EQ("TOYSW\\CHILD\\7", InstancePath(kids[0]));
    // The child count is read right afterwards without another wait, so the detach has to have
    // completed the child's removal by the time it returns.
    ToyDetachSwenumFilter();
    EXPECT_EQ(0u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), kids, 4));
}

}  // namespace
