// Running a piece of code on the main thread from any thread, and waiting for its result.
// Only the main thread touches windows; a worker that must ask the user or open a window goes
// through CallOnMainThread.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

namespace platform::gui {

// Thrown to a waiting caller when the application went away before the main thread ran its
// call (the queued call was dropped with the application object).
class MainThreadGone : public std::runtime_error {
public:
    MainThreadGone() : std::runtime_error("the main thread ended before it ran a queued call") {}
};

// True on the thread that started the GUI library (and on every thread before it started).
bool IsMainThread();

// Hands job to the main thread's event loop. False when there is no application object, so
// nothing would ever run it.
bool QueueOnMainThread(std::function<void()> job);

// Calls f on the main thread and returns what it returns; an exception it throws is thrown
// again here.
// - On the main thread f is called at once.
// - On another thread the call is queued to the application's event loop and this thread
//   waits (without a time limit: f may be a box waiting for the user) until the main thread
//   has run it. The main thread must keep processing events meanwhile; an application that
//   waits for its workers at exit has to stop them before it stops processing events.
// - Without an application object (a program or test that never started the GUI library)
//   there is no event loop to hand the call to and waiting would never end: f is then called
//   on the calling thread. There are no windows then either.
// - When the application object is destroyed with the call still queued, MainThreadGone is
//   thrown here.
template <typename F>
auto CallOnMainThread(F&& f) -> decltype(f())
{
    using Result = decltype(f());
    if (IsMainThread())
        return f();

    // f stays where it is: this thread does not return before the task ran or was dropped.
    auto task = std::make_shared<std::packaged_task<Result()>>([&f]() -> Result { return f(); });
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::future<Result> result = task->get_future();
    // The queued job holds the only reference to the task, so a job dropped unrun breaks the
    // promise and wakes this thread up.
    if (!QueueOnMainThread([task = std::move(task), ran] {
            ran->store(true);
            (*task)();
        }))
        return f();
    result.wait();
    if (!ran->load())
        throw MainThreadGone();
    return result.get();
}

}  // namespace platform::gui
