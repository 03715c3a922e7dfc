// The GPS page: the serial ports present (on pseudo-terminals entered in the COM port table)
// offered for the input and the names above them for the two repeaters, the stored ports
// selected, the enable rules, and a repeater port that duplicates another cleared.
#include "settingsfixture.h"

#include "kelvo/settings/gpspage.h"
#include "testkit/modem/ptypair.h"

#include <wx/choice.h>
#include <wx/radiobut.h>

#include <memory>

using namespace settingstest;
using kelvo::test::PtyPair;

namespace {

using Page = CGPSPage;

// Copies the names out in the order the control holds them, so comparing with a list checks the
// order and the count as well as the names. A list without entries gives an empty vector.
std::vector<std::string> Entries(Page& page, int id)
{
    std::vector<std::string> entries;
    wxChoice* list = kelvo::test::Control<wxChoice>(page, id);
    for (unsigned int i = 0; i < list->GetCount(); ++i)
        entries.push_back(list->GetString(i).ToStdString());
    return entries;
}

std::string Shown(Page& page, int id)
{
    return kelvo::test::Control<wxChoice>(page, id)->GetStringSelection().ToStdString();
}

// Both ends are included: 5, 23 and 2 give COM5, COM7 and so on to COM23, ten names. The step must
// be above zero for the loop to end.
std::vector<std::string> Names(const char* prefix, int first, int last, int step)
{
    std::vector<std::string> names;
    for (int n = first; n <= last; n += step)
        names.push_back(prefix + std::to_string(n));
    return names;
}

class GPSPageTest : public SettingsTest {
protected:
    // Reads the stored settings, lets change alter just the fields a test cares about and writes
    // the GPS group back. Call it before building the page, whose controls are filled from the
    // store when it is built.
    void StoreGps(const std::function<void(CRegistry::GPSRepeaterSettings&)>& change)
    {
        CRegistry r;
        change(r.GPSRepeater);
        r.SaveGpsRepeater();
    }

    // COM3 entered first: the input lists the ports in the system's order.
    void MakePorts()
    {
        for (const char* name : {"COM3", "COM1", "COM4"})
            ports.push_back(std::make_unique<PtyPair>(name));
    }

    // Keeps the pairs for the whole test. GoogleTest builds a new fixture object for each test, so
    // the vector starts empty and its pairs are destroyed with the fixture.
    std::vector<std::unique_ptr<PtyPair>> ports;
};

}  // namespace

// COM4 is the highest port entered, so the repeater names start at 5 and are dealt out in turn:
// odd numbers up to COM23 to A, even ones up to COM24 to B. COM99 lies above both lists.
TEST_F(GPSPageTest, PresentPortsForTheInputAndTheNamesAboveThemForTheRepeaters)
{
    MakePorts();
    StoreGps([](CRegistry::GPSRepeaterSettings& g) {
        g.GPSComIn = "com4";
        g.GPSComAOut = "COM9";
        g.GPSComBOut = "COM99";  // no longer offered
    });
    Page* page = new Page(frame);
    EXPECT_EQ((std::vector<std::string>{"COM3", "COM1", "COM4"}), Entries(*page, Page::ID_INPUT_PORT));
    EXPECT_EQ(Names("COM", 5, 23, 2), Entries(*page, Page::ID_REPEATER_A_PORT));
    EXPECT_EQ(Names("COM", 6, 24, 2), Entries(*page, Page::ID_REPEATER_B_PORT));
    EXPECT_EQ("COM4", Shown(*page, Page::ID_INPUT_PORT)) << "letter case ignored";
    EXPECT_EQ("COM9", Shown(*page, Page::ID_REPEATER_A_PORT));
    EXPECT_EQ("COM6", Shown(*page, Page::ID_REPEATER_B_PORT)) << "the first entry";
}

TEST_F(GPSPageTest, WithoutPortsTheRepeatersOfferComOneToTwenty)
{
    StoreGps([](CRegistry::GPSRepeaterSettings& g) {
        // The rate list treats an unknown value differently from the repeater ports: it is left
        // without a selection instead of falling back to its first entry.
        g.GSPBaud = "4801";
        g.GPSOnTCPPort = true;
        g.EnableGPS = true;
    });
    Page* page = new Page(frame);
    EXPECT_TRUE(Entries(*page, Page::ID_INPUT_PORT).empty());
    EXPECT_EQ(Names("COM", 1, 19, 2), Entries(*page, Page::ID_REPEATER_A_PORT));
    EXPECT_EQ(Names("COM", 2, 20, 2), Entries(*page, Page::ID_REPEATER_B_PORT));
    EXPECT_EQ(wxNOT_FOUND, kelvo::test::Control<wxChoice>(*page, Page::ID_BAUD)->GetSelection())
        << "a stored rate that is not offered selects none";
    EXPECT_TRUE(kelvo::test::Control<wxRadioButton>(*page, Page::ID_TCP_INPUT)->GetValue());
    EXPECT_EQ("127.0.0.1:2114", kelvo::test::GetText(*page, Page::ID_HOST));
}

TEST_F(GPSPageTest, EnableRules)
{
    const std::vector<int> serialInput = {Page::ID_PORT_LABEL, Page::ID_INPUT_PORT,
                                          Page::ID_BAUD_LABEL, Page::ID_BAUD};
    const std::vector<int> tcpInput = {Page::ID_HOST_LABEL, Page::ID_HOST};
    const std::vector<int> withGps = {Page::ID_SERIAL_INPUT, Page::ID_TCP_INPUT, Page::ID_REPEAT_A,
                                      Page::ID_REPEAT_B, Page::ID_REPEAT_NET, Page::ID_LOGGING};
    // The first two rows turn the repeaters and logging on while GPS is off, to show that the GPS
    // switch overrules them. Rows four and five are opposites in each switch but GPS, so mixing up
    // A and B would fail.
    struct Case {
        bool gps, tcp, a, b, net, log;
    } cases[] = {
        {false, false, true, true, true, true},
        {false, true, true, true, true, true},
        {true, false, false, false, false, false},
        {true, true, true, false, true, false},
        {true, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gps << c.tcp << c.a << c.b << c.net << c.log);
        StoreGps([&](CRegistry::GPSRepeaterSettings& g) {
            g.EnableGPS = c.gps;
            g.GPSOnTCPPort = c.tcp;
            g.EnableGPSRepeaterComA = c.a;
            g.EnableGPSRepeaterComB = c.b;
            g.EnableNetRepeater = c.net;
            g.LogVsp = c.log;
        });
        Page* page = new Page(frame);
        auto enabled = [&](int id) { return page->FindWindow(id)->IsEnabled(); };
        for (int id : serialInput)
            EXPECT_EQ(c.gps && !c.tcp, enabled(id)) << id;
        for (int id : tcpInput)
            EXPECT_EQ(c.gps && c.tcp, enabled(id)) << id;
        for (int id : withGps)
            EXPECT_EQ(c.gps, enabled(id)) << id;
        for (int id : {Page::ID_REPEATER_A_LABEL, Page::ID_REPEATER_A_PORT})
            EXPECT_EQ(c.gps && c.a, enabled(id)) << id;
        for (int id : {Page::ID_REPEATER_B_LABEL, Page::ID_REPEATER_B_PORT})
            EXPECT_EQ(c.gps && c.b, enabled(id)) << id;
        for (int id : {Page::ID_NET_PORT_LABEL, Page::ID_NET_PORT})
            EXPECT_EQ(c.gps && c.net, enabled(id)) << id;
        EXPECT_EQ(c.gps && c.log, enabled(Page::ID_NMEA_DUMP));
        EXPECT_TRUE(enabled(Page::ID_ENABLE_GPS));
        page->Destroy();
    }
    // The rules follow the page's own switches.
    Page* page = new Page(frame);  // the last case: GPS on, logging on
    // Tick also sends the click event, which SetValue alone does not, and the page works out its
    // rules from that event. The logging box keeps its tick while it is greyed out, so switching
    // GPS back on enables the dump again.
    Tick(*page, Page::ID_ENABLE_GPS, false);
    EXPECT_FALSE(page->FindWindow(Page::ID_NMEA_DUMP)->IsEnabled());
    EXPECT_FALSE(page->FindWindow(Page::ID_LOGGING)->IsEnabled());
    Tick(*page, Page::ID_ENABLE_GPS, true);
    EXPECT_TRUE(page->FindWindow(Page::ID_NMEA_DUMP)->IsEnabled());
}

TEST(GPSPagePorts, DuplicatesAreCleared)
{
    // A repeater port equal to the input is cleared, and B also gives way to A: COM1 with COM7 and
    // COM7 keeps A and empties B. With COM5 three times both are emptied.
    struct Case {
        const char *input, *a, *b;
        const char *clearedA, *clearedB;
    } cases[] = {
        {"COM1", "COM5", "COM6", "COM5", "COM6"},
        {"COM5", "COM5", "COM6", "", "COM6"},
        {"COM6", "COM5", "COM6", "COM5", ""},
        {"COM1", "COM7", "COM7", "COM7", ""},
        {"COM5", "COM5", "COM5", "", ""},
        {"com5", "COM5", "COM6", "COM5", "COM6"},  // exact comparison
        {"COM1", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // Copies, because the function changes both strings in place; the row keeps the values for
        // the failure text.
        wxString a = c.a, b = c.b;
        CGPSPage::ClearDuplicatePorts(c.input, a, b);
        EXPECT_EQ(c.clearedA, a) << c.input << " " << c.a << " " << c.b;
        EXPECT_EQ(c.clearedB, b) << c.input << " " << c.a << " " << c.b;
    }
}
