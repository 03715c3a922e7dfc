// The Tracking page: the fleet name taken from the gateway account when none is stored, the
// enable rules, and its switch and interval showing what is stored without change events.
#include "settingsfixture.h"

#include "kelvo/settings/trackingpage.h"

using namespace settingstest;

namespace {

using Page = CTrackingPage;

// Stores tracking settings, builds a Tracking page on the fixture's frame and checks what its
// controls show and which of them are enabled. The page reads the settings while it is
// constructed, so StoreTracking has to run before the page is made, and a changed setting needs a
// new page.
class TrackingPageTest : public SettingsTest {
protected:
    void StoreTracking(const std::function<void(CRegistry::TrackingSettings&)>& change)
    {
        // The registry object starts from the stored values, so fields that the change leaves
        // alone are saved back as they were.
        CRegistry r;
        change(r.Tracking);
        r.SaveTracking();
    }
};

}  // namespace

TEST_F(TrackingPageTest, FleetNameFallsBackToTheGatewayUser)
{
    Page* page = new Page(frame);
    EXPECT_EQ("skipper", kelvo::test::GetText(*page, Page::ID_FLEET_NAME));
    page->Destroy();

    StoreTracking([](CRegistry::TrackingSettings& t) {
        t.FleetName = "northfleet";
        t.FleetPassword = "hush";
    });
    page = new Page(frame);
    EXPECT_EQ("northfleet", kelvo::test::GetText(*page, Page::ID_FLEET_NAME));
    EXPECT_EQ("hush", kelvo::test::GetText(*page, Page::ID_FLEET_PASSWORD));
    EXPECT_TRUE(page->FindWindow(Page::ID_FLEET_PASSWORD)->HasFlag(wxTE_PASSWORD));
}

TEST_F(TrackingPageTest, EnableRules)
{
    // The fleet controls and the report switch follow tracking alone, while the interval needs
    // both switches. That is why the second row, with reports on but tracking off, expects
    // everything greyed.
    struct Case {
        bool tracking, report;
        bool fleet, interval;
    } cases[] = {
        {false, false, false, false},
        {false, true, false, false},
        {true, false, true, false},
        {true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tracking " << c.tracking << " report " << c.report);
        StoreTracking([&](CRegistry::TrackingSettings& t) {
            t.EnableTracking = c.tracking;
            t.AutomaticUpdates = c.report;
            t.UpdateInterval = 30;
        });
        Page* page = new Page(frame);
        for (int id : {Page::ID_FLEET_NAME_LABEL, Page::ID_FLEET_NAME,
                       Page::ID_FLEET_PASSWORD_LABEL, Page::ID_FLEET_PASSWORD,
                       Page::ID_AUTO_REPORT})
            EXPECT_EQ(c.fleet, page->FindWindow(id)->IsEnabled()) << id;
        for (int id : {Page::ID_INTERVAL_LABEL, Page::ID_INTERVAL})
            EXPECT_EQ(c.interval, page->FindWindow(id)->IsEnabled()) << id;
        EXPECT_TRUE(page->FindWindow(Page::ID_STAMP)->IsEnabled());
        EXPECT_EQ("30", kelvo::test::GetText(*page, Page::ID_INTERVAL)) << "kept while greyed";
        page->Destroy();
    }
    // Switching tracking on from the page follows the same rules.
    StoreTracking([](CRegistry::TrackingSettings& t) {
        t.EnableTracking = false;
        t.AutomaticUpdates = true;
    });
    Page* page = new Page(frame);
    // Reports are already stored as on, so this one tick must enable the interval as well as the
    // fleet name.
    Tick(*page, Page::ID_TRACKING, true);
    EXPECT_TRUE(page->FindWindow(Page::ID_FLEET_NAME)->IsEnabled());
    EXPECT_TRUE(page->FindWindow(Page::ID_INTERVAL)->IsEnabled());
}

TEST_F(TrackingPageTest, LoadingSendsNoIntervalEvent)
{
    int texts = 0;
    // Command events travel up to the parents, and the page skips its interval event, so a text
    // change in the box would be counted here. The handler is bound before the page exists because
    // loading happens inside the constructor.
    frame->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++texts; }, Page::ID_INTERVAL);
    new Page(frame);
    kelvo::test::PumpPending();
    EXPECT_EQ(0, texts);
}
