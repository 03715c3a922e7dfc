// The settings sheet as its openers show it: the pages in its tree, the restricted form of the
// first set-up, OK saving the pages in order and staying open on a refusal (what the pages
// before it wrote stays), Cancel leaving every file as it was, and the access check.
#include "settingsfixture.h"

#include "kelvo/robot/mailbot.h"
#include "kelvo/settings/autotransfertimer.h"
#include "kelvo/settings/connectionpage.h"
#include "kelvo/settings/emailpage.h"
#include "kelvo/settings/filterpage.h"
#include "kelvo/settings/gatewaypage.h"
#include "kelvo/settings/gpspage.h"
#include "kelvo/settings/miscpage.h"
#include "kelvo/settings/passworddlg.h"
#include "kelvo/settings/serversettingssheet.h"
#include "kelvo/settings/trackingpage.h"

#include <wx/bookctrl.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace settingstest;
using kelvo::test::Click;
using kelvo::test::DialogScript;

namespace {

using Sheet = CServerSettingsSheet;

// Lists the pages the book holds, in the book's order. A page that is built but not added to the
// book, as GPS and Tracking are, is not among them.
std::vector<std::string> Titles(Sheet& sheet)
{
    std::vector<std::string> titles;
    wxBookCtrlBase* book = sheet.GetBookCtrl();
    for (size_t i = 0; i < book->GetPageCount(); ++i)
        titles.push_back(book->GetPageText(i).ToStdString());
    return titles;
}

// Runs a sheet inside a real modal loop. Show queues a step, opens the sheet and blocks; the step
// edits pages and clicks buttons while the sheet is up, and the checks after Show look at what was
// stored. A step has to end with a click that closes the sheet, or ShowModal does not return.
class SheetTest : public SettingsTest {
protected:
    // Shows the sheet as the openers do, with step in its modal loop.
    int Show(bool restricted, kelvo::test::DialogStep step)
    {
        // The sheet lives on the stack and is gone when Show returns, so pages reached through it
        // may be used only inside the step.
        Sheet sheet(nullptr, Sheet::ID_SETTINGS_SHEET, "Settings");
        sheet.SetRestricted(restricted);
        DialogScript::Expect("CServerSettingsSheet", [&, step](wxDialog& d) {
            // Checks that the dialog handed over is this sheet, which the steps rely on when they
            // cast it to Sheet.
            EXPECT_EQ(&sheet, &d);
            step(d);
        });
        return sheet.ShowModal();
    }
};

}  // namespace

TEST_F(SheetTest, ShowsItsPagesWithGatewaySelectedAndCancelWritesNothing)
{
    // Taken before the sheet is built, so a write made by merely opening it would be noticed as
    // well.
    auto before = Stored();
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        EXPECT_EQ("Settings", d.GetTitle());
        EXPECT_EQ((std::vector<std::string>{"Gateway", "Connection", "E-Mail Settings",
                                            "Miscellaneous", "Mail Filtering"}),
                  Titles(sheet));
        EXPECT_EQ(0, sheet.GetBookCtrl()->GetSelection());
        // Edits on every page, then Cancel.
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "carol");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "Carol");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "9");
        Tick(*sheet.GetFilterPage(), CFilterPage::ID_RESTRICT, true);
        Click(d, CFilterPage::ID_DELETE_ALL);
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, result);
    EXPECT_EQ(before, Stored()) << "Cancel leaves the registry and the files byte for byte";
}

TEST_F(SheetTest, OkSavesEveryPageInOrder)
{
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "carol");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "Carol Deck");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_PASSWORD, "newsecret");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "4");
        Tick(*sheet.GetFilterPage(), CFilterPage::ID_RESTRICT, true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    CRegistry r;
    EXPECT_EQ("carol", r.Gateway.username);
    EXPECT_EQ(4, r.Connection.attempts);
    EXPECT_TRUE(r.Misc.usewhitelistonsend);
    EXPECT_EQ(14u, ReadFile(spool + "/tarpofilt.dat").size());
    EXPECT_EQ("newsecret", Password("carol"));
    // The fixture's log target collects messages from SetUp on; the new password must not be among
    // them.
    EXPECT_EQ(std::string::npos, log.text.find("newsecret"));
}

TEST_F(SheetTest, RestrictedFormKeepsTwoPagesAndSavesOnlyThem)
{
    {
        CRegistry r;
        r.Misc.usewhitelistonsend = false;
        r.SaveMisc();
    }
    int result = Show(true, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        EXPECT_EQ((std::vector<std::string>{"Gateway", "Connection"}), Titles(sheet));
        // In the restricted form these getters return null, so code that uses one has to test it
        // first.
        EXPECT_EQ(nullptr, sheet.GetFilterPage());
        EXPECT_EQ(nullptr, sheet.GetEmailPage());
        EXPECT_EQ(nullptr, sheet.GetMiscPage());
        CGatewayPage& gateway = *sheet.GetGatewayPage();
        // The gateway, its port and the timeouts are locked, while the fields that make up the
        // user's own account stay open.
        for (int id : {CGatewayPage::ID_GATEWAY, CGatewayPage::ID_PORT,
                       CGatewayPage::ID_CONNECTION_TIMEOUT, CGatewayPage::ID_XFER_TIMEOUT})
            EXPECT_FALSE(gateway.FindWindow(id)->IsEnabled()) << id;
        for (int id : {CGatewayPage::ID_FULL_NAME, CGatewayPage::ID_USER_NAME,
                       CGatewayPage::ID_PASSWORD, CGatewayPage::ID_PROTECT})
            EXPECT_TRUE(gateway.FindWindow(id)->IsEnabled()) << id;
        Type(gateway, CGatewayPage::ID_USER_NAME, "carol");
        Type(gateway, CGatewayPage::ID_FULL_NAME, "Carol Deck");
        Type(gateway, CGatewayPage::ID_PASSWORD, "newsecret");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_SECONDS, "77");
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    CRegistry r;
    EXPECT_EQ("carol", r.Gateway.username);
    // The fixture's port: the locked field does not change what is stored.
    EXPECT_EQ(2323, r.Gateway.xport);
    EXPECT_EQ(77, r.Connection.secs);
    EXPECT_FALSE(r.Misc.usewhitelistonsend);
    EXPECT_EQ("(missing)", ReadIfThere(spool + "/tarpofilt.dat")) << "the filter page is not saved";
}

TEST_F(SheetTest, ARefusalKeepsTheSheetOpenAndLaterPagesUnsaved)
{
    auto before = Stored();
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        // Gateway is saved first and refuses an empty name, so the edit on Connection must not
        // reach the registry.
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "9");
        MessageBoxScript::Expect("Please enter a value for Real Name.", wxOK);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal()) << "the sheet stays open";
        // Compared while the sheet is still open, to tell a write by OK from one by Cancel; the
        // check after Show covers the latter.
        EXPECT_EQ(before, Stored()) << "no page after the refusing one is saved";
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, result);
    EXPECT_EQ(before, Stored());
}

TEST_F(SheetTest, AnUnwritableListKeepsTheSheetOpenAfterTheEarlierPagesSaved)
{
    // The list file's place is taken by a folder: it cannot be replaced.
    platform::MakeDirs(spool + "/tarpofilt.dat");
    {
        CRegistry r;
        // The opposite of the tick made below, so a switch written in spite of the failure would
        // be seen.
        r.Misc.usewhitelistonsend = false;
        r.SaveMisc();
    }
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "9");
        Tick(*sheet.GetFilterPage(), CFilterPage::ID_RESTRICT, true);
        MessageBoxScript::Expect("The list of outgoing addresses could not be written to " +
                                     spool + "/tarpofilt.dat.\nNo setting of this page was saved.",
                                 wxOK);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, result);
    CRegistry r;
    // Connection comes before Mail Filtering in the order, and a later failure does not undo it.
    EXPECT_EQ(9, r.Connection.attempts) << "what the earlier pages wrote stays";
    // The page writes its switches only when the list could be written, so the ticked box leaves
    // no trace in the registry.
    EXPECT_FALSE(r.Misc.usewhitelistonsend) << "the page's switches are not written";
}

TEST_F(SheetTest, ASecondOkAfterARefusalReplacesTheAccountSavedByTheFirst)
{
    // A folder in the list file's place makes the first OK fail at Mail Filtering, after Gateway
    // has already changed the account from skipper to carol. The step removes it later with rmdir,
    // which works only on an empty folder.
    platform::MakeDirs(spool + "/tarpofilt.dat");
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "carol");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "Carol Deck");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_PASSWORD, "newsecret");
        MessageBoxScript::Expect("The list of outgoing addresses could not be written to " +
                                     spool + "/tarpofilt.dat.\nNo setting of this page was saved.",
                                 wxOK);
        Click(d, wxID_OK);
        ASSERT_TRUE(d.IsModal());
        EXPECT_EQ("newsecret", Password("carol")) << "the Gateway page saved and applied";
        // The user changes the name again and the list can be written now.
        ASSERT_EQ(0, rmdir((spool + "/tarpofilt.dat").c_str()));
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "dave");
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    // The password was typed only once, for carol; it moves on to dave with the second change of
    // name.
    EXPECT_EQ("newsecret", Password("dave"));
    EXPECT_EQ("(none)", Password("carol")) << "the account of the first OK is replaced";
    EXPECT_EQ("(none)", Password("skipper"));
}

TEST_F(SheetTest, AccessCheckAsksTheGatewayPagesPrompt)
{
    {
        CRegistry r;
        r.Gateway.is_password = true;
        // The registry holds the scrambled form of the page password, so the test stores it that
        // way; the prompt is then answered with the plain text.
        r.Gateway.set_password = FromLatin1(ScrambleText("Opensesame"));
        r.SaveGateway();
    }
    for (const char* typed : {"wrong", "Opensesame"}) {
        Sheet sheet(nullptr);
        DialogScript::Expect("CPasswordDLG", [&](wxDialog& d) {
            kelvo::test::SetText(d, CPasswordDLG::ID_PASSWORD, typed);
            Click(d, wxID_OK);
        });
        // The std::string is needed to compare the text; two char pointers would compare
        // addresses. The result must be false for the first word and true for the second.
        EXPECT_EQ(std::string(typed) == "Opensesame", sheet.CheckAccess()) << typed;
    }
}

TEST_F(SheetTest, GpsAndTrackingAreBuiltButNeverShownOrSaved)
{
    {
        CRegistry r;
        r.GPSRepeater.EnableGPS = true;
        r.GPSRepeater.GPSComIn = "COM7";
        r.GPSRepeater.GPSComAOut = "COM12";
        r.GPSRepeater.GSPBaud = "9600";
        r.SaveGpsRepeater();
        r.Tracking.AutomaticUpdates = true;
        r.Tracking.UpdateInterval = 45;
        r.Tracking.FleetName = "north";
        r.SaveTracking();
    }
    // A copy from before the sheet opens, for the host and port that the test does not set itself.
    CRegistry before;
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        for (const std::string& title : Titles(sheet))
            EXPECT_TRUE(title != "GPS" && title != "Tracking") << title;
        ASSERT_NE(nullptr, sheet.GetGPSPage());
        ASSERT_NE(nullptr, sheet.GetTrackingPage());
        EXPECT_FALSE(sheet.GetGPSPage()->IsShown());
        EXPECT_FALSE(sheet.GetTrackingPage()->IsShown());
        // The hidden Tracking page and the Miscellaneous page hold the same switch and interval.
        for (wxWindow* page : {static_cast<wxWindow*>(sheet.GetMiscPage()),
                               static_cast<wxWindow*>(sheet.GetTrackingPage())}) {
            // Both pages give the switch and the interval the same ids, so one number finds the
            // control on either page; the search starts at the page, which keeps the two apart.
            EXPECT_TRUE(kelvo::test::Control<wxCheckBox>(*page, 10086)->GetValue());
            EXPECT_EQ("45", kelvo::test::GetText(*page, 10087));
        }
        // Edits on the hidden pages are never saved.
        Type(*sheet.GetTrackingPage(), CTrackingPage::ID_FLEET_NAME, "south");
        kelvo::test::Control<wxCheckBox>(*sheet.GetGPSPage(), CGPSPage::ID_ENABLE_GPS)->SetValue(false);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    CRegistry after;
    EXPECT_TRUE(after.GPSRepeater.EnableGPS);
    EXPECT_EQ("COM7", after.GPSRepeater.GPSComIn);
    EXPECT_EQ("COM12", after.GPSRepeater.GPSComAOut);
    EXPECT_EQ("9600", after.GPSRepeater.GSPBaud);
    EXPECT_EQ(before.GPSRepeater.GPSTCPHost, after.GPSRepeater.GPSTCPHost);
    EXPECT_EQ(before.GPSRepeater.NetPort, after.GPSRepeater.NetPort);
    EXPECT_EQ("north", after.Tracking.FleetName);
    // This one is written by OK, from the Miscellaneous page, which was showing the same 45.
    EXPECT_EQ(45, after.Tracking.UpdateInterval);
}

// A change of the automatic-transfer switch or interval, on the Miscellaneous page or on the
// hidden Tracking page, goes up to the sheet and comes to the Miscellaneous page marked,
// exactly once: taking it over sends nothing further.
TEST_F(SheetTest, AutomaticTransferChangesReachTheMiscellaneousPageOnce)
{
    std::function<void()> oldRestart = SetAutoTransferTimerRestarter(nullptr);
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        CMiscPage& misc = *sheet.GetMiscPage();
        int switches = 0, intervals = 0;
        misc.Bind(wxEVT_CHECKBOX, [&](wxCommandEvent& e) {
            // Only events carrying a non-zero extra value count: that marks the ones the sheet
            // passes down, while the click that Tick sends carries none. The comparison adds 1 or
            // 0.
            switches += e.GetExtraLong() != 0;
            // A bound handler that does not call Skip ends the event's journey; with it the page's
            // own handling still runs and the counting changes nothing.
            e.Skip();
        }, CMiscPage::ID_AUTO_TRANSFERS);
        misc.Bind(wxEVT_TEXT, [&](wxCommandEvent& e) {
            intervals += e.GetExtraLong() != 0;
            e.Skip();
        }, CMiscPage::ID_INTERVAL);
        // The condition is never true, so events are pumped for the full 1000 ms. A change that
        // kept bouncing between the pages would have time to push a count too high.
        auto pumpASecond = [] { kelvo::test::PumpUntil([] { return false; }, 1000); };

        kelvo::test::Tick(misc, CMiscPage::ID_AUTO_TRANSFERS, true);
        pumpASecond();
        EXPECT_EQ(1, switches);
        EXPECT_EQ(0, intervals);
        EXPECT_TRUE(kelvo::test::Control<wxCheckBox>(misc, CMiscPage::ID_AUTO_TRANSFERS)->GetValue());
        EXPECT_TRUE(misc.FindWindow(CMiscPage::ID_INTERVAL)->IsEnabled());

        kelvo::test::Type(misc, CMiscPage::ID_INTERVAL, "25");
        pumpASecond();
        EXPECT_EQ(1, switches);
        EXPECT_EQ(1, intervals);
        EXPECT_EQ("25", kelvo::test::GetText(misc, CMiscPage::ID_INTERVAL));

        // From the hidden Tracking page: the Miscellaneous page takes the value over.
        CTrackingPage& tracking = *sheet.GetTrackingPage();
        // The counts run on through the test: the interval had reached the page once with 25, so
        // 720 makes it 2.
        kelvo::test::Type(tracking, CTrackingPage::ID_INTERVAL, "720");
        pumpASecond();
        EXPECT_EQ(2, intervals);
        EXPECT_EQ("720", kelvo::test::GetText(misc, CMiscPage::ID_INTERVAL));
        // Clears the box on the hidden page while the Miscellaneous one is still ticked, so the
        // change can be seen to arrive. The interval count has to stay at 2.
        kelvo::test::Tick(tracking, CTrackingPage::ID_AUTO_REPORT, false);
        pumpASecond();
        EXPECT_EQ(2, switches);
        EXPECT_FALSE(kelvo::test::Control<wxCheckBox>(misc, CMiscPage::ID_AUTO_TRANSFERS)->GetValue());
        EXPECT_EQ(2, intervals);

        // Turned on again because the change from the Tracking page left it off; the checks at the
        // end want it stored as on, with the 720 that was typed only on the hidden page.
        kelvo::test::Tick(misc, CMiscPage::ID_AUTO_TRANSFERS, true);
        pumpASecond();
        Click(d, wxID_OK);
    });
    SetAutoTransferTimerRestarter(oldRestart);
    EXPECT_EQ(wxID_OK, result);
    CRegistry r;
    EXPECT_TRUE(r.Tracking.AutomaticUpdates);
    EXPECT_EQ(720, r.Tracking.UpdateInterval);
}

// OK saves Gateway, Connection, E-Mail Settings and Mail Filtering before Miscellaneous: when
// that refuses, the four have written their settings, the sheet stays open, and Cancel keeps
// what they wrote.
TEST_F(SheetTest, ARefusingMiscellaneousPageKeepsWhatTheFourPagesBeforeItWrote)
{
    int restarts = 0;
    // The lambda refers to a local counter, so it has to be taken out before the test returns.
    std::function<void()> oldRestart = SetAutoTransferTimerRestarter([&] { ++restarts; });
    {
        CRegistry r;
        r.Misc.usewhitelistonsend = false;
        r.SaveMisc();
    }
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "Jo Q. Skipper");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "6");
        Type(*sheet.GetEmailPage(), CEmailPage::ID_SMTP_PORT, "2525");
        Tick(*sheet.GetFilterPage(), CFilterPage::ID_RESTRICT, true);
        // On the refusing page itself: the stored value must stay true, which shows that the
        // address, with three parts instead of four, is checked before anything is written.
        Tick(*sheet.GetMiscPage(), CMiscPage::ID_AUTO_RESTART, false);
        Type(*sheet.GetMiscPage(), CMiscPage::ID_RELAY_ADDRESS, "10.0.0");
        MessageBoxScript::Expect("Invalid IP address", wxOK);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        Click(d, wxID_CANCEL);
    });
    SetAutoTransferTimerRestarter(oldRestart);
    EXPECT_EQ(wxID_CANCEL, result);
    CRegistry r;
    EXPECT_EQ("Jo Q. Skipper", r.Gateway.realname);
    EXPECT_EQ(6, r.Connection.attempts);
    EXPECT_EQ(2525, r.Mail.smtpport);
    // The E-Mail page puts the port in two places, the registry and the local servers' ini.
    EXPECT_EQ("2525", IniValue(ReadFile(spool + "/Kelvo.Ini"), "SMTP", "Port"));
    EXPECT_TRUE(r.Misc.usewhitelistonsend);
    EXPECT_EQ(14u, ReadFile(spool + "/tarpofilt.dat").size());
    EXPECT_TRUE(r.Mail.autorestart) << "the refusing page wrote nothing";
    EXPECT_EQ("0.0.0.0", r.Sat.MailRelayAddr);
    EXPECT_EQ(0, restarts);
}
