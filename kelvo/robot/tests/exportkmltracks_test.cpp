/*
 * Runs the KML export on small track reports and checks both the returned number of positions and
 * the text that reaches the disk. The golden test compares fixture files; the other tests build a
 * report from a heading line and records made by Line(), write it to a temporary path and read
 * back what the export left there. Where the palette wraps or names carry markup, xmllint judges
 * the document as well.
 */
#include "kelvo/robot/exportkmltracks.h"

#include "testkit/harness/testenv.h"
#include "kelvo/robot/tests/robotfixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using kelvo::test::ReadFile;
using kelvo::test::RunCommand;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

std::string Fixture(const std::string& name) { return robotfixtures::Path(name); }

// A report line as the service writes it.
std::string Line(int record, const std::string& vessel, const std::string& date,
                 const std::string& time, const std::string& position, int course = 90,
                 const char* speed = "5.5")
{
    // %-15s pads a short name to 15 characters but does not cut a longer one, so a 20-letter
    // vessel reaches the exporter whole. With ALPHA and the default values the line has 61
    // characters, line break included.
    char line[512];
    std::snprintf(line, sizeof line, "%d|%-15s|%s|%s|%s|%03d|%s|\r\n", record, vessel.c_str(),
                  date.c_str(), time.c_str(), position.c_str(), course, speed);
    return line;
}

bool WellFormed(const std::string& path)
{
    // Standard error is folded into the output, so a mere warning with exit status 0 fails the
    // check as well.
    std::string out;
    return RunCommand("xmllint --noout '" + path + "' 2>&1", &out) == 0 && out.empty();
}

size_t Count(const std::string& text, const std::string& what)
{
    // The search resumes one character after each hit, so overlapping matches count: "AA" is found
    // twice in "AAA".
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ExportKmlTracks, GoldenDocument)
{
    std::string kml = TempPath("Report.kml");
    // Three ALPHA and one BRAVO positions; the other lines are not positions.
    EXPECT_EQ(ExportKmlTracks(Fixture("report.trk"), kml), 4u);
    // The comparison is byte for byte, so a deliberate change of the KML layout needs a new
    // tracks.kml too.
    EXPECT_EQ(ReadFile(kml), ReadFile(Fixture("tracks.kml")));
    EXPECT_TRUE(WellFormed(kml));
}

TEST(ExportKmlTracks, LinesThatHoldNoPosition)
{
    // Each line breaks one rule and keeps the others. The lines with a short date, time or
    // position carry a longer speed text to make up for the dropped character: they stay at 61
    // characters or more, so the length limit cannot be what rejects them.
    struct Case {
        const char* what;
        std::string line;
    } const cases[] = {
        {"record 0", Line(0, "ALPHA", "15/01/2009", "1430", "12-30 S 045-15 W")},
        {"negative record", Line(-3, "ALPHA", "15/01/2009", "1430", "12-30 S 045-15 W")},
        {"54 characters", "1|ALPHA|15/01/2009|1430|12-30 S 045-15 W|090|5.5|xxxx\n"},
        {"six fields", "1|ALPHA          |15/01/2009|1430|12-30 S 045-15 W|090-5.5-xxxx\n"},
        {"short date", Line(1, "ALPHA", "15/01/200", "1430", "12-30 S 045-15 W", 90, "5.5000")},
        {"short time", Line(1, "ALPHA", "15/01/2009", "143", "12-30 S 045-15 W", 90, "5.5000")},
        {"short position", Line(1, "ALPHA", "15/01/2009", "1430", "12-30 S 045-15 ", 90, "5.50")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackPosition p;
        EXPECT_FALSE(ParseTrackLine(c.line, p));
    }
    // 55 characters with the line break are enough.
    TrackPosition p;
    // "12-30 S" is 12 + 30/60 with south negative, so -12.5; "045-15 W" is -(45 + 15/60) = -45.25.
    EXPECT_TRUE(ParseTrackLine("1|ALPHA|15/01/2009|1430|12-30 S 045-15 W|090|5.5|xxxxx\n", p));
    EXPECT_EQ(p.vessel, "ALPHA");
    EXPECT_FLOAT_EQ(p.latitude, -12.5f);
    EXPECT_FLOAT_EQ(p.longitude, -45.25f);
    EXPECT_EQ(p.course, 90);
    EXPECT_FLOAT_EQ(p.speed, 5.5f);

    // A report of such lines only writes nothing, and an older KML file stays.
    std::string report = TempPath("Report.trk");
    std::string kml = TempPath("Report.kml");
    std::string body = "EXTENDED YOTREPS\n";
    for (const Case& c : cases)
        body += c.line;
    WriteFile(report, body);
    // The old content is a marker: if the export opened its target before it had found a position,
    // "older" would be gone.
    WriteFile(kml, "older");
    EXPECT_EQ(ExportKmlTracks(report, kml), 0u);
    EXPECT_EQ(ReadFile(kml), "older");
    WriteFile(report, "");
    EXPECT_EQ(ExportKmlTracks(report, kml), 0u);
    EXPECT_EQ(ExportKmlTracks(TempPath("missing.trk"), kml), 0u);
    EXPECT_EQ(ReadFile(kml), "older");
}

TEST(ExportKmlTracks, LongVesselNamesAreCut)
{
    std::string report = TempPath("Report.trk");
    std::string kml = TempPath("Report.kml");
    WriteFile(report, "EXTENDED YOTREPS\n" +
                          Line(1, "ABCDEFGHIJKLMNOPQRST", "15/01/2009", "1430", "12-30 S 045-15 W"));
    ASSERT_EQ(ExportKmlTracks(report, kml), 1u);
    std::string text = ReadFile(kml);
    // The kept part is 15 letters, A to O. The next check looks for the same text with P added,
    // which would show a cut made one letter too late.
    EXPECT_EQ(Count(text, "ABCDEFGHIJKLMNO"), 3u);
    EXPECT_EQ(Count(text, "ABCDEFGHIJKLMNOP"), 0u);
    EXPECT_NE(text.find("<name>ABCDEFGHIJKLMNO Track</name>"), std::string::npos);
}

// Vessels take palette entries in output order; the seventeenth starts the palette again.
TEST(ExportKmlTracks, SeventeenVesselsWrapThePalette)
{
    std::string report = TempPath("Report.trk");
    std::string kml = TempPath("Report.kml");
    std::string body = "EXTENDED YOTREPS\n";
    // The records are written from 16 down to 0, so the order 00, 01, ... in the KML cannot come
    // from the file order. The record number is v + 1 because record 0 is not a position.
    for (int v = 16; v >= 0; --v) {
        char name[16];
        std::snprintf(name, sizeof name, "VESSEL%02d", v);
        body += Line(v + 1, name, "15/01/2009", "1430", "12-30 N 045-15 E");
    }
    WriteFile(report, body);
    ASSERT_EQ(ExportKmlTracks(report, kml), 17u);
    std::string text = ReadFile(kml);
    EXPECT_TRUE(WellFormed(kml));
    size_t first = text.find("<name>VESSEL00</name>");
    size_t second = text.find("<name>VESSEL01</name>");
    size_t last = text.find("<name>VESSEL16</name>");
    // find() gives npos, the largest size_t, for a missing name. That would still satisfy second <
    // last, hence the separate check of last.
    ASSERT_TRUE(first < second && second < last && last != std::string::npos);
    // The 24 characters are the tag, eight hex digits, the end tag and the line break. With 16
    // palette entries, vessel 16 gets entry 16 % 16 = 0, the colour and icon of vessel 0.
    EXPECT_EQ(text.compare(text.find("<color>", first), 24, "<color>ff398cff</color>\n"), 0);
    EXPECT_EQ(text.compare(text.find("<color>", second), 24, "<color>ff0006f2</color>\n"), 0);
    EXPECT_EQ(text.compare(text.find("<color>", last), 24, "<color>ff398cff</color>\n"), 0);
    EXPECT_NE(text.find("olive.gif", text.find("<name>VESSEL15</name>")), std::string::npos);
    EXPECT_NE(text.find("orange.gif", last), std::string::npos);
}

// Names and texts from the report cannot break the document.
TEST(ExportKmlTracks, MarkupAndBytesInNamesAreEscaped)
{
    std::string report = TempPath("Report.trk");
    std::string kml = TempPath("Report.kml");
    // The four names cover markup characters, a Latin-1 byte next to a control byte, valid UTF-8,
    // and text that would close an element. The Latin-1 E9 must become C3 A9 and the control byte
    // a '?', while the UTF-8 name must pass unchanged.
    WriteFile(report, "EXTENDED YOTREPS\n" +
                          Line(1, "A&B <C> \"D\"", "15/01/2009", "1430", "12-30 S 045-15 W") +
                          Line(2, "Caf\xE9 \x01", "15/01/2009", "1430", "12-30 S 045-15 W") +
                          Line(3, "Gr\xC3\xBC\xC3\x9F", "15/01/2009", "1430", "12-30 S 045-15 W") +
                          Line(4, "]]></name>", "15/01/2009", "1430", "12-30 S 045-15 W"));
    ASSERT_EQ(ExportKmlTracks(report, kml), 4u);
    EXPECT_TRUE(WellFormed(kml));
    std::string text = ReadFile(kml);
    EXPECT_NE(text.find("<name>A&amp;B &lt;C&gt; &quot;D&quot;</name>"), std::string::npos);
    EXPECT_NE(text.find("<name>Caf\xC3\xA9 ?</name>"), std::string::npos);  // Latin-1 é
    EXPECT_NE(text.find("<name>Gr\xC3\xBC\xC3\x9F Track</name>"), std::string::npos);
    EXPECT_NE(text.find("<name>]]&gt;&lt;/name&gt;</name>"), std::string::npos);
}

TEST(ExportKmlTracks, UnwritableTargetGivesZero)
{
    std::string report = TempPath("Report.trk");
    WriteFile(report, "EXTENDED YOTREPS\n" +
                          Line(1, "ALPHA", "15/01/2009", "1430", "12-30 S 045-15 W"));
    // The report does hold a position, so the 0 can only come from the target folder that does not
    // exist.
    EXPECT_EQ(ExportKmlTracks(report, TempPath("no/such/folder/Report.kml")), 0u);
}

}  // namespace
