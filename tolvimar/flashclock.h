// The firmware wizard's clock. Every wait, deadline and port time-out of the serial port layer
// and the flash engine goes through it, so that tests can run the engine's long time limits
// (1 s pauses, 10 s and 20 s replies, 15 s of polling) faster: with a scale of n, n wizard
// milliseconds pass in one real millisecond. The time is monotonic, so a change of the time of
// day never shortens or stretches a deadline.
#pragma once

#include <cstdint>

class FlashClock {
public:
    // Wizard milliseconds since an arbitrary start (well above 1000).
    static int64_t NowMs();
    static void SleepMs(int64_t ms);
    // Real milliseconds for a span of wizard milliseconds, rounded up.
    static int64_t ToRealMs(int64_t ms);

    // 1 in the program; tests set a larger value before they start an engine.
    static void SetScale(int scale);
    static int Scale();
};
