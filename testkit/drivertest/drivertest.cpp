/*
 * Brings the driver up on the simulated kernel layer for a test and takes it down again with a
 * leak check. SetUp() starts the layer and its host controllers, LoadDriver() loads the driver and
 * registers the device ids it serves, and PlugDevice() then lets Plug and Play build the devices.
 * TearDown() undoes this through StopDriver(), using the list of plugged devices and the loaded
 * flag. COM names come from one counter shared by the process, which each LoadDriver() sets back.
 */
#include "testkit/drivertest/drivertest.h"

#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int g_nextCom = 5;

void WritePortName(PDEVICE_OBJECT, PCSTR instancePath, PCSTR, PVOID)
{
    NamePortDevice(instancePath, g_nextCom, false);
}

const char kPortsClass[] = "{4d36e978-e325-11ce-bfc1-08002be10318}";
const char kUsbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";

}  // namespace

void NamePortDevice(PCSTR instancePath, int& next, bool keepExisting)
{
    std::string path = instancePath;
    // The eight characters include the backslash, so a longer driver name with the same beginning
    // does not match.
    if (path.compare(0, 8, "TarnSer\\") != 0 && path.compare(0, 8, "TARNSER\\") != 0)
        return;
    std::string key = "System\\CurrentControlSet\\Enum\\" + path + "\\Device Parameters";
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return;
    char existing[64];
    DWORD size = sizeof existing, type = 0;
    // A name that is kept does not use up a number. Otherwise next = 5 writes "COM5" and leaves 6.
    if (!keepExisting ||
        RegQueryValueExA(h, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(existing), &size) != ERROR_SUCCESS) {
        std::string name = "COM" + std::to_string(next++);
        // The size of a REG_SZ value counts the closing null: five bytes for "COM5".
        RegSetValueExA(h, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD(name.size() + 1));
    }
    RegCloseKey(h);
}

void SetDriverServiceValue(const char* name, DWORD value)
{
    HKEY h;
    // A failed ASSERT returns from this function only, before h is used; the calling test is
    // marked as failed but goes on.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
}

void StopDriver(std::vector<std::shared_ptr<testkit::usb::SimDevice>>& devices, PDRIVER_OBJECT driver, bool loaded,
                const std::string& label)
{
    for (auto& d : devices)
        d->Unplug();
    devices.clear();
    KtWaitPnpIdle();
    KtDrain();
    KtWaitPnpIdle();
    if (loaded)
        KtUnloadDriver(driver);
    char report[4096];
    // Counted after the unload, so that memory the driver frees there is not reported. EXPECT
    // rather than ASSERT lets KtStop() run after a failure too.
    EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << label << (label.empty() ? "" : "\n") << report;
    KtStop();
}

double ProcessCpuSeconds()
{
    // This clock adds up the time of all threads, so it can run faster than real time.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void InstallPortNames(int first)
{
    g_nextCom = first;
    KtSetClassInstaller(WritePortName, nullptr);
}

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // An empty result means either that the command could not be started or that it printed
    // nothing; the exit status is not passed on.
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

std::string SourcePath(const std::string& relative)
{
    const char* root = getenv("KELVO_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

void DriverFile::Close()
{
    if (h)
        KtCloseFile(h);
    // Cleared so that the destructor's Close() does nothing after an explicit one.
    h = nullptr;
}

NTSTATUS DriverFile::Control(ULONG code, const void* in, ULONG inSize, void* out, ULONG outSize, ULONG_PTR* bytes)
{
    ULONG_PTR n = 0;
    NTSTATUS s = KtDeviceIoControl(h, code, in, inSize, out, outSize, &n);
    if (bytes)
        *bytes = n;
    return s;
}

void DriverTest::SetUp()
{
    KtStart(KtClockVirtual);
    kernel::usb::AddHostController(4);
    kernel::usb::AddHostController(4);
}

void DriverTest::LoadDriver(const std::vector<std::string>& usbIds)
{
    // On failure this returns before loaded_ is set, so TearDown() does not unload a driver that
    // never loaded.
    ASSERT_EQ(STATUS_SUCCESS, KtLoadDriver("TarnSer", DriverEntry, &driver_));
    loaded_ = true;
    for (auto& id : usbIds)
        KtRegisterDeviceDriver(id.c_str(), driver_, kUsbClass);
    for (const char* id : {"TARNWICK_SERIAL_PORT", "GENERIC_SERIAL_PORT"})
        KtRegisterDeviceDriver(id, driver_, kPortsClass);
    InstallPortNames();
}

void DriverTest::TearDown()
{
    StopDriver(devices_, driver_, loaded_);
    loaded_ = false;
}

void DriverTest::SetServiceValue(const char* name, DWORD value)
{
    SetDriverServiceValue(name, value);
}

void DriverTest::PlugDevice(const std::shared_ptr<testkit::usb::SimDevice>& device, int controller,
                            const std::vector<int>& path)
{
    device->Plug(controller, path);
    // UnplugDevice() leaves the device in the list, so one plugged in again must not be added
    // twice.
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end())
        devices_.push_back(device);
    KtWaitPnpIdle();
}

void DriverTest::UnplugDevice(const std::shared_ptr<testkit::usb::SimDevice>& device)
{
    device->Unplug();
    KtWaitPnpIdle();
}

PUSBSERIAL_DEVICE_EXTENSION DriverTest::AdapterNumber(int n)
{
    char name[40];
    snprintf(name, sizeof name, "\\Device\\USBSERIAL%03d", n);
    PDEVICE_OBJECT device = KtFindDevice(name);
    return device ? DeviceExt(device) : nullptr;
}
