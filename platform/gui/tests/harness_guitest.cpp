// The GUI test main itself: per-test folders, log, assertions, the message-box check at the
// end of a test, and the pump.
#include "platform/gui/messagebox.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

using kelvo::test::TempPath;

TEST(GuiHarness, EachTestHasItsOwnHome)
{
    EXPECT_EQ(std::string(std::getenv("HOME")), TempPath("home"));
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), TempPath("run"));
    EXPECT_EQ(std::string(std::getenv("KELVO_PLATFORM_ROOT")), TempPath("platform"));
}

TEST(GuiHarness, LogGoesToStandardError)
{
    testing::internal::CaptureStderr();
    wxLogMessage("hello from the log %d", 42);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hello from the log 42"), std::string::npos) << err;
}

TEST(GuiHarness, AssertionFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate assertion"), "deliberate assertion");
}

TEST(GuiHarness, PumpStopsWhenTheConditionHoldsOrTimeIsUp)
{
    int checks = 0;
    EXPECT_TRUE(kelvo::test::PumpUntil([&] { return ++checks == 3; }));
    EXPECT_EQ(checks, 3);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(kelvo::test::PumpUntil([] { return false; }, 100));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(2));
}

// Tests that must fail; run one at a time by HarnessFailuresAreReported in a child process.
TEST(HarnessFailures, DISABLED_LeavesAnExpectation)
{
    MessageBoxScript::Expect("Left over", wxOK);
}

TEST(HarnessFailures, DISABLED_ShowsAnUnexpectedBox)
{
    KelvoMessageBox("Nobody expected this");
}

TEST(HarnessFailures, DISABLED_TripsAnAssertion)
{
    wxASSERT_MSG(1 + 1 == 3, "arithmetic");
}

TEST(GuiHarness, FailuresAreReported)
{
    const std::pair<const char*, const char*> cases[] = {
        {"DISABLED_LeavesAnExpectation", "expected message box never shown: \"Left over\""},
        {"DISABLED_ShowsAnUnexpectedBox", "unexpected message box \"Nobody expected this\""},
        {"DISABLED_TripsAnAssertion", "wxWidgets assertion \"1 + 1 == 3\" failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string out;
        int rc = kelvo::test::RunCommand(std::string("/proc/") + std::to_string(getpid()) +
                                             "/exe --gtest_also_run_disabled_tests "
                                             "--gtest_filter=HarnessFailures." +
                                             c.first + " 2>&1",
                                         &out);
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find(c.second), std::string::npos) << out;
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
    int go[2];
    ASSERT_EQ(0, pipe(go));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bool ok = write(fd, "half", 4) == 4;
        char c;
        ok = read(go[0], &c, 1) == 1 && ok;  // the rest only when the test says so
        ok = write(fd, " whole", 6) == 6 && ok;
        close(fd);
        _exit(ok ? 7 : 1);
    }
    close(go[0]);
    ASSERT_TRUE(kelvo::test::WaitForFileContent(path, "half"));
    std::string seen;
    EXPECT_FALSE(kelvo::test::WaitForFile(
        path, [](const std::string& text) { return text == "half whole"; }, &seen, 100));
    EXPECT_EQ("half", seen) << "the writer waits for the go";
    EXPECT_EQ(-1, kelvo::test::WaitForExit(child, 50)) << "it waits for the go";
    ASSERT_EQ(1, write(go[1], "g", 1));
    close(go[1]);
    EXPECT_TRUE(kelvo::test::WaitForFileContent(path, "half whole"));
    int status = kelvo::test::WaitForExit(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}
