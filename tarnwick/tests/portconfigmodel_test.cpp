// The Configuration dialog's model: changes, number checks, the duplicate warning and what OK
// stores under each device's value key.
#include "platform/gui/messageboxscript.h"
#include "platform/registry/registry.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portconfigmodel.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <string>

namespace {

// The model's functions take the system flags as an argument, so these tests choose a system per
// call and leave the global OsFlags alone.
const DWORD kXp = OS_NT | OS_NT5;
const DWORD k98 = OS_WIN9X | OS_WIN98;

// Runs each test with message boxes answered from a script. What the script objects to becomes a
// failure of the running test, and the script is checked again when the test ends.
class PortConfigModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageBoxScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
    }
    void TearDown() override { MessageBoxScript::CheckDone(); }
};

std::string ValueKey(const std::string& adapterKey)
{
    return "SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\" + adapterKey;
}

// Makes an empty key and closes it. Store doesn't make a device's value key itself, as the missing
// "U-2" key below shows, so a test has to create it first.
void MakeKey(const std::string& path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::string ReadValue(const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[1024];
    DWORD size = sizeof data, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return "<none>";
    if (type == REG_DWORD)
        return "dword " + std::to_string(*reinterpret_cast<DWORD*>(data));
    return std::string(data, size ? size - 1 : 0);
}

// The common starting point: one device with ports 3 to 6 and the name "Bridge". Texts and name
// match what was loaded, so nothing counts as changed until a test edits it.
CPortConfigModel FourPorts(const char* key = "K12345678-0")
{
    CPortConfigModel m;
    CString numbers[4] = {"3", "4", "5", "6"};
    m.AddDevice(key, 4, numbers);
    m.SetDisplayName("Bridge");
    return m;
}

TEST_F(PortConfigModelTest, ChangesAndNumberChecks)
{
    // A change is judged by text, so "05" counts as one although its number is still 5. Values too
    // large are held at 256: 18446744073709551621 is 2^64 + 5 and would pass as 5 if it wrapped
    // round. An empty text is 0 and valid, "12ab" is read up to the first letter, and "-3" is
    // refused although 3 is handed back.
    struct Case {
        const char* text;
        bool changed;
        bool valid;
        DWORD number;
    } cases[] = {
        {"5", false, true, 5},   {"05", true, true, 5},     {"255", true, true, 255},
        {"256", true, false, 256}, {"99999999999", true, false, 256}, {"18446744073709551621", true, false, 256},
        {"0", true, true, 0},     {"", true, true, 0},       {"12ab", true, true, 12},
        {"-3", true, false, 3},
    };
    for (const Case& c : cases) {
        CPortConfigModel m = FourPorts();
        // Index 2 is the port loaded as 5, so the text "5" is the one case without a change.
        m.m_strPortText[2] = c.text;
        EXPECT_EQ(m.IsPortChanged(2), c.changed) << c.text;
        EXPECT_EQ(m.AnyPortChanged(), c.changed) << c.text;
        DWORD n = 0;
        EXPECT_EQ(CPortConfigModel::PortNumber(c.text, n), c.valid) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
        EXPECT_EQ(m.FirstInvalidPort(), c.valid ? -1 : 2) << c.text;
    }
    EXPECT_EQ(CPortConfigModel::RangeMessage("COM"), "ERROR! COM port numbers must be between 1 and 255.");
}

TEST_F(PortConfigModelTest, DuplicateWarningListsChangedPortsWhoseNumbersAreClaimed)
{
    BYTE usage[256] = {};
    // The table is indexed by number less 1: COM3 sits at index 2 and COM255 at 254.
    usage[2] = usage[3] = usage[4] = usage[5] = 1;  // COM3-6: the adapter's own ports
    usage[254] = 1;                                  // COM255
    struct Case {
        const char* texts[4];
        const char* listed;  // nullptr: no warning
    } cases[] = {
        {{"4", "3", "5", "6"}, " 4, 3"},    // a swap: each number is claimed by the other port
        {{"9", "9", "5", "6"}, nullptr},    // one new number twice, claimed by nobody
        {{"0", "", "5", "6"}, nullptr},     // 0 and empty never reach the table
        {{"3", "4", "255", "6"}, " 255"},
        {{"3", "4", "05", "6"}, " 05"},
    };
    for (const Case& c : cases) {
        CPortConfigModel m = FourPorts();
        m.FillInUse(usage);
        for (int k = 0; k < 4; ++k)
            m.m_strPortText[k] = c.texts[k];
        CString warning = m.DuplicateWarning();
        if (!c.listed) {
            EXPECT_TRUE(warning.IsEmpty()) << warning.GetString();
            continue;
        }
        std::string expected = std::string("Warning! COM number(s):") + c.listed +
                               " already assigned to another device such as another\nCOM port or modem.\n\nUsing "
                               "duplicate names can lead to inaccessible devices and changed settings.\n\nIf you "
                               "would like to avoid this risk, please click the 'Cancel' button and then select\n"
                               "different COM number(s) for this device.\n\nOtherwise click the 'Ok' button to "
                               "continue with your current number assignment.";
        EXPECT_EQ(std::string(warning.GetString()), expected);
    }
}

TEST_F(PortConfigModelTest, StoreWritesThePortListAndTheNameOnlyWhenItChangedBeyondCase)
{
    MakeKey(ValueKey("K12345678-0"));
    CPortConfigModel m = FourPorts();
    // An emptied port keeps its place as an empty field, so the numbers after it still belong to
    // the right ports: "3,,9,6".
    m.m_strPortText[1] = "";
    m.m_strPortText[2] = "9";
    // Differs from the loaded "Bridge" in case alone, so EasyName is not written.
    m.m_strDisplayName = "BRIDGE";
    m.Store(kXp);
    EXPECT_EQ(ReadValue(ValueKey("K12345678-0"), "ComSetup"), "3,,9,6");
    EXPECT_EQ(ReadValue(ValueKey("K12345678-0"), "EasyName"), "<none>");
    EXPECT_EQ(ReadValue(ValueKey("K12345678-0"), "FirstComNum"), "<none>");

    m.m_strDisplayName = "Mast head";
    m.Store(kXp);
    EXPECT_EQ(ReadValue(ValueKey("K12345678-0"), "EasyName"), "Mast head");
}

TEST_F(PortConfigModelTest, ATwoDeviceUnitStoresEachDevicesPortsUnderItsOwnKey)
{
    MakeKey(ValueKey("U-1"));
    CPortConfigModel m;
    CString a[4] = {"3", "4", "5", "6"}, b[4] = {"7", "8", "9", "10"};
    m.AddDevice("U-1", 4, a);
    m.AddDevice("U-2", 4, b);  // its key is missing: the error, and the first device is still stored
    EXPECT_EQ(m.Ports(), 8);
    int index = -1;
    // Ports are numbered through the whole unit: port 6 lies past the first device's four, which
    // makes it port 2 of device 1.
    EXPECT_EQ(m.DeviceOfPort(6, &index), 1);
    EXPECT_EQ(index, 2);
    m.m_strPortText[5] = "18";
    // Has to be set up before Store, which shows the box while it runs.
    MessageBoxScript::Expect("An error occured during attempt to assign COM Port numbers.\n\nError #2 - The system "
                             "cannot find the file specified.\r\n",
                             wxOK);
    m.Store(kXp);
    EXPECT_EQ(ReadValue(ValueKey("U-1"), "ComSetup"), "3,4,5,6");
    // The typed number stays in the model even though storing this device failed.
    EXPECT_EQ(m.JoinDevicePortNumbers(1), "7,18,9,10");
}

TEST_F(PortConfigModelTest, OnWindows98TheFirstNumberIsStoredUnderTheEnumKey)
{
    // The Enum key is the one made here, not the key under Services, since under Windows 98 both
    // values go there. FirstComNum is the first port's number, stored as a DWORD.
    MakeKey("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_W1");
    CPortConfigModel m;
    CString numbers[2] = {"3", "4"};
    m.AddDevice("W1", 2, numbers);
    m.m_strPortText[0] = "12";
    m.Store(k98);
    EXPECT_EQ(ReadValue("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_W1", "FirstComNum"), "dword 12");
    EXPECT_EQ(ReadValue("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_W1", "ComSetup"), "12,4");
}

TEST_F(PortConfigModelTest, TextsAndTheMappingTitle)
{
    CPortConfigModel m = FourPorts();
    EXPECT_EQ(m.InstructionText(),
              "To assign a new COM number to one of the ports, type the new number in the field next to the port "
              "number.");
    // With no value stored the mode is off, and the title speaks of the converter's serial number.
    EXPECT_FALSE(CPortConfigModel::ReadComMappingMode(kXp));
    EXPECT_EQ(m.GroupTitle(false), "COM ports based on converter serial number");
    MakeKey("System\\CurrentControlSet\\Services\\TarnSer");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0, KEY_ALL_ACCESS,
                            &key),
              ERROR_SUCCESS);
    DWORD on = 1;
    RegSetValueExA(key, "ComMappingBasedOnUSBPort", 0, REG_DWORD, reinterpret_cast<BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    EXPECT_TRUE(CPortConfigModel::ReadComMappingMode(kXp));
    // The value is still 1 here; under the Windows 98 flags it doesn't count.
    EXPECT_FALSE(CPortConfigModel::ReadComMappingMode(k98));
    EXPECT_EQ(m.GroupTitle(true), "COM ports based on physical USB ports");
}

TEST_F(PortConfigModelTest, TheDisplayNameKeepsAtMost271Characters)
{
    CPortConfigModel m;
    // The 300 characters are cut to 271 when the name is loaded.
    m.SetDisplayName(CString(std::string(300, 'n').c_str()));
    EXPECT_EQ(m.m_strLoadedDisplayName.GetLength(), 271);
}

}  // namespace
