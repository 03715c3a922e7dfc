// The GUI test main itself: per-test folders, log, assertions, the message-box check at the
// end of a test, and the pump.
#include "platform/gui/messagebox.h"
#include "platform/gui/messageboxscript.h"
#include "platform/gui/prompt.h"
#include "platform/gui/promptscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/debug.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using kelvo::test::TempPath;

TEST(GuiHarness, EachTestHasItsOwnHome)
{
    // The variables must name the same folders as TempPath, so that code resolving its paths from
    // the environment and a test looking for the results meet in one place.
    EXPECT_EQ(std::string(std::getenv("HOME")), TempPath("home"));
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), TempPath("run"));
    EXPECT_EQ(std::string(std::getenv("KELVO_PLATFORM_ROOT")), TempPath("platform"));
}

TEST(GuiHarness, LogGoesToStandardError)
{
    // Capturing has to begin before the message is logged. Only a part of the output is compared,
    // since a log target may put a time stamp in front of the text.
    testing::internal::CaptureStderr();
    wxLogMessage("hello from the log %d", 42);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hello from the log 42"), std::string::npos) << err;
}

TEST(GuiHarness, AssertionFailsTheTest)
{
    // The macro swallows the failure it expects, so this test passes only if the assertion was
    // turned into a non-fatal test failure with that text.
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate assertion"), "deliberate assertion");
}

TEST(GuiHarness, PumpStopsWhenTheConditionHoldsOrTimeIsUp)
{
    int checks = 0;
    // The condition counts its own calls: it first holds on the third, and a pump that checked
    // once more after success would leave 4.
    EXPECT_TRUE(kelvo::test::PumpUntil([&] { return ++checks == 3; }));
    EXPECT_EQ(checks, 3);

    auto start = std::chrono::steady_clock::now();
    // The lower bound shows that the 100 ms were really waited out. The upper one is loose, so a
    // slow machine passes while a pump that ignores its limit does not.
    EXPECT_FALSE(kelvo::test::PumpUntil([] { return false; }, 100));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(2));
}

// Tests that must fail; run one at a time by HarnessFailuresAreReported in a child process.
TEST(HarnessFailures, DISABLED_LeavesAnExpectation)
{
    // No box follows, so the entry is still queued when the test ends and the check at the end has
    // to report it.
    MessageBoxScript::Expect("Left over", wxOK);
}

TEST(HarnessFailures, DISABLED_ShowsAnUnexpectedBox)
{
    KelvoMessageBox("Nobody expected this");
}

TEST(HarnessFailures, DISABLED_ShowsAnUnexpectedDialog)
{
    wxDialog dialog(nullptr, wxID_ANY, "Surprise");
    // The comparison itself holds, which leaves the harness's own report as the only cause of
    // failure.
    EXPECT_EQ(wxID_CANCEL, dialog.ShowModal());  // shown and cancelled at once
}

TEST(HarnessFailures, DISABLED_LeavesADialogOpen)
{
    wxDialog dialog(nullptr, wxID_ANY, "Sticky");
    // The steps do nothing to close the dialog, so the harness has to end the modal loop itself;
    // otherwise this call would not return.
    EXPECT_EQ(wxID_CANCEL, kelvo::test::ShowModalWith(dialog, [](wxDialog&) {}));
}

TEST(HarnessFailures, DISABLED_LeavesADialogExpected)
{
    kelvo::test::DialogScript::Expect("Never", nullptr);
}

TEST(HarnessFailures, DISABLED_AsksAnUnexpectedPrompt)
{
    // The empty answer is what an unscripted prompt gives, so this check passes and the failure
    // comes from the prompt being unexpected.
    EXPECT_EQ("", KelvoFileSelector("Which file?", "", "", "*", 0));
}

TEST(HarnessFailures, DISABLED_TripsAnAssertion)
{
    wxASSERT_MSG(1 + 1 == 3, "arithmetic");
}

TEST(GuiHarness, FailuresAreReported)
{
    // Each pair holds a test of the HarnessFailures suite and a piece of the report that its
    // failure must print.
    const std::pair<const char*, const char*> cases[] = {
        {"DISABLED_LeavesAnExpectation", "expected message box never shown: \"Left over\""},
        {"DISABLED_ShowsAnUnexpectedBox", "unexpected message box \"Nobody expected this\""},
        {"DISABLED_TripsAnAssertion", "wxWidgets assertion \"1 + 1 == 3\" failed"},
        {"DISABLED_ShowsAnUnexpectedDialog", "unexpected modal dialog wxDialog \"Surprise\""},
        {"DISABLED_LeavesADialogOpen", "the steps left dialog wxDialog open"},
        {"DISABLED_LeavesADialogExpected", "expected modal dialog never shown: Never"},
        {"DISABLED_AsksAnUnexpectedPrompt", "unexpected file chooser \"Which file?\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string out;
        // The child runs this same executable. The path names this process's pid because
        // /proc/self would mean whichever process opens it, such as a shell. The filter picks one
        // test, and disabled tests need the extra flag to run at all.
        int rc = kelvo::test::RunCommand(std::string("/proc/") + std::to_string(getpid()) +
                                             "/exe --gtest_also_run_disabled_tests "
                                             "--gtest_filter=HarnessFailures." +
                                             c.first + " 2>&1",
                                         &out);
        // Google Test's run gives 1 for failed tests, so a child that crashed or passed is told
        // apart from one that failed properly.
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find(c.second), std::string::npos) << out;
        // The " (" matters: the line printed as a test ends has its time after the name, while the
        // closing summary does not. Finding it shows that the failure was counted before the test
        // was closed.
        EXPECT_NE(out.find(std::string("[  FAILED  ] HarnessFailures.") + c.first + " ("),
                  std::string::npos)
            << out;
    }
}

// The waits on the thing itself: a file that a writer has only half written is waited for
// until it holds all of it, and a process's end gives its status.
TEST(GuiHarness, WaitsForAFilesWholeContentAndAProcesssEnd)
{
    std::string path = TempPath("marker.txt");
    // The pipe holds the child between its two writes, so the half-written state lasts as long as
    // the checks need and does not depend on timing.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With its copy of the write end closed, the child reads end-of-file if the parent goes
        // away, and then exits with 1 instead of blocking.
        close(go[1]);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bool ok = write(fd, "half", 4) == 4;
        char c;
        ok = read(go[0], &c, 1) == 1 && ok;  // the rest only when the test says so
        ok = write(fd, " whole", 6) == 6 && ok;
        close(fd);
        // _exit skips the exit handlers and stream buffers inherited from the test process. The
        // value 7 cannot be mistaken for a plain success or for the failure value 1.
        _exit(ok ? 7 : 1);
    }
    close(go[0]);
    ASSERT_TRUE(kelvo::test::WaitForFileContent(path, "half"));
    std::string seen;
    // The content stays "half", so the 100 ms run out; seen then tells what the file held at the
    // last look.
    EXPECT_FALSE(kelvo::test::WaitForFile(
        path, [](const std::string& text) { return text == "half whole"; }, &seen, 100));
    EXPECT_EQ("half", seen) << "the writer waits for the go";
    // Here -1 means the child was still running after 50 ms. It has not been reaped, so the later
    // wait can still collect its status.
    EXPECT_EQ(-1, kelvo::test::WaitForExit(child, 50)) << "it waits for the go";
    ASSERT_EQ(1, write(go[1], "g", 1));
    close(go[1]);
    EXPECT_TRUE(kelvo::test::WaitForFileContent(path, "half whole"));
    // This is the raw wait status, so it must be taken apart with the W macros: an exit value of 7
    // is not the number 7 here.
    int status = kelvo::test::WaitForExit(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}

// Modal dialogs: the steps run in the dialog's own loop, nested dialogs are met in turn, and a
// dialog shown from a queued event (as the menus do) works the same way.
TEST(DialogScript, StepsRunInsideTheModalLoopNestedDialogsToo)
{
    wxDialog outer(nullptr, wxID_ANY, "Outer");
    wxTextCtrl* field = new wxTextCtrl(&outer, 101, "");
    (void)field;
    new wxButton(&outer, wxID_OK, "OK");
    std::vector<std::string> order;
    int rc = kelvo::test::ShowModalWith(outer, [&](wxDialog& d) {
        order.push_back("outer");
        EXPECT_TRUE(d.IsModal());
        // The inner dialog's steps must be queued before its ShowModal, which blocks until they
        // have ended it.
        kelvo::test::DialogScript::Expect("Inner", [&](wxDialog& inner) {
            order.push_back("inner");
            inner.EndModal(wxID_CANCEL);
        });
        wxDialog inner(&d, wxID_ANY, "Inner");
        EXPECT_EQ(wxID_CANCEL, inner.ShowModal());
        // These lines run once the inner dialog is closed, which shows that the outer steps
        // resume. The click on OK then ends the outer loop and supplies rc.
        kelvo::test::SetText(d, 101, "typed");
        kelvo::test::Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, rc);
    EXPECT_EQ((std::vector<std::string>{"outer", "inner"}), order);
    // Ending a modal loop hides the dialog without destroying its controls, so the text can still
    // be read.
    EXPECT_EQ("typed", kelvo::test::GetText(outer, 101));

    // From a queued event.
    bool ran = false;
    wxDialog queued(nullptr, wxID_ANY, "Queued");
    kelvo::test::DialogScript::Expect("Queued", [&](wxDialog& d) {
        ran = true;
        d.EndModal(wxID_OK);
    });
    // CallAfter only queues the call. The dialog opens when PumpUntil processes events, so its
    // modal loop runs nested inside the pump.
    queued.CallAfter([&] { queued.ShowModal(); });
    EXPECT_TRUE(kelvo::test::PumpUntil([&] { return ran; }));
}

// The control helpers act as the user does: the new value and the event the toolkit sends for
// it (none for SetText), so the dialog's handlers see the change.
TEST(DialogScript, ControlHelpersSendTheUsersEvents)
{
    wxDialog dialog(nullptr, wxID_ANY, "Controls");
    const wxString entries[] = {"one", "two", "three"};
    auto* box = new wxCheckBox(&dialog, 201, "Box");
    auto* choice = new wxChoice(&dialog, 202, wxDefaultPosition, wxDefaultSize, 3, entries);
    new wxTextCtrl(&dialog, 203, "");
    auto* combo = new wxComboBox(&dialog, 204, "one", wxDefaultPosition, wxDefaultSize, 3, entries);
    auto* radio = new wxRadioBox(&dialog, 205, "Radio", wxDefaultPosition, wxDefaultSize, 3, entries);
    std::vector<std::string> seen;
    auto record = [&](wxCommandEvent& e) {
        // An event becomes "id:int:string"; choosing the third entry of control 202 gives
        // "202:2:three".
        seen.push_back(std::to_string(e.GetId()) + ":" + std::to_string(e.GetInt()) + ":" +
                       e.GetString().utf8_string());
    };
    // Command events travel up to the parent, so handlers on the dialog see every control. They
    // are bound after the controls exist, which keeps creation out of the record.
    dialog.Bind(wxEVT_CHECKBOX, record);
    dialog.Bind(wxEVT_CHOICE, record);
    dialog.Bind(wxEVT_TEXT, record);
    dialog.Bind(wxEVT_COMBOBOX, record);
    dialog.Bind(wxEVT_RADIOBOX, record);

    kelvo::test::Tick(dialog, 201, true);
    EXPECT_TRUE(box->GetValue());
    kelvo::test::SelectChoice(dialog, 202, 2);
    EXPECT_EQ(2, choice->GetSelection());
    kelvo::test::Type(dialog, 203, "typed");
    kelvo::test::Type(dialog, 204, "1200");
    kelvo::test::SetText(dialog, 203, "quietly");
    kelvo::test::SelectRadio(dialog, 205, 1);
    EXPECT_EQ(1, radio->GetSelection());
    kelvo::test::Tick(dialog, 201, false);
    EXPECT_FALSE(box->GetValue());

    // Seven helper calls leave six records, because SetText sends nothing. Type sends one event
    // for the whole text, not one for each character.
    EXPECT_EQ((std::vector<std::string>{"201:1:", "202:2:three", "203:0:typed", "204:0:1200",
                                        "205:1:", "201:0:"}),
              seen);
    EXPECT_EQ("quietly", kelvo::test::GetText(dialog, 203));
    EXPECT_EQ("1200", kelvo::test::GetText(dialog, 204)) << "a combo box gives its value";
    EXPECT_EQ("1200", combo->GetValue());
    EXPECT_EQ("Box", kelvo::test::GetText(dialog, 201)) << "other controls give their label";
}

TEST(PromptScript, AnswersAndCancels)
{
    using platform::gui::PromptRequest;
    PromptScript::Expect(PromptRequest::File, "Pick one", "/tmp/x");
    PromptScript::ExpectCancel(PromptRequest::Text, "Name?");
    EXPECT_EQ("/tmp/x", KelvoFileSelector("Pick one", "", "", "All files (*)|*", wxFD_OPEN));
    // A start value other than empty lets the check tell an answer left alone from one that was
    // cleared.
    wxString answer = "kept";
    EXPECT_FALSE(KelvoGetTextFromUser("Name?", "Caption", "", answer));
    EXPECT_EQ("kept", answer);
    ASSERT_EQ(2u, PromptScript::Shown().size());
    EXPECT_EQ("All files (*)|*", PromptScript::Shown()[0].wildcard);
}
