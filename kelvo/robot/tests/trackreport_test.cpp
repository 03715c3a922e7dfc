/*
 * Runs CTrackReport against files in the spool folder, with a recording opener in place of a real
 * program start. SetUp installs that opener, which notes what it was asked to open and returns a
 * preset answer. A test saves its settings first and makes the CTrackReport afterwards, because
 * the object takes its settings when it is constructed.
 */
#include "kelvo/robot/trackreport.h"

#include "kelvo/core/init.h"
#include "testkit/harness/testenv.h"
#include "kelvo/robot/tests/robotfixtures.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <string>
#include <vector>

using kelvo::test::ReadFile;
using robotfixtures::UuEncode;
using kelvo::test::WriteFile;

namespace {

// Keeps wxWidgets initialised from before the first test until the program ends.
wxInitializer g_wx;

std::string Spool() { return CInit::GetSpoolDir(); }

// The three arguments of one opener call.
struct Opened {
    std::string command, arguments, folder;
};

class TrackReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistryBase::SetRootNames("Brenmoor", "Kelvo");
        CTrackReport::SetDocumentOpener([this](const std::string& command,
                                               const std::string& arguments,
                                               const std::string& folder) {
            opened.push_back({command, arguments, folder});
            return answer;
        });
    }
    // The opener holds this fixture's address and is stored statically, so it must go before the
    // fixture is destroyed.
    void TearDown() override
    {
        CTrackReport::SetDocumentOpener(nullptr);
        CTrackReport::SetProgramFolder("");
    }
    void SetRunTrack(long choice, const wxString& app = "")
    {
        CRegistry reg;
        reg.Tracking.RunTrack = choice;
        reg.Tracking.TrackAppPath = app;
        reg.SaveTracking();
    }

    std::vector<Opened> opened;
    // What the recording opener returns to ShowReport.
    bool answer = true;
};

TEST_F(TrackReportTest, DecodeReplacesTheReportOnlyWithACompleteBlock)
{
    std::string report = ReadFile(robotfixtures::Path("report.trk"));
    WriteFile(Spool() + "/robot.mail", "X-Pos: report\nSubject: Report\n\n" + UuEncode(report));
    CTrackReport track;
    EXPECT_EQ(track.GetReportPath(), Spool() + "/Report.trk");
    ASSERT_TRUE(track.Decode(Spool() + "/robot.mail"));
    EXPECT_EQ(ReadFile(track.GetReportPath()), report);

    // No block, or one cut short: false, and the last report stays as it was.
    WriteFile(Spool() + "/plain.mail", "Subject: hi\n\nno report here\n");
    EXPECT_FALSE(track.Decode(Spool() + "/plain.mail"));
    std::string cut = UuEncode(report);
    // Half of the text has lost its closing "end" line, so the block is incomplete.
    WriteFile(Spool() + "/cut.mail", "X-Pos: report\n\n" + cut.substr(0, cut.size() / 2));
    EXPECT_FALSE(track.Decode(Spool() + "/cut.mail"));
    EXPECT_FALSE(track.Decode(Spool() + "/missing.mail"));
    EXPECT_EQ(ReadFile(track.GetReportPath()), report);
}

TEST_F(TrackReportTest, ShowReportByRunTrack)
{
    std::string trk = Spool() + "/Report.trk";
    std::string kml = Spool() + "/Report.kml";
    WriteFile(trk, ReadFile(robotfixtures::Path("report.trk")));
    CTrackReport::SetProgramFolder("/opt/kelvo");
    struct Case {
        long runTrack;
        const char* app;
        Opened expected;
    } const cases[] = {
        {1, "", {trk, "", Spool()}},
        {7, "", {trk, "", Spool()}},
        {2, "", {kml, "", Spool()}},
        {3, "", {"/opt/kelvo/Holmec.exe", trk, "/opt/kelvo"}},
        {4, "/usr/local/bin/plotter", {"/usr/local/bin/plotter", trk, "/usr/local/bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runTrack);
        SetRunTrack(c.runTrack, c.app);
        // Calls of the previous case would break the count of one below.
        opened.clear();
        EXPECT_TRUE(CTrackReport().ShowIfEnabled());
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].command, c.expected.command);
        EXPECT_EQ(opened[0].arguments, c.expected.arguments);
        EXPECT_EQ(opened[0].folder, c.expected.folder);
    }
    // The RunTrack 2 pass wrote this file; the later cases leave it alone.
    EXPECT_EQ(ReadFile(kml), ReadFile(robotfixtures::Path("tracks.kml")));

    // The opener's answer is the result.
    answer = false;
    // RunTrack is still 4 here, from the last pass of the loop.
    EXPECT_FALSE(CTrackReport().ShowReport());
}

TEST_F(TrackReportTest, RunTrackZeroOpensNothingButTheMenuStillDoes)
{
    SetRunTrack(0);
    EXPECT_TRUE(CTrackReport().ShowIfEnabled());
    // The true above means "nothing to do", so only the empty record shows that no call was made.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(CTrackReport().ShowReport());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].command, Spool() + "/Report.trk");
}

TEST_F(TrackReportTest, WithoutAnOpenerNothingOpens)
{
    // Undoes what SetUp installed; ShowReport then has nothing to call and reports false.
    CTrackReport::SetDocumentOpener(nullptr);
    EXPECT_FALSE(CTrackReport().ShowReport());
}

}  // namespace
