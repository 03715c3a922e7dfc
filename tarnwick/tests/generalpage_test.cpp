// The General page without a display: its tree, the commands a selection enables, when a
// device change refreshes, and the hold on refreshes while a dialog holds a unit.
#include "platform/registry/registry.h"
#include "platform/system/version.h"
#include "tarnwick/adapterdevice.h"
#include "tarnwick/generalpage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tests/adapterreplies.h"
#include "tarnwick/tests/testregistry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The devices the page finds: device number -> answers.
std::map<UINT, TarnwickReplies> g_devices;
// Calls of ReadFake since SetUp, refused ones included, so a test can tell how many device numbers
// a refresh tried.
int g_reads = 0;

// The page reads devices through this while the fixture has it installed. False means no device at
// that number, and replies is then left as it was.
bool ReadFake(UINT type, UINT n, TarnwickReplies& replies)
{
    // Counted before the type is looked at, so tries at printer-port numbers count too: 999
    // numbers for each of two types make the 1998 reads the first test expects.
    ++g_reads;
    if (type != TARNWICK_TYPE_SERIAL)
        return false;
    auto it = g_devices.find(n);
    if (it == g_devices.end())
        return false;
    replies = it->second;
    return true;
}

// Seconds on the page's clock. The tests move it by hand, so the three-second rule is checked at
// exact distances and without waiting.
time_t g_now = 1000;
time_t FixedClock()
{
    return g_now;
}

// The plan of one adapter. The defaults describe the plain four-port model; a test changes model,
// flags or features to get another row of the enabling table.
ReplyPlan Plan(const char* serial, unsigned model = 0x0201, unsigned flags = 0, unsigned features = 1)
{
    ReplyPlan s;
    s.modelCode = model;
    s.flags = flags;
    s.features = features;
    // The serial goes in at two places, index 2 and index 6, with the three strings between them
    // left blank.
    s.strings = {"Maker", "USB-4COM", serial, "", "", "", serial};
    return s;
}

// The value holds one word per port of this device, by position: {0, 0, 0x1000} marks its third
// port. The size is in bytes, so those three words are stored as 12.
void SetPortFlags(const std::string& key, std::vector<DWORD> words)
{
    SetRegValue(AdapterParamsPath(key), "PortFlags", REG_BINARY, words.data(),
                static_cast<DWORD>(words.size() * 4));
}

// The reader, the clock, the version profile and OsFlags are shared by the whole process, so SetUp
// puts them into a known state before each test.
class GeneralPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_devices.clear();
        g_reads = 0;
        g_now = 1000;
        SetAdapterDeviceReader(&ReadFake);
        CGeneralPage::SetClock(&FixedClock);
        UseProfile("7");
    }
    // Takes the fakes out of both hooks again, so that tests outside this fixture don't run on
    // them.
    void TearDown() override
    {
        SetAdapterDeviceReader(nullptr);
        CGeneralPage::SetClock(nullptr);
    }
    void UseProfile(const char* name)
    {
        ASSERT_TRUE(platform::system::SetVersionProfile(name));
        // Cleared before detection so that no flag of the profile used before can remain when a
        // test changes profiles midway.
        OsFlags = 0;
        DetectOsFlags();
    }
    // Makes the selection the tree would report. A port is a zero-based index into the item's
    // ports, and -1 means the adapter item itself, for which text stays empty.
    static CGeneralPage::Selection Select(const CGeneralPage::UnitItem& item, int port = -1)
    {
        CGeneralPage::Selection s;
        s.unit = item.unit;
        s.port = port >= 0;
        if (port >= 0)
            s.text = item.ports[port].text;
        // The texts of the whole unit go along even when one port is selected; the firmware port
        // list is built from them.
        for (const auto& p : item.ports)
            s.portTexts.push_back(p.text);
        return s;
    }
};

TEST_F(GeneralPageTest, ATwoDeviceUnitIsOneAdapterItemWithPortsOneToEight)
{
    // Numbers 2 and 5 are not adjacent: the two devices are joined by the serial they share before
    // the suffix, not by their place in the scan.
    g_devices[2] = MakeReplies(Plan("K12345678-1"));
    g_devices[5] = MakeReplies(Plan("K12345678-2"));
    g_devices[9] = MakeReplies(Plan("V55555555-1"));
    // The first device brings four ports, so the third port of the second is Port7 of the unit.
    // That is index 6 below, the one port with image 3.
    SetPortFlags("K12345678-2", {0, 0, 0x1000});

    CGeneralPage page;
    page.m_strFamily = "Tarnwick";
    // The result is 1 with two units in the tree, so it is not a count of units.
    EXPECT_EQ(1, page.RefreshDeviceList());
    EXPECT_EQ(2 * 999, g_reads);  // every number, serial and printer-port devices
    const auto& items = page.TreeItems();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("USB-4COM [K12345678-1]", items[0].text);
    EXPECT_EQ(2, items[0].image);
    ASSERT_EQ(8u, items[0].ports.size());
    // Port numbers run on across the two devices, while the COM numbers start again at COM3 with
    // the second.
    const std::vector<std::string> expected = {"Port1 [COM3]", "Port2 [COM4]", "Port3 [COM5]",
                                               "Port4 [COM6]", "Port5 [COM3]", "Port6 [COM4]",
                                               "Port7 [COM5]", "Port8 [COM6]"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(expected[i], items[0].ports[i].text.str());
        EXPECT_EQ(i == 6 ? 3 : 1, items[0].ports[i].image) << i;
    }
    // A unit of one device drops the suffix from its text and has another image than the unit of
    // two.
    EXPECT_EQ("USB-4COM [V55555555]", items[1].text);
    EXPECT_EQ(0, items[1].image);
    EXPECT_EQ("", page.StatusText());

    // With the map empty each read fails, and the refresh has to drop the old items and name the
    // family in the status text.
    g_devices.clear();
    page.RefreshDeviceList();
    EXPECT_TRUE(page.TreeItems().empty());
    EXPECT_EQ("No Tarnwick devices were detected.", page.StatusText());
}

TEST_F(GeneralPageTest, EnablingTable)
{
    g_devices[1] = MakeReplies(Plan("V00000001-1"));                   // plain
    g_devices[2] = MakeReplies(Plan("V00000002-1", 3));                // modem
    g_devices[3] = MakeReplies(Plan("V00000003-1", 0x0C, 0x40));       // sensor with power mgt
    g_devices[4] = MakeReplies(Plan("V00000004-1", 0x0D, 0x40));       // sensor
    g_devices[5] = MakeReplies(Plan("V00000005-1", 4, 0, 0));          // no descriptors
    CGeneralPage page;
    page.RefreshDeviceList();
    // A copy, because the rows below keep addresses of its elements. It must not grow or shrink
    // while they are in use.
    auto items = page.TreeItems();
    ASSERT_EQ(5u, items.size());

    // A printer-port unit, as the scan makes one.
    CTarnwickList printers;
    {
        CTarnwick* lpt = new CTarnwick(TARNWICK_TYPE_PRINTER);
        TarnwickReplies r;
        r.idStrings = IdStringBlock({"M", "", "LPTKEY"});
        ASSERT_TRUE(lpt->Fill(1, r));
        printers.AddDevice(lpt);
    }
    // The items carry unit pointers that Select passes on, so printers has to live as long as the
    // rows are used.
    auto printerItems = CGeneralPage::BuildTree(printers);

    // One selection under one profile and user, with the commands it should enable. The letters
    // stand at fixed positions: I 0, C 1, F 3, T 4, U 5, P 6, S 7 and V 9, with blanks at 2 and 8.
    struct Row {
        const CGeneralPage::UnitItem* item;
        bool port;
        bool admin;
        const char* os;
        // information, configure, portFlags, testPorts, update, powerMgt, portStatus, saveConfig
        const char* enabled;
    };
    // Neighbouring rows differ in one condition. Without administrator rights the plain adapter
    // goes from "IC FT    V" to "I   T    V", losing configure and port flags. Profile 98 takes
    // saveConfig from it and everything from its port. Models 0x0C and 0x0D both have flag 0x40,
    // yet just the first gets powerMgt, so the flag alone is not enough.
    const Row rows[] = {
        {&items[0], false, true, "7", "IC FT    V"},
        {&items[0], false, false, "7", "I   T    V"},
        {&items[0], true, true, "7", "       S V"},
        {&items[0], true, true, "98", "        "},
        {&items[0], false, true, "98", "IC FT   "},
        {&items[1], false, true, "7", "IC F U   V"},
        {&items[1], false, false, "7", "I        V"},
        {&items[1], true, true, "7", "         V"},
        {&items[2], false, true, "7", "IC   UP  V"},
        {&items[2], false, false, "7", "I        V"},
        {&items[3], false, true, "7", "IC   U   V"},
        {&items[4], false, true, "7", "IC F     V"},
        {&items[4], true, true, "xp", "         V"},
        {&printerItems[0], false, true, "7", "IC       V"},
        {&printerItems[0], true, true, "nt4", "         V"},
    };
    for (const Row& r : rows) {
        // Names the row in a failure, since the compared strings don't tell which unit, user or
        // profile they came from.
        SCOPED_TRACE(std::string(r.item->text) + (r.port ? " port " : " adapter ") +
                     (r.admin ? "admin " : "user ") + r.os);
        // Profile and user must be in place before ApplySelection, which works out the enabling
        // that is read back below.
        UseProfile(r.os);
        ASSERT_TRUE(platform::system::SetUserIsAdministrator(r.admin));
        page.ApplySelection(Select(*r.item, r.port ? 0 : -1));
        const CGeneralPage::Enabling& e = page.CurrentEnabling();
        // Built position by position in the table's layout, fixed blanks included, so a failure
        // shows at once which letter differs.
        std::string got;
        got += e.information ? 'I' : ' ';
        got += e.configure ? 'C' : ' ';
        got += ' ';
        got += e.portFlags ? 'F' : ' ';
        got += e.testPorts ? 'T' : ' ';
        got += e.update ? 'U' : ' ';
        got += e.powerMgt ? 'P' : ' ';
        got += e.portStatus ? 'S' : ' ';
        got += ' ';
        got += e.saveConfig ? 'V' : ' ';
        std::string want = r.enabled;
        want.resize(got.size(), ' ');  // the table leaves out trailing blanks
        EXPECT_EQ(want, got);
    }
}

TEST_F(GeneralPageTest, WithoutTheMembershipCheckTheUserCountsAsAdministrator)
{
    // Profile 7 has the membership check, so the answer set here comes through.
    ASSERT_TRUE(platform::system::SetUserIsAdministrator(false));
    EXPECT_FALSE(CGeneralPage::IsUserAdmin());
    UseProfile("nt4");  // no CheckTokenMembership
    // Set to false once more, so the true that follows can come from the profile alone.
    ASSERT_TRUE(platform::system::SetUserIsAdministrator(false));
    EXPECT_TRUE(CGeneralPage::IsUserAdmin());
}

TEST_F(GeneralPageTest, PortSelectionGivesItsComNumberAndAModemItsPortList)
{
    // The digits after COM count, with or without a port name in front. A disabled port or an LPT
    // name gives 0, which thus means no COM port.
    EXPECT_EQ(12, CGeneralPage::ComNumberOfItemText("Port1 [COM12]"));
    EXPECT_EQ(0, CGeneralPage::ComNumberOfItemText("Port2 [<Disabled>]"));
    EXPECT_EQ(0, CGeneralPage::ComNumberOfItemText("Port2 [LPT1]"));
    EXPECT_EQ(7, CGeneralPage::ComNumberOfItemText("COM7"));

    g_devices[1] = MakeReplies(Plan("V00000002-1", 3));
    CGeneralPage page;
    page.RefreshDeviceList();
    const auto& item = page.TreeItems()[0];
    // Index 2 is the third port. The ports start at COM3, so it is COM5.
    page.ApplySelection(Select(item, 2));
    EXPECT_EQ(5, page.SelectedComNumber());
    page.ApplySelection(Select(item));
    EXPECT_STREQ("3,4,5,6", page.m_szFirmwarePorts);
    EXPECT_EQ("3,4,5,6", page.FirmwarePorts());

    // More than the buffer holds: the buffer keeps the whole numbers that fit, the list all.
    std::vector<CString> many = {"Port1 [COM101]", "Port2 [<Disabled>]", "Port3 [COM102]",
                                 "Port4 [COM103]", "Port5 [COM104]", "Port6 [COM105]"};
    // Port2 is disabled and adds nothing, so six texts give five numbers. Four of them with their
    // commas take 15 characters, all five take 19.
    CGeneralPage::Selection s = Select(item);
    s.portTexts = many;
    page.ApplySelection(s);
    EXPECT_STREQ("101,102,103,104", page.m_szFirmwarePorts);
    EXPECT_EQ("101,102,103,104,105", page.FirmwarePorts());

    // A right-click selects a port item but opens no menu; on an adapter item it does.
    EXPECT_FALSE(CGeneralPage::OpensContextMenu(Select(item, 0)));
    EXPECT_TRUE(CGeneralPage::OpensContextMenu(Select(item)));
    // With nothing selected there is no menu either.
    EXPECT_FALSE(CGeneralPage::OpensContextMenu(CGeneralPage::Selection()));
}

TEST_F(GeneralPageTest, DeviceChangesWithinThreeSecondsOfARefreshGetOneRefreshAtTheirEnd)
{
    CGeneralPage page;
    page.RefreshDeviceList();
    // No device is present in this test, but the refresh still counts and starts the three
    // seconds.
    ASSERT_EQ(1, page.RefreshCount());
    // Two seconds are inside the limit, so both changes end up in one pending refresh instead of
    // running two.
    g_now += 2;
    page.OnDeviceChange(0x8000, 0);
    page.OnDeviceChange(0x8004, 0);
    EXPECT_EQ(1, page.RefreshCount());
    EXPECT_TRUE(page.DeviceChangeRefreshDue());
    // The timer that comes early waits on; at the end of the three seconds it refreshes once.
    page.OnTimer(CGeneralPage::kDeviceChangeTimer);
    EXPECT_EQ(1, page.RefreshCount());
    g_now += 2;  // 4 s after the refresh
    page.OnTimer(CGeneralPage::kDeviceChangeTimer);
    EXPECT_EQ(2, page.RefreshCount());
    EXPECT_FALSE(page.DeviceChangeRefreshDue());
    // A timer that fires with nothing pending must not refresh.
    page.OnTimer(CGeneralPage::kDeviceChangeTimer);
    EXPECT_EQ(2, page.RefreshCount());
    // More than three seconds after a refresh a change refreshes at once.
    g_now += 4;
    page.OnDeviceChange(0x8000, 0);
    EXPECT_EQ(3, page.RefreshCount());
    // A refresh by hand meanwhile serves the change that waits.
    page.OnDeviceChange(0x8004, 0);
    EXPECT_TRUE(page.DeviceChangeRefreshDue());
    page.OnRefresh();
    EXPECT_EQ(4, page.RefreshCount());
    EXPECT_FALSE(page.DeviceChangeRefreshDue());
    // The timer set for the change fires after the refresh by hand has served it, and must find
    // nothing left to do.
    g_now += 4;
    page.OnTimer(CGeneralPage::kDeviceChangeTimer);
    EXPECT_EQ(4, page.RefreshCount());

    // While the port status dialog is open, nothing.
    page.m_bStatusDlgOpen = 1;
    // Ten seconds put the last refresh well behind, so the open dialog alone can hold this one
    // back.
    g_now += 10;
    page.OnDeviceChange(0x8000, 0);
    page.OnPostInit(0, 0);
    EXPECT_EQ(4, page.RefreshCount());
    // The change is dropped, not kept: after the dialog closes it takes another OnPostInit to
    // refresh. A DialogHold, tested next, does remember it.
    EXPECT_FALSE(page.DeviceChangeRefreshDue());
    page.m_bStatusDlgOpen = 0;
    page.OnPostInit(0, 0);
    EXPECT_EQ(5, page.RefreshCount());
}

TEST_F(GeneralPageTest, ADeviceChangeWhileADialogHoldsTheUnitWaitsForTheDialogsEnd)
{
    g_devices[1] = MakeReplies(Plan("K12345678-1"));
    g_devices[2] = MakeReplies(Plan("K12345678-2"));
    CGeneralPage page;
    page.RefreshDeviceList();
    // A plain pointer into the page's list, such as a dialog would keep. A refresh rebuilds the
    // units, which is why it has to wait while the hold lasts.
    CTarnwickUnit* unit = page.TreeItems()[0].unit;
    {
        CGeneralPage::DialogHold hold(page);
        g_devices.erase(2);  // the second device goes
        g_now += 10;
        // Three ways to ask for a refresh, one of them the direct call. None may run under the
        // hold, so the count stays 1.
        page.OnDeviceChange(0x8004, 0);
        page.OnPostInit(0, 0);
        page.RefreshDeviceList();
        EXPECT_EQ(1, page.RefreshCount());
        // The unit the dialog holds is still whole.
        ASSERT_EQ(3, unit->GetSize());
        EXPECT_EQ("K12345678-2", unit->GetAt(2)->m_strUsbSerial);
        {
            // The end of an inner hold must not let the refresh go while the outer one still
            // stands.
            CGeneralPage::DialogHold nested(page);
        }
        EXPECT_EQ(1, page.RefreshCount());
    }
    // One refresh follows the end.
    EXPECT_EQ(2, page.RefreshCount());
    // The three requests became one refresh, and the erased device took its four ports with it:
    // eight are now four.
    ASSERT_EQ(1u, page.TreeItems().size());
    EXPECT_EQ(4u, page.TreeItems()[0].ports.size());

    // A dialog that asks for a refresh at its end, without a device change meanwhile.
    {
        CGeneralPage::DialogHold hold(page);
        hold.RefreshAfter();
    }
    EXPECT_EQ(3, page.RefreshCount());
    {
        // A hold during which nothing was asked for ends without a refresh.
        CGeneralPage::DialogHold hold(page);
    }
    EXPECT_EQ(3, page.RefreshCount());
}

TEST_F(GeneralPageTest, DebugLevelPresentWithoutTheServiceKeyOrWithTheValue)
{
    // No service key counts as present; a key that lacks the value does not. The steps below go
    // through the three states in that order.
    EXPECT_TRUE(CGeneralPage::DebugLevelPresent());
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TarnSer",
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    EXPECT_FALSE(CGeneralPage::DebugLevelPresent());
    const char level[] = "x";
    // The size takes in the closing zero, as a REG_SZ value needs.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(h, "TarnDebugLevel", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(level), sizeof level));
    RegCloseKey(h);
    EXPECT_TRUE(CGeneralPage::DebugLevelPresent());
}

}  // namespace
