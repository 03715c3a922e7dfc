// The port-name operations of an adapter device without a driver: the friendly name written
// with the Administrators group's access lent and taken back, the SERIALCOMM entry, the WIN.INI
// entry, and the COM port database's messages.
#include "platform/gui/messageboxscript.h"
#include "platform/common/moduletable.h"
#include "platform/registry/registry.h"
#include "platform/system/aclapi.h"
#include "platform/system/profile.h"
#include "tarnwick/tarnwick.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <string>

namespace {

// The tests prepare the registry, WIN.INI or the COM database, call an operation on a device
// object and read the outcome back through system calls. The operations take a port index counted
// from 0 and find the port's present COM number in m_strComNumber, so that field decides which old
// name is looked for. Failures are provoked by leaving out keys or taking away library exports,
// and message boxes are answered from a script. This key ends in the adapter key that SetUp gives
// the device; the two must stay equal.
const char kEnum[] = "System\\CurrentControlSet\\Enum\\TarnSer\\K12345678-0";

class PortNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before any operation runs, so that a box which doesn't fit the script is
        // reported as a test failure.
        MessageBoxScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
        m_device.m_strAdapterKey = "K12345678-0";
        // Index 1 is the second port; it starts as COM5, the old name in the rename tests.
        m_device.m_strComNumber[1] = "5";
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so an export taken away by one test doesn't
        // stay missing for the next.
        platform::RestoreExports();
        MessageBoxScript::CheckDone();
    }
    CTarnwick m_device{TARNWICK_TYPE_SERIAL};
};

void MakeKey(const std::string& path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Turns the key's access list into text, so that the states before and after a call can be
// compared as strings.
std::string AccessList(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    // The list points into the security descriptor, so it must be described before the descriptor
    // is freed.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
    std::string text = rc == ERROR_SUCCESS ? platform::system::DescribeAcl(dacl) : "error";
    LocalFree(sd);
    RegCloseKey(key);
    return text;
}

using setuptest::ReadString;

TEST_F(PortNamesTest, TheFriendlyNameIsWrittenAndTheKeysAccessListPutBackAlsoWhenTheWriteFails)
{
    MakeKey(kEnum);
    std::string before = AccessList(kEnum);
    // Two failed reads would both give "error" and compare equal, which would make the checks
    // below pass for nothing.
    ASSERT_NE(before, "error");

    // No port node: the write fails, and the list is as it was.
    EXPECT_EQ(m_device.SetFriendlyName(1, 9), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(AccessList(kEnum), before);

    MakeKey(std::string(kEnum) + "\\PORT_1");
    EXPECT_EQ(m_device.SetFriendlyName(1, 9), static_cast<DWORD>(ERROR_SUCCESS));
    // Port index 1 is shown as 2, counted from 1, while the number in brackets is the new COM
    // number.
    EXPECT_EQ(ReadString(std::string(kEnum) + "\\PORT_1", "FriendlyName"),
              "TarnWick [K12345678-0] Serial Port - 2 (COM9)");
    EXPECT_EQ(AccessList(kEnum), before);

    // Without the security functions nothing is written.
    platform::TakeAwayExport("advapi32.dll", "SetSecurityInfo");
    // Asks for 11 rather than 9, so that a write made in spite of the failure would show as COM11.
    EXPECT_NE(m_device.SetFriendlyName(1, 11), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(ReadString(std::string(kEnum) + "\\PORT_1", "FriendlyName"),
              "TarnWick [K12345678-0] Serial Port - 2 (COM9)");

    // No enum key at all.
    CTarnwick other(TARNWICK_TYPE_SERIAL);
    other.m_strAdapterKey = "K999";
    EXPECT_EQ(other.SetFriendlyName(0, 3), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PortNamesTest, TheSerialCommEntryOfTheOldNameIsRenamedOnlyWhenItIsText)
{
    MakeKey("Hardware\\DeviceMap\\SerialComm");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const char com5[] = "COM5";
    // The same bytes as the text entry below, so only the value's type can keep it from being
    // renamed. The size includes the closing zero.
    RegSetValueExA(key, "\\Device\\Binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>(com5), sizeof com5);
    RegSetValueExA(key, "\\Device\\TarnSer1", 0, REG_SZ, reinterpret_cast<const BYTE*>(com5), sizeof com5);
    const char com6[] = "COM6";
    RegSetValueExA(key, "\\Device\\TarnSer2", 0, REG_SZ, reinterpret_cast<const BYTE*>(com6), sizeof com6);
    RegCloseKey(key);

    // The old name is COM5, from the fixture; the entry is found by its content, not by its value
    // name, and COM6 is passed over.
    m_device.RenameSerialCommEntry(1, 9);
    EXPECT_EQ(ReadString("Hardware\\DeviceMap\\SerialComm", "\\Device\\TarnSer1"), "COM9");
    EXPECT_EQ(ReadString("Hardware\\DeviceMap\\SerialComm", "\\Device\\Binary"), "COM5");
    EXPECT_EQ(ReadString("Hardware\\DeviceMap\\SerialComm", "\\Device\\TarnSer2"), "COM6");
}

TEST_F(PortNamesTest, TheWinIniEntryMovesWithItsSettingsOrGetsTheDefault)
{
    auto entry = [](const char* name) {
        char text[64] = "";
        GetProfileStringA("Ports", name, "<none>", text, sizeof text);
        return std::string(text);
    };
    ASSERT_TRUE(WriteProfileStringA("Ports", "COM5:", "19200,e,7,1"));
    m_device.RenameWinIniPortEntry(1, 9);
    EXPECT_EQ(entry("COM9:"), "19200,e,7,1");
    EXPECT_EQ(entry("COM5:"), "<none>");

    // A port without an entry gets the default one.
    m_device.m_strComNumber[1] = "7";
    m_device.RenameWinIniPortEntry(1, 8);
    EXPECT_EQ(entry("COM8:"), "9600,n,8,1");

    // A field that names the same number ("09" for COM9) keeps the entry.
    m_device.m_strComNumber[1] = "9";
    // Old and new name are the same here. Writing the new entry and then deleting the old one
    // would lose it. The settings expected are those moved to COM9 at the start of this test.
    m_device.RenameWinIniPortEntry(1, 9);
    EXPECT_EQ(entry("COM9:"), "19200,e,7,1");
}

TEST_F(PortNamesTest, TheDatabaseOperationsReportTheirFailures)
{
    // Without "msports.dll" the database does not open, and the usage is not read.
    platform::TakeAwayExport("msports.dll", nullptr);
    MessageBoxScript::Expect("Unable to open the COM Database!\n\nThe COM Database returned error code: 2.\nPlease "
                             "check your system device manager \"Ports (COM & LPT)\" settings.",
                             wxOK);
    EXPECT_FALSE(m_device.OpenComDatabase());
    BYTE usage[256];
    // A marker: the call below returns TRUE even though nothing was read, so only the untouched
    // byte shows it.
    usage[0] = 0x5A;
    EXPECT_TRUE(m_device.GetComPortUsage(usage));
    EXPECT_EQ(usage[0], 0x5A);
    platform::RestoreExports();

    // Needs the exports restored above; the claims and releases that follow work on the database
    // opened here.
    ASSERT_TRUE(m_device.OpenComDatabase());
    EXPECT_TRUE(m_device.ClaimComPort(9));
    // A forced claim of a number in use succeeds.
    EXPECT_TRUE(m_device.ClaimComPort(9));
    ASSERT_TRUE(m_device.GetComPortUsage(usage));
    // The usage array counts from 0, so COM9 is at index 8 and 256 bytes reach up to COM256.
    EXPECT_EQ(usage[8], 1);
    // 87 is ERROR_INVALID_PARAMETER: COM numbers begin at 1.
    MessageBoxScript::Expect("Unable to claim COM0!\n\nThe COM Database returned error code: 87.\nPlease check your "
                             "system device manager \"Ports (COM & LPT)\" settings.",
                             wxOK);
    EXPECT_FALSE(m_device.ClaimComPort(0));
    // ClaimComPort takes a COM number but ReleaseComPort takes a port index, so port 0 must first
    // be given number 9.
    m_device.m_strComNumber[0] = "9";
    EXPECT_TRUE(m_device.ReleaseComPort(0));
    ASSERT_TRUE(m_device.GetComPortUsage(usage));
    EXPECT_EQ(usage[8], 0);
    EXPECT_TRUE(m_device.CloseComDatabase());
}

}  // namespace
