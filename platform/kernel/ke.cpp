// IRQL, spin locks, events, timers, DPCs, waits and time (ke.h).
#include "platform/kernel/ke.h"

#include "platform/kernel/host.h"
#include "platform/kernel/scheduler.h"

#include <sched.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

using kernel::Fail;
using kernel::Scheduler;
using kernel::Self;

namespace kernel {
// Called by KeSetEvent with the scheduler's lock held and after SignalState is set. The header's
// WaitListHead holds the WaitBlocks that KeWaitForSingleObject queued.
void SatisfyWaiters(DISPATCHER_HEADER* header);
}

namespace {

// The initializers store this mark in the header and CheckHeader compares it, so a zeroed object
// that was never initialized is caught before its list links are used.
constexpr UCHAR kInitialized = 0x5A;
// Timer types stay clear of the event types 0 and 1, so a wait can decide from Header.Type alone:
// 1 and 9 use up the signal, 0 and 8 leave it set.
constexpr UCHAR kNotificationTimer = 8;
constexpr UCHAR kSynchronizationTimer = 9;

void CheckRunning(const char* what)
{
    if (!Scheduler::Get().Running())
        Fail("%s called while the kernel layer is not started", what);
}

void CheckHeader(DISPATCHER_HEADER* header, const char* what)
{
    if (!header)
        Fail("%s called with a null object", what);
    if (header->Initialized != kInitialized)
        Fail("%s called on an object at %p that was never initialized", what,
             static_cast<void*>(header));
}

// The lock word is 0 when free and holds the owner's tag otherwise, which is how a second acquire
// by the same thread and a release by a stranger are detected. The IRQL is left to the callers.
void AcquireRaw(PKSPIN_LOCK lock, const char* what)
{
    kernel::ThreadState& self = Self();
    if (!lock)
        Fail("%s called with a null spin lock", what);
    uintptr_t me = self.tag;
    // A relaxed load is enough here: a thread's own tag can only be in the word if that thread
    // stored it.
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) == me)
        Fail("%s: spin lock %p acquired twice by the same thread (deadlock)", what,
             static_cast<void*>(lock));
    unsigned spins = 0;
    for (;;) {
        // A failed exchange writes the current owner's tag into expected, so it must be set back
        // to 0 on each turn. Otherwise the next try would match that tag and take a lock that is
        // still held.
        uintptr_t expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            break;
        // The first 64 failed tries spin; from the 65th on the thread yields, so that a holder
        // that was preempted gets the processor.
        if (++spins > 64)
            sched_yield();
    }
    self.spinLocksHeld++;
}

void ReleaseRaw(PKSPIN_LOCK lock, const char* what)
{
    kernel::ThreadState& self = Self();
    if (!lock)
        Fail("%s called with a null spin lock", what);
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) != self.tag)
        Fail("%s: spin lock %p released by a thread that does not hold it", what,
             static_cast<void*>(lock));
    // The release order pairs with the acquire order in AcquireRaw: what was written under the
    // lock is visible to the next holder.
    __atomic_store_n(lock, uintptr_t(0), __ATOMIC_RELEASE);
    self.spinLocksHeld--;
}

// Keeps the rule that a thread holding a spin lock stays at DISPATCH_LEVEL or above. With two
// locks held, releasing one through KeReleaseSpinLock to PASSIVE_LEVEL leaves a count of 1 and
// fails here.
void CheckLowering(KIRQL newIrql, const char* what)
{
    kernel::ThreadState& self = Self();
    if (newIrql < DISPATCH_LEVEL && self.spinLocksHeld > 0)
        Fail("%s lowers the IRQL to %d while %d spin lock(s) are still held", what, newIrql,
             self.spinLocksHeld);
}

}  // namespace

extern "C" {

// Returns the number of equal leading bytes, not an ordering: "abcd" against "abxd" with length 4
// gives 2, and full equality gives length itself.
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length)
{
    const UCHAR* p = static_cast<const UCHAR*>(a);
    const UCHAR* q = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    while (i < length && p[i] == q[i])
        i++;
    return i;
}

KIRQL KeGetCurrentIrql(void)
{
    // The IRQL is a field of the calling thread's state, so raising it on one thread does not hold
    // back the others.
    return Self().irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    kernel::ThreadState& self = Self();
    if (newIrql < self.irql)
        Fail("KeRaiseIrql to %d from the higher IRQL %d", newIrql, self.irql);
    *oldIrql = self.irql;
    self.irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    kernel::ThreadState& self = Self();
    if (newIrql > self.irql)
        Fail("KeLowerIrql to %d from the lower IRQL %d", newIrql, self.irql);
    CheckLowering(newIrql, "KeLowerIrql");
    self.irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel(void)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock)
{
    *lock = 0;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql)
{
    kernel::ThreadState& self = Self();
    if (self.irql > DISPATCH_LEVEL)
        Fail("KeAcquireSpinLock called at IRQL %d", self.irql);
    // The old IRQL stays in a local until the lock is held. If oldIrql points to storage shared
    // under this lock, a thread that is still spinning must not overwrite the holder's saved
    // value.
    KIRQL old = self.irql;
    self.irql = DISPATCH_LEVEL;
    AcquireRaw(lock, "KeAcquireSpinLock");
    *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql)
{
    kernel::ThreadState& self = Self();
    if (self.irql != DISPATCH_LEVEL)
        Fail("KeReleaseSpinLock called at IRQL %d instead of DISPATCH_LEVEL", self.irql);
    if (newIrql > DISPATCH_LEVEL)
        Fail("KeReleaseSpinLock restores the IRQL %d, above DISPATCH_LEVEL", newIrql);
    ReleaseRaw(lock, "KeReleaseSpinLock");
    // Checked after the release, when this lock no longer counts; before it, even the last lock
    // would fail the check.
    CheckLowering(newIrql, "KeReleaseSpinLock");
    self.irql = newIrql;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
    if (Self().irql != DISPATCH_LEVEL)
        Fail("KeAcquireSpinLockAtDpcLevel called at IRQL %d instead of DISPATCH_LEVEL",
             Self().irql);
    AcquireRaw(lock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock)
{
    if (Self().irql != DISPATCH_LEVEL)
        Fail("KeReleaseSpinLockFromDpcLevel called at IRQL %d instead of DISPATCH_LEVEL",
             Self().irql);
    ReleaseRaw(lock, "KeReleaseSpinLockFromDpcLevel");
}

// Empties the wait list, so it must not be run on an event that threads are waiting on.
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    event->Header.Type = type == SynchronizationEvent ? 1 : 0;
    event->Header.Initialized = kInitialized;
    event->Header.SignalState = state ? 1 : 0;
    InitializeListHead(&event->Header.WaitListHead);
}

LONG KeSetEvent(PRKEVENT event, LONG increment, BOOLEAN wait)
{
    (void)increment;
    (void)wait;
    CheckHeader(&event->Header, "KeSetEvent");
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    // The waiter tests the state and queues itself under this same lock, so a set cannot slip in
    // between the two and be missed.
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    kernel::SatisfyWaiters(&event->Header);
    return previous;
}

LONG KeResetEvent(PRKEVENT event)
{
    CheckHeader(&event->Header, "KeResetEvent");
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PRKEVENT event)
{
    KeResetEvent(event);
}

// The value is only a snapshot: another thread may change it as soon as the lock is dropped.
LONG KeReadStateEvent(PRKEVENT event)
{
    CheckHeader(&event->Header, "KeReadStateEvent");
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    return event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout)
{
    (void)reason;
    (void)mode;
    (void)alertable;
    DISPATCHER_HEADER* header = static_cast<DISPATCHER_HEADER*>(object);
    CheckHeader(header, "KeWaitForSingleObject");
    // A zero timeout only tests the object and never blocks, which is why it is allowed up to
    // DISPATCH_LEVEL while other waits must pass CheckMayWait.
    bool poll = timeout && timeout->QuadPart == 0;
    if (poll)
        kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "KeWaitForSingleObject");
    else
        kernel::CheckMayWait("KeWaitForSingleObject");
    CheckRunning("KeWaitForSingleObject");
    Scheduler& s = Scheduler::Get();
    std::unique_lock<std::mutex> lk(s.Lock());
    if (header->SignalState > 0) {
        // Synchronization objects release one wait per signal, so this wait takes the signal with
        // it; notification objects stay signaled for later waits.
        if (header->Type == 1 || header->Type == kSynchronizationTimer)
            header->SignalState = 0;
        return STATUS_SUCCESS;
    }
    if (poll)
        return STATUS_TIMEOUT;
    // A null timeout means no time limit and is passed to Block as -1.
    int64_t deadline = timeout ? kernel::DeadlineFromDueTime(timeout->QuadPart) : -1;
    // The block lives on this thread's stack, so it must be off the object's list before the
    // function returns.
    kernel::WaitBlock block;
    block.waiter = &Self().waiter;
    InsertTailList(&header->WaitListHead, &block.link);
    bool ok = s.Block(lk, deadline);
    // A link pointing to itself counts as already taken off. One still linked, as after a timeout,
    // is removed here, or the list would keep a pointer into a dead stack frame.
    if (block.link.Flink != &block.link)
        RemoveEntryList(&block.link);
    return ok ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval)
{
    (void)mode;
    (void)alertable;
    kernel::CheckMayWait("KeDelayExecutionThread");
    CheckRunning("KeDelayExecutionThread");
    if (!interval)
        Fail("KeDelayExecutionThread called without an interval");
    Scheduler& s = Scheduler::Get();
    std::unique_lock<std::mutex> lk(s.Lock());
    int64_t deadline = kernel::DeadlineFromDueTime(interval->QuadPart);
    // A deadline that has already been reached returns without blocking.
    if (deadline <= s.InterruptTime())
        return STATUS_SUCCESS;
    s.Block(lk, deadline);
    return STATUS_SUCCESS;
}

void KeInitializeTimer(PKTIMER timer)
{
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    memset(timer, 0, sizeof *timer);
    timer->Header.Type = type == SynchronizationTimer ? kSynchronizationTimer : kNotificationTimer;
    timer->Header.Initialized = kInitialized;
    InitializeListHead(&timer->Header.WaitListHead);
    InitializeListHead(&timer->TimerListEntry);
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
{
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
{
    CheckHeader(&timer->Header, "KeSetTimerEx");
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    CheckRunning("KeSetTimerEx");
    if (period < 0)
        Fail("KeSetTimerEx called with the negative period %d", period);
    Scheduler& s = Scheduler::Get();
    std::lock_guard<std::mutex> lk(s.Lock());
    // The DPC and period are stored under the lock and before the timer is inserted, so the
    // scheduler does not see the timer queued with old values.
    timer->Dpc = dpc;
    timer->Period = period;
    int64_t due = kernel::DeadlineFromDueTime(dueTime.QuadPart);
    return s.InsertTimer(timer, due) ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER timer)
{
    CheckHeader(&timer->Header, "KeCancelTimer");
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    return Scheduler::Get().RemoveTimer(timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer)
{
    CheckHeader(&timer->Header, "KeReadStateTimer");
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    return timer->Header.SignalState ? TRUE : FALSE;
}

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context)
{
    memset(dpc, 0, sizeof *dpc);
    // The mark that KeInsertQueueDpc tests to reject a DPC that was never initialized.
    dpc->Type = 0x13;
    dpc->Importance = 1;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    InitializeListHead(&dpc->DpcListEntry);
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID a1, PVOID a2)
{
    if (!dpc || dpc->Type != 0x13)
        Fail("KeInsertQueueDpc called on a DPC that was never initialized");
    CheckRunning("KeInsertQueueDpc");
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    // A DPC that is still queued keeps its first arguments: inserting it with 1 and then with 2
    // before it runs returns FALSE the second time and leaves 1 in place.
    if (dpc->Inserted)
        return FALSE;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    return Scheduler::Get().QueueDpc(dpc) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc)
{
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    return Scheduler::Get().DequeueDpc(dpc) ? TRUE : FALSE;
}

void KeFlushQueuedDpcs(void)
{
    Scheduler::Get().FlushDpcs();
}

void KeQuerySystemTime(PLARGE_INTEGER now)
{
    now->QuadPart = Scheduler::Get().SystemTime();
}

ULONGLONG KeQueryInterruptTime(void)
{
    return ULONGLONG(Scheduler::Get().InterruptTime());
}

ULONG KeQueryTimeIncrement(void)
{
    // In units of 100 ns, so a tick lasts 15.625 ms. KeQueryTickCount rounds down: an interrupt
    // time of 1000000 (100 ms) gives 6 ticks.
    return 156250;
}

void KeQueryTickCount(PLARGE_INTEGER ticks)
{
    ticks->QuadPart = Scheduler::Get().InterruptTime() / KeQueryTimeIncrement();
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4)
{
    Fail("KeBugCheckEx(0x%X, %#lx, %#lx, %#lx, %#lx)", code, (unsigned long)p1,
         (unsigned long)p2, (unsigned long)p3, (unsigned long)p4);
}

ULONG DbgPrint(PCSTR format, ...)
{
    // The environment is read once, at the first call; changing the variable later has no effect.
    static const bool enabled = getenv("KELVO_KERNEL_DEBUG") != nullptr;
    if (enabled) {
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
    }
    return 0;
}

void KtAssertFailed(const char* expression, const char* file, int line)
{
    Fail("assertion failed: %s (%s:%d)", expression, file, line);
}

void KtCheckPagedCode(const char* function)
{
    if (Self().irql > APC_LEVEL)
        Fail("paged code %s runs at IRQL %d (only up to APC_LEVEL)", function, Self().irql);
}

BOOLEAN KtIsRunning(void)
{
    return Scheduler::Get().Running() ? TRUE : FALSE;
}

void KtJoinClock(void)
{
    Scheduler::Get().Join();
}

void KtLeaveClock(void)
{
    Scheduler::Get().Leave();
}

void KtSleepMs(ULONG ms)
{
    LARGE_INTEGER interval;
    // A negative interval is relative to now, in units of 100 ns: 5 ms becomes -50000. Widening
    // before the multiplication matters, since 500000 ms already exceeds 32 bits.
    interval.QuadPart = -LONGLONG(ms) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

ULONGLONG KtNowMs(void)
{
    // Rounds down to whole milliseconds: 25999 units give 2.
    return ULONGLONG(Scheduler::Get().InterruptTime() / 10000);
}

void KtDrain(void)
{
    Scheduler::Get().Drain();
}

}  // extern "C"
