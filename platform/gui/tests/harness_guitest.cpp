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
