/*
 * Computes installer time as a base value plus the real time since that base, multiplied by the
 * scale. The three methods share one state behind a mutex, so one thread may read the clock while
 * another changes the scale.
 */
#include "dialprep/installerclock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

struct State {
    std::mutex lock;
    int scale = 1;
    Steady::time_point base = Steady::now();
    int64_t baseMs = 1000000;  // installer time at base
};

State& TheState()
{
    static State state;
    return state;
}

int64_t RealMsSince(Steady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

}  // namespace

int64_t InstallerClock::NowMs()
{
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.baseMs + RealMsSince(s.base) * s.scale;
}

void InstallerClock::SleepMs(int64_t ms)
{
    // The scale is copied and the lock released before sleeping; a lock held through the sleep
    // would block NowMs in other threads.
    int scale;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> hold(s.lock);
        scale = s.scale;
    }
    // Rounds up so that a short wait does not shrink to nothing: 5 ms at scale 10 sleeps (5 + 9) /
    // 10 = 1 real millisecond.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds((ms + scale - 1) / scale));
}

void InstallerClock::SetScale(int scale)
{
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // The time gone by is booked at the old scale before the base moves; otherwise the new scale
    // would also stretch time already past.
    s.baseMs += RealMsSince(s.base) * s.scale;
    s.base = Steady::now();
    s.scale = scale < 1 ? 1 : scale;
}
