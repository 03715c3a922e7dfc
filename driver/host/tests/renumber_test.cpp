// Renumbering a port with the adapter utility against a running driver host: the new COM name
// opens at once and the old one no longer does, also after the adapter is unplugged and plugged
// in again; the names stored for the port follow.
#include "driver/frame/usbserialioctl.h"
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devices.h"
#include "platform/gui/messageboxscript.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/setupapi/setupapi.h"
#include "platform/system/profile.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portconfigdlg.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>

#include <string>

using hosttest::HostProcess;
using hosttest::Opens;

namespace {

const char kAdapter[] = "K12345678";

// Text values only: a name written with another type does not count.
std::string ReadString(const std::string& path, const char* name)
{
    return setuptest::ReadString(path, name, true);
}

// The COM names of the SERIALCOMM map.
std::string SerialCommNames()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    std::string names;
    for (DWORD i = 0;; ++i) {
        char name[256], data[256];
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
            ERROR_SUCCESS)
            break;
        names += std::string(data, dataSize ? dataSize - 1 : 0) + " ";
    }
    RegCloseKey(key);
    return names;
}

std::string DosTarget(const char* name)
{
    char target[512] = "";
    return QueryDosDeviceA(name, target, sizeof target) ? std::string(target) : std::string("<none>");
}

// The answers of the adapter device, read as the utility's device list reads them.
bool ReadReplies(TarnwickReplies& replies)
{
    HANDLE h = CreateFileA("\\\\.\\USBSERIAL001", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    auto query = [h](DWORD code, std::vector<uint8_t>& out) {
        out.assign(1024, 0);
        DWORD got = 0;
        bool ok = DeviceIoControl(h, code, nullptr, 0, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
        out.resize(ok ? got : 0);
        return ok;
    };
    bool ok = query(IOCTL_USBSERIAL_GET_PRODUCT_INFO, replies.productInfo) &&
              query(IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR, replies.descriptor) &&
              query(IOCTL_USBSERIAL_GET_ID_STRINGS, replies.idStrings);
    CloseHandle(h);
    return ok;
}

class RenumberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBoxScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        OsFlags = OS_NT | OS_NT5;
        // COM1-3 belong to other devices: the adapter's ports get COM4 to COM7.
        HCOMDB db = nullptr;
        ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
        for (DWORD n = 1; n <= 3; ++n)
            ComDBClaimPort(db, n, TRUE, nullptr);
        ComDBClose(db);
        ASSERT_TRUE(WriteProfileStringA("Ports", "COM5:", "19200,e,7,1"));
        std::string desc = std::string("classic:serial=") + kAdapter + ",ports=4";
        ASSERT_TRUE(m_host.Start({"--adapter", desc})) << m_host.Log();
        ASSERT_TRUE(kelvo::test::WaitFor([] { return Opens("COM5"); })) << m_host.Log();
    }
    void TearDown() override
    {
        for (int i = 0; i < m_unit.GetSize(); ++i)
            delete m_unit.GetAt(i);
        MessageBoxScript::CheckDone();
        m_host.Stop();
    }

    // The utility's unit of the adapter, as its device list reads it.
    void LoadUnit()
    {
        auto* device = new CTarnwick(TARNWICK_TYPE_SERIAL);
        m_unit.Add(device);
        TarnwickReplies replies;
        ASSERT_TRUE(ReadReplies(replies));
        ASSERT_TRUE(device->Fill(1, replies));
        m_key = device->m_strAdapterKey.GetString();
        ASSERT_FALSE(m_key.empty());
        ASSERT_EQ(std::string(device->m_strComNumber[1]), "5");
    }

    // The Configuration dialog's OK with port `port` given `number`.
    void Renumber(int port, const char* number)
    {
        CPortConfigDlg dialog;
        dialog.m_pUnit = &m_unit;
        dialog.LoadUnit();
        dialog.m_model.m_strPortText[port] = number;
        ASSERT_EQ(dialog.m_model.FirstInvalidPort(), -1);
        ASSERT_TRUE(dialog.m_model.DuplicateWarning().IsEmpty());
        dialog.m_model.Store(OsFlags);
        dialog.MovePorts();
    }

    HostProcess m_host;
    CTarnwickUnit m_unit;
    std::string m_key;  // the adapter key the driver gives the adapter
};

TEST_F(RenumberTest, PortTwoMovesFromCom5ToCom9AtOnceAndAfterAReplug)
{
    ASSERT_NO_FATAL_FAILURE(LoadUnit());
    std::string target = DosTarget("COM5");
    ASSERT_NE(target, "<none>");
    Renumber(1, "9");

    std::string port = std::string("System\\CurrentControlSet\\Enum\\TarnSer\\") + m_key + "\\PORT_1";
    EXPECT_EQ(DosTarget("COM9"), target);
    EXPECT_EQ(DosTarget("COM5"), "<none>");
    EXPECT_EQ(ReadString(port + "\\Device Parameters", "PortName"), "COM9");
    EXPECT_EQ(ReadString(port, "FriendlyName"), std::string("TarnWick [") + m_key + "] Serial Port - 2 (COM9)");
    std::string names = SerialCommNames();
    EXPECT_NE(names.find("COM9 "), std::string::npos) << names;
    EXPECT_EQ(names.find("COM5 "), std::string::npos) << names;
    char settings[64] = "";
    GetProfileStringA("Ports", "COM9:", "", settings, sizeof settings);
    EXPECT_STREQ(settings, "19200,e,7,1");
    GetProfileStringA("Ports", "COM5:", "gone", settings, sizeof settings);
    EXPECT_STREQ(settings, "gone");
    EXPECT_EQ(std::string(m_unit.GetAt(0)->m_strComNumber[1]), "9");
    EXPECT_EQ(ReadString(std::string("SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\") + m_key,
                         "ComSetup"),
              "4,9,6,7");
    HCOMDB db = nullptr;
    ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
    BYTE usage[16] = {};
    ComDBGetCurrentPortUsage(db, usage, sizeof usage, CDB_REPORT_BYTES, nullptr);
    ComDBClose(db);
    EXPECT_EQ(usage[8], 1);
    EXPECT_EQ(usage[4], 0);

    // A serial program opens COM9 at once; COM5 is gone.
    EXPECT_TRUE(Opens("COM9"));
    EXPECT_FALSE(Opens("COM5"));

    std::string out;
    ASSERT_EQ(hosttest::HostCommand({"unplug", kAdapter}, &out), 0) << out;
    ASSERT_TRUE(kelvo::test::WaitFor([] { return !Opens("COM9"); })) << m_host.Log();
    // Plugged in again.
    ASSERT_EQ(hosttest::HostCommand({"replug", kAdapter}, &out), 0) << out;
    ASSERT_TRUE(kelvo::test::WaitFor([] { return Opens("COM9"); })) << m_host.Log();
    EXPECT_FALSE(Opens("COM5"));
    EXPECT_TRUE(Opens("COM4"));
}

TEST_F(RenumberTest, APortWithoutALinkGetsItsNewNameFromTheDriverAtItsNextStart)
{
    ASSERT_NO_FATAL_FAILURE(LoadUnit());
    ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "COM5", nullptr));
    Renumber(1, "12");
    // No link to nothing: the name waits for the driver.
    EXPECT_EQ(DosTarget("COM12"), "<none>");
    EXPECT_EQ(ReadString(std::string("System\\CurrentControlSet\\Enum\\TarnSer\\") + m_key +
                             "\\PORT_1\\Device Parameters",
                         "PortName"),
              "COM12");
    std::string out;
    ASSERT_EQ(hosttest::HostCommand({"replug", kAdapter}, &out), 0) << out;
    ASSERT_TRUE(kelvo::test::WaitFor([] { return Opens("COM12"); })) << m_host.Log();
    EXPECT_NE(DosTarget("COM12"), "<none>");
}

}  // namespace
