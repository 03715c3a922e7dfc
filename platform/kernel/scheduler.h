// The scheduler: the one lock that guards every dispatcher object, the clock (virtual or real),
// the timer queue, the DPC queue and its thread, and the system work-item threads.
#pragma once

#include "platform/kernel/internal.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace kernel {

class Scheduler {
public:
    static Scheduler& Get();

    void Start(bool virtualClock);
    void Stop();
    bool Running() const { return running_.load(); }
    bool Virtual() const { return virtual_; }

    std::mutex& Lock() { return lock_; }

    // Time in 100 ns units.
    int64_t InterruptTime() const;
    int64_t SystemTime() const;

    // Taking part in the virtual clock.
    void Join();
    void Leave();
    // Starts a thread that takes part from its first instruction on.
    void Spawn(std::function<void()> body);

    // Blocks the calling thread (lock held) until Wake or the deadline; false on time-out.
    bool Block(std::unique_lock<std::mutex>& lock, int64_t deadline);
    // Wakes a blocked waiter (lock held). No effect when it is not blocked.
    void Wake(Waiter* waiter, bool timedOut);

    // Timers (lock held).
    bool InsertTimer(KTIMER* timer, int64_t due);
    bool RemoveTimer(KTIMER* timer);

    // DPCs (lock held).
    bool QueueDpc(KDPC* dpc);
    bool DequeueDpc(KDPC* dpc);

    // Work for the system worker threads, run at PASSIVE_LEVEL in order of queueing per queue
    // (several threads serve the queue, so items may overlap).
    void PostWork(std::function<void()> work);

    // Waits until the DPC queue and the work queue are empty and idle (not from a layer thread
    // that is itself running queued work).
    void Drain();
    // Waits until every DPC queued so far has run.
    void FlushDpcs();

private:
    Scheduler() = default;
    // A program that ends (exit()) while the layer runs: its threads are told to stop; those
    // that stay blocked, or busy for 2 s, are left to the process's end.
    ~Scheduler();
    struct Deadline {
        KTIMER* timer = nullptr;
        Waiter* waiter = nullptr;
    };
    using Key = std::pair<int64_t, uint64_t>;

    void AdvanceIfIdle();
    void ExpireDue(int64_t now);
    void FireTimer(KTIMER* timer, int64_t now);
    void DpcThread();
    void WorkerThread();
    void TimerThread();
    int64_t RealInterruptTime() const;
    void NotifyTimerThread();

    std::mutex lock_;
    std::atomic<bool> running_{false};
    bool stopping_ = false;
    bool virtual_ = true;
    std::atomic<int64_t> virtualNow_{0};
    int64_t realBase_ = 0;
    int64_t systemOffset_ = 0;  // system time minus interrupt time

    int participants_ = 0;
    int blocked_ = 0;
    bool deadlockReported_ = false;

    std::map<Key, Deadline> deadlines_;
    uint64_t nextSeq_ = 1;

    LIST_ENTRY dpcQueue_;
    WaitList dpcWait_;
    bool dpcRunning_ = false;

    std::deque<std::function<void()>> work_;
    WaitList workWait_;
    int workersIdle_ = 0;
    int workersBusy_ = 0;
    int workers_ = 0;

    WaitList drainWait_;
    std::condition_variable timerCv_;
    int liveThreads_ = 0;
    std::condition_variable exitCv_;
    std::vector<std::thread> threads_;
};

}  // namespace kernel
