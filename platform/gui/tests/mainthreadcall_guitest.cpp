/*
 * Exercises handing a callable to the main thread and getting its outcome back. On the main thread
 * the call runs directly; from a worker it is queued as a pending event and the worker blocks
 * until the main thread processes it. Results, references and exceptions all return to the caller.
 * The main thread must therefore keep pumping while workers wait, and joining a waiting worker
 * without pumping would deadlock.
 */
#include "platform/gui/mainthreadcall.h"

#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::gui::CallOnMainThread;
using platform::gui::IsMainThread;
using kelvo::test::PumpUntil;
using kelvo::test::RunWhilePumping;

TEST(MainThreadCall, OnTheMainThreadRunsAtOnce)
{
    ASSERT_TRUE(IsMainThread());
    int calls = 0;
    // Nothing pumps here, so a queued call would never finish; the result 1 * 10 = 10 shows that
    // it ran in place.
    EXPECT_EQ(CallOnMainThread([&] { return ++calls * 10; }), 10);
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(CallOnMainThread([]() -> int { throw std::invalid_argument("bad"); }),
                 std::invalid_argument);
}

TEST(MainThreadCall, WorkerWaitsForTheMainThreadToRunIt)
{
    const std::thread::id mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    // These flags are atomic because the main thread reads them while the worker runs. The plain
    // result and ranOn are read only after the join.
    std::atomic<bool> ran{false}, returned{false};
    int result = 0;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        result = CallOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
            return 7;
        });
        returned = true;
    });

    // Nobody processes events: once the call is queued it stays there and the worker waits.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return wxTheApp->HasPendingEvents(); }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(returned);

    // Pumping has to come before the join, since the worker cannot finish until this thread has
    // run its call.
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));  // else the worker would hang
    worker.join();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(ranOn, mainId);
}

TEST(MainThreadCall, CarriesEveryKindOfResultBack)
{
    int value = 1;
    std::unique_ptr<int> owned;
    int* referenced = nullptr;
    bool voidRan = false;
    std::string error;
    RunWhilePumping([&] {
        owned = CallOnMainThread([] { return std::make_unique<int>(5); });  // move-only
        // Comparing addresses afterwards proves that the reference itself came back and not one to
        // a copy.
        referenced = &CallOnMainThread([&]() -> int& { return value; });
        CallOnMainThread([&] { voidRan = IsMainThread(); });
        try {
            CallOnMainThread([]() -> int { throw std::runtime_error("thrown on main"); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    ASSERT_TRUE(owned);
    EXPECT_EQ(*owned, 5);
    EXPECT_EQ(referenced, &value);
    EXPECT_TRUE(voidRan);
    EXPECT_EQ(error, "thrown on main");
}

TEST(MainThreadCall, ManyWorkersEachGetTheirOwnResults)
{
    const int kWorkers = 6, kCalls = 40;
    int onMain = 0;  // touched only on the main thread
    // The outer vector is sized up front, so each worker appends only to its own element and no
    // lock is needed.
    std::vector<std::vector<int>> results(kWorkers);
    RunWhilePumping([&] {
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&, w] {
                for (int i = 0; i < kCalls; ++i)
                    results[w].push_back(CallOnMainThread([&, w, i] {
                        // A call run off the main thread would add 1000, pushing the total past
                        // the expected 6 * 40 = 240.
                        onMain += IsMainThread() ? 1 : 1000;
                        // The value names its worker and call: worker 2, call 5 gives 2005, so a
                        // result delivered to the wrong worker shows up.
                        return w * 1000 + i;
                    }));
            });
        for (auto& t : workers)
            t.join();
    });
    EXPECT_EQ(onMain, kWorkers * kCalls);
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(results[w].size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i)
            EXPECT_EQ(results[w][i], w * 1000 + i);
    }
}
