// Shared pieces of the kernel layer's implementation: fatal checks, the per-thread state (IRQL,
// spin locks held, the wait block) and the wait primitives built on the scheduler.
#pragma once

#include "platform/kernel/ke.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace kernel {

// Stops the process with "kernel: <message>" on standard error, as a system crash would.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a debug line when KELVO_KERNEL_DEBUG is set.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct Waiter {
    std::condition_variable cv;
    bool blocked = false;   // counted as blocked by the scheduler
    bool woken = false;
    bool timedOut = false;
    bool hasDeadline = false;
    int64_t deadline = 0;
    uint64_t deadlineSeq = 0;
};

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    int spinLocksHeld = 0;
    bool participant = false;
    bool layerThread = false;
    uintptr_t tag = 0;  // non-zero identity written into held spin locks
    Waiter waiter;
};

ThreadState& Self();

// Stops the process when the caller is not allowed to block: IRQL at DISPATCH_LEVEL or above, or
// a spin lock held. `what` names the call.
void CheckMayWait(const char* what);
// Stops the process unless the IRQL is at most `max`.
void CheckIrqlAtMost(KIRQL max, const char* what);

// A wait block: links a waiter into the wait list of a dispatcher object or a scheduler queue.
struct WaitBlock {
    LIST_ENTRY link;
    Waiter* waiter;
};

// A list of threads blocked until notified; used under the scheduler lock.
class WaitList {
public:
    WaitList() { InitializeListHead(&head_); }
    LIST_ENTRY* Head() { return &head_; }
    // Blocks the calling thread (lock held) until notified or the deadline (interrupt time, -1 =
    // none) passes; false on time-out.
    bool Wait(std::unique_lock<std::mutex>& lock, int64_t deadline = -1);
    void NotifyOne();
    void NotifyAll();

private:
    LIST_ENTRY head_;
};

// Converts a relative (negative) or absolute (positive) due time to an interrupt-time deadline.
int64_t DeadlineFromDueTime(LONGLONG dueTime);

}  // namespace kernel
