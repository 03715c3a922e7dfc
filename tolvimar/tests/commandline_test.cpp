// The firmware wizard's command line and the start's decision, without a display: what each
// command line parses to, which devices the start makes, whether the wizard opens on the
// selection page, and the run without a display refusing what would need a question.
#include "platform/gui/messagebox.h"
#include "testkit/harness/testenv.h"
#include "tolvimar/flashcommandlineinfo.h"
#include "tolvimar/orrindaleapp.h"
#include "tolvimar/wizard.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Short names in list order, so that one comparison covers which devices were made and their
// order.
std::vector<std::string> Names(const COrrindaleApp& app)
{
    std::vector<std::string> names;
    for (CFlashDevice* d : app.Devices())
        names.push_back(d->ShortName());
    return names;
}

}  // namespace

// Runs each line through the parser alone, with no application object, and compares the fields it
// sets. The table covers both option signs, upper and lower case, rates outside the known list
// such as 14400, which becomes 115200, and values that look like options.
TEST(CommandLineTest, ParsesEachOption)
{
    struct Case {
        const char* line;
        const char* ports;
        const char* hex;
        DWORD rate;
        DWORD boot;
        BYTE h;
    } cases[] = {
        {"", "", "", 0, 0, 0},
        {"/P 3,4 /R 115200", "3,4", "", 115200, 0, 0},
        {"-p 5 -r 57600 -f update.hex", "5", "update.hex", 57600, 0, 0},
        {"/R 14400", "", "", 115200, 0, 0},
        {"/R 4800", "", "", 4800, 0, 0},
        {"/R 300", "", "", 300, 0, 0},
        {"/R 057600", "", "", 115200, 0, 0},  // only as written
        {"/P 3, 4", "3,", "", 0, 0, 0},         // the platform splits at the blank
        {"/F update.hex", "", "update.hex", 0, 0, 0},
        {"/S /H /B", "", "", 0, 1, 1},
        {"-b -h", "", "", 0, 1, 1},
        {"/X /PP 3 stray", "", "", 0, 0, 0},   // unknown letters and stray words do nothing
        {"/P /R 115200", "R", "", 115200, 0, 0},  // an option as a value also takes effect
        {"/F /B", "", "B", 0, 1, 0},
        {"/P \"3, 4\" /R 9600", "3, 4", "", 9600, 0, 0},
        {"/P 3,4 /P 7", "7", "", 0, 0, 0},      // the last one counts
        {"/R", "", "", 0, 0, 0},                 // no value at the end
        {"/F /tmp/u.hex /P 2 /R 2400", "2", "/tmp/u.hex", 2400, 0, 0},  // a path keeps its slash
        {"-F -tmp.hex", "", "tmp.hex", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new object for each line, so that no option from the line before is still set.
        CFlashCommandLineInfo info;
        OrrindaleCommandLine(c.line, info);
        EXPECT_EQ(info.m_portList, c.ports) << c.line;
        EXPECT_EQ(info.m_hexFile, c.hex) << c.line;
        EXPECT_EQ(info.m_rate, c.rate) << c.line;
        EXPECT_EQ(info.m_bootCode, c.boot) << c.line;
        EXPECT_EQ(info.m_h, c.h) << c.line;
        EXPECT_EQ(info.m_results, 1) << c.line;  // nothing clears it
        // An option that takes a value stays pending until the next word arrives. Of these lines
        // just "/R" ends while still waiting; the std::string makes this a comparison of text, not
        // of pointers.
        EXPECT_EQ(info.m_pending, c.line == std::string("/R") ? CFlashCommandLineInfo::Rate
                                                              : CFlashCommandLineInfo::None)
            << c.line;
    }
}

// Shows how a list is split into numbers. A comma at the start gives the entry 0, while a doubled
// comma or one at the end adds nothing; leading zeros are dropped, so 007 becomes 7.
TEST(CommandLineTest, PortListNumbers)
{
    struct Case {
        const char* list;
        // Text rather than an integer, so a number too large for an int can be compared digit by
        // digit.
        std::vector<std::string> names;  // digits of each number
        std::vector<bool> inRange;
    } cases[] = {
        {"3,4", {"3", "4"}, {true, true}},
        {"3,", {"3"}, {true}},
        {"3,, 5 ,7", {"3", "5", "7"}, {true, true, true}},
        {"3x,4", {"3", "4"}, {true, true}},           // the rest up to the comma is passed over
        {" 12", {"12"}, {true}},
        {",3", {"0", "3"}, {false, true}},           // no digits: 0
        {"007,255,256", {"7", "255", "256"}, {true, true, false}},
        {"99999999999", {"99999999999"}, {false}},   // no overflow back into range
        {"4294967299", {"4294967299"}, {false}},     // 2^32 + 3 would wrap to 3
        {"R", {"0"}, {false}},
        {"COM3,com4, Com12", {"3", "4", "12"}, {true, true, true}},  // "COMn" is n
    };
    for (const Case& c : cases) {
        std::vector<PortNumber> numbers = SplitPortList(c.list);
        // Has to stop the test on a mismatch, because the loop below uses the same index in both
        // lists.
        ASSERT_EQ(numbers.size(), c.names.size()) << c.list;
        for (size_t i = 0; i < numbers.size(); ++i) {
            EXPECT_EQ(numbers[i].digits, c.names[i]) << c.list;
            EXPECT_EQ(numbers[i].InRange(), c.inRange[i]) << c.list << " " << i;
        }
    }
}

// Follows each line from PrepareStart through the devices to the wizard's first page. In "/P 3, 4"
// the blank ends the list, so the 4 is a stray word and COM3 is the sole device. A number far out
// of range still gets its device, as COM99999999999 shows.
TEST(CommandLineTest, StartMakesTheDevicesAndPicksTheFirstPage)
{
    struct Case {
        const char* line;
        std::vector<std::string> devices;  // empty: COM1 to COM255
        unsigned rate;
        const char* hex;                   // the update's HEX file ("" none yet)
        bool selectionPage;
    } cases[] = {
        {"", {}, 115200, "", true},
        {"-p 5 -r 57600 -f update.hex", {"COM5"}, 57600, "update.hex", false},
        {"/P 3, 4 /R 115200 /F a.hex", {"COM3"}, 115200, "a.hex", false},
        {"/F update.hex", {}, 115200, "", true},       // counts only with ports and a rate
        {"/P 3,4 /F update.hex", {}, 115200, "", true},  // no rate: the user chooses
        {"/S /H /F u.hex /P 6 /R 19200", {"COM6"}, 19200, "u.hex", false},
        {"/F u.hex /R 9600 /P 99999999999,2", {"COM99999999999", "COM2"}, 9600, "u.hex", false},
    };
    // The HEX files named are there: the start refuses one that is not (below).
    for (const char* name : {"update.hex", "a.hex", "u.hex"})
        kelvo::test::WriteFile(name, ":00000001FF\n");
    for (const Case& c : cases) {
        COrrindaleApp app;
        // Must come before PrepareStart, which parses the stored line.
        app.SetCommandLine(c.line);
        ASSERT_TRUE(app.PrepareStart()) << c.line;
        std::vector<std::string> names = Names(app);
        if (c.devices.empty()) {
            ASSERT_EQ(names.size(), 255u) << c.line;
            EXPECT_EQ(names.front(), "COM1");
            EXPECT_EQ(names.back(), "COM255");
            EXPECT_EQ(app.m_devices.front()->Name(), "\\\\.\\COM1");
            EXPECT_TRUE(app.m_hexFiles.empty()) << c.line;
        } else {
            EXPECT_EQ(names, c.devices) << c.line;
            // The start from a port list adds one HEX file entry for each device.
            EXPECT_EQ(app.m_hexFiles.size(), c.devices.size()) << c.line;
        }
        for (CFlashDevice* d : app.Devices()) {
            EXPECT_EQ(d->m_rate, c.rate) << c.line;
            // -1 means no result yet: making a device does not start its update.
            EXPECT_EQ(d->Result(), -1);
        }
        EXPECT_EQ(app.HexFile(), c.hex) << c.line;
        CWizard wizard(&app);
        // Three pages with the selection page, two when the command line has already made the
        // choice.
        EXPECT_EQ(wizard.GetPageCount(), c.selectionPage ? 3 : 2) << c.line;
        // The pages have different classes, so the cast is needed to give both arms of the
        // conditional one pointer type.
        EXPECT_EQ(wizard.GetPage(0), c.selectionPage ? static_cast<CPropertyPage*>(&wizard.m_page0)
                                                     : &wizard.m_page4)
            << c.line;
        EXPECT_EQ(app.ExitInstance(), 0);
    }
}

// An entry is refused when it has text but no digits where a number should begin. Empty entries
// pass, and so do 0 and 300: being out of range is marked on the device later, not refused here.
TEST(CommandLineTest, PortEntriesThatNameNoPort)
{
    struct Case {
        const char* list;
        const char* bad;  // the refused entry, "" none
    } cases[] = {
        {"3,4", ""},       {"COM3", ""},      {"com3, COM4", ""}, {"3x,4", ""},
        {"3,,4", ""},      {"R", "R"},        {"COM", "COM"},     {"3,abc ,4", "abc"},
        {" x3", "x3"},     {"COMX", "COMX"},  {"0", ""},           {"300", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindBadPortEntry(c.list), c.bad) << c.list;
}

// Three complete command lines, each with one thing wrong. In the first, /P takes "/R" as its
// value, leaving the port list "R", yet /R still takes effect and reads 38400; so there is a port
// list and a rate, and the start gets as far as checking the entry.
TEST(CommandLineTest, StartRefusesInABoxWhatNamesNoPortOrNoFile)
{
    kelvo::test::WriteFile("u.hex", ":00000001FF\n");
    const std::string folder = kelvo::test::TempPath("");
    struct Case {
        std::string line;
        std::string box;
    } cases[] = {
        {"/F u.hex /P /R 38400",
         "\"R\" is not a COM port number (give numbers such as 3,4 or COM3)."},
        {"/F " + folder + " /P 3 /R 38400", "Unable to open .HEX file: " + folder},
        {"/F nothing.hex /P 3 /R 38400", "Unable to open .HEX file: nothing.hex"},
    };
    for (const Case& c : cases) {
        COrrindaleApp app;
        app.SetCommandLine(c.line.c_str());
        std::vector<std::string> shown;
        // The hook takes the place of the box: it notes the text and answers OK, so the test does
        // not wait for a user.
        platform::gui::MessageBoxHook old = platform::gui::SetMessageBoxHook(
            [&](const wxString& text, const wxString&, long, wxWindow*) {
                shown.push_back(text.ToStdString());
                return wxOK;
            });
        EXPECT_FALSE(app.PrepareStart()) << c.line;
        // Put back before the end of the loop body, since the hook holds a reference to shown,
        // which is destroyed there.
        platform::gui::SetMessageBoxHook(old);
        // Comparing with a list of one also proves that no second box came up.
        EXPECT_EQ(shown, std::vector<std::string>{c.box}) << c.line;
        // The refusal comes before any device is made.
        EXPECT_TRUE(app.m_devices.empty()) << c.line;
        EXPECT_EQ(app.ExitInstance(), 1) << c.line;
    }
}

// Checks that a run without a display fails at once when something is left to choose, instead of
// waiting for an answer.
TEST(CommandLineTest, WithoutADisplayARunThatNeedsAQuestionFails)
{
    // The first three lack a port list, a rate or both; the last lacks the HEX file. These
    // refusals come before the file is looked at, so update.hex need not exist.
    const char* lines[] = {"", "/F update.hex", "/P 3,4 /F update.hex", "/P 3,4 /R 115200"};
    for (const char* line : lines) {
        COrrindaleApp app;
        app.SetCommandLine(line);
        std::ostringstream out, err;
        EXPECT_EQ(app.RunWithoutDisplay(out, err), 1) << line;
        // Standard output stays empty, as the message belongs on the error stream.
        EXPECT_EQ(out.str(), "") << line;
        std::string e = err.str();
        // One newline means exactly one line of message, so the run stopped at the first refusal.
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        // Both messages, for missing ports and for a missing file, contain these words.
        EXPECT_NE(e.find("needs a display"), std::string::npos) << e;
    }
}
