// The adapter model: what a device's answers and its registry values make of it, and how the
// device list groups devices into units.
#include "platform/registry/registry.h"
#include "platform/system/version.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portinfodlg.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tests/adapterreplies.h"
#include "tarnwick/tests/testregistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The parent path of the adapters' value keys; the tests append an adapter key to it directly.
const std::string kParams = AdapterParamsPath("");

// Stores the name a port has under its own device key, which is separate from the adapter's value
// key. Ports count from 0 here.
void SetPortName(const std::string& adapterKey, int port, const std::string& name)
{
    SetRegText(PortParamsPath(adapterKey, port), "PortName", name);
}

// Starts each test under the XP profile. A test of another system's rules calls UseProfile again,
// which clears the global flags before detecting them, so the bits of the earlier profile don't
// mix with the new ones.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { UseProfile("xp"); }
    void UseProfile(const char* name)
    {
        ASSERT_TRUE(platform::system::SetVersionProfile(name));
        OsFlags = 0;
        DetectOsFlags();
    }
    // Turns a plan into the answers a device would send and fills a serial adapter from them, with
    // n as its device number. A failed Fill is recorded as a test failure, but the object is
    // returned all the same, so the caller never gets null.
    std::unique_ptr<CTarnwick> Device(const ReplyPlan& desc, UINT n = 1)
    {
        auto d = std::make_unique<CTarnwick>(TARNWICK_TYPE_SERIAL);
        EXPECT_TRUE(d->Fill(n, MakeReplies(desc)));
        return d;
    }
    // Copies the labels into a standard vector, so one comparison covers count, order and text,
    // and a mismatch prints the whole list.
    static std::vector<std::string> Labels(const CTarnwick& d)
    {
        std::vector<std::string> out;
        for (int i = 0; i < d.m_PortLabels.GetSize(); ++i)
            out.push_back(d.m_PortLabels[i].str());
        return out;
    }
};

TEST_F(ModelTest, ProductInformationTextsAndClassification)
{
    // The device number is 7 to tell it apart from the unit index, which comes from the "-1" at
    // the end of the serial.
    auto d = Device(ReplyPlan{}, 7);
    EXPECT_EQ("Tarnwick Ltd", d->m_strManufacturer);
    EXPECT_EQ("USB-4COM", d->m_strDeviceName);
    EXPECT_EQ("V12345678-1", d->m_strAdapterKey);
    EXPECT_EQ("V12345678-1", d->m_strUsbSerial);
    EXPECT_EQ("PN-4000", d->m_strIdString4);
    EXPECT_EQ("2024-03-01", d->m_strIdString6);
    EXPECT_EQ("0x0A2D", d->m_strVendorId);
    EXPECT_EQ("0x0201", d->m_strProductId);
    EXPECT_EQ("1.13.7", d->m_strBootVersion);
    EXPECT_EQ("2.00.6", d->m_strFirmwareVersion);
    EXPECT_EQ("32KB", d->m_strRomSize);
    EXPECT_EQ("16KB", d->m_strRamSize);
    EXPECT_EQ("2", d->m_strCpuRevision);
    EXPECT_EQ("3", d->m_strBoardRevision);
    EXPECT_EQ("4", d->m_strPortCount);
    EXPECT_EQ(7u, d->m_nDeviceNumber);
    EXPECT_EQ(1u, d->m_nUnitIndex);
    // The major number times 256 plus the minor one: "2.00.6" gives 512, and the last part plays
    // no role.
    EXPECT_EQ(2u * 256u + 0u, d->m_nFirmwareNumber);
    EXPECT_TRUE(d->m_bCpuRevAbove1);
    EXPECT_EQ("USB Serial Ports", d->m_strFamily);

    // Flag 0x80 is looked at before 0x40: 0xC0 holds both, and just m_bFlag80 results. With 0x40
    // alone the features decide: 0 means no descriptors, while 1 with one of the sensor codes
    // gives a sensor. Of those codes 0x0D is the one without power management. With no flags,
    // model 3 is a modem and model 4 is nothing special.
    const struct {
        const char* name;
        unsigned model, flags, features;
        bool flag80, noDescriptors, sensor, powerMgt, modem;
    } cases[] = {
        {"per-port interface wins", 3, 0xC0, 0, true, false, false, false, false},
        {"no descriptors", 3, 0x40, 0, false, true, false, false, false},
        {"sensor 0x0C", 0x0C, 0x40, 1, false, false, true, true, false},
        {"sensor 0x0E", 0x0E, 0x40, 1, false, false, true, true, false},
        {"sensor 0x12", 0x12, 0x40, 1, false, false, true, true, false},
        {"sensor 0x0D", 0x0D, 0x40, 1, false, false, true, false, false},
        {"modem", 3, 0, 1, false, false, false, false, true},
        {"plain", 4, 0, 1, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyPlan s;
        s.modelCode = c.model;
        s.flags = c.flags;
        s.features = c.features;
        auto e = Device(s);
        EXPECT_EQ(c.flag80, e->m_bFlag80);
        EXPECT_EQ(c.noDescriptors, e->m_bNoDescriptors);
        EXPECT_EQ(c.sensor, e->m_bSensor);
        EXPECT_EQ(c.powerMgt, e->m_bPowerMgt);
        EXPECT_EQ(c.modem, e->m_bModem);
    }
}

TEST_F(ModelTest, DisplayNameFromEasyNameOrTheAdapterKey)
{
    // A stored EasyName wins over the adapter key. The cases below use other keys, so this value
    // doesn't reach them.
    SetRegText(kParams + "V12345678-1", "EasyName", "Lab Bench 3");
    EXPECT_EQ("Lab Bench 3", Device(ReplyPlan{})->m_strDisplayName);

    // Without an EasyName the key is shortened for display. "W00000042-3" loses its "-3", while a
    // key starting with B stays whole. "Port_1234" loses its last character under product 0x0201
    // but not under 0x0300, and "Port12-1" under 0x0247 keeps its "-". "S-" and "V" have no index
    // to cut and stay as they are.
    const struct {
        const char* key;
        unsigned productId;
        const char* shown;
    } cases[] = {
        {"W00000042-3", 0x0201, "W00000042"}, {"B12345678-1", 0x0201, "B12345678-1"},
        {"Port_1234", 0x0201, "Port_123"},    {"Port_1234", 0x0300, "Port_1234"},
        {"Port12-1", 0x0247, "Port12-"},      {"S-", 0x0201, "S-"},
        {"V", 0x0201, "V"},                   {"A1-2", 0x0201, "A1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ReplyPlan s;
        s.productId = c.productId;
        // The adapter key is the third identification string, after the maker and the product
        // name.
        s.strings = {"M", "Product", c.key};
        EXPECT_EQ(c.shown, Device(s)->m_strDisplayName);
    }
}

TEST_F(ModelTest, IdentificationStringsAreReadWithinTheBytesReturned)
{
    std::vector<uint8_t> block = IdStringBlock({"One", "Two", "Three"});
    const uint8_t* b = block.data();
    EXPECT_EQ("One", CTarnwick::ReadIdString(b, block.size(), 1));
    EXPECT_EQ("Three", CTarnwick::ReadIdString(b, block.size(), 3));
    // Strings count from 1, so both 0 and a number past the last string give an empty text.
    EXPECT_EQ("", CTarnwick::ReadIdString(b, block.size(), 4));
    EXPECT_EQ("", CTarnwick::ReadIdString(b, block.size(), 0));
    // Cut inside the third string: only what lies inside the bytes.
    EXPECT_EQ("Th", CTarnwick::ReadIdString(b, block.size() - 8, 3));
    // A count larger than the strings present: the missing ones are empty.
    block[0] = 9;
    EXPECT_EQ("", CTarnwick::ReadIdString(block.data(), block.size(), 7));
    // With one byte the count is there but no character is, so the result is empty rather than a
    // read past the end.
    EXPECT_EQ("", CTarnwick::ReadIdString(b, 1, 1));
    // A character beyond 8 bits keeps its low byte; one whose low byte is 0 ends the string.
    std::vector<uint8_t> wide = {1, 0, 'A', 0, 0x41, 0x01, 0x00, 0x01, 'Z', 0, 0, 0};
    EXPECT_EQ("AA", CTarnwick::ReadIdString(wide.data(), wide.size(), 1));

    // A device whose block ends inside string 3 keeps the part that came.
    ReplyPlan s;
    TarnwickReplies r = MakeReplies(s);
    r.idStrings = IdStringBlock({"Maker", "Name", "K12345678-2"});
    // The last 6 bytes are "-", "2" and the terminator. The key becomes "K12345678", and with the
    // "-2" gone the unit index is 0.
    r.idStrings.resize(r.idStrings.size() - 6);
    CTarnwick d(TARNWICK_TYPE_SERIAL);
    ASSERT_TRUE(d.Fill(1, r));
    EXPECT_EQ("K12345678", d.m_strAdapterKey);
    EXPECT_EQ(0u, d.m_nUnitIndex);
}

TEST_F(ModelTest, UnitSerialAndIndex)
{
    ReplyPlan six;
    // Six strings leave out the seventh, which holds the USB serial; the adapter key then stands
    // in for it, and its "-2" gives the index.
    six.strings = {"M", "P", "K55555555-2", "", "", ""};
    auto d = Device(six);
    EXPECT_EQ("K55555555-2", d->m_strUsbSerial);
    EXPECT_EQ(2u, d->m_nUnitIndex);

    // Only a digit after the "-" is an index.
    const struct {
        const char* serial;
        DWORD index;
    } cases[] = {{"K1-9", 9}, {"K1-x", 0}, {"K1--", 0}, {"K19", 0}, {"-5", 5}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        ReplyPlan s;
        s.strings = {"M", "P", "KEY", "", "", "", c.serial};
        EXPECT_EQ(c.index, Device(s)->m_nUnitIndex);
    }
}

TEST_F(ModelTest, PortNumbersFromFirstComNumTheStoredListOrPortNames)
{
    const std::string key = kParams + "V12345678-1";
    // No values at all: from COM3.
    EXPECT_EQ((std::vector<std::string>{"COM3", "COM4", "COM5", "COM6"}), Labels(*Device(ReplyPlan{})));

    // This value stays in the registry for the rest of the test, which is why the last cases fall
    // back to COM10 and not to COM3.
    SetRegDword(key, "FirstComNum", 10);
    EXPECT_EQ((std::vector<std::string>{"COM10", "COM11", "COM12", "COM13"}),
              Labels(*Device(ReplyPlan{})));

    // The 9x list ("ComSetup") counts outside NT 5 and 6.
    UseProfile("98");
    // One number for four ports: the last number in the list is repeated for the ports that are
    // left.
    SetRegText("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_V12345678-1", "ComSetup", "5");
    EXPECT_EQ((std::vector<std::string>{"COM5", "COM5", "COM5", "COM5"}), Labels(*Device(ReplyPlan{})));
    // The empty field takes no port, and the 0 disables the second port in spite of the spaces
    // around it. The 9 goes to the third port and, being last, is repeated for the fourth.
    SetRegText("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_V12345678-1", "ComSetup", "7,, 0 ,9");
    EXPECT_EQ((std::vector<std::string>{"COM7", "<Disabled>", "COM9", "COM9"}),
              Labels(*Device(ReplyPlan{})));

    // NT 5: the ports' PortName values, when every port has one.
    UseProfile("xp");
    // Gives COM20, COM22, COM24 and COM26; the line after the loop replaces the third with COM0,
    // which shows as disabled. These names win over the FirstComNum still stored.
    for (int i = 0; i < 4; ++i)
        SetPortName("V12345678-1", i, "COM" + std::to_string(20 + i * 2));
    SetPortName("V12345678-1", 2, "COM0");
    auto d = Device(ReplyPlan{});
    EXPECT_EQ((std::vector<std::string>{"COM20", "COM22", "<Disabled>", "COM26"}), Labels(*d));
    // The first argument picks the port whose label is shown, the second is the position printed
    // after "Port", counted from 0: position 5 prints as "Port6". A port index past the last one
    // gives an empty text.
    EXPECT_EQ("Port3 [<Disabled>]", d->FormatPortLabel(2, 2));
    EXPECT_EQ("Port6 [COM22]", d->FormatPortLabel(1, 5));
    EXPECT_EQ("", d->FormatPortLabel(4, 0));

    // One PortName missing, or too short to hold a number: the list from FirstComNum.
    for (const char* bad : {"", "CO", "COM"}) {
        SCOPED_TRACE(bad);
        if (*bad)
            SetPortName("V12345678-1", 1, bad);
        else
            RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                          "System\\CurrentControlSet\\Enum\\TarnSer\\V12345678-1\\PORT_1\\Device Parameters");
        EXPECT_EQ((std::vector<std::string>{"COM10", "COM11", "COM12", "COM13"}),
                  Labels(*Device(ReplyPlan{})));
    }
}

TEST_F(ModelTest, PortFlagsMarkPortsAndTheValueKeyIsMade)
{
    const std::string key = kParams + "V12345678-1";
    // Three words for a device of four ports. Word 1 is not zero, so port 1 counts as having
    // settings; port 3 has no word of its own and counts as having none.
    DWORD words[3] = {0, 0x100, 0};
    SetRegValue(key, "PortFlags", REG_BINARY, words, sizeof words);
    auto d = Device(ReplyPlan{});
    EXPECT_FALSE(d->PortHasSettings(0));
    EXPECT_TRUE(d->PortHasSettings(1));
    EXPECT_FALSE(d->PortHasSettings(3));
    EXPECT_TRUE(d->AnyPortHasSettings());

    // The value key of an adapter without values is made by the query.
    ReplyPlan s;
    s.strings = {"M", "P", "FRESHKEY"};
    // The device itself is dropped; what matters is the key that Fill leaves in the registry.
    Device(s);
    HKEY made;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kParams + "FRESHKEY").c_str(), 0, KEY_READ, &made));
    RegCloseKey(made);

    // An adapter key is one key name: one holding a "\" reaches no other key.
    SetRegDword(kParams + "A\\B", "FirstComNum", 40);
    s.strings = {"M", "P", "A\\B"};
    EXPECT_EQ((std::vector<std::string>{"COM3", "COM4", "COM5", "COM6"}), Labels(*Device(s)));
}

TEST_F(ModelTest, MoreThanSixteenPortsKeepTheFirstSixteen)
{
    ReplyPlan s;
    // The count text keeps the 20 the device reports, while the ports and their labels stop at 16.
    // Numbering from COM3, the sixteenth label is COM18.
    s.ports = 20;
    s.strings = {"M", "P", "BIG"};
    auto d = Device(s);
    EXPECT_EQ("20", d->m_strPortCount);
    EXPECT_EQ(16, d->GetPortCount());
    EXPECT_EQ(16, d->m_PortLabels.GetSize());
    EXPECT_EQ("COM18", d->m_PortLabels[15]);
}

TEST_F(ModelTest, ShortAnswersAreNoDevice)
{
    // Each half shortens one answer and leaves the other whole, so it is clear which one Fill
    // refuses. The answers are made afresh in between.
    TarnwickReplies r = MakeReplies(ReplyPlan{});
    r.productInfo.resize(39);
    CTarnwick a(TARNWICK_TYPE_SERIAL);
    EXPECT_FALSE(a.Fill(1, r));
    r = MakeReplies(ReplyPlan{});
    r.idStrings.resize(1);
    CTarnwick b(TARNWICK_TYPE_SERIAL);
    EXPECT_FALSE(b.Fill(1, r));
}

TEST_F(ModelTest, PrinterPortWithoutAProductName)
{
    // A printer adapter is filled from its identification strings alone, with no product
    // information given. The port count is 1, the empty product name is replaced by a fixed text,
    // and the label takes the device number: 3 gives LPT3.
    CTarnwick p(TARNWICK_TYPE_PRINTER);
    TarnwickReplies r;
    r.idStrings = IdStringBlock({"Maker", "", "LPTKEY"});
    ASSERT_TRUE(p.Fill(3, r));
    EXPECT_EQ("Printer Port", p.m_strDeviceName);
    EXPECT_EQ("1", p.m_strPortCount);
    EXPECT_TRUE(p.m_bPrinter);
    EXPECT_EQ("UsbPrint", p.m_strService);
    EXPECT_EQ((std::vector<std::string>{"LPT3"}), Labels(p));
}

// The list's grouping, with devices made from answers.
class ListTest : public ModelTest {
protected:
    // Makes a device whose adapter key and USB serial are the same text, with a device number one
    // higher than the last. It returns a bare pointer, which the tests hand to the list and don't
    // delete themselves.
    CTarnwick* Serial(const char* serial, unsigned ports = 4)
    {
        ReplyPlan s;
        s.ports = ports;
        s.strings = {"M", "P", serial, "", "", "", serial};
        CTarnwick* d = new CTarnwick(TARNWICK_TYPE_SERIAL);
        EXPECT_TRUE(d->Fill(++m_n, MakeReplies(s)));
        return d;
    }
    UINT m_n = 0;
};

TEST_F(ListTest, DevicesOfOneSerialFormOneUnitInTheirSlots)
{
    // The digit after the "-" is the slot within the unit: "-1" and "-2" fill slots 1 and 2, and
    // slot 0 stays null, so the size is 3 for two devices. The V device added in between shows
    // that the parts of a unit need not arrive one after the other.
    CTarnwickList list;
    list.AddDevice(Serial("K12345678-1"));
    list.AddDevice(Serial("V00000001-1"));
    list.AddDevice(Serial("K12345678-2"));
    ASSERT_EQ(2, list.GetCount());
    CTarnwickUnit* unit = list.GetUnit(0);
    ASSERT_EQ(3, unit->GetSize());
    EXPECT_EQ(nullptr, unit->GetAt(0));
    EXPECT_EQ("K12345678-1", unit->GetAt(1)->m_strUsbSerial);
    EXPECT_EQ("K12345678-2", unit->GetAt(2)->m_strUsbSerial);
    EXPECT_EQ(unit->GetAt(1), CTarnwickList::FirstDevice(unit));
    EXPECT_EQ(nullptr, list.GetUnit(2));
}

TEST_F(ListTest, AUnitWhoseOnlyDeviceSitsInSlotEightOrNineStillMatches)
{
    CTarnwickList list;
    // The unit starts with slots 0 to 7 empty, so a match has to look for a filled slot instead of
    // trusting the first ones. "-9" grows it to 10 slots, and "-1", though added last, becomes the
    // first device.
    list.AddDevice(Serial("K77777777-8"));
    list.AddDevice(Serial("K77777777-9"));
    list.AddDevice(Serial("K77777777-1"));
    ASSERT_EQ(1, list.GetCount());
    CTarnwickUnit* unit = list.GetUnit(0);
    ASSERT_EQ(10, unit->GetSize());
    EXPECT_NE(nullptr, unit->GetAt(8));
    EXPECT_NE(nullptr, unit->GetAt(9));
    EXPECT_NE(nullptr, unit->GetAt(1));
    EXPECT_EQ(unit->GetAt(1), CTarnwickList::FirstDevice(unit));
}

TEST_F(ListTest, TwoDevicesClaimingOneSlotAreBothKept)
{
    CTarnwickList list;
    list.AddDevice(Serial("K12121212-1"));
    list.AddDevice(Serial("K12121212-1"));
    // The second device doesn't replace the first in its slot; it opens a unit of its own, and
    // neither is lost.
    ASSERT_EQ(2, list.GetCount());
    EXPECT_NE(nullptr, CTarnwickList::FirstDevice(list.GetUnit(0)));
    EXPECT_NE(nullptr, CTarnwickList::FirstDevice(list.GetUnit(1)));
}

TEST_F(ListTest, InformationDialogValues)
{
    // Four devices make three units, since the two K devices share a serial. Their 8 ports each
    // are added up to 16 in the last dialog checked.
    CTarnwickList list;
    list.AddDevice(Serial("V12345678-1"));
    list.AddDevice(Serial("B12345678-1"));
    list.AddDevice(Serial("K40404040-1", 8));
    list.AddDevice(Serial("K40404040-2", 8));

    CPortInfoDlg one;
    one.m_pUnit = list.GetUnit(0);
    // Takes the values from the unit into the dialog's members without a window being made.
    one.TakeValues();
    EXPECT_EQ("V12345678", one.m_strSerial);
    EXPECT_EQ("4", one.m_strPortCount);
    EXPECT_EQ("1.13.7", one.m_strBootVersion);
    EXPECT_EQ("2.00.6", one.m_strFirmwareVersion);
    EXPECT_EQ("32KB", one.m_strRomSize);
    EXPECT_EQ("16KB", one.m_strRamSize);
    EXPECT_EQ("V12345678", one.m_strIdentifier);

    CPortInfoDlg b;
    b.m_pUnit = list.GetUnit(1);
    b.TakeValues();
    EXPECT_EQ("B12345678-1", b.m_strSerial);

    CPortInfoDlg two;
    two.m_pUnit = list.GetUnit(2);
    two.TakeValues();
    EXPECT_EQ("16", two.m_strPortCount);
    EXPECT_EQ("K40404040-1", two.m_strSerial);

    // A dash and the character after it are cut for these first letters. "V1-" and "W-" have
    // nothing after the dash and stay whole, as does "A2", which has no dash.
    const struct {
        const char* serial;
        const char* shown;
    } serials[] = {{"V1-", "V1-"}, {"S1-2", "S1"}, {"I-2", "I"}, {"A2", "A2"}, {"W-", "W-"}, {"", ""}};
    for (const auto& c : serials)
        EXPECT_EQ(c.shown, CPortInfoDlg::DisplaySerial(c.serial)) << c.serial;

    // Without a unit nothing is taken.
    CPortInfoDlg none;
    none.TakeValues();
    EXPECT_EQ("", none.m_strSerial);
}

}  // namespace
