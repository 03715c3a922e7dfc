#include "driver/classic/tests/classicfixture.h"

#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

extern "C" {

// The TI family is not part of these tests: its adapters do not start.
NTSTATUS TiStartAdapter(PDEVICE_OBJECT)
{
    return STATUS_NOT_SUPPORTED;
}

const PORT_OPERATIONS TiSerialPortOperations = {};
const PORT_OPERATIONS TiVirtualPortOperations = {};

}  // extern "C"

namespace {

int g_nextCom = 5;

void WritePortName(PDEVICE_OBJECT, PCSTR instancePath, PCSTR, PVOID)
{
    std::string path = instancePath;
    if (path.compare(0, 8, "TarnSer\\") != 0 && path.compare(0, 8, "TARNSER\\") != 0)
        return;
    std::string key = "System\\CurrentControlSet\\Enum\\" + path + "\\Device Parameters";
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return;
    std::string name = "COM" + std::to_string(g_nextCom++);
    RegSetValueExA(h, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD(name.size() + 1));
    RegCloseKey(h);
}

const char kPortsClass[] = "{4d36e978-e325-11ce-bfc1-08002be10318}";
const char kUsbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";

}  // namespace

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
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

void ClassicTest::SetUp()
{
    g_nextCom = 5;
    KtStart(KtClockVirtual);
    kernel::usb::AddHostController(4);
    kernel::usb::AddHostController(4);
}

void ClassicTest::Load()
{
    ASSERT_EQ(STATUS_SUCCESS, KtLoadDriver("TarnSer", DriverEntry, &driver_));
    loaded_ = true;
    for (const char* id : {"USB\\VID_3B29&PID_0101", "USB\\VID_3B29&PID_0107", "USB\\VID_3B29&PID_0001"})
        KtRegisterDeviceDriver(id, driver_, kUsbClass);
    for (const char* id : {"TARNWICK_SERIAL_PORT", "GENERIC_SERIAL_PORT"})
        KtRegisterDeviceDriver(id, driver_, kPortsClass);
    KtSetClassInstaller(WritePortName, nullptr);
}

void ClassicTest::TearDown()
{
    for (auto& a : adapters_)
        a->Device()->Unplug();
    adapters_.clear();
    KtWaitPnpIdle();
    KtDrain();
    KtWaitPnpIdle();
    if (loaded_)
        KtUnloadDriver(driver_);
    char report[4096];
    EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << report;
    loaded_ = false;
    KtStop();
}

void ClassicTest::SetServiceValue(const char* name, DWORD value)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
}

std::shared_ptr<testkit::usb::SimClassicAdapter> ClassicTest::MakeAdapter(
    const testkit::usb::SimClassicAdapter::Options& options)
{
    auto a = std::make_shared<testkit::usb::SimClassicAdapter>(options);
    std::string d(960, '\0');
    d[770] = 2;
    d[776] = char(options.ports);
    a->SetManufacturingDescriptor(d);
    return a;
}

void ClassicTest::Plug(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter, int controller,
                       const std::vector<int>& path)
{
    adapter->Device()->Plug(controller, path);
    if (std::find(adapters_.begin(), adapters_.end(), adapter) == adapters_.end())
        adapters_.push_back(adapter);
    KtWaitPnpIdle();
}

void ClassicTest::Unplug(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter)
{
    adapter->Device()->Unplug();
    KtWaitPnpIdle();
}

PUSBSERIAL_DEVICE_EXTENSION ClassicTest::AdapterNumber(int n)
{
    char name[40];
    snprintf(name, sizeof name, "\\Device\\USBSERIAL%03d", n);
    PDEVICE_OBJECT device = KtFindDevice(name);
    return device ? DeviceExt(device) : nullptr;
}

std::vector<std::string> ClassicTest::Lines(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter,
                                            const std::string& prefix)
{
    return adapter->Device()->Trace().Lines(prefix);
}

std::vector<std::u16string> ClassicTest::IdStrings(int adapterNumber)
{
    std::vector<std::u16string> out;
    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(adapterNumber);
    if (!ext)
        return out;
    PVOID block = nullptr;
    ULONG length = 0;
    if (!NT_SUCCESS(ClassicGetIdString(ext, &block, &length)))
        return out;
    const UCHAR* b = static_cast<const UCHAR*>(block);
    USHORT count;
    memcpy(&count, b, 2);
    ULONG pos = 2;
    for (USHORT i = 0; i < count && pos + 1 < length; i++) {
        std::u16string s;
        while (pos + 1 < length && (b[pos] || b[pos + 1])) {
            s += char16_t(b[pos] | (b[pos + 1] << 8));
            pos += 2;
        }
        pos += 2;
        out.push_back(s);
    }
    EXPECT_EQ(pos, length) << "the block's length is that of its strings";
    ExFreePool(block);
    return out;
}
