// Port ids and texts by the serving adapter, the values written into each port's device key,
// PortFlags and PortName as the driver reads them.
#include "driver/frame/tests/recordingfamily.h"

#include "platform/registry/registry.h"

namespace {

class PortIdsTest : public FrameTest {};

TEST(PortTypeText, TheServingAdapterChoosesTheHardwareIdAndText)
{
    struct Case {
        USHORT vendor, product;
        ULONG flags;
        bool descriptor;
        ULONG index;  // serial port count is 2
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {0x3B29, 0x0401, 0, true, 0, "VRENK_SERIAL_PORT", "Felspark Serial Port_%d [%s] "},
        {0x3B29, 0x1401, 0, true, 0, "DUNMARROW_SERIAL_PORT", "Dunmarrow Serial Port_%d [%s] "},
        {0x3B29, 0x1801, 0, true, 0, "KORBISH_SERIAL_PORT", "USB/RS232 Serial Port_%d [%s] "},
        {0x3B29, 0x0101, 0x40 | 0x100, true, 0, "TARNWICK_LOOKHAVEN_PORT", "Lookhaven Port_%d [%s] "},
        {0x3B29, 0x0101, 0x100, true, 0, "VASK_SERIAL_PORT", "Vask Port_%d [%s] "},
        {0x3B29, 0x0101, 0x200, true, 0, "VASK_DIAG_PORT", "Vask Diag Port_%d [%s] "},
        {0x3B29, 0x0101, 0x400, true, 0, "VASK_BOOT_PORT", "Vask Boot Port_%d [%s] "},
        {0x3B29, 0x0103, 0, false, 0, "TARNWICK_ZARK_PORT", "ZARK Port_%d [%s] "},
        {0x3B29, 0x0103, 0, true, 3, "TARNWICK_QUICK_PORT", "QuickDale Port_%d [%s] "},
        {0x3B29, 0x0101, 0, true, 2, "TARNWICK_VIRTUAL_PORT", "OMBU Port_%d [%s] "},
        {0x3B29, 0x0101, 0, true, 1, "TARNWICK_SERIAL_PORT", "Tarnwick Serial Port_%d [%s] "},
        // Product id 0x0803: >> 10 is 2, so the adapter maker's ids do not apply.
        {0x3B29, 0x0803, 0, true, 0, "GENERIC_SERIAL_PORT", "USB Serial Port_%d [%s] "},
        {0x3B29, 0x0803, 0x40, true, 0, "GENERIC_SENSOR_PORT", "Sensor Port_%d [%s] "},
        {0x0451, 0x0101, 0, false, 0, "GENERIC_ZARK_PORT", "ZARK Port_%d [%s] "},
        {0x0451, 0x0101, 0, true, 3, "GENERIC_VIRTUAL_PORT", "Virtual Port_%d [%s] "},
        {0x1234, 0x0101, 0, true, 1, "GENERIC_SERIAL_PORT", "USB Serial Port_%d [%s] "},
    };
    for (const Case& c : cases) {
        USBSERIAL_DEVICE_EXTENSION adapter;
        ADAPTER_RECORD record;
        memset(&adapter, 0, sizeof adapter);
        memset(&record, 0, sizeof record);
        adapter.DeviceDescriptor.idVendor = c.vendor;
        adapter.DeviceDescriptor.idProduct = c.product;
        adapter.ProductInfo.Flags = c.flags;
        adapter.ProductInfo.Features = c.descriptor ? USBSERIAL_FEATURE_DESCRIPTORS : 0;
        record.AdapterExtension = &adapter;
        record.PortCount = 4;
        record.SerialPortCount = 2;
        PCSTR id = nullptr, text = nullptr;
        GetPortTypeText(&record, c.index, &id, &text);
        EXPECT_STREQ(c.id, id) << std::hex << c.vendor << " " << c.product << " " << c.flags;
        EXPECT_STREQ(c.text, text) << c.id;
    }
    // No adapter bound: the generic ids.
    ADAPTER_RECORD orphan;
    memset(&orphan, 0, sizeof orphan);
    orphan.PortCount = orphan.SerialPortCount = 1;
    PCSTR id, text;
    GetPortTypeText(&orphan, 0, &id, &text);
    EXPECT_STREQ("GENERIC_SERIAL_PORT", id);
}

std::string WideProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property)
{
    WCHAR buffer[256];
    ULONG length = 0;
    if (IoGetDeviceProperty(pdo, property, sizeof buffer, buffer, &length) != STATUS_SUCCESS)
        return "<none>";
    std::string s;
    for (ULONG i = 0; i + 1 < length / 2; i++)
        s += buffer[i] ? char(buffer[i]) : '|';
    return s;
}

TEST_F(PortIdsTest, PortsCarryTheirIdsTextsAndDeviceKeyValues)
{
    Load();
    auto adapter = MakeAdapter(u"TW000500", 0x0803);
    Plug(adapter);
    PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath("TarnSer\\TW000500\\PORT_1");
    ASSERT_NE(nullptr, pdo);
    EXPECT_EQ("GENERIC_SERIAL_PORT|", WideProperty(pdo, DevicePropertyHardwareID));
    EXPECT_EQ("TarnSer\\TW000500|", WideProperty(pdo, DevicePropertyCompatibleIDs));
    EXPECT_EQ("USB Serial Port_2 [TW000500] ", WideProperty(pdo, DevicePropertyDeviceDescription));
    EXPECT_EQ("Port_2 [TW000500]", WideProperty(pdo, DevicePropertyLocationInformation));

    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                           "System\\CurrentControlSet\\Enum\\TarnSer\\TW000500\\PORT_1\\Device Parameters",
                                           0, KEY_READ, &h));
    auto dword = [&](const char* name) {
        DWORD v = 0, size = sizeof v, type = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size)) << name;
        return v;
    };
    EXPECT_EQ(4u, dword("NumPorts"));
    EXPECT_EQ(4u, dword("TotalPorts"));
    EXPECT_EQ(0x3B29u, dword("DeviceVid"));
    EXPECT_EQ(0x0803u, dword("DevicePid"));
    char serial[32] = {0};
    DWORD size = sizeof serial - 1, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(h, "OrigSerialNumber", nullptr, &type, reinterpret_cast<BYTE*>(serial), &size));
    EXPECT_STREQ("TW000500", serial);
    ULONGLONG parent = 0;
    size = sizeof parent;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(h, "ParentID", nullptr, &type, reinterpret_cast<BYTE*>(&parent), &size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(ULONGLONG(ULONG_PTR(Record("TW000500")->AdapterExtension)), parent);
    RegCloseKey(h);
}

void SetPortFlags(const std::string& key, const std::string& data)
{
    HKEY h;
    std::string path = "System\\CurrentControlSet\\Services\\Tarnser\\Parameters\\" + key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &h, nullptr));
    RegSetValueExA(h, "PortFlags", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
    RegCloseKey(h);
}

std::string Words(std::initializer_list<uint32_t> words)
{
    std::string s;
    for (uint32_t w : words)
        s.append(reinterpret_cast<const char*>(&w), 4);
    return s;
}

TEST_F(PortIdsTest, EachOpenTakesThePortsWordOfPortFlags)
{
    struct Case {
        const char* what;
        uint16_t product;
        std::string flags;
        ULONG expected[4];
    };
    const Case cases[] = {
        {"12 bytes: three ports", 0x0101, Words({0x11, 0x22, 0x33}), {0x11, 0x22, 0x33, 0}},
        {"32 bytes", 0x0101, Words({1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4}},
        {"40 bytes: not used", 0x0101, Words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {0, 0, 0, 0}},
        {"none", 0x0101, "", {0, 0, 0, 0}},
        {"product 0x1801", 0x1801, Words({0x400}), {0x1400, 0x1000, 0x1000, 0x1000}},
    };
    Load();
    for (const Case& c : cases) {
        if (!c.flags.empty())
            SetPortFlags("TWFLAGS1", c.flags);
        auto adapter = MakeAdapter(u"TWFLAGS1", c.product);
        Plug(adapter);
        PADAPTER_RECORD record = Record("TWFLAGS1");
        ASSERT_NE(nullptr, record) << c.what;
        for (ULONG i = 0; i < 4; i++) {
            std::string name = "\\\\.\\COM" + std::to_string(record->PortFdos[i]->ComNumber);
            Handle port(name.c_str());
            ASSERT_EQ(STATUS_SUCCESS, port.status) << name;
            EXPECT_EQ(c.expected[i], record->Contexts[i]->RunFlags) << c.what << " port " << i;
        }
        Unplug(adapter);
        HKEY h;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Tarnser\\Parameters\\TWFLAGS1", 0,
                          KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
            RegDeleteValueA(h, "PortFlags");
            RegCloseKey(h);
        }
    }
}

// PortName values the driver refuses leave the port without a COM link; it still starts.
TEST_F(PortIdsTest, AnUnusablePortNameLeavesThePortWithoutComName)
{
    struct Case {
        const char* what;
        DWORD type;
        std::string data;
        const char* link;  // expected link, or null
    };
    const Case cases[] = {
        {"plain", REG_SZ, std::string("COM12\0", 6), "\\DosDevices\\COM12"},
        {"without its zero", REG_SZ, "COM13", "\\DosDevices\\COM13"},
        {"32 characters", REG_SZ, "COM" + std::string(29, '1') + '\0', "\\DosDevices\\COM11111111111111111111111111111"},
        {"33 characters", REG_SZ, "COM" + std::string(30, '1') + '\0', nullptr},
        {"a separator", REG_SZ, std::string("COM1\\..\\X\0", 10), nullptr},
        {"a number", REG_DWORD, std::string("\x05\0\0\0", 4), nullptr},
        {"empty", REG_SZ, std::string("\0", 1), nullptr},
    };
    Load();
    KtSetClassInstaller(nullptr, nullptr);
    int n = 0;
    for (const Case& c : cases) {
        std::u16string serial = u"TWNAME0" + std::u16string(1, char16_t(u'0' + n++));
        std::string key(serial.begin(), serial.end());
        std::string path = "System\\CurrentControlSet\\Enum\\TarnSer\\" + key + "\\PORT_0\\Device Parameters";
        HKEY h;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &h, nullptr));
        RegSetValueExA(h, "PortName", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()), DWORD(c.data.size()));
        RegCloseKey(h);
        recording::Settings().ports = 1;
        auto adapter = MakeAdapter(serial);
        Plug(adapter);
        PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath(("TarnSer\\" + key + "\\PORT_0").c_str());
        ASSERT_NE(nullptr, pdo) << c.what;
        EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo)) << c.what;
        PUSBSERIAL_DEVICE_EXTENSION fdo = Record(key.c_str())->PortFdos[0];
        EXPECT_EQ(c.link != nullptr, bool(fdo->LinkMade)) << c.what;
        if (c.link) {
            EXPECT_TRUE(KtSymbolicLinkExists(c.link)) << c.what;
        }
        Unplug(adapter);
        if (c.link) {
            EXPECT_FALSE(KtSymbolicLinkExists(c.link)) << c.what;
        }
    }
}

}  // namespace
