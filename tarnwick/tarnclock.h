// The utility's clock: the port status poll period, the power dialog's refresh period and its
// 100 ms answer waits, and the port test's 10 ms retries, 100 ms progress polls and 150 ms
// between workers all count on it. Tests run it faster with a scale (n utility milliseconds in
// one real millisecond), or hand it the clock of a driver that runs in the test's own process.
#pragma once

#include <cstdint>

class TarnClock {
public:
    // Utility milliseconds since an arbitrary start; monotonic.
    static int64_t NowMs();
    // Sleeps ms utility milliseconds.
    static void SleepMs(int64_t ms);
    // The real milliseconds of a timer period of ms utility milliseconds (at least 1).
    static int64_t TimerMs(int64_t ms);

    // 1 in the program. NowMs runs on from where it was when the scale changes.
    static void SetScale(int scale);
    // Another clock's two functions in place of the real clock's (both null: the real clock).
    static void Use(uint64_t (*now)(), void (*sleep)(uint32_t ms));
};
