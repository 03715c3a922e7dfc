// The timed wait keeps the window alive: an event posted while it waits is handled inside the
// wait, and the wait lasts its full time on the installer's clock.
#include "dialprep/installerclock.h"
#include "dialprep/timedwait.h"

#include "platform/mfc/winapp.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>

namespace {

TEST(TimedWaitTest, APostedEventIsHandledInsideAndTheWaitLastsItsTime)
{
    CWinApp app("dialprep");
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    InstallerClock::SetScale(20);

    int handled = 0;
    int64_t handledAt = 0;
    const int64_t start = InstallerClock::NowMs();
    wxTheApp->CallAfter([&] {
        ++handled;
        handledAt = InstallerClock::NowMs();
    });
    CTimedWait wait(2);
    const int64_t end = InstallerClock::NowMs();
    InstallerClock::SetScale(1);

    EXPECT_EQ(1, handled);
    EXPECT_LT(handledAt - start, 2000) << "handled while waiting, not after";
    EXPECT_GE(end - start, 2000);
}

TEST(TimedWaitTest, TheClockRunsOnFromWhereItWasWhenItsScaleChanges)
{
    InstallerClock::SetScale(1000);
    const int64_t before = InstallerClock::NowMs();
    InstallerClock::SleepMs(5000);
    const int64_t fast = InstallerClock::NowMs();
    InstallerClock::SetScale(1);
    const int64_t after = InstallerClock::NowMs();
    EXPECT_GE(fast - before, 5000);
    EXPECT_GE(after, fast);
    EXPECT_LT(after - fast, 1000);
}

}  // namespace
