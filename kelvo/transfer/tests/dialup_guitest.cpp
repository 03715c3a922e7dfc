// A dial made on the main thread (the external dialer's) keeps the windows responsive: the
// wait for the link lets the GUI library process events while the states come in.
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/ipglue.h"

#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "platform/dialup/phonebook.h"
#include "platform/gui/mainthreadcall.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

TEST(DialOnTheMainThread, EventsAreProcessedWhileTheLinkComesUp)
{
    CInit::Configure(kelvo::test::TempPath("spool"));
    platform::dialup::PhonebookEntry e;
    e.name = "Satphone";
    e.stepDelayMs = 60;  // eight states: about half a second
    ASSERT_TRUE(platform::dialup::Phonebook::Write(e));
    {
        CRegistry r;
        r.Connection.connection = "Satphone";
        r.Connection.type = 1;
        r.SaveConnection();
    }
    ASSERT_TRUE(platform::gui::IsMainThread());

    std::atomic<bool> ran{false};
    std::chrono::steady_clock::time_point ranAt;
    ASSERT_TRUE(platform::gui::QueueOnMainThread([&] {
        ranAt = std::chrono::steady_clock::now();
        ran = true;
    }));
    {
        CIPGlue s(nullptr, false);
        EXPECT_TRUE(s.Dial());
        auto connectedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(ran) << "the queued call ran during the dial";
        EXPECT_LT(ranAt, connectedAt);
        EXPECT_TRUE(IsDialupConnected());
    }
    EXPECT_FALSE(IsDialupConnected());
}
