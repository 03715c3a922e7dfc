/*
 * Turns real steady time into utility time that runs g_scale times as fast, unless a replacement
 * pair of functions is installed. The scale and its two base values share g_mutex, so a reader
 * sees them change together, while the function pointers are atomics read without it.
 */
#include "tarnwick/tarnclock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;
int g_scale = 1;
int64_t g_changedRealUs = 0;
int64_t g_changedClockUs = 0;
std::atomic<uint64_t (*)()> g_now{nullptr};
std::atomic<void (*)(uint32_t)> g_sleep{nullptr};

int64_t RealUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t TarnClock::NowMs()
{
    if (uint64_t (*now)() = g_now.load())
        return int64_t(now());
    std::lock_guard<std::mutex> lock(g_mutex);
    return (g_changedClockUs + (RealUs() - g_changedRealUs) * g_scale) / 1000;
}

void TarnClock::SleepMs(int64_t ms)
{
    if (ms <= 0)
        return;
    if (void (*sleep)(uint32_t) = g_sleep.load()) {
        sleep(uint32_t(ms));
        return;
    }
    int scale;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        scale = g_scale;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / scale));
}

int64_t TarnClock::TimerMs(int64_t ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int64_t real = ms / g_scale;
    return real < 1 ? 1 : real;
}

void TarnClock::SetScale(int scale)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const int64_t now = RealUs();
    // Banks the time run at the old scale before the new one applies: 100 real ms at scale 10 move
    // the base on by 1000 ms, so NowMs does not jump.
    g_changedClockUs += (now - g_changedRealUs) * g_scale;
    g_changedRealUs = now;
    g_scale = scale < 1 ? 1 : scale;
}

void TarnClock::Use(uint64_t (*now)(), void (*sleep)(uint32_t ms))
{
    g_now.store(now);
    g_sleep.store(sleep);
}
