// IRQL and spin-lock checks, events, timers, DPCs, waits and the virtual clock.
#include "platform/kernel/ex.h"
#include "platform/kernel/host.h"
#include "platform/kernel/ke.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs each test with the layer started on the virtual clock and stopped afterwards, so absolute
// times such as KtNowMs() == 10000 count from the start of that test. The test thread itself
// already takes part in the clock, which is why some tests below call KtLeaveClock without having
// joined.
class KernelClock : public ::testing::Test {
protected:
    void SetUp() override { KtStart(KtClockVirtual); }
    void TearDown() override { KtStop(); }
};

// Kernel due times count in 100 ns units and a negative value means relative to now, so 10 ms
// becomes -100000.
LARGE_INTEGER RelativeMs(LONGLONG ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

// Collects each fired timer's name with the virtual time of the firing. The DPC routine adds from
// another thread, hence the lock; tests read events directly, but only after a sleep that has let
// the DPCs run.
struct Fired {
    std::mutex lock;
    std::vector<std::pair<std::string, ULONGLONG>> events;
    void Add(const std::string& name)
    {
        std::lock_guard<std::mutex> g(lock);
        events.emplace_back(name, KtNowMs());
    }
};

// The DPC gets the address of the whole struct as its context, so a NamedTimer must stay at one
// address and outlive its timer.
struct NamedTimer {
    KTIMER timer;
    KDPC dpc;
    std::string name;
    Fired* fired;
};

// Runs when the timer's DPC is delivered, and checks on the way that DPC routines see
// DISPATCH_LEVEL.
void RecordDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* t = static_cast<NamedTimer*>(context);
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    t->fired->Add(t->name);
}

TEST_F(KernelClock, TimersFireInDeadlineOrderAtExactVirtualTimes)
{
    Fired fired;
    // Deadlines out of order, two equal ones (first set fires first) and a replaced timer.
    struct {
        const char* name;
        LONGLONG ms;
    } table[] = {{"c", 30}, {"a", 10}, {"b1", 20}, {"b2", 20}, {"moved", 5}};
    // Sized once up front: the loop hands out the addresses of elements, which a later
    // reallocation would leave dangling.
    std::vector<NamedTimer> timers(std::size(table));
    for (size_t i = 0; i < timers.size(); i++) {
        timers[i].name = table[i].name;
        timers[i].fired = &fired;
        KeInitializeTimer(&timers[i].timer);
        KeInitializeDpc(&timers[i].dpc, RecordDpc, &timers[i]);
        // FALSE means the timer was not queued before this call.
        EXPECT_FALSE(KeSetTimer(&timers[i].timer, RelativeMs(table[i].ms), &timers[i].dpc));
    }
    // The timer is still queued for 5 ms, so setting it again returns TRUE and replaces the
    // deadline. It must then fire once at 40, with no entry at 5.
    EXPECT_TRUE(KeSetTimer(&timers[4].timer, RelativeMs(40), &timers[4].dpc));

    auto realStart = std::chrono::steady_clock::now();
    // Sleeps past the last deadline at 40. The virtual clock jumps from deadline to deadline, so
    // the ten seconds must cost less than two real ones.
    KtSleepMs(10000);
    auto realElapsed = std::chrono::steady_clock::now() - realStart;

    std::vector<std::pair<std::string, ULONGLONG>> expected = {
        {"a", 10}, {"b1", 20}, {"b2", 20}, {"c", 30}, {"moved", 40}};
    EXPECT_EQ(expected, fired.events);
    EXPECT_EQ(10000u, KtNowMs());
    EXPECT_LT(realElapsed, std::chrono::seconds(2));
    // An expired timer stays signalled, although its DPC has already run.
    EXPECT_TRUE(KeReadStateTimer(&timers[0].timer));
}

TEST_F(KernelClock, PeriodicTimerDueAtOnceRepeatsUntilCancelled)
{
    Fired fired;
    NamedTimer t{};
    t.name = "tick";
    t.fired = &fired;
    KeInitializeTimer(&t.timer);
    KeInitializeDpc(&t.dpc, RecordDpc, &t);
    LARGE_INTEGER now;
    now.QuadPart = 0;
    // A due time of zero has already passed, so the first tick comes at time 0 and then every
    // 15000 ms. The sleep to 60000 sees ticks at 0, 15000, 30000, 45000 and 60000, which makes
    // five; the tick that coincides with the end of the sleep counts too.
    KeSetTimerEx(&t.timer, now, 15000, &t.dpc);
    KtSleepMs(60000);
    // A periodic timer is queued again after each tick, so the first cancel finds it and the
    // second does not. The next 60000 ms must then add no ticks.
    EXPECT_TRUE(KeCancelTimer(&t.timer));
    EXPECT_FALSE(KeCancelTimer(&t.timer));
    KtSleepMs(60000);
    ASSERT_EQ(5u, fired.events.size());
    for (size_t i = 0; i < fired.events.size(); i++)
        EXPECT_EQ(i * 15000, fired.events[i].second);
}

TEST_F(KernelClock, CancelledTimerNeverRunsItsDpc)
{
    Fired fired;
    NamedTimer t{};
    t.name = "x";
    t.fired = &fired;
    KeInitializeTimer(&t.timer);
    KeInitializeDpc(&t.dpc, RecordDpc, &t);
    KeSetTimer(&t.timer, RelativeMs(50), &t.dpc);
    // Stops one millisecond short of the deadline, the latest whole millisecond at which the
    // cancel can still win. The following sleep passes time 50 to show that nothing fires.
    KtSleepMs(49);
    EXPECT_TRUE(KeCancelTimer(&t.timer));
    KtSleepMs(100);
    EXPECT_TRUE(fired.events.empty());
    EXPECT_FALSE(KeReadStateTimer(&t.timer));
}

TEST_F(KernelClock, WaitTimesOutAtItsDeadlineOrEndsWhenSignalled)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Relative, so it is measured afresh at each wait that uses it: the first ends at 10000, while
    // the second, begun at 10000, could last until 20000.
    LARGE_INTEGER timeout = RelativeMs(10000);
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout));
    EXPECT_EQ(10000u, KtNowMs());

    // A zero time-out only tests the state.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero));

    // A DPC from a timer signals the event 300 ms later.
    struct Ctx {
        KTIMER timer;
        KDPC dpc;
        KEVENT* event;
    } ctx;
    ctx.event = &event;
    KeInitializeTimer(&ctx.timer);
    KeInitializeDpc(
        &ctx.dpc, [](PKDPC, PVOID c, PVOID, PVOID) { KeSetEvent(static_cast<Ctx*>(c)->event, 0, FALSE); },
        &ctx);
    // Set at time 10000, so the event is signalled at 10300, well before the second wait would
    // time out. The test thread must be blocked in that wait for the clock to move on.
    KeSetTimer(&ctx.timer, RelativeMs(300), &ctx.dpc);
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout));
    EXPECT_EQ(10300u, KtNowMs());
    // A notification event stays signalled; resetting returns the previous state.
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero));
    EXPECT_EQ(1, KeResetEvent(&event));
    EXPECT_EQ(0, KeReadStateEvent(&event));
}

TEST_F(KernelClock, SynchronizationEventReleasesOneWaiterPerSignal)
{
    // With a synchronization event, the wait that succeeds also clears the signal, so one
    // KeSetEvent lets one thread through.
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    std::atomic<int> passed{0};
    std::atomic<int> joined{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; i++)
        waiters.emplace_back([&] {
            // Joining comes before the count goes up, so once joined reads 2 the clock already
            // reckons with both threads.
            KtJoinClock();
            joined++;
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
            passed++;
            KtLeaveClock();
        });
    // Without this loop the sleep below could end before a waiter had joined the clock, and the
    // event might be set with nobody waiting.
    while (joined < 2)
        std::this_thread::yield();
    // Both take part in the clock, so this sleep ends only once both are blocked.
    KtSleepMs(1);
    // Returns the previous state, 0. The sleep after it gives the released thread time to count
    // itself in passed and leave, while the other stays blocked.
    EXPECT_EQ(0, KeSetEvent(&event, 0, FALSE));
    KtSleepMs(1);
    EXPECT_EQ(1, passed.load());
    EXPECT_EQ(0, KeReadStateEvent(&event));
    KeSetEvent(&event, 0, FALSE);
    KtLeaveClock();  // std::thread::join blocks outside the layer
    for (auto& t : waiters)
        t.join();
    KtJoinClock();
    EXPECT_EQ(2, passed.load());
    // With nobody waiting the signal is kept for the next wait.
    KeSetEvent(&event, 0, FALSE);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // The first wait consumes the stored signal, so the second, equally short, finds the event
    // clear.
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero));
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero));
}

TEST_F(KernelClock, ClockWaitsForEveryTakingPartThread)
{
    // A joined thread that is busy holds the clock: the main thread's 10 ms sleep cannot end
    // before the worker has finished its work and blocked.
    std::atomic<bool> workDone{false};
    // Starts at 999 so that the later check for 0 proves the worker really stored a time.
    std::atomic<ULONGLONG> sawTimeAfterWork{999};
    std::atomic<bool> joined{false};
    std::thread worker([&] {
        KtJoinClock();
        joined = true;
        // A real sleep that the layer knows nothing about: to the clock this thread is simply
        // busy, so virtual time stays at 0 for these 100 real milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sawTimeAfterWork = KtNowMs();
        workDone = true;
        KtSleepMs(50);
        KtLeaveClock();
    });
    while (!joined)
        std::this_thread::yield();
    KtSleepMs(10);
    EXPECT_TRUE(workDone.load());
    EXPECT_EQ(0u, sawTimeAfterWork.load());
    // The worker still has to sleep until 50, and the clock could not get there while this thread
    // took part but was blocked in join().
    KtLeaveClock();  // joining blocks outside the layer
    worker.join();
    KtJoinClock();
    EXPECT_EQ(50u, KtNowMs());  // its 50 ms sleep began at time 0
}

TEST_F(KernelClock, SystemTimeFollowsTheClock)
{
    LARGE_INTEGER t0, t1, ticks;
    KeQuerySystemTime(&t0);
    KtSleepMs(1500);
    KeQuerySystemTime(&t1);
    // 1500 ms are 15000000 units of 100 ns. The tick count and interrupt time below are compared
    // as absolute values because they start at zero with the clock; the tick division rounds down.
    EXPECT_EQ(15000000, t1.QuadPart - t0.QuadPart);
    KeQueryTickCount(&ticks);
    EXPECT_EQ(15000000 / LONGLONG(KeQueryTimeIncrement()), ticks.QuadPart);
    EXPECT_EQ(15000000u, KeQueryInterruptTime());
}

TEST_F(KernelClock, DpcQueuedTwiceRunsOnceAndCanBeRemoved)
{
    // Captures nothing, so it converts to a plain DPC routine; the counter comes in through the
    // context.
    auto count = [](PKDPC, PVOID c, PVOID, PVOID) { ++*static_cast<std::atomic<int>*>(c); };
    std::atomic<int> runs{0};
    KDPC dpc, other, blocker;
    KeInitializeDpc(&dpc, count, &runs);
    KeInitializeDpc(&other, count, &runs);
    // The blocker keeps the DPC thread busy until the gate opens, so the others stay queued.
    KEVENT gate;
    KeInitializeEvent(&gate, NotificationEvent, FALSE);
    KeInitializeDpc(&blocker, [](PKDPC, PVOID c, PVOID, PVOID) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        // A DPC runs at DISPATCH_LEVEL, where a wait may not block, so it polls with a zero
        // time-out.
        while (KeWaitForSingleObject(c, Executive, KernelMode, FALSE, &zero) != STATUS_SUCCESS)
            std::this_thread::yield();
    }, &gate);
    KeInsertQueueDpc(&blocker, nullptr, nullptr);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // A DPC that is already queued is not queued again, so this call returns FALSE and adds no
    // second run.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&other, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&other));
    EXPECT_FALSE(KeRemoveQueueDpc(&other));
    // The gate must open before the flush, which would otherwise wait for a blocker that never
    // finishes. The final count of 1 is dpc's single run; other was removed before it could start.
    KeSetEvent(&gate, 0, FALSE);
    KeFlushQueuedDpcs();
    EXPECT_EQ(1, runs.load());
}

TEST_F(KernelClock, SpinLockExcludesAndRestoresIrql)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Deliberately not atomic: only the spin lock keeps the 4 x 2000 increments from being lost,
    // so the total of 8000 tests the exclusion.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                KIRQL old;
                KeAcquireSpinLock(&lock, &old);
                EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
                counter++;
                KeReleaseSpinLock(&lock, old);
                EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
            }
        });
    // This thread can block here without leaving the clock, because the workers neither sleep nor
    // wait on it.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(8000, counter);
}

// A program that calls exit() while the layer runs, with a timer and a work item live: it ends
// with its own status.
TEST(KernelExitDeathTest, ExitWhileTheLayerRunsEndsTheProgramCleanly)
{
    // The threadsafe style runs the binary again for the child process instead of continuing from
    // a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (KT_CLOCK_MODE clock : {KtClockReal, KtClockVirtual}) {
        // The layer is started inside the statement, so only the child runs it. The due time is 60
        // seconds away, which leaves the timer queued when exit(7) is called.
        EXPECT_EXIT(
            {
                KtStart(clock);
                static KTIMER timer;
                KeInitializeTimer(&timer);
                LARGE_INTEGER due;
                due.QuadPart = -10000000LL * 60;
                KeSetTimer(&timer, due, nullptr);
                std::exit(7);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

// Calls that must not happen at raised IRQL or under a spin lock stop the test with a message.
using KernelChecksDeathTest = KernelClock;

TEST_F(KernelChecksDeathTest, WaitUnderSpinLockAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The wait has no time-out and nobody signals the event, so the check must stop the child
    // before it blocks.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        },
        "KeWaitForSingleObject called while holding a spin lock");
}

TEST_F(KernelChecksDeathTest, MisuseIsCaughtWithAClearMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Each statement dies in a child process of its own, so no raised IRQL or held lock carries
    // over to the next case. IRQL 2 in the messages is DISPATCH_LEVEL, and the sleep is reported
    // under the kernel routine's name.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KtSleepMs(1);
        },
        "KeDelayExecutionThread called at IRQL 2");
    // A spin lock is not recursive: the second acquire would spin on a lock that only this same
    // thread could release.
    EXPECT_DEATH(
        {
            KIRQL a;
            KIRQL b;
            KeAcquireSpinLock(&lock, &a);
            KeAcquireSpinLock(&lock, &b);
        },
        "acquired twice by the same thread");
    EXPECT_DEATH(KeReleaseSpinLock(&lock, PASSIVE_LEVEL), "KeReleaseSpinLock called at IRQL 0");
    // Holding a spin lock requires DISPATCH_LEVEL, so the IRQL may go down only through the
    // release.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeLowerIrql(PASSIVE_LEVEL);
        },
        "lowers the IRQL to 0 while 1 spin lock");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            PAGED_CODE();
        },
        "paged code .* runs at IRQL 2");
    // All zeros is not a valid event: KeInitializeEvent has to run first, even for one that starts
    // unsignalled.
    EXPECT_DEATH(
        {
            KEVENT never;
            memset(&never, 0, sizeof never);
            KeSetEvent(&never, 0, FALSE);
        },
        "never initialized");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            ExAllocatePoolWithTag(PagedPool, 16, POOL_TAG('T', 'e', 's', 't'));
        },
        "allocation from paged pool called at IRQL 2");
}

}  // namespace

namespace {

// The driver host runs on the wall clock: a timer's DPC fires after real time has passed.
TEST(KernelRealClock, TimerFiresAfterRealTime)
{
    // Starts and stops the layer itself, because the KernelClock fixture would select the virtual
    // clock.
    KtStart(KtClockReal);
    struct Ctx {
        KTIMER timer;
        KDPC dpc;
        KEVENT done;
    } ctx;
    KeInitializeEvent(&ctx.done, NotificationEvent, FALSE);
    KeInitializeTimer(&ctx.timer);
    KeInitializeDpc(
        &ctx.dpc, [](PKDPC, PVOID c, PVOID, PVOID) { KeSetEvent(&static_cast<Ctx*>(c)->done, 0, FALSE); }, &ctx);
    // Taken before the timer is set, so the measured span covers the full 40 ms.
    auto start = std::chrono::steady_clock::now();
    KeSetTimer(&ctx.timer, RelativeMs(40), &ctx.dpc);
    // Bounds the wait, so a timer that never fires gives a failure instead of a hang. The checks
    // that follow set only lower limits, since real scheduling can delay a DPC by any amount.
    LARGE_INTEGER limit = RelativeMs(5000);
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&ctx.done, Executive, KernelMode, FALSE, &limit));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_GE(KtNowMs(), 40u);
    KtStop();
}

}  // namespace
