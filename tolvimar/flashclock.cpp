#include "tolvimar/flashclock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<int> g_scale{1};
}

int64_t FlashClock::NowMs()
{
    using namespace std::chrono;
    int64_t us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    // Offset by a day, so that the seconds part of a time is never 0.
    return us * g_scale.load() / 1000 + 86400000;
}

void FlashClock::SleepMs(int64_t ms)
{
    if (ms <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / g_scale.load()));
}

int64_t FlashClock::ToRealMs(int64_t ms)
{
    int scale = g_scale.load();
    return ms <= 0 ? 0 : (ms + scale - 1) / scale;
}

void FlashClock::SetScale(int scale)
{
    g_scale.store(scale < 1 ? 1 : scale);
}

int FlashClock::Scale()
{
    return g_scale.load();
}
