// Opening documents with the desktop's associations, and running the programs the settings
// name, without ever running a received file.
#include "kelvo/core/associatedapp.h"
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "platform/system/shell.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/mimetype.h>

#include <string>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WriteFile;

namespace {

// A shell script that writes its arguments and working folder into marker. The marker appears
// whole (written aside, then renamed), so a test that sees it can read it at once.
std::string MakeRecorder(const std::string& path, const std::string& marker)
{
    WriteFile(path, "#!/bin/sh\necho \"$*|$(pwd)\" > '" + marker + ".part' && mv '" + marker +
                        ".part' '" + marker + "'\n");
    chmod(path.c_str(), 0755);
    return path;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

const char kNotice[] = "Please install a suitable application.";

class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktopMarker = TempPath("desktop.txt");
        platform::system::SetDesktopOpener(MakeRecorder(TempPath("desktop-open"), desktopMarker));
    }
    void TearDown() override { platform::system::SetDesktopOpener(std::string()); }

    std::string desktopMarker;
};

}  // namespace

TEST(SplitCommand, ProgramAndArguments)
{
    struct Case {
        std::string command, program, arguments;
    } cases[] = {
        {"C:\\Tools\\viewer.exe -x", "C:\\Tools\\viewer.exe", "-x"},
        {"\"C:\\Program Files\\v.exe\" \"a b\"", "C:\\Program Files\\v.exe", "a b"},
        {"run.bat one two", "run.bat", "one two"},
        {"a.com x", "a.com", "x"},
        {"b.cmd y", "b.cmd", "y"},
        {"first.exe second.bat z", "first.exe", "second.bat z"},
        {"VIEWER.EXE -x", "VIEWER.EXE -x", ""},  // exact case only
        {"viewer.exe", "viewer.exe", ""},        // no blank after the extension
        {"\"/tmp/Report.trk\"", "\"/tmp/Report.trk\"", ""},  // quotes kept when unsplit
        {"/usr/bin/viewer /tmp/r.trk", "/usr/bin/viewer /tmp/r.trk", ""},
    };
    for (const Case& c : cases) {
        std::string program = "junk", arguments = "junk";
        EXPECT_TRUE(SplitCommand(c.command, program, arguments));
        EXPECT_EQ(c.program, program) << c.command;
        EXPECT_EQ(c.arguments, arguments) << c.command;
    }
}

TEST(CommandExtension, LastDotOfTheFileName)
{
    EXPECT_EQ("trk", CommandExtension("/spool/Report.trk"));
    EXPECT_EQ("htm", CommandExtension("C:\\x\\PAGE.HTM"));
    EXPECT_EQ("gz", CommandExtension("a.tar.gz"));
    EXPECT_EQ("", CommandExtension("/some.folder/viewer"));
    EXPECT_EQ("", CommandExtension("C:\\some.folder\\viewer"));
}

TEST_F(OpenerTest, WebPagesAreHandedToTheDesktopAndAlwaysSucceed)
{
    std::string page = TempPath("page.htm");
    WriteFile(page, "<p>hi</p>");
    EXPECT_TRUE(OpenWithAssociatedApplication(page, ""));
    std::string handed;
    EXPECT_TRUE(kelvo::test::WaitForFile(
        desktopMarker, [](const std::string& text) { return !text.empty(); }, &handed));
    EXPECT_EQ(page + "|", handed.substr(0, page.size() + 1));

    // With no desktop handler at all the answer is still yes.
    platform::system::SetDesktopOpener("/nonexistent/opener");
    EXPECT_TRUE(OpenWithAssociatedApplication(TempPath("other.html"), ""));
}

TEST_F(OpenerTest, UnknownTypeIsReportedWithTheNotice)
{
    MessageBoxScript::Expect(
        wxString("Could not determine the application for extension Zzq9.\n") + kNotice, wxOK);
    EXPECT_FALSE(OpenWithAssociatedApplication(TempPath("Report.Zzq9"), ""));
    MessageBoxScript::Expect("Could not determine the application for extension zzq9.\nGet one.",
                             wxOK);
    EXPECT_FALSE(OpenWithAssociatedApplication(TempPath("Report.zzq9"), "Get one."));
    auto boxes = MessageBoxScript::Shown();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Run command", boxes[0].caption);
    EXPECT_TRUE(boxes[0].style & wxICON_EXCLAMATION);
}

TEST_F(OpenerTest, RegisteredViewerOpensTheDocument)
{
    std::string copy = TempPath("viewer-copy.txt");
    wxFileTypeInfo types[] = {
        wxFileTypeInfo(wxString("application/x-kelvo-track"), wxString("/bin/cp %s " + copy),
                       wxString(), wxString("Kelvo track"), "ktrk", wxNullPtr),
        wxFileTypeInfo(),
    };
    wxTheMimeTypesManager->AddFallbacks(types);
    std::string report = TempPath("Report.ktrk");
    WriteFile(report, "track data");
    EXPECT_TRUE(OpenWithAssociatedApplication(report, ""));
    EXPECT_TRUE(kelvo::test::WaitForFileContent(copy, "track data"));
}

TEST_F(OpenerTest, ProgramsRunOnlyWithTheirArguments)
{
    std::string marker = TempPath("ran.txt");
    std::string folder = TempPath("work");
    platform::MakeDirs(folder);

    // A program with arguments: started with them, each as one word, in the folder given.
    std::string viewer = MakeRecorder(TempPath("viewer.exe"), marker);
    EXPECT_TRUE(OpenWithAssociatedApplication(viewer + " -x", "", folder));
    EXPECT_TRUE(kelvo::test::WaitForFileContent(marker, "-x|" + folder + "\n"));
    unlink(marker.c_str());

    // The settings' viewer without an extension, given the document.
    std::string plainViewer = MakeRecorder(TempPath("trackviewer"), marker);
    EXPECT_TRUE(RunAssociatedCommand(plainViewer, "/spool/Report.trk", folder));
    EXPECT_TRUE(kelvo::test::WaitForFileContent(marker, "/spool/Report.trk|" + folder + "\n"));
    unlink(marker.c_str());

    // A Windows program that is not here: refused.
    MessageBoxScript::Expect(wxString("Could not determine the command for running "
                                      "C:\\Tools\\viewer.exe -x.\n") + kNotice,
                             wxOK);
    EXPECT_FALSE(OpenWithAssociatedApplication("C:\\Tools\\viewer.exe -x", ""));
}

TEST_F(OpenerTest, ReceivedFilesAreNeverRun)
{
    std::string marker = TempPath("ran.txt");
    // An executable file without an extension, and one with an executable extension: both
    // refused, neither run, not even handed to the desktop.
    for (std::string name : {"received", "received.exe", "received.BAT"}) {
        std::string file = MakeRecorder(TempPath(name), marker);
        MessageBoxScript::Expect("Could not determine the command for running " + file + ".\n" +
                                     kNotice,
                                 wxOK);
        EXPECT_FALSE(OpenWithAssociatedApplication(file, "")) << name;
    }

    // A plain data file without an extension goes to the desktop's handler. It is the first
    // thing the handler gets: a refused file handed over before would have come first.
    std::string data = TempPath("README");
    WriteFile(data, "text");
    EXPECT_TRUE(OpenWithAssociatedApplication(data, ""));
    std::string handed;
    EXPECT_TRUE(kelvo::test::WaitForFile(
        desktopMarker, [](const std::string& text) { return !text.empty(); }, &handed));
    EXPECT_EQ(0u, handed.find(data + "|")) << handed;
    EXPECT_FALSE(Exists(marker));
}
