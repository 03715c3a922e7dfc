// The firmware wizard under a display: the start's questions and the sheet run through the
// dialog script, the selection page's checks, the exit codes 0, 1 and 101, and two ports updated
// from the wizard against simulated loaders on the fast clock (one of them silent). A screenshot
// of each page goes to <build>/artifacts.
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/afx.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/screenshot.h"
#include "testkit/harness/testenv.h"
#include "tolvimar/orrindaleapp.h"
#include "tolvimar/resource.h"
#include "tolvimar/tests/flashtesting.h"
#include "tolvimar/wizard.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace flashtest;

namespace {

// Each test queues the expected dialogs and message boxes with their answers, then calls
// InitInstance(), which runs the wizard sheet to its end. The lambda given to ExpectSheet
// therefore runs inside that call, after the lines that stand below it in the test. The updates
// run beside the sheet, and FinishProgress joins the two: it waits for the devices and then fires
// the page's timer. Afterwards the exit code, the devices kept in the app and the loaders' logs
// are checked.
const char kHexFilter[] = "hex files(*.hex)|*.hex|All Files (*.*)|*.*||";

// The cast is unchecked, so the id must be that of a list box.
CListBox* List(DialogDriver& d, int id)
{
    return static_cast<CListBox*>(d.Item(id));
}

// Copies the lines in index order, so that a test can compare the whole list at once and also
// notice an extra or misplaced line.
std::vector<std::string> Lines(CListBox* list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list->GetCount(); ++i) {
        CString s;
        list->GetText(i, s);
        lines.push_back(s.str());
    }
    return lines;
}

// Waits until every device has its result, then lets the progress page see it.
void FinishProgress(DialogDriver& d, COrrindaleApp& app)
{
    // A failed ASSERT leaves only this function; the caller's script goes on with its next step.
    ASSERT_TRUE(kelvo::test::WaitFor(
        [&] { return TakeProgressSnapshot(app.Devices()).allFinished; }, 60000));
    // Fired by hand, so the check does not depend on when the real timer next ticks.
    d.FireTimer(CPage4::kTimer);
    // The text and the full bar mean that no device is still at work, not that one succeeded: they
    // are the same when every port failed or was cancelled.
    EXPECT_EQ(d.Text(IDC_STATUS), "Programming Complete");
    EXPECT_EQ(static_cast<CProgressCtrl*>(d.Item(IDC_PROGRESS))->GetPos(), 100);
    EXPECT_TRUE(d.Visible(ID_WIZNEXT) && d.Enabled(ID_WIZNEXT));
}

// Puts the dialog script on top of the engine fixture. Script failures are gathered in failures_
// and raised in TearDown().
class WizardTest : public FlashEngineTest {
protected:
    void SetUp() override
    {
        FlashEngineTest::SetUp();
        // The flag is global and the cancelling test leaves it set; without the reset, that state
        // would carry over into the next test in the same process.
        AbortFlag = false;
        OrrindaleAddResources();
        DialogScript::Install([this](const std::string& f) { failures_.push_back(f); });
    }
    void TearDown() override
    {
        // Comes before Uninstall() and before the loop, so that whatever it passes to the handler
        // is still reported.
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        for (const std::string& f : failures_)
            ADD_FAILURE() << f;
        // The base goes down last, the reverse of SetUp().
        FlashEngineTest::TearDown();
    }

    std::vector<std::string> failures_;
};

}  // namespace

TEST_F(WizardTest, SelectionPageChecksAndKeepsTheFirst40Ports)
{
    std::string hex = SmallHex();
    std::string missing = kelvo::test::TempPath("missing.hex");
    COrrindaleApp app;
    // /B alone names no port, so the selection page still appears; the loop at the end of the test
    // shows what becomes of the option.
    app.SetCommandLine("/B");
    DialogScript::ExpectSheet("Orrindale", [&](DialogDriver& d) {
        CWizard& wizard = d.As<CWizard>();
        ASSERT_EQ(wizard.GetActivePage(), &wizard.m_page0);
        EXPECT_EQ(wizard.m_page0.GetCaption(), "Modem Firmware Update Wizard v1.3");
        EXPECT_TRUE(d.Visible(ID_WIZNEXT) && d.Enabled(ID_WIZNEXT));
        EXPECT_FALSE(d.Enabled(ID_WIZBACK) && d.Visible(ID_WIZBACK));
        EXPECT_TRUE(d.Visible(IDCANCEL));
        EXPECT_FALSE(d.Visible(IDC_BOOTCODE));
        EXPECT_FALSE(d.Checked(IDC_BOOTCODE));
        EXPECT_EQ(d.Text(IDC_HEXFILE), "");

        CComboBox* rates = static_cast<CComboBox*>(d.Item(IDC_RATE));
        const unsigned kRates[] = {9600, 19200, 38400, 57600, 115200};
        ASSERT_EQ(rates->GetCount(), 5);
        for (int i = 0; i < 5; ++i) {
            CString text;
            rates->GetLBText(i, text);
            EXPECT_EQ(text, std::to_string(kRates[i]).c_str());
            // The item data carries the rate as a number beside the text, in the same order.
            EXPECT_EQ(rates->GetItemData(i), kRates[i]);
        }
        // Index 4 is 115200, the rate preselected.
        EXPECT_EQ(rates->GetCurSel(), 4);
        CListBox* ports = List(d, IDC_PORTS);
        std::vector<std::string> lines = Lines(ports);
        // The list offers all numbers from 1 to 255 whether or not such a port exists; line i is
        // COM(i+1).
        ASSERT_EQ(lines.size(), 255u);
        EXPECT_EQ(lines[0], "COM1");
        EXPECT_EQ(lines[254], "COM255");
        EXPECT_EQ(ports->GetItemData(4), reinterpret_cast<DWORD_PTR>(app.Devices()[4]));

        // Each refusal keeps the page.
        MessageBoxScript::Expect("ERROR: You must select at least one communications port.", wxOK);
        // The box has to be expected before the click, since the click itself brings it up.
        d.Click(ID_WIZNEXT);
        for (int i = 10; i < 55; ++i)  // 45 ports: COM11 to COM55
            ports->SetSel(i);
        MessageBoxScript::Expect("ERROR: You must specify a .hex file.", wxOK);
        d.Click(ID_WIZNEXT);
        d.SetText(IDC_HEXFILE, missing.c_str());
        MessageBoxScript::Expect(("ERROR: Unable to open " + missing + ".\n\tPlease specify again.").c_str(), wxOK);
        d.Click(ID_WIZNEXT);
        // A folder exists but is no HEX file; it gets the same refusal as a missing path.
        std::string folder = kelvo::test::TempDir();
        d.SetText(IDC_HEXFILE, folder.c_str());
        MessageBoxScript::Expect(("ERROR: Unable to open " + folder + ".\n\tPlease specify again.").c_str(), wxOK);
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(wizard.GetActivePage(), &wizard.m_page0);
        // The refusals have left the device list whole; it is cut down only once the selection is
        // accepted.
        EXPECT_EQ(app.m_devices.size(), 255u);

        // Browse fills the path; the file dialog offers HEX files.
        DialogScript::ExpectFileDialog(IDOK, hex.c_str(), [](const CFileDialog& f) {
            EXPECT_TRUE(f.IsOpen());
            EXPECT_EQ(f.Filter(), kHexFilter);
        });
        d.Click(IDC_BROWSE);
        EXPECT_EQ(d.Text(IDC_HEXFILE), hex.c_str());
        // Index 3 of the rates is 57600, which the devices must hold at the end.
        d.Select(IDC_RATE, 3);
        kelvo::test::SaveScreenshot(wizard.GetWx(), "tolvimar_selection_page");

        d.Click(ID_WIZNEXT);
        ASSERT_EQ(wizard.GetActivePage(), &wizard.m_page4);
        // No such ports here: every update ends at once.
        FinishProgress(d, app);
        d.Click(ID_WIZNEXT);
        ASSERT_EQ(wizard.GetActivePage(), &wizard.m_page6);
        std::vector<std::string> results = Lines(List(d, IDC_RESULTS));
        // Of the 45 selected ports the first 40 stay: COM11 to COM50, while COM51 to COM55 are
        // dropped without a message.
        ASSERT_EQ(results.size(), 40u);
        EXPECT_EQ(results.front(), "COM11 : Unable to open port");
        EXPECT_EQ(results.back(), "COM50 : Unable to open port");
        EXPECT_EQ(d.Text(IDC_STATUS), "0 of 40 updated successfully");
        d.Click(ID_WIZFINISH);
    });
    // False is the normal return here: the sheet has already run to its end inside the call, and
    // MFC then starts no message loop.
    EXPECT_FALSE(app.InitInstance());
    // The wizard's code tells that it was finished, not how the updates went: 0 although none of
    // the 40 ports was updated.
    EXPECT_EQ(app.ExitInstance(), 0);
    ASSERT_EQ(app.m_devices.size(), 40u);
    EXPECT_EQ(app.m_devices.front()->ShortName(), "COM11");
    EXPECT_EQ(app.m_devices.back()->ShortName(), "COM50");
    for (CFlashDevice* d : app.Devices()) {
        EXPECT_EQ(d->m_rate, 57600u);
        EXPECT_EQ(d->m_hexPath, hex);
        EXPECT_FALSE(d->m_bootCode);  // the hidden box, unticked, wins over /B
    }
    EXPECT_EQ(app.HexFile(), hex);
}

// Every case has its own app, so no device list or exit code carries over from the case before.
TEST_F(WizardTest, ExitCodes)
{
    std::string hex = SmallHex();
    {
        // Cancel on the selection page: 1.
        COrrindaleApp app;
        DialogScript::ExpectSheet("Orrindale", [](DialogDriver& d) { d.Click(IDCANCEL); });
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.ExitInstance(), 1);
    }
    {
        // Cancel in the file dialog at the start: 0, and no wizard.
        COrrindaleApp app;
        app.SetCommandLine("/P 3,4 /R 115200");
        MessageBoxScript::Expect("You will need to select the *.HEX file that will be used to "
                                 "update the Modem Firmware.",
                                 wxOK);
        DialogScript::ExpectFileDialog(IDCANCEL);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.ExitInstance(), 0);
        // An ASSERT, because the next line reads the first entry.
        ASSERT_EQ(MessageBoxScript::Shown().size(), 1u);
        EXPECT_TRUE(MessageBoxScript::Shown()[0].style & wxICON_INFORMATION);
    }
    {
        // A selection that keeps no device: 101, Finish only, Cancel gone and ignored.
        COrrindaleApp app;
        DialogScript::ExpectSheet("Orrindale", [&](DialogDriver& d) {
            CListBox* ports = List(d, IDC_PORTS);
            ports->SetSel(2);
            // The line stays selected and so passes the check for at least one port, but its empty
            // pointer matches no device and nothing is kept.
            ports->SetItemData(2, 0);  // a line whose device is not in the list
            d.SetText(IDC_HEXFILE, hex.c_str());
            MessageBoxScript::Expect("INTERNAL ERROR: No devices selected.", wxOK);
            d.Click(ID_WIZNEXT);
            CWizard& wizard = d.As<CWizard>();
            EXPECT_EQ(wizard.GetActivePage(), &wizard.m_page0);
            // Programming counts as started although the selection page is still showing; the
            // sheet can now be left by Finish alone.
            EXPECT_TRUE(wizard.ProgrammingStarted());
            EXPECT_FALSE(d.Visible(IDCANCEL));
            EXPECT_FALSE(d.Visible(ID_WIZNEXT));
            EXPECT_TRUE(d.Visible(ID_WIZFINISH) && d.Enabled(ID_WIZFINISH));
            // With the button hidden, the command and the close message are sent straight to the
            // sheet, to show that it ignores them itself.
            wizard.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            wizard.SendMessage(WM_CLOSE);
            EXPECT_FALSE(wizard.HasEnded());
            d.Click(ID_WIZFINISH);
        });
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.ExitInstance(), 101);
        EXPECT_TRUE(app.m_devices.empty());
    }
}

TEST_F(WizardTest, CommandLineWithoutFileAsksForItThenUpdatesTheListedPorts)
{
    std::string hex = SmallHex();
    // The loaders must be listening before InitInstance(), because the updates begin with the
    // sheet and not with a click in this script.
    SimulatedFlashLoader com3("COM3", FlashLoaderFaults(), kFlashSize);
    SimulatedFlashLoader com4("COM4", FlashLoaderFaults(), kFlashSize);
    COrrindaleApp app;
    app.SetCommandLine("/P 3,4 /R 115200");
    MessageBoxScript::Expect("You will need to select the *.HEX file that will be used to "
                             "update the Modem Firmware.",
                             wxOK);
    DialogScript::ExpectFileDialog(IDOK, hex.c_str(), [](const CFileDialog& f) {
        EXPECT_EQ(f.Filter(), kHexFilter);
    });
    DialogScript::ExpectSheet("Orrindale", [&](DialogDriver& d) {
        CWizard& wizard = d.As<CWizard>();
        // Just progress and results: with ports, rate and file known, the selection page is left
        // out.
        EXPECT_EQ(wizard.GetPageCount(), 2);
        ASSERT_EQ(wizard.GetActivePage(), &wizard.m_page4);
        FinishProgress(d, app);
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(Lines(List(d, IDC_RESULTS)),
                  (std::vector<std::string>{"COM3 : Update successful", "COM4 : Update successful"}));
        d.Click(ID_WIZFINISH);
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_TRUE(com3.GetLog().ended);
    EXPECT_TRUE(com4.GetLog().ended);
}

TEST_F(WizardTest, TwoPortsOneSilentThroughTheWizard)
{
    std::string hex = FirmwareHex();
    std::string expected = IntelHexImage(hex);
    FlashLoaderFaults slow;
    slow.lateBlockReplyMs = 300;  // still at work when the silent one has given up
    FlashLoaderFaults silent;
    silent.noAnswer = true;
    SimulatedFlashLoader good("COM61", slow, kFlashSize);
    SimulatedFlashLoader bad("COM62", silent, kFlashSize);
    COrrindaleApp app;
    // The quotes keep the path one argument even if the temporary folder's name holds a blank.
    app.SetCommandLine("/P 61,62 /R 115200 /F \"" + hex + "\"");
    DialogScript::ExpectSheet("Orrindale", [&](DialogDriver& d) {
        CWizard& wizard = d.As<CWizard>();
        ASSERT_EQ(wizard.GetActivePage(), &wizard.m_page4);
        EXPECT_EQ(wizard.m_page4.GetCaption(), "Modem Firmware Update Wizard v1.3");
        EXPECT_FALSE(d.Visible(IDCANCEL));
        EXPECT_TRUE(d.Visible(ID_WIZFINISH));
        // Finish is shown but disabled until the updates are over.
        EXPECT_FALSE(d.Enabled(ID_WIZFINISH));
        EXPECT_EQ(d.Text(IDC_STATUS), "Handshaking");
        CProgressCtrl* bar = static_cast<CProgressCtrl*>(d.Item(IDC_PROGRESS));
        int low = -1, high = -1;
        bar->GetRange(low, high);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, 100);
        EXPECT_EQ(bar->GetPos(), 0);

        // The window stays while devices are being updated.
        d.Click(IDCANCEL);
        wizard.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        wizard.SendMessage(WM_CLOSE);
        EXPECT_FALSE(wizard.HasEnded());

        // The silent one has failed, the other is programming: the page follows the latter.
        CFlashDevice* running = app.Devices()[0];
        ASSERT_TRUE(kelvo::test::WaitFor(
            [&] {
                // The engine's thread writes these fields, so they are read under the status
                // mutex. A result of -1 means still running; the test for another value ends the
                // wait if the good port finishes before a finished block is seen as its last
                // event.
                std::lock_guard<std::mutex> lock(running->m_status.mutex);
                return app.Devices()[1]->Result() != -1 &&
                       (running->m_status.lastEvent == FLASH_EVENT_BLOCK_DONE ||
                        running->m_status.result != -1);
            },
            60000));
        // Taken before the timer fires. The update goes on meanwhile, so the bar is compared with
        // "at least" and not for equality.
        int before = running->m_status.lastValue;
        d.FireTimer(CPage4::kTimer);
        // The update may have finished since the wait; the page then shows the final state and
        // these checks no longer apply.
        if (running->Result() == -1) {
            EXPECT_EQ(d.Text(IDC_STATUS), "Programming");
            EXPECT_GE(bar->GetPos(), before);
            EXPECT_LT(bar->GetPos(), 100);
        }
        kelvo::test::SaveScreenshot(wizard.GetWx(), "tolvimar_progress_page");

        FinishProgress(d, app);
        d.Click(ID_WIZNEXT);
        ASSERT_EQ(wizard.GetActivePage(), &wizard.m_page6);
        EXPECT_TRUE(d.Visible(ID_WIZFINISH) && d.Enabled(ID_WIZFINISH));
        EXPECT_EQ(Lines(List(d, IDC_RESULTS)),
                  (std::vector<std::string>{"COM61 : Update successful", "COM62 : Handshake failure"}));
        EXPECT_EQ(d.Text(IDC_STATUS), "1 of 2 updated successfully");
        kelvo::test::SaveScreenshot(wizard.GetWx(), "tolvimar_results_page");
        d.Click(ID_WIZFINISH);
    });
    EXPECT_FALSE(app.InitInstance());
    // One failed port does not change the wizard's exit code.
    EXPECT_EQ(app.ExitInstance(), 0);
    ASSERT_TRUE(good.WaitEnded(5000));
    EXPECT_TRUE(good.Image() == expected);
    // The silent port never got past the handshake to the question of the rate.
    EXPECT_EQ(bad.GetLog().rateQueries, 0);
}

TEST_F(WizardTest, ProgressPageCancelledAllTheSameStopsEveryUpdate)
{
    // 64 KB without gaps is 16 blocks of 4096, so with late replies both updates are still under
    // way after the first block.
    std::string hex = MakeHex("long.hex", "-generate 0 0x10000 -repeat-string cancelled");
    FlashLoaderFaults slow;
    slow.lateBlockReplyMs = 300;
    SimulatedFlashLoader a("COM63", slow, kFlashSize), b("COM64", slow, kFlashSize);
    COrrindaleApp app;
    app.SetCommandLine("/P 63,64 /R 115200 /F \"" + hex + "\"");
    DialogScript::ExpectSheet("Orrindale", [&](DialogDriver& d) {
        CWizard& wizard = d.As<CWizard>();
        // Waits until both loaders hold a block, so that the cancel meets two running transfers
        // and not a handshake.
        ASSERT_TRUE(kelvo::test::WaitFor(
            [&] { return !a.GetLog().blocks.empty() && !b.GetLog().blocks.empty(); }, 60000));
        wizard.m_page4.OnCancel();  // as the sheet's own cancel would reach it
        EXPECT_TRUE(AbortFlag);
        // Read without waiting: every device must already have its result when OnCancel() returns.
        for (CFlashDevice* device : app.Devices())
            EXPECT_EQ(device->Result(), FLASH_ABORTED);
        // Cancelled devices count as finished, so the page still reaches its end and Next leads to
        // the results.
        FinishProgress(d, app);
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(Lines(List(d, IDC_RESULTS)),
                  (std::vector<std::string>{"COM63 : Aborted by user", "COM64 : Aborted by user"}));
        EXPECT_EQ(d.Text(IDC_STATUS), "0 of 2 updated successfully");
        d.Click(ID_WIZFINISH);
    });
    EXPECT_FALSE(app.InitInstance());
    // Cancelling the updates is not cancelling the wizard: it was left by Finish, hence 0 and not
    // 1.
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_FALSE(a.GetLog().ended);
    EXPECT_FALSE(b.GetLog().ended);
}
