#include "tolvimar/flashclock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> g_pauseScale{1};
std::atomic<void (*)()> g_pauseHook{nullptr};

// Wizard time is real time times the limit scale since the last change of the scale, added to
// the wizard time of that change.
std::mutex g_mutex;
int g_limitScale = 1;
int64_t g_changedRealUs = 0;
int64_t g_changedWizardUs = 0;

int64_t RealUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t WizardUs(int64_t realUs)
{
    return g_changedWizardUs + (realUs - g_changedRealUs) * g_limitScale;
}

int Valid(int scale)
{
    return scale < 1 ? 1 : scale;
}

}  // namespace

int64_t FlashClock::NowMs()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Offset by a day, so that the seconds part of a time is never 0.
    return WizardUs(RealUs()) / 1000 + 86400000;
}

void FlashClock::SleepMs(int64_t ms)
{
    if (void (*hook)() = g_pauseHook.load())
        hook();
    if (ms <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / g_pauseScale.load()));
}

int64_t FlashClock::ToRealMs(int64_t ms)
{
    int scale;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        scale = g_limitScale;
    }
    return ms <= 0 ? 0 : (ms + scale - 1) / scale;
}

void FlashClock::SetScale(int scale)
{
    SetPauseScale(scale);
    SetLimitScale(scale);
}

void FlashClock::SetPauseScale(int scale)
{
    g_pauseScale.store(Valid(scale));
}

void FlashClock::SetLimitScale(int scale)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const int64_t now = RealUs();
    g_changedWizardUs = WizardUs(now);
    g_changedRealUs = now;
    g_limitScale = Valid(scale);
}

void FlashClock::SetPauseHook(void (*hook)())
{
    g_pauseHook.store(hook);
}
