/*
 * Drives the GUI library's event handling by hand from the calling thread. PumpUntil alternates
 * rounds of PumpOnce with checks of a condition, and RunWhilePumping uses it to wait for a
 * worker's done flag.
 */
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kelvo::test {
namespace {

// One round: wait up to waitMs for a window-system event, dispatch what came, then the
// application's pending events (calls queued from other threads) and idle handling.
void PumpOnce(unsigned long waitMs)
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop) {
        if (waitMs > 0)
            loop->DispatchTimeout(waitMs);
        while (loop->Pending())
            loop->Dispatch();
    }
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        if (loop)
            loop->ProcessIdle();
    }
}

}  // namespace

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
    for (;;) {
        // Pumping comes before the first check, so events already queued count even with a
        // time-out of 0.
        PumpOnce(0);
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Waits at most 5 ms for a window event, so a condition that another thread changes
        // without sending one is still noticed soon.
        PumpOnce(5);
    }
}

void PumpPending()
{
    PumpOnce(0);
}

void RunWhilePumping(const std::function<void()>& body, int timeoutMs)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    if (!PumpUntil([&] { return done.load(); }, timeoutMs)) {
        std::fprintf(stderr, "a worker thread did not finish within %d ms; stopping the run\n",
                     timeoutMs);
        std::fflush(nullptr);
        // Returning is no option: the worker still uses body and done by reference, and destroying
        // a joinable std::thread terminates the process anyway.
        std::abort();
    }
    worker.join();
}

}  // namespace kelvo::test
