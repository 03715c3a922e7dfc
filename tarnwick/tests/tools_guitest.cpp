// The utility's tool dialogs under a display against a real driver host (tarnser-host) with
// simulated adapters: the Port Status dialog polling a port that a program holds open, logging
// and closing when the adapter is unplugged; the power dialog switching a port; the port test
// through the internal loopback; the debug dialog refused by this driver.
#include "driver/host/tests/hostprocess.h"
#include "driver/frame/usbserialioctl.h"
#include "platform/devices/devices.h"
#include "platform/devices/serialcontrol.h"
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/afx.h"
#include "platform/mfc/dialogscript.h"
#include "platform/system/localtime.h"
#include "tarnwick/debugleveldlg.h"
#include "tarnwick/debugzones.h"
#include "tarnwick/generalpage.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnapp.h"
#include "tarnwick/tarnsheet.h"
#include "platform/system/version.h"
#include "testkit/harness/guitest.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portstatusdlg.h"
#include "tarnwick/porttestdlg.h"
#include "tarnwick/powermgt.h"
#include "tarnwick/tests/adapterreplies.h"
#include "tarnwick/toolsresource.h"
#include "tarnwick/updatefwdlg.h"
#include "tarnwick/wirediagramdlg.h"
#include "testkit/usb/simtiadapter.h"
#include "testkit/harness/screenshot.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;

namespace {

// Shared ground of the tool tests: the dialog script with its collected failures, the host process
// with its simulated adapters, and one unit built by hand so that a dialog can be opened without
// the sheet.
class ToolsGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DialogScript::Install([this](const std::string& f) { failures_.push_back(f); });
        // Tests that open a dialog directly create no CTarnApp, so the OS flags are worked out
        // here. They must say NT, since the host plays an NT driver.
        DetectOsFlags();
        ASSERT_TRUE(IsNtFamily());
    }
    void TearDown() override
    {
        // The order matters: CheckDone reports through the handler, so it comes before Uninstall,
        // and the loop comes after both.
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        for (auto& f : failures_)
            ADD_FAILURE() << f;
        // unit_ holds plain pointers made by Unit(); they are deleted here and the array emptied
        // so that no dangling pointer is left in it.
        for (int i = 0; i < unit_.GetSize(); i++)
            delete unit_.GetAt(i);
        unit_.RemoveAll();
        host_.Stop();
    }
    // The host with one adapter; its ports are COM1 on.
    void StartHost(const std::string& desc) { ASSERT_TRUE(host_.Start({"--adapter", desc})) << host_.Log(); }
    // A unit of one device, number 1, whose ports are COM1.. .
    CTarnwickUnit& Unit(unsigned ports, unsigned productId, const char* serial, unsigned cpuRev = 2)
    {
        ReplyPlan desc;
        desc.cpuRev = cpuRev;
        // Together firmware 1.4.0, which the update dialog shows as 1.04.0.
        desc.fwMajor = 1;
        desc.fwMinor = 4;
        desc.fwBuild = 0;
        desc.ports = ports;
        desc.productId = productId;
        // The model is the low byte of the product: 0x020C gives 0x0C, the model the firmware test
        // passes to its script.
        desc.modelCode = productId & 0xFF;
        desc.strings = {"Tarnwick", "Lookhaven", serial, "PN-1", "", "", serial};
        auto* d = new CTarnwick(TARNWICK_TYPE_SERIAL);
        // EXPECT, because a function that returns a value cannot use ASSERT. The device is given
        // number 1.
        EXPECT_TRUE(d->Fill(1, MakeReplies(desc)));
        // Replaces the COM numbers from the canned replies with 1, 2 and so on, to agree with the
        // names the host gives the ports of its first adapter.
        for (unsigned i = 0; i < ports; i++)
            d->m_strComNumber[i].Format("%u", i + 1);
        // unit_ takes the device over until TearDown. Each call adds one more, so a test calls
        // this once.
        unit_.Add(d);
        return unit_;
    }
    static HANDLE OpenPort(const char* name)
    {
        // Share mode 0 holds the port exclusively, as a terminal program would. The caller closes
        // the handle.
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << name;
        DWORD n = 0;
        ULONG baud = 115200;
        DeviceIoControl(h, IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof baud, nullptr, 0, &n, nullptr);
        return h;
    }
    static void Send(HANDLE h, size_t n)
    {
        std::string data(n, 'q');
        DWORD put = 0;
        // Without an OVERLAPPED the call returns when the write is complete, so the byte counts
        // are settled before the next poll.
        EXPECT_TRUE(WriteFile(h, data.data(), DWORD(n), &put, nullptr));
        EXPECT_EQ(n, put);
    }

    // Defined below, outside the unnamed namespace block, and shared by the two loopback tests,
    // which differ only in the adapter.
    void PortTestTwice(const char* desc, unsigned productId, const char* serial);

    hosttest::HostProcess host_;
    CTarnwickUnit unit_;
    std::vector<std::string> failures_;
};

}  // namespace

TEST_F(ToolsGuiTest, PortStatusPollsAPortHeldOpenLogsAndClosesWhenTheAdapterLeaves)
{
    StartHost("classic:serial=TW1000001,ports=2");
    // The fields are year, month, weekday, day, hour, minute, second: Friday 7 March 2008,
    // 09:05:03, as the log header must print it.
    SYSTEMTIME fixed = {2008, 3, 5, 7, 9, 5, 3, 0};
    platform::system::SetFixedLocalTime(&fixed);
    std::string log = TempPath("status.log");
    // Opened inside the script but declared out here, so that it stays open until the dialog has
    // ended and can be closed after that.
    HANDLE com = INVALID_HANDLE_VALUE;
    CPortStatusDlg dialog(nullptr, 2);
    dialog.m_pUnit = &Unit(2, 0x0101, "TW1000001");
    DialogScript::Expect(IDD_PORTSTATUS, [&](DialogDriver& d) {
        // A closed port.
        CString caption;
        d.Window().GetWindowText(caption);
        EXPECT_STREQ("Status COM2: Port Closed", caption);
        EXPECT_EQ("Lookhaven [TW1000001] - COM2", std::string(d.Text(1016)));
        EXPECT_EQ("0", std::string(d.Text(1112)));
        EXPECT_EQ("0", std::string(d.Text(1118)));
        EXPECT_TRUE(d.Visible(1302));
        EXPECT_FALSE(d.Visible(1303));

        // The interval in seconds, by which the rates are divided: 100 bytes in the first poll
        // make 50 per second.
        d.SetText(1343, "2");
        com = OpenPort("\\\\.\\COM2");
        Send(com, 100);
        // Fires the poll by hand instead of waiting 2 seconds, so each call stands for exactly one
        // interval.
        d.FireTimer(CPortStatusDlg::kPollTimer);
        d.Window().GetWindowText(caption);
        EXPECT_STREQ("Status COM2: Port Open", caption);
        EXPECT_EQ("100", std::string(d.Text(1112)));
        EXPECT_EQ("50", std::string(d.Text(1118)));

        // Queued first, because the click on 1341 opens the file dialog and returns after it has
        // closed.
        DialogScript::ExpectFileDialog(IDOK, log.c_str(), [](const CFileDialog& f) {
            EXPECT_EQ("log", f.DefaultExt());
            EXPECT_TRUE(f.IsOpen());
        });
        d.Click(1341);
        // While logging, the stop button 1342 takes the place of 1341, and the interval is locked,
        // since the log header has already recorded it.
        EXPECT_TRUE(d.Visible(1342));
        EXPECT_FALSE(d.Visible(1341));
        EXPECT_FALSE(d.Enabled(1343));
        EXPECT_FALSE(d.Enabled(1344));
        // The total grows from 100 to 2148, and the rate is 2048 / 2 = 1024.
        Send(com, 2048);
        d.FireTimer(CPortStatusDlg::kPollTimer);
        EXPECT_EQ("2148", std::string(d.Text(1112)));
        EXPECT_EQ("1024", std::string(d.Text(1118)));
        EXPECT_EQ("0", std::string(d.Text(1119)));
        // One byte in 2 seconds is 1 / 2 = 0 in whole numbers: the rate shows 0 although the total
        // moved on to 2149.
        Send(com, 1);
        d.FireTimer(CPortStatusDlg::kPollTimer);
        EXPECT_EQ("0", std::string(d.Text(1118)));
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_port_status");
        // Stops the log before the unplugging, so the last poll adds no line to it.
        d.Click(1342);
        EXPECT_TRUE(d.Enabled(1343));

        // Unplugging the adapter ends the dialog at the next poll.
        std::string out;
        EXPECT_EQ(0, hosttest::HostCommand({"unplug", "TW1000001"}, &out)) << out;
        d.FireTimer(CPortStatusDlg::kPollTimer);
        // Nothing clicks OK in this script; the dialog closes itself, and DoModal still returns
        // IDOK.
        EXPECT_TRUE(d.As<CDialog>().HasEnded());
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    // The fixed time is process-wide; null gives the real clock back to the tests that follow.
    platform::system::SetFixedLocalTime(nullptr);
    if (com != INVALID_HANDLE_VALUE)
        CloseHandle(com);
    std::string text = ReadFile(log);
    // Steps over the rule of 82 dashes and the 4 characters behind it, which leaves just the
    // polled lines.
    std::string lines = text.substr(text.find(std::string(82, '-')) + 86);
    EXPECT_EQ(0u, text.find("Date: 3/7/2008\r\nTime: 09:05:03\r\nPort: COM2\r\nInterval: 2 seconds\r\n\r\n"
                            "RTS,CTS,DTR,DSR,CD,RI,TX Total,RX Total,TX CPS,RX CPS,Break,Overrun,Parity,Framing\r\n"))
        << text;
    // Two polls while logging: the lines as the port had them, one CRLF line each.
    ASSERT_EQ(2, std::count(lines.begin(), lines.end(), '\n')) << lines;
    // From the left: TX total 2148, RX total 0, TX rate 1024, RX rate 0, then the four error
    // counts. The signal columns in front are left open because they depend on the port. The poll
    // at 100 bytes came before logging started and has no line.
    EXPECT_NE(std::string::npos, lines.find(",2148,0,1024,0,0,0,0,0\r\n")) << lines;
    EXPECT_NE(std::string::npos, lines.find(",2149,0,0,0,0,0,0,0\r\n")) << lines;
}

TEST_F(ToolsGuiTest, PowerDialogSwitchesAPortAndShowsTheControllersReport)
{
    // The pid and serial agree with those given to Unit() below, so the dialog's picture of the
    // adapter fits the simulated one.
    StartHost("ti:serial=LK0000001,pid=0312,ports=4,sensor=2,power=1");
    CPowerMgt dialog;
    dialog.m_pUnit = &Unit(4, 0x0312, "LK0000001");
    DialogScript::Expect(IDD_POWERMGT, [&](DialogDriver& d) {
        EXPECT_EQ("Lookhaven [LK0000001]", std::string(d.Text(1112)));
        // Eight switchable ports on product 0x0312, all off.
        for (int id : {1294, 1295, 1306, 1309}) {
            EXPECT_TRUE(d.Visible(id)) << id;
            EXPECT_EQ("OFF", std::string(d.Text(id)));
        }
        EXPECT_TRUE(d.Visible(1103));
        // Clicking the box switches the port within the call; its own text turns to ON, and 1286
        // appears beside it.
        d.Click(1295);
        EXPECT_TRUE(d.Checked(1295));
        EXPECT_EQ("ON", std::string(d.Text(1295)));
        EXPECT_TRUE(d.Visible(1286));
        EXPECT_FALSE(d.Visible(1290));
        d.Click(1309);
        EXPECT_EQ("ON", std::string(d.Text(1309)));
        // The refresh timer brings the display up to date again; ON must survive it, which a
        // caption changed by the click alone would not show.
        d.FireTimer(CPowerMgt::kRefreshTimer);
        EXPECT_EQ("ON", std::string(d.Text(1295)));
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_power");
        d.Click(1295);
        EXPECT_EQ("OFF", std::string(d.Text(1295)));
        // 1286 goes out although 1309 is still on, so it follows 1295 and not the set of ports as
        // a whole.
        EXPECT_FALSE(d.Visible(1286));
        d.Click(IDOK);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
}

// The port test of a two-port adapter through the internal loopback: all ports, then again with
// one left out, then none.
void ToolsGuiTest::PortTestTwice(const char* desc, unsigned productId, const char* serial)
{
    StartHost(desc);
    CPortTestDlg dialog;
    dialog.m_pUnit = &Unit(2, productId, serial);
    DialogScript::Expect(IDD_PORTTEST, [&](DialogDriver& d) {
        EXPECT_EQ("Port1 [COM1]:", std::string(d.Text(1113)));
        EXPECT_TRUE(d.Visible(1114));
        // With two ports the controls for the third, 1115 and 1098, stay hidden.
        EXPECT_FALSE(d.Visible(1115));
        EXPECT_FALSE(d.Visible(1098));
        // The loopback is ticked from the start, and while it is, the flow control list 1181 is
        // disabled.
        EXPECT_TRUE(d.Checked(1122));
        EXPECT_FALSE(d.Enabled(1181));
        // The click runs the whole test and returns when it is over, so the results can be read on
        // the next line.
        d.Click(1095);
        EXPECT_EQ("Passed", std::string(d.Text(1096)));
        EXPECT_EQ("Passed", std::string(d.Text(1097)));
        // Unticks the second port. The next run must also wipe its earlier "Passed", or a stale
        // result would look like a new one.
        d.Click(1114);
        d.Click(1095);
        EXPECT_EQ("Passed", std::string(d.Text(1096)));
        EXPECT_EQ("", std::string(d.Text(1097)));
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_port_test");
        // Without the loopback the flow list opens, still at XON/XOFF.
        d.Click(1122);
        EXPECT_TRUE(d.Enabled(1181));
        // Unticks the first port as well, leaving none. The run then tests nothing and just clears
        // the remaining result, so turning off the loopback does not matter here.
        d.Click(1133);
        d.Click(1095);
        EXPECT_EQ("", std::string(d.Text(1096)));
        d.Click(IDOK);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
}

TEST_F(ToolsGuiTest, PortTestThroughTheInternalLoopbackOfATiAdapter)
{
    // Product 0x0201 goes with the ti descriptor and 0x0101 with the classic one in the next test,
    // so both adapter kinds go through the same steps.
    PortTestTwice("ti:serial=TI0000001,ports=2", 0x0201, "TI0000001");
}

TEST_F(ToolsGuiTest, PortTestThroughTheInternalLoopbackOfAClassicAdapter)
{
    PortTestTwice("classic:serial=TW1000001,ports=2", 0x0101, "TW1000001");
}

TEST_F(ToolsGuiTest, DebugZonesAreRefusedByThisDriver)
{
    StartHost("classic:serial=TW1000001,ports=2");
    CDebugLevelDlg dialog;
    dialog.m_pUnit = &Unit(2, 0x0101, "TW1000001");
    // Queued ahead of the dialog because the zones are read while it sets itself up. After the
    // refusal the level stays blank behind the colon.
    MessageBoxScript::Expect("Get Debug Zones IOCTL Failed.", wxOK);
    DialogScript::Expect(IDD_DEBUGLEVEL, [&](DialogDriver& d) {
        EXPECT_EQ("Current Tarn Debug Level:", std::string(d.Text(1155)));
        EXPECT_FALSE(d.Checked(1140));
        // 1151 ticks all zones and 1152 clears them; 1138 is checked as a sample. Both work on the
        // boxes alone and need no answer from the device.
        d.Click(1151);
        EXPECT_TRUE(d.Checked(1138));
        MessageBoxScript::Expect("Set Debug Zones IOCTL Failed.", wxOK);
        d.Click(1149);
        // A refused write leaves the ticks as the user set them.
        EXPECT_TRUE(d.Checked(1138));
        d.Click(1152);
        EXPECT_FALSE(d.Checked(1138));
        d.Click(IDOK);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
}

namespace {

// A device that answers the debug-zone codes: the mask set is kept, a read returns answer.
class ZoneStandIn : public DeviceLink {
public:
    // Holds a reference to the test's own variable, because the opener builds a new link for each
    // open and the mask has to outlive them.
    ZoneStandIn(uint32_t& set, uint32_t answer) : set_(set), answer_(answer) {}
    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytes) override
    {
        *bytes = 0;
        // The size is checked before copying, so a short buffer fails like an unknown code, with
        // *bytes at 0.
        if (code == IOCTL_USBSERIAL_SET_DEBUG_ZONES && inSize >= 4) {
            memcpy(&set_, in, 4);
            return true;
        }
        if (code == IOCTL_USBSERIAL_GET_DEBUG_ZONES && outSize >= 4) {
            // Returns the fixed answer even after a set; the stored mask is never read back.
            memcpy(out, &answer_, 4);
            *bytes = 4;
            return true;
        }
        return false;
    }
    bool Read(void*, uint32_t, uint32_t*) override { return false; }
    bool Write(const void*, uint32_t, uint32_t*) override { return false; }
    uint32_t LastError() override { return 1; }

private:
    uint32_t& set_;
    uint32_t answer_;
};

}  // namespace

TEST_F(ToolsGuiTest, DebugZonesOfADeviceThatAnswers)
{
    uint32_t set = 0;
    auto previous = DeviceLink::SetOpener(
        [&](const std::string&) -> std::unique_ptr<DeviceLink> { return std::make_unique<ZoneStandIn>(set, 0x80000101u); });
    CDebugLevelDlg dialog;
    dialog.m_pUnit = &Unit(2, 0x0101, "TW1000001");
    DialogScript::Expect(IDD_DEBUGLEVEL, [&](DialogDriver& d) {
        EXPECT_EQ("Current Tarn Debug Level: 80000101", std::string(d.Text(1155)));
        std::vector<int> ticked;
        for (const auto& zone : DebugZones::kZones)
            if (d.Checked(zone.id))
                ticked.push_back(zone.id);
        // 0x80000101 has bits 31, 8 and 0 set, hence three ticked boxes. The ids are in the order
        // of kZones, so reordering that table changes this list.
        EXPECT_EQ((std::vector<int>{1140, 1126, 1138}), ticked);
        d.Click(1151);
        d.Click(1149);
        // All zones together cover bits 0 to 17 and 29 to 31; the bits between belong to no box
        // and stay 0 even with everything ticked.
        EXPECT_EQ(0xE003FFFFu, set);
        EXPECT_EQ("Current Tarn Debug Level: e003ffff", std::string(d.Text(1155)));
        d.Click(IDOK);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    // The opener is shared by the whole process; leaving this one in place would cut later tests
    // off from the host.
    DeviceLink::SetOpener(previous);
}

TEST_F(ToolsGuiTest, FirmwareUpdateThroughTheHostLeavesTheImageTheScriptComputes)
{
    StartHost("ti:serial=LK0000001,pid=020C,ports=4,sensor=2");
    // The adapter's memory ahead of the update. The script applies the ROM to it and so gives an
    // expected result that does not come from the dialog's own code.
    std::string before = testkit::usb::SimTiAdapter::SensorImage(0x0C, 2, 1, 4, 4);
    kelvo::test::WriteFile(TempPath("before.bin"), before);
    std::string script = "python3 " + kelvo::test::SourceDir() + "/tarnwick/tests/romfiles.py";
    std::string rom = TempPath("new.rom");
    // Model 0x0C is the low byte of product 0x020C, and revision 2 is the default of Unit().
    // Version 1.5 appears in the dialog as 1.05.0.
    ASSERT_EQ(0, kelvo::test::RunCommand(script + " rom " + rom + " --model 0x0C --rev 2 --version 1.5"));
    ASSERT_EQ(0, kelvo::test::RunCommand(script + " apply " + TempPath("before.bin") + " " + rom + " " +
                                         TempPath("after.bin") + " --rev 2"));
    CUpdateFwDlg dialog;
    dialog.m_pUnit = &Unit(4, 0x020C, "LK0000001");
    // The file is asked for while the dialog sets itself up.
    DialogScript::ExpectFileDialog(IDOK, rom.c_str(), [](const CFileDialog& f) { EXPECT_EQ("rom", f.DefaultExt()); });
    DialogScript::Expect(IDD_UPDATEFW, [&](DialogDriver& d) {
        EXPECT_EQ("Your Lookhaven currently contains firmware version: 1.04.0", std::string(d.Text(1221)));
        EXPECT_EQ("You have selected the file 'new.rom' which contains firmware version: 1.05.0",
                  std::string(d.Text(1220)));
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_firmware_update");
        // Both boxes are queued before the click, in the order they appear: the click asks for
        // confirmation, writes the firmware and reports success before it returns. The dialog then
        // ends itself with IDOK.
        MessageBoxScript::Expect("Are you sure that you wish to update the Lookhaven firmware from version 1.04.0 to "
                                 "version 1.05.0?\n\nClick the OK button to continue, otherwise click the Cancel "
                                 "button to exit.",
                                 wxOK);
        MessageBoxScript::Expect("Your Lookhaven firmware has been successfully updated to version: 1.05.0", wxOK);
        d.Click(1223);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    // The adapter restarts and comes back; its memory is the script's image.
    std::string memory;
    // During the restart the device cannot be opened for a while, so the read is retried until it
    // succeeds or WaitFor gives up.
    ASSERT_TRUE(kelvo::test::WaitFor([&] {
        // The adapter may come back under another number, so both names are tried in each round.
        for (const char* name : {"\\\\.\\USBSERIAL002", "\\\\.\\USBSERIAL001"}) {
            auto device = DeviceLink::Open(name);
            if (!device)
                continue;
            // One buffer serves as input and output: an 8-byte header with start 0 and length
            // 0x4000, then room for the 16384 bytes asked for.
            std::string block(8 + 0x4000, '\0');
            uint32_t header[2] = {0, 0x4000};
            memcpy(&block[0], header, 8);
            uint32_t got = 0;
            if (device->Control(IOCTL_USBSERIAL_READ_MEMORY, &block[0], uint32_t(block.size()), &block[0],
                                uint32_t(block.size()), &got)) {
                // Drops the header, so that only the memory itself is compared.
                memory = block.substr(8);
                return true;
            }
        }
        return false;
    }));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 16 KB of binary data.
    EXPECT_TRUE(memory == ReadFile(TempPath("after.bin")));
}

TEST_F(ToolsGuiTest, WiringDiagram)
{
    CWireDiagramDlg dialog;
    DialogScript::Expect(IDD_WIREDIAGRAM, [&](DialogDriver& d) {
        EXPECT_TRUE(d.Visible(1301));
        EXPECT_FALSE(d.Visible(IDOK));
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_wiring_diagram");
        // There is no visible OK button to click, so the script ends the dialog directly, and
        // DoModal returns the code given here.
        d.End(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
}

TEST_F(ToolsGuiTest, TheGeneralPageOpensPowerManagementAndPortStatus)
{
    ASSERT_TRUE(platform::system::SetVersionProfile("7"));
    // The order of the adapters decides the COM numbers: the first has four ports and takes COM1
    // to COM4, so the second starts at COM5.
    ASSERT_TRUE(host_.Start({"--adapter", "ti:serial=LK0000001,pid=020C,ports=4,sensor=2,power=1", "--adapter",
                             "ti:serial=TI0000001,ports=2"}))
        << host_.Log();
    CTarnApp app;
    app.SetCommandLine("");
    DialogScript::ExpectSheet("USB Serial Ports", [&](DialogDriver& d) {
        CGeneralPage& page = *d.As<CTarnSheet>().GeneralPage();
        CTreeCtrl& tree = page.m_Tree;
        HTREEITEM sensor = tree.GetRootItem();
        ASSERT_TRUE(sensor);
        EXPECT_EQ("Lookhaven [LK0000001]", tree.GetItemText(sensor).str());
        tree.SelectItem(sensor);
        EXPECT_TRUE(d.Enabled(IDC_POWERMGT));
        // This adapter offers power management but no port test.
        EXPECT_FALSE(d.Enabled(IDC_TESTPORTS));
        DialogScript::Expect(IDD_POWERMGT, [](DialogDriver& p) {
            EXPECT_EQ("OFF", std::string(p.Text(1294)));
            // Product 0x020C shows fewer switches than 0x0312, where 1306 is visible.
            EXPECT_FALSE(p.Visible(1306));
            p.Click(1294);
            EXPECT_EQ("ON", std::string(p.Text(1294)));
            p.Click(IDOK);
        });
        d.Click(IDC_POWERMGT);

        HTREEITEM classic = tree.GetNextSiblingItem(sensor);
        ASSERT_TRUE(classic);
        // The second child of the second adapter, hence COM6.
        HTREEITEM port = tree.GetNextSiblingItem(tree.GetChildItem(classic));
        ASSERT_TRUE(port);
        EXPECT_EQ("Port2 [COM6]", tree.GetItemText(port).str());
        tree.SelectItem(port);
        EXPECT_TRUE(d.Enabled(IDC_PORTSTATUS));
        DialogScript::Expect(IDD_PORTSTATUS, [](DialogDriver& p) {
            CString caption;
            p.Window().GetWindowText(caption);
            EXPECT_STREQ("Status COM6: Port Closed", caption);
            EXPECT_EQ("USB Serial Adapter [TI0000001] - COM6", std::string(p.Text(1016)));
            p.Click(IDOK);
        });
        d.Click(IDC_PORTSTATUS);
        // Opening and closing both dialogs must leave the tree with its two adapters, neither lost
        // nor listed twice.
        EXPECT_EQ(2u, [&] {
            unsigned n = 0;
            for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i))
                n++;
            return n;
        }());
        d.Click(IDOK);
    });
    EXPECT_FALSE(app.InitInstance());
}
