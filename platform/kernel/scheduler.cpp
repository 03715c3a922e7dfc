/*
 * Blocks and wakes threads, expires timers and runs queued DPCs and work items, with shared state
 * under one mutex and a clock that is real or virtual. A wait links a block into a list and calls
 * Block, which registers any deadline and counts the thread as blocked; Wake undoes both. Virtual
 * time jumps to the next deadline once all participating threads are blocked, while in real time a
 * timer thread expires deadlines. An expired timer releases its waiters and queues its DPC for the
 * DPC thread. Start sets up the queues, so it must come first; Stop drains them before ending the
 * threads.
 */
#include "platform/kernel/scheduler.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kernel {

namespace {

// 2024-01-01T00:00:00Z in 100 ns units since 1601-01-01: where virtual system time starts.
constexpr int64_t kVirtualEpoch = 133485408000000000LL;
constexpr int64_t kUnixEpochIn1601 = 116444736000000000LL;
constexpr int kMaxWorkers = 64;

// For these types a satisfied wait consumes the signal, so SatisfyWaiters releases one waiter per
// signal; other types stay signalled and release all their waiters.
bool IsSynchronizationType(UCHAR type)
{
    return type == 1 || type == 9;
}

}  // namespace

ThreadState& Self()
{
    thread_local ThreadState state;
    // The address of the thread's own state is nonzero and differs between live threads, so it can
    // serve as an identity.
    if (!state.tag)
        state.tag = reinterpret_cast<uintptr_t>(&state);
    return state;
}

void Fail(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "kernel: %s\n", text);
    fflush(stderr);
    abort();
}

void Trace(const char* format, ...)
{
    // The environment is read once, on the first call; setting the variable later has no effect.
    static const bool enabled = getenv("KELVO_KERNEL_DEBUG") != nullptr;
    if (!enabled)
        return;
    va_list args;
    va_start(args, format);
    fputs("kernel: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

void CheckMayWait(const char* what)
{
    ThreadState& self = Self();
    if (self.spinLocksHeld > 0)
        Fail("%s called while holding a spin lock (IRQL %d): waiting is not allowed here", what,
             self.irql);
    if (self.irql >= DISPATCH_LEVEL)
        Fail("%s called at IRQL %d: waiting is only allowed below DISPATCH_LEVEL", what,
             self.irql);
}

void CheckIrqlAtMost(KIRQL max, const char* what)
{
    ThreadState& self = Self();
    if (self.irql > max)
        Fail("%s called at IRQL %d; it is only allowed up to IRQL %d", what, self.irql, max);
}

// Wakes the waiters of a signalled dispatcher object (scheduler lock held).
void SatisfyWaiters(DISPATCHER_HEADER* header)
{
    Scheduler& s = Scheduler::Get();
    LIST_ENTRY* e = header->WaitListHead.Flink;
    while (header->SignalState > 0 && e != &header->WaitListHead) {
        WaitBlock* block = CONTAINING_RECORD(e, WaitBlock, link);
        // The successor must be read before the block is unlinked, because the block's link is
        // then made to point to itself.
        e = e->Flink;
        RemoveEntryList(&block->link);
        InitializeListHead(&block->link);
        // A thread already woken for another reason may still have a block here; skipping it keeps
        // the signal for a waiter that can use it.
        if (!block->waiter->blocked)
            continue;
        s.Wake(block->waiter, false);
        if (IsSynchronizationType(header->Type))
            header->SignalState = 0;
    }
}

// The block lives on this thread's stack, so it must be off the list before the function returns.
// The lock is released while waiting, and callers must test their condition again afterwards.
bool WaitList::Wait(std::unique_lock<std::mutex>& lock, int64_t deadline)
{
    WaitBlock block;
    block.waiter = &Self().waiter;
    InsertTailList(&head_, &block.link);
    bool ok = Scheduler::Get().Block(lock, deadline);
    // A notifier leaves the link pointing to itself. Any other value means the wait timed out, or
    // never began because the deadline had passed, and the block is still listed.
    if (block.link.Flink != &block.link)
        RemoveEntryList(&block.link);
    return ok;
}

// Threads that were woken by a time-out but have not yet unlinked themselves are passed over, so
// the notification is not spent on them. With no waiter, it is not remembered.
void WaitList::NotifyOne()
{
    while (!IsListEmpty(&head_)) {
        LIST_ENTRY* e = RemoveHeadList(&head_);
        InitializeListHead(e);
        WaitBlock* block = CONTAINING_RECORD(e, WaitBlock, link);
        if (block->waiter->blocked) {
            Scheduler::Get().Wake(block->waiter, false);
            return;
        }
    }
}

void WaitList::NotifyAll()
{
    while (!IsListEmpty(&head_)) {
        LIST_ENTRY* e = RemoveHeadList(&head_);
        InitializeListHead(e);
        WaitBlock* block = CONTAINING_RECORD(e, WaitBlock, link);
        Scheduler::Get().Wake(block->waiter, false);
    }
}

// Negative due times are relative: -50000 (5 ms) at interrupt time 1000000 gives 1050000. Others
// are absolute system times, shifted onto the interrupt clock.
int64_t DeadlineFromDueTime(LONGLONG dueTime)
{
    Scheduler& s = Scheduler::Get();
    if (dueTime < 0)
        return s.InterruptTime() - dueTime;
    int64_t d = dueTime - (s.SystemTime() - s.InterruptTime());
    // A past time becomes 0, which counts as expired, since Block takes a negative deadline to
    // mean no time limit.
    return d < 0 ? 0 : d;
}

Scheduler& Scheduler::Get()
{
    static Scheduler instance;
    return instance;
}

int64_t Scheduler::RealInterruptTime() const
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return t - realBase_;
}

int64_t Scheduler::InterruptTime() const
{
    return virtual_ ? virtualNow_.load() : RealInterruptTime();
}

int64_t Scheduler::SystemTime() const
{
    if (virtual_)
        return kVirtualEpoch + virtualNow_.load();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return kUnixEpochIn1601 + int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

void Scheduler::Start(bool virtualClock)
{
    std::unique_lock<std::mutex> lk(lock_);
    if (running_.load())
        Fail("KtStart: the kernel layer is running already");
    virtual_ = virtualClock;
    stopping_ = false;
    virtualNow_ = 0;
    // RealInterruptTime subtracts realBase_, so it must be zero while the new base is measured;
    // interrupt time then starts near 0.
    realBase_ = 0;
    realBase_ = RealInterruptTime();
    participants_ = 0;
    blocked_ = 0;
    deadlockReported_ = false;
    deadlines_.clear();
    InitializeListHead(&dpcQueue_);
    dpcRunning_ = false;
    work_.clear();
    workersIdle_ = workersBusy_ = workers_ = 0;
    ThreadState& self = Self();
    self.irql = PASSIVE_LEVEL;
    self.spinLocksHeld = 0;
    self.participant = true;
    participants_ = 1;
    running_ = true;
    Spawn([this] { DpcThread(); });
    // Only the real clock needs this thread. It is not a participant, but counts in liveThreads_
    // so that Stop waits for it.
    if (!virtual_) {
        liveThreads_++;
        threads_.emplace_back([this] {
            TimerThread();
            std::lock_guard<std::mutex> g(lock_);
            liveThreads_--;
            exitCv_.notify_all();
        });
    }
}

void Scheduler::Stop()
{
    if (!running_.load())
        return;
    // Draining comes first, while the threads still serve their queues and virtual time can still
    // advance.
    Drain();
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lk(lock_);
        stopping_ = true;
        dpcWait_.NotifyAll();
        workWait_.NotifyAll();
        timerCv_.notify_all();
        if (!exitCv_.wait_for(lk, std::chrono::seconds(20), [this] { return liveThreads_ == 0; }))
            Fail("KtStop: %d layer thread(s) still blocked after 20 s (a DPC or work item that "
                 "never returns)",
                 liveThreads_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
    std::lock_guard<std::mutex> lk(lock_);
    ThreadState& self = Self();
    self.participant = false;
    participants_ = 0;
    blocked_ = 0;
    deadlines_.clear();
    InitializeListHead(&dpcQueue_);
    work_.clear();
    running_ = false;
}

Scheduler::~Scheduler()
{
    std::vector<std::thread> threads;
    bool ended;
    {
        std::unique_lock<std::mutex> lk(lock_);
        stopping_ = true;
        dpcWait_.NotifyAll();
        workWait_.NotifyAll();
        timerCv_.notify_all();
        // The layer's own loops end on stopping_; a thread that waits on something else (the
        // PnP manager's queue, a driver's event) stays blocked and is left to the process's end.
        exitCv_.wait_for(lk, std::chrono::seconds(2), [this] { return liveThreads_ == 0 || blocked_ >= liveThreads_; });
        ended = liveThreads_ == 0;
        threads.swap(threads_);
    }
    // Destroying a std::thread that is still joinable terminates the process, so threads that did
    // not end are detached.
    for (auto& t : threads) {
        if (ended)
            t.join();
        else
            t.detach();
    }
}

void Scheduler::Join()
{
    std::lock_guard<std::mutex> lk(lock_);
    ThreadState& self = Self();
    if (!self.participant) {
        self.participant = true;
        participants_++;
    }
}

void Scheduler::Leave()
{
    std::lock_guard<std::mutex> lk(lock_);
    ThreadState& self = Self();
    if (self.participant) {
        self.participant = false;
        participants_--;
        // The remaining participants may all be blocked already, and no later event would move the
        // clock for them.
        AdvanceIfIdle();
    }
}

void Scheduler::Spawn(std::function<void()> body)
{
    // Lock held by the caller.
    participants_++;
    liveThreads_++;
    threads_.emplace_back([this, body] {
        ThreadState& self = Self();
        self.participant = true;
        self.layerThread = true;
        body();
        std::lock_guard<std::mutex> g(lock_);
        participants_--;
        self.participant = false;
        liveThreads_--;
        exitCv_.notify_all();
        AdvanceIfIdle();
    });
}

// A negative deadline waits without limit; one already reached returns false without blocking.
bool Scheduler::Block(std::unique_lock<std::mutex>& lock, int64_t deadline)
{
    ThreadState& self = Self();
    Waiter& w = self.waiter;
    w.woken = false;
    w.timedOut = false;
    w.hasDeadline = false;
    if (deadline >= 0) {
        if (deadline <= InterruptTime())
            return false;
        w.hasDeadline = true;
        w.deadline = deadline;
        // The sequence number keeps keys unique, so equal deadlines can coexist and expire in the
        // order they were registered.
        w.deadlineSeq = nextSeq_++;
        deadlines_[Key(deadline, w.deadlineSeq)] = Deadline{nullptr, &w};
        NotifyTimerThread();
    }
    // An outside thread counts as a participant only while it waits. Otherwise, with one
    // participant running, its wait would make blocked_ 1 against participants_ 1 and the clock
    // would move under the running thread.
    bool temporary = !self.participant;
    if (temporary)
        participants_++;
    w.blocked = true;
    blocked_++;
    AdvanceIfIdle();
    // AdvanceIfIdle may already have expired this very waiter, so the flag is tested before
    // waiting; the loop also absorbs spurious wake-ups.
    while (!w.woken)
        w.cv.wait(lock);
    if (temporary) {
        participants_--;
        AdvanceIfIdle();
    }
    return !w.timedOut;
}

void Scheduler::Wake(Waiter* w, bool timedOut)
{
    if (!w->blocked)
        return;
    w->blocked = false;
    // The waker lowers the count, not the woken thread. Otherwise the clock could advance again
    // before that thread gets to run.
    blocked_--;
    w->woken = true;
    w->timedOut = timedOut;
    if (w->hasDeadline) {
        deadlines_.erase(Key(w->deadline, w->deadlineSeq));
        w->hasDeadline = false;
    }
    w->cv.notify_one();
}

void Scheduler::AdvanceIfIdle()
{
    if (!virtual_ || stopping_)
        return;
    // Expiring a deadline may wake nobody, as with a timer without waiters, so the loop goes on to
    // the next one. With two blocked participants and deadlines 100 and 250, time jumps to 100 and
    // stays there if that wakes a thread.
    while (participants_ > 0 && blocked_ >= participants_) {
        if (deadlines_.empty()) {
            if (!deadlockReported_) {
                deadlockReported_ = true;
                Trace("virtual clock: every taking-part thread is blocked and nothing is due");
            }
            return;
        }
        deadlockReported_ = false;
        int64_t next = deadlines_.begin()->first.first;
        if (next > virtualNow_.load())
            virtualNow_ = next;
        ExpireDue(virtualNow_.load());
    }
}

void Scheduler::ExpireDue(int64_t now)
{
    while (!deadlines_.empty() && deadlines_.begin()->first.first <= now) {
        auto it = deadlines_.begin();
        // Copied and erased before it is handled, because firing a periodic timer inserts a new
        // entry into the same map.
        Deadline d = it->second;
        deadlines_.erase(it);
        if (d.timer) {
            FireTimer(d.timer, now);
        } else {
            // The entry is gone already, so Wake must not erase it again.
            d.waiter->hasDeadline = false;
            Wake(d.waiter, true);
        }
    }
}

void Scheduler::FireTimer(KTIMER* timer, int64_t now)
{
    // Saved now because InsertTimer overwrites DueTime, and the next period counts from the
    // planned time, not from a late expiry.
    int64_t due = int64_t(timer->DueTime.QuadPart);
    timer->Inserted = FALSE;
    timer->Header.SignalState = 1;
    SatisfyWaiters(&timer->Header);
    // A DPC still queued from an earlier expiry is not queued twice and keeps its arguments.
    // Otherwise it gets the low and high halves of the system time.
    if (timer->Dpc && !timer->Dpc->Inserted) {
        LARGE_INTEGER st;
        st.QuadPart = SystemTime();
        timer->Dpc->SystemArgument1 = reinterpret_cast<PVOID>(uintptr_t(st.LowPart));
        timer->Dpc->SystemArgument2 = reinterpret_cast<PVOID>(uintptr_t(ULONG(st.HighPart)));
        QueueDpc(timer->Dpc);
    }
    if (timer->Period > 0) {
        // The period is in milliseconds. Due 2500000 with period 250 gives 5000000; if now is
        // already 6000000, the missed expiry is dropped and the next is 8500000.
        int64_t next = due + int64_t(timer->Period) * 10000;
        if (next <= now)
            next = now + int64_t(timer->Period) * 10000;
        // InsertTimer clears the signal, but a periodic timer that has just fired must keep what
        // SatisfyWaiters left.
        LONG state = timer->Header.SignalState;
        InsertTimer(timer, next);
        timer->Header.SignalState = state;
    }
}

// Returns whether the timer was already pending; that entry is replaced, so a timer has at most
// one deadline.
bool Scheduler::InsertTimer(KTIMER* timer, int64_t due)
{
    bool was = RemoveTimer(timer);
    timer->Header.SignalState = 0;
    timer->DueTime.QuadPart = ULONGLONG(due);
    timer->Sequence = nextSeq_++;
    timer->Inserted = TRUE;
    deadlines_[Key(due, timer->Sequence)] = Deadline{timer, nullptr};
    NotifyTimerThread();
    return was;
}

bool Scheduler::RemoveTimer(KTIMER* timer)
{
    if (!timer->Inserted)
        return false;
    // The key is rebuilt from the timer itself, so DueTime and Sequence must not change while it
    // is inserted.
    deadlines_.erase(Key(int64_t(timer->DueTime.QuadPart), timer->Sequence));
    timer->Inserted = FALSE;
    return true;
}

bool Scheduler::QueueDpc(KDPC* dpc)
{
    if (dpc->Inserted)
        return false;
    // Both conditions hold after Stop has finished. While Stop is still draining, DPCs are
    // accepted.
    if (stopping_ && !running_.load())
        return false;
    dpc->Inserted = 1;
    if (dpc->Importance == 2)
        InsertHeadList(&dpcQueue_, &dpc->DpcListEntry);
    else
        InsertTailList(&dpcQueue_, &dpc->DpcListEntry);
    dpcWait_.NotifyOne();
    return true;
}

bool Scheduler::DequeueDpc(KDPC* dpc)
{
    if (!dpc->Inserted)
        return false;
    RemoveEntryList(&dpc->DpcListEntry);
    dpc->Inserted = 0;
    return true;
}

// Takes the lock itself, so the caller must not hold it, unlike with QueueDpc.
void Scheduler::PostWork(std::function<void()> work)
{
    std::lock_guard<std::mutex> lk(lock_);
    work_.push_back(std::move(work));
    // A thread is added only when queued items outnumber idle workers: 3 items and 2 idle workers
    // start one more. Workers stay until shutdown, and beyond the limit items wait their turn.
    if (int(work_.size()) > workersIdle_ && workers_ < kMaxWorkers) {
        workers_++;
        Spawn([this] { WorkerThread(); });
    }
    workWait_.NotifyOne();
}

void Scheduler::DpcThread()
{
    ThreadState& self = Self();
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        if (IsListEmpty(&dpcQueue_)) {
            // dpcRunning_ is false here, so Drain and FlushDpcs can test their conditions again.
            // The thread stops only once the queue is empty.
            drainWait_.NotifyAll();
            if (stopping_)
                break;
            dpcWait_.Wait(lk);
            continue;
        }
        LIST_ENTRY* e = RemoveHeadList(&dpcQueue_);
        KDPC* dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
        // Cleared before the call so that the routine can queue its own DPC again. The fields are
        // copied under the lock, and the DPC is not touched after the routine returns.
        dpc->Inserted = 0;
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID context = dpc->DeferredContext;
        PVOID a1 = dpc->SystemArgument1;
        PVOID a2 = dpc->SystemArgument2;
        // Tells Drain and FlushDpcs that an empty queue does not yet mean idle.
        dpcRunning_ = true;
        lk.unlock();
        self.irql = DISPATCH_LEVEL;
        routine(dpc, context, a1, a2);
        if (self.spinLocksHeld)
            Fail("DPC routine %p returned holding %d spin lock(s)",
                 reinterpret_cast<void*>(routine), self.spinLocksHeld);
        if (self.irql != DISPATCH_LEVEL)
            Fail("DPC routine %p returned at IRQL %d instead of DISPATCH_LEVEL",
                 reinterpret_cast<void*>(routine), self.irql);
        self.irql = PASSIVE_LEVEL;
        lk.lock();
        dpcRunning_ = false;
    }
}

void Scheduler::WorkerThread()
{
    ThreadState& self = Self();
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        if (work_.empty()) {
            // Other workers may still be running items; the last one to finish finds the queue
            // empty and notifies.
            if (workersBusy_ == 0)
                drainWait_.NotifyAll();
            if (stopping_)
                break;
            workersIdle_++;
            workWait_.Wait(lk);
            workersIdle_--;
            continue;
        }
        std::function<void()> item = std::move(work_.front());
        work_.pop_front();
        workersBusy_++;
        lk.unlock();
        self.irql = PASSIVE_LEVEL;
        item();
        if (self.spinLocksHeld || self.irql != PASSIVE_LEVEL)
            Fail("work item returned at IRQL %d holding %d spin lock(s)", self.irql,
                 self.spinLocksHeld);
        lk.lock();
        workersBusy_--;
    }
}

// Each wake-up, whether by time, notification or chance, looks up the earliest deadline afresh,
// and ExpireDue checks the time itself, so waking early does no harm.
void Scheduler::TimerThread()
{
    std::unique_lock<std::mutex> lk(lock_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            timerCv_.wait(lk);
        } else {
            int64_t due = deadlines_.begin()->first.first;
            int64_t wait = due - RealInterruptTime();
            if (wait > 0)
                timerCv_.wait_for(lk, std::chrono::nanoseconds(wait * 100));
        }
        ExpireDue(RealInterruptTime());
    }
}

// A new deadline may be earlier than the one the timer thread sleeps for.
void Scheduler::NotifyTimerThread()
{
    if (!virtual_)
        timerCv_.notify_all();
}

void Scheduler::Drain()
{
    CheckMayWait("KtDrain");
    std::unique_lock<std::mutex> lk(lock_);
    // All four conditions are tested under one hold of the lock, since a DPC can post work and
    // work can queue a DPC. A notification may come from one queue while the other is busy.
    while (!(IsListEmpty(&dpcQueue_) && !dpcRunning_ && work_.empty() && workersBusy_ == 0))
        drainWait_.Wait(lk);
}

// Ignores work items. DPCs queued during the wait prolong it, because it ends only when the queue
// is seen empty and idle.
void Scheduler::FlushDpcs()
{
    CheckMayWait("KeFlushQueuedDpcs");
    std::unique_lock<std::mutex> lk(lock_);
    while (!(IsListEmpty(&dpcQueue_) && !dpcRunning_))
        drainWait_.Wait(lk);
}

}  // namespace kernel
