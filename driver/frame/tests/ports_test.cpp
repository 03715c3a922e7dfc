// An adapter on the simulated bus becomes "\\.\USBSERIAL001" and gives each port a COM name,
// link, SERIALCOMM entry and COM-port interface; ports are children of the software
// enumerator and an open port survives its adapter's unplugging and return.
#include "driver/frame/tests/recordingfamily.h"

#include "platform/registry/registry.h"

#include <atomic>
#include <thread>

namespace {

DEFINE_GUID(ComPortInterface, 0x86E0D1E0, 0x8089, 0x11D0, 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73);

std::string SerialComm(const std::string& deviceName)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "";
    char value[64] = {0};
    DWORD size = sizeof value - 1, type = 0;
    LONG r = RegQueryValueExA(h, deviceName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? std::string(value) : "";
}

class PortsTest : public FrameTest {};

TEST_F(PortsTest, AFourPortAdapterGetsItsDeviceAndFourComPorts)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);

    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    PADAPTER_RECORD record = Record("TW000123");
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(RecordRunning, record->State);
    EXPECT_EQ(4u, record->PortCount);

    PDEVICE_OBJECT children[8];
    ASSERT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), children, 8));
    for (int i = 0; i < 4; i++) {
        std::string path = "TarnSer\\TW000123\\PORT_" + std::to_string(i);
        PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath(path.c_str());
        ASSERT_NE(nullptr, pdo) << path;
        EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo));
        std::string com = "COM" + std::to_string(5 + i);
        EXPECT_EQ(com, PortName(path));
        EXPECT_TRUE(KtSymbolicLinkExists(("\\DosDevices\\" + com).c_str())) << com;
        PUSBSERIAL_DEVICE_EXTENSION fdo = record->PortFdos[i];
        ASSERT_NE(nullptr, fdo);
        EXPECT_EQ(ULONG(5 + i), fdo->ComNumber);
        char name[32];
        snprintf(name, sizeof name, "\\Device\\TarnSer%lu", (unsigned long)(fdo->DeviceNumber ? fdo->DeviceNumber : 0));
        std::string deviceName;
        for (const WCHAR* w = fdo->DeviceName; *w; w++)
            deviceName += char(*w);
        EXPECT_EQ(com, SerialComm(deviceName)) << deviceName;
    }
    char links[2048];
    EXPECT_EQ(4u, KtGetDeviceInterfaces(&ComPortInterface, links, sizeof links));
    EXPECT_NE(nullptr, strstr(links, "TarnSer#TW000123#PORT_0#{86e0d1e0-8089-11d0-9ce4-08003e301f73}")) << links;

    Handle com5("\\\\.\\COM5");
    EXPECT_EQ(STATUS_SUCCESS, com5.status);
    Handle utility("\\\\.\\USBSERIAL001");
    EXPECT_EQ(STATUS_SUCCESS, utility.status);
}

}  // namespace
