// The helpers in programs and tests that never started the GUI library, and when the
// application goes away under a waiting worker: nothing may wait forever.
#include "platform/gui/mainthreadcall.h"
#include "platform/gui/messagebox.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <atomic>
#include <string>
#include <thread>

using platform::gui::CallOnMainThread;

TEST(NoGui, CallsRunOnTheCallingThread)
{
    ASSERT_EQ(wxAppConsole::GetInstance(), nullptr);
    std::thread::id ranOn;
    int result = 0;
    std::thread worker([&] {
        result = CallOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            return 3;
        });
    });
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(result, 3);
    EXPECT_EQ(ranOn, workerId);
}

TEST(NoGui, MessageBoxesGoToStandardErrorAndAreDismissed)
{
    const struct {
        long style;
        int answer;
    } cases[] = {{wxOK | wxCENTRE, wxOK}, {wxYES_NO, wxNO}, {wxYES_NO | wxCANCEL, wxCANCEL}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        int answer = 0;
        std::thread worker([&] { answer = KelvoMessageBox("Unable to hang up.", "Dial", c.style); });
        worker.join();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        EXPECT_NE(err.find("Dial: Unable to hang up."), std::string::npos) << err;
    }
}

TEST(NoGui, WorkerLearnsWhenTheApplicationWentAwayWithItsCall)
{
    int argc = 0;
    wxChar* argv[] = {nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv));  // a console application, no display needed
    wxAppConsole* app = wxAppConsole::GetInstance();
    ASSERT_NE(app, nullptr);

    std::atomic<bool> ran{false}, gone{false}, finished{false};
    std::thread worker([&] {
        try {
            CallOnMainThread([&] { ran = true; });
        } catch (const platform::gui::MainThreadGone&) {
            gone = true;
        }
        finished = true;
    });
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return app->HasPendingEvents(); }));
    EXPECT_FALSE(finished);
    wxEntryCleanup();  // the queued call goes with the application
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return finished.load(); }));  // else it would hang
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(gone);
}
