// The Miscellaneous page: the relay address and interval checks as tables, what OK writes into
// the registry and the local servers' ini (or, after a refusal, nothing), the relay mode shown
// from the settings, the timer restart, and values shown without change events.
#include "settingsfixture.h"

#include "kelvo/settings/autotransfertimer.h"
#include "kelvo/settings/miscpage.h"

#include <wx/radiobut.h>

#include <climits>

using namespace settingstest;

namespace {

using Page = CMiscPage;

// Puts a counter in the place of the timer restart, so a test sees how often the page asks for one
// and no timer is touched.
class MiscPageTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // The setter returns the function it replaces, kept for TearDown. The new one holds this,
        // so it must be taken out again before the fixture object goes.
        m_oldRestart = SetAutoTransferTimerRestarter([this] { ++restarts; });
    }
    void TearDown() override
    {
        SetAutoTransferTimerRestarter(m_oldRestart);
        SettingsTest::TearDown();
    }

    static bool Enabled(Page& page, int id) { return page.FindWindow(id)->IsEnabled(); }

    int restarts = 0;

private:
    std::function<void()> m_oldRestart;
};

}  // namespace

TEST(MiscPageChecks, RelayAddresses)
{
    struct Case {
        const char* address;
        bool valid;
    } cases[] = {
        {"1.2.3.4", true},   {"1.2.3.4.", true},    {"1.2.3.4...", true}, {"1..2.3", true},
        {".1.2.3", true},    {"300.1.1.1", true},   {"0.0.0.0", true},    {"+1.-2.3.4", true},
        {"1.2.3", false},    {"1.2.3..", false},    {"1.2.3.4.5", false}, {"a.b.c.d", false},
        {" 1.2.3.4", false}, {"", false},           {"1.2.3.4 ", false},  {"1.2.+-3.4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, Page::IsValidRelayAddress(c.address)) << "\"" << c.address << "\"";
}

TEST(MiscPageChecks, IntervalsAndTheValueStored)
{
    // The check is strict while the conversion takes what it can: 5min is refused yet converts to
    // 5, and text without a number at its start gives 0. 2147483648, one more than an int holds,
    // converts to INT_MAX instead of wrapping round to a negative number.
    struct Case {
        const char* text;
        bool valid;  // with automatic transfers on
        int stored;  // what is stored when not checked (transfers off) or valid
    } cases[] = {
        {"60", true, 60},
        {"45", true, 45},
        {"+5", true, 5},
        {"007", true, 7},
        {"2147483647", true, INT_MAX},
        // Refused: below a minute, not a number, or too large for the setting.
        {"0", false, 0},
        {"00", false, 0},
        {"+0", false, 0},
        {"-5", false, -5},
        {"+", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {" 5", false, 5},
        {"5min", false, 5},
        {"2147483648", false, INT_MAX},
        {"99999999999999999999", false, INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, Page::IsValidInterval(c.text)) << "\"" << c.text << "\"";
        EXPECT_EQ(c.stored, Page::IntervalValue(c.text)) << "\"" << c.text << "\"";
    }
}

TEST_F(MiscPageTest, OkWritesTheSettingsAndTheServersRelayValuesAndRestartsTheTimer)
{
    Page* page = new Page(frame);
    // The domain sat.example comes from the fixture's account; no line of the test or the fixture
    // stores the other two values.
    EXPECT_EQ("60", kelvo::test::GetText(*page, Page::ID_INTERVAL));
    EXPECT_EQ("0.0.0.0", kelvo::test::GetText(*page, Page::ID_RELAY_ADDRESS));
    EXPECT_EQ("sat.example", kelvo::test::GetText(*page, Page::ID_RELAY_DOMAIN));
    EXPECT_FALSE(Enabled(*page, Page::ID_INTERVAL));
    EXPECT_TRUE(Enabled(*page, Page::ID_RELAY_ADDRESS));
    EXPECT_FALSE(Enabled(*page, Page::ID_RELAY_DOMAIN));

    Type(*page, Page::ID_RELAY_ADDRESS, "192.168.4.0");
    Type(*page, Page::ID_RELAY_DOMAIN, "boat.example");
    Tick(*page, Page::ID_AUTO_RESTART, false);
    ASSERT_TRUE(page->SaveSettings());
    // A successful save asks for the restart even though automatic transfers are off here.
    EXPECT_EQ(1, restarts);
    {
        // A new CRegistry reads the store again, so these checks see what was written and not what
        // the page holds.
        CRegistry r;
        EXPECT_EQ("192.168.4.0", r.Sat.MailRelayAddr);
        EXPECT_EQ("boat.example", r.Sat.domain);
        EXPECT_FALSE(r.Sat.relayflag);
        EXPECT_FALSE(r.Mail.autorestart);
        EXPECT_FALSE(r.Tracking.AutomaticUpdates);
        EXPECT_EQ(60, r.Tracking.UpdateInterval);
    }
    std::string ini = ReadFile(spool + "/Kelvo.Ini");
    EXPECT_EQ("192.168.4.0", IniValue(ini, "SMTP", "RelayNetAddr"));
    // The ini's Relay runs opposite to relayflag: relaying by address stores the flag as false and
    // writes 1, relaying by domain stores true and writes 0.
    EXPECT_EQ("1", IniValue(ini, "SMTP", "Relay"));
    EXPECT_EQ("boat.example", IniValue(ini, "All", "Domain0"));

    // Relaying by domain: the address is neither checked nor left out; Relay is 0.
    kelvo::test::Control<wxRadioButton>(*page, Page::ID_RELAY_BY_DOMAIN)->SetValue(true);
    // SetValue on a radio button sends no event, so one is sent by hand; without it the page would
    // not swap which of the two fields is enabled.
    wxCommandEvent select(wxEVT_RADIOBUTTON, Page::ID_RELAY_BY_DOMAIN);
    page->GetEventHandler()->ProcessEvent(select);
    EXPECT_FALSE(Enabled(*page, Page::ID_RELAY_ADDRESS));
    EXPECT_TRUE(Enabled(*page, Page::ID_RELAY_DOMAIN));
    Type(*page, Page::ID_RELAY_ADDRESS, "not an address");
    Type(*page, Page::ID_RELAY_DOMAIN, "");
    ASSERT_TRUE(page->SaveSettings());
    ini = ReadFile(spool + "/Kelvo.Ini");
    EXPECT_EQ("not an address", IniValue(ini, "SMTP", "RelayNetAddr"));
    EXPECT_EQ("0", IniValue(ini, "SMTP", "Relay"));
    // Empty and not (none): the key is still written, with nothing after the equals sign.
    EXPECT_EQ("", IniValue(ini, "All", "Domain0"));
    EXPECT_TRUE(CRegistry().Sat.relayflag);
    EXPECT_TRUE(MessageBoxScript::Shown().empty());
}

TEST_F(MiscPageTest, RelayByDomainIsShownFromTheSettings)
{
    {
        CRegistry r;
        r.Sat.relayflag = true;
        r.SaveMailRelay();
    }
    Page* page = new Page(frame);
    EXPECT_TRUE(kelvo::test::Control<wxRadioButton>(*page, Page::ID_RELAY_BY_DOMAIN)->GetValue());
    EXPECT_FALSE(kelvo::test::Control<wxRadioButton>(*page, Page::ID_RELAY_BY_ADDRESS)->GetValue());
    EXPECT_TRUE(Enabled(*page, Page::ID_RELAY_DOMAIN));
    EXPECT_FALSE(Enabled(*page, Page::ID_RELAY_ADDRESS));
}

TEST_F(MiscPageTest, IntervalIsCheckedOnlyWithAutomaticTransfersOn)
{
    Page* page = new Page(frame);
    kelvo::test::SetText(*page, Page::ID_INTERVAL, "abc");
    ASSERT_TRUE(page->SaveSettings());
    // The same conversion as in the table above: abc gives 0, and with transfers off that 0 is
    // stored.
    EXPECT_EQ(0, CRegistry().Tracking.UpdateInterval) << "not checked while off";

    kelvo::test::Control<wxCheckBox>(*page, Page::ID_AUTO_TRANSFERS)->SetValue(true);
    kelvo::test::SetText(*page, Page::ID_INTERVAL, "45");
    ASSERT_TRUE(page->SaveSettings());
    CRegistry r;
    EXPECT_TRUE(r.Tracking.AutomaticUpdates);
    EXPECT_EQ(45, r.Tracking.UpdateInterval);
}

// A refusal shows its message and writes nothing of the page; the address is checked first.
TEST_F(MiscPageTest, RefusalsWriteNothing)
{
    // The second row is wrong in both fields and must give the address message, which fixes the
    // order of the checks.
    struct Case {
        const char* address;
        const char* interval;
        const char* message;
    } cases[] = {
        {"1.2.3", "60", "Invalid IP address"},
        {"1.2.3", "0", "Invalid IP address"},
        {"10.0.0.1", "0", "Invalid update interval"},
        {"10.0.0.1", "-5", "Invalid update interval"},
        {"10.0.0.1", "+0", "Invalid update interval"},
        {"10.0.0.1", "", "Invalid update interval"},
        {"10.0.0.1", "99999999999", "Invalid update interval"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.interval);
        Page* page = new Page(frame);
        auto before = Stored();
        // Read apart from Stored(), which does not cover Kelvo.Ini.
        std::string ini = ReadFile(spool + "/Kelvo.Ini");
        kelvo::test::Control<wxCheckBox>(*page, Page::ID_AUTO_TRANSFERS)->SetValue(true);
        // The box is changed too, so that a save which writes some fields before it refuses would
        // show up in the comparison.
        kelvo::test::Control<wxCheckBox>(*page, Page::ID_AUTO_RESTART)->SetValue(false);
        Type(*page, Page::ID_RELAY_ADDRESS, c.address);
        kelvo::test::SetText(*page, Page::ID_INTERVAL, c.interval);
        MessageBoxScript::Expect(c.message, wxOK);
        EXPECT_FALSE(page->SaveSettings());
        EXPECT_EQ(before, Stored());
        EXPECT_EQ(ini, ReadFile(spool + "/Kelvo.Ini"));
        page->Destroy();
    }
    EXPECT_EQ(0, restarts);
}

// Showing values sends no change event up to the sheet: only the user's changes travel.
TEST_F(MiscPageTest, ShowingValuesSendsNoChangeEvents)
{
    {
        CRegistry r;
        r.Tracking.AutomaticUpdates = true;
        r.Tracking.UpdateInterval = 45;
        r.SaveTracking();
    }
    int texts = 0;
    // Command events travel from a control up through its parents, so the frame sees a text event
    // that the page lets through.
    frame->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++texts; }, Page::ID_INTERVAL);
    Page* page = new Page(frame);
    page->TransferDataToWindow();
    page->UpdateControls();
    // Delivers events still waiting in the queue; a count taken before that could miss them.
    kelvo::test::PumpPending();
    EXPECT_EQ(0, texts);
    EXPECT_EQ("45", kelvo::test::GetText(*page, Page::ID_INTERVAL));
    // The harness's Type, not the fixture's. The one event it sends also proves that the counter
    // works, so the zero above means something.
    kelvo::test::Type(*page, Page::ID_INTERVAL, "90");
    EXPECT_EQ(1, texts) << "a typed value goes up once";
}
