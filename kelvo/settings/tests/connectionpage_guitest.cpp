// The Connection page: a phone book longer than the first request holds, a stored entry that
// differs in case or is gone, the 24 types in order, the enable rules by connection and type
// as a table, numbers typed as letters, and a gateway session that dials the entry saved on
// the page with the account saved on it.
#include "settingsfixture.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/engine/dialuplink.h"
#include "kelvo/engine/ipglue.h"
#include "kelvo/engine/statusnotifier.h"
#include "kelvo/settings/connectionpage.h"
#include "platform/dialup/dialup.h"
#include "platform/dialup/phonebook.h"
#include "testkit/gateway/gatewaysimulator.h"

#include <wx/choice.h>

#include <cstdio>

using namespace settingstest;
using platform::dialup::Phonebook;
using platform::dialup::PhonebookEntry;

namespace {

using Page = CConnectionPage;

// An entry on the simulated link with a one-millisecond step delay, so dialling it costs hardly
// any test time.
PhonebookEntry Simulated(const std::string& name)
{
    PhonebookEntry e;
    e.name = name;
    e.link = "simulated";
    e.phoneNumber = "0088160000";
    e.deviceName = "Simulated modem";
    e.stepDelayMs = 1;
    return e;
}

// Gives the tests a phone book in a temporary folder, so the list on the page depends on what they
// write and not on the machine's entries.
class ConnectionPageTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        platform::MakeDirs(TempPath("peers"));
        ASSERT_TRUE(Phonebook::SetPeersFolder(TempPath("peers")));
    }

    // Called before a page is made, as the page reads the stored settings while it is built. The
    // other connection values are read and written back unchanged.
    void StoreConnection(const wxString& name, int type)
    {
        CRegistry r;
        r.Connection.connection = name;
        r.Connection.type = type;
        r.SaveConnection();
    }

    wxChoice& Choice(Page& page, int id) { return *kelvo::test::Control<wxChoice>(page, id); }

    // Selects an entry of a choice and sends its event, as the user does.
    void Select(Page& page, int id, int index)
    {
        wxChoice& choice = Choice(page, id);
        // SetSelection raises no event of its own; without the one sent below the page would not
        // apply its enable rules.
        choice.SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, id);
        event.SetEventObject(&choice);
        event.SetInt(index);
        choice.GetEventHandler()->ProcessEvent(event);
    }
};

}  // namespace

TEST_F(ConnectionPageTest, ListsEveryEntryAfterTheNetworkAndSelectsTheStoredOneExactly)
{
    char name[32];
    for (int i = 1; i <= 45; ++i) {
        // Two digits make the order by name match the order by number, so place n in the list
        // holds entry n, after the network at 0.
        std::snprintf(name, sizeof name, "Entry %02d", i);
        ASSERT_TRUE(Phonebook::Write(Simulated(name)));
    }
    StoreConnection("Entry 42", 2);
    Page* page = new Page(frame);
    wxChoice& list = Choice(*page, Page::ID_CONNECTION);
    ASSERT_EQ(46u, list.GetCount()) << "more entries than the first request holds";
    EXPECT_EQ("Network Connection", list.GetString(0));
    EXPECT_EQ("Entry 01", list.GetString(1));
    EXPECT_EQ("Entry 45", list.GetString(45));
    EXPECT_EQ("Entry 42", list.GetStringSelection());
    page->Destroy();

    // A name that differs in case, or that is gone, selects the network; OK then stores it.
    for (const char* stored : {"entry 42", "Entry 46"}) {
        StoreConnection(stored, 2);
        page = new Page(frame);
        EXPECT_EQ(0, Choice(*page, Page::ID_CONNECTION).GetSelection()) << stored;
        ASSERT_TRUE(page->SaveSettings());
        EXPECT_EQ("Network Connection", CRegistry().Connection.connection);
        page->Destroy();
    }
}

TEST_F(ConnectionPageTest, OffersTheTwentyFourTypesInOrderAndStoresThePosition)
{
    Page* page = new Page(frame);
    wxChoice& types = Choice(*page, Page::ID_TYPE);
    ASSERT_EQ(24u, types.GetCount());
    // Compares the list with the page's own table, which would also pass if both were reordered;
    // the two names below pin places 7 and 23. The order matters because the place is the stored
    // value.
    for (unsigned int i = 0; i < 24; ++i)
        EXPECT_EQ(Page::kTypes[i], types.GetString(i)) << i;
    EXPECT_EQ("Dialup", types.GetString(7));
    EXPECT_EQ("Async MSAT CAN #2", types.GetString(23));
    Select(*page, Page::ID_TYPE, 23);
    EXPECT_EQ(0, Choice(*page, Page::ID_CONNECTION).GetSelection()) << "a type leaves the connection";
    ASSERT_TRUE(page->SaveSettings());
    EXPECT_EQ(23, CRegistry().Connection.type);
}

TEST_F(ConnectionPageTest, EnableRulesByConnectionAndType)
{
    ASSERT_TRUE(Phonebook::Write(Simulated("Satphone")));
    struct Case {
        int connection, type;
        bool dialOverride, persist;
        bool account, phone, linkOptions, retries;
    };
    // The rows follow four rules: the account needs an entry and a type up to 8, the phone number
    // needs the account and the dial override, the link options need an entry, the retries need
    // persist. In {1, 9, true, true} the link options and retries are on, but type 9 closes the
    // account, and the phone number with it despite the override.
    const Case cases[] = {
        {0, 0, true, false, false, false, false, false},  // the network: no account, no link
        {0, 7, true, true, false, false, false, true},    // retries follow persist alone
        {1, 0, false, false, true, false, true, false},
        {1, 8, true, false, true, true, true, false},     // last type with an account
        {1, 9, true, true, false, false, true, true},     // HF Pactor Vosk
        {1, 23, true, false, false, false, true, false},  // an asynchronous type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "connection " << c.connection << " type " << c.type);
        Page* page = new Page(frame);
        // The ticks come first, so the events of the two selections find them in place when the
        // rules are applied.
        Tick(*page, Page::ID_DIAL_OVERRIDE, c.dialOverride);
        Tick(*page, Page::ID_PERSIST, c.persist);
        Select(*page, Page::ID_CONNECTION, c.connection);
        Select(*page, Page::ID_TYPE, c.type);
        auto enabled = [&](int id) { return page->FindWindow(id)->IsEnabled(); };
        EXPECT_EQ(c.account, enabled(Page::ID_USER_NAME));
        EXPECT_EQ(c.account, enabled(Page::ID_PASSWORD));
        EXPECT_EQ(c.account, enabled(Page::ID_DIAL_OVERRIDE));
        EXPECT_EQ(c.phone, enabled(Page::ID_PHONE_NUMBER));
        EXPECT_EQ(c.linkOptions, enabled(Page::ID_LEAVE_OPEN));
        EXPECT_EQ(c.linkOptions, enabled(Page::ID_USE_IF_OPEN));
        EXPECT_EQ(c.linkOptions, enabled(Page::ID_PERSIST));
        EXPECT_EQ(c.retries, enabled(Page::ID_ATTEMPTS));
        EXPECT_EQ(c.retries, enabled(Page::ID_SECONDS));
        page->Destroy();
    }
}

TEST_F(ConnectionPageTest, DisabledFieldsAndLetterNumbersAreSavedAsTheyStand)
{
    {
        CRegistry r;
        r.Connection.username = "dialuser";
        r.Connection.password = "dialpass";
        r.Connection.comtimeout = 33;
        r.SaveConnection();
    }
    // This test writes no phone book entry, so the network is selected and the account fields are
    // greyed; their loaded values must still survive the save.
    Page* page = new Page(frame);
    EXPECT_FALSE(page->FindWindow(Page::ID_USER_NAME)->IsEnabled());
    EXPECT_TRUE(page->FindWindow(Page::ID_PASSWORD)->HasFlag(wxTE_PASSWORD));
    // Numbers are read up to the first character that is no digit: "lots" has none before it and
    // gives 0, "12abc" gives 12.
    Type(*page, Page::ID_ATTEMPTS, "lots");
    Type(*page, Page::ID_SECONDS, "12abc");
    ASSERT_TRUE(page->SaveSettings());
    CRegistry r;
    EXPECT_EQ("dialuser", r.Connection.username);
    EXPECT_EQ("dialpass", r.Connection.password);
    EXPECT_EQ(0, r.Connection.attempts);
    EXPECT_EQ(12, r.Connection.secs);
    EXPECT_EQ(33, r.Connection.comtimeout) << "a value the page does not show is kept";
}

TEST_F(ConnectionPageTest, ASessionDialsTheSavedEntryWithTheSavedAccount)
{
    // The entry expects exactly the account typed on the page below; its password has blanks,
    // which have to survive saving and dialling.
    PhonebookEntry entry = Simulated("Satphone");
    entry.expectUser = entry.expectPassword = true;
    entry.expectedUser = "dialuser";
    entry.expectedPassword = "dial pass 9";
    ASSERT_TRUE(Phonebook::Write(Simulated("Another")));
    ASSERT_TRUE(Phonebook::Write(entry));
    kelvo::testkit::GatewaySimulator sim;
    // The gateway login differs from the dial account, so mixing up the two would show.
    sim.AddAccount("bob", "pw");
    ASSERT_TRUE(sim.Start());
    // Maps the gateway name "sim" to this machine, where the simulator listens at the port stored
    // below.
    WriteFile(spool + "/Net.Ini", "[HOSTS]\r\nsim=127.0.0.1\r\n");
    {
        CRegistry r;
        r.Gateway.username = "bob";
        r.Gateway.password = "pw";
        r.Gateway.gateway = "sim";
        r.Gateway.xport = sim.Port();
        r.Gateway.xfer_timeout = 5;
        r.Gateway.connection_timeout = 5;
        r.Connection.comtimeout = 1;
        r.SaveGateway();
        r.SaveConnection();
    }

    Page* page = new Page(frame);
    wxChoice& list = Choice(*page, Page::ID_CONNECTION);
    // The true asks for a match in case too. An entry and type 7 enable the account fields, so
    // both are chosen before typing.
    Select(*page, Page::ID_CONNECTION, list.FindString("Satphone", true));
    Select(*page, Page::ID_TYPE, 7);  // "Dialup"
    Type(*page, Page::ID_USER_NAME, "dialuser");
    Type(*page, Page::ID_PASSWORD, "dial pass 9");
    ASSERT_TRUE(page->SaveSettings());
    EXPECT_EQ("Satphone", CRegistry().Connection.connection);

    {
        // The enclosing block ends the session before the link under it is hung up.
        CIPGlue session(nullptr, false);
        try {
            session.Connect();
            EXPECT_TRUE(IsDialupConnected());
            EXPECT_TRUE(session.LoginMain());
        } catch (CBlockingSocketException* e) {
            char text[1024];
            // The exception is thrown as a pointer: its text is taken first, then the catcher
            // deletes it. The failure does not leave the test, so the clean-up below still runs.
            e->GetErrorMessage(text, sizeof text);
            delete e;
            ADD_FAILURE() << text;
        }
    }
    try {
        HangUpAllDialups();
    } catch (CBlockingSocketException* e) {
        delete e;
    }
    sim.Stop();
    CStatusNotifier::Close();
    // Checked last, after the dialling, the session and the hang-up: the dial password must not
    // appear in the log.
    EXPECT_EQ(std::string::npos, ReadFile(CInit().GetAppLogPath()).find("dial pass 9"));
}
