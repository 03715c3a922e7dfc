// The firmware wizard's clock. Every wait, deadline and port time-out of the serial port layer
// and the flash engine goes through it. Two kinds of time pass in the engine: pauses that it sits
// out whatever the modem does (1 s pauses, the 10 ms steps of 15 s of polling), and time limits
// on the modem's answers (deadlines and port time-outs: 1 s, 2 s, 10 s and 20 s). Tests can run
// each kind faster: with a scale of n, n wizard milliseconds pass in one real millisecond. The
// time is monotonic, so a change of the time of day never shortens or stretches a deadline.
#pragma once

#include <cstdint>

class FlashClock {
public:
    // Wizard milliseconds since an arbitrary start (well above 1000), the time the time limits
    // are counted in.
    static int64_t NowMs();
    // A pause the engine sits out.
    static void SleepMs(int64_t ms);
    // Real milliseconds for a span of wizard milliseconds of a time limit, rounded up.
    static int64_t ToRealMs(int64_t ms);

    // The scales are 1 in the program; tests set larger ones before or while an engine runs:
    // SetPauseScale for pauses, SetLimitScale for time limits, SetScale for both. A change
    // takes effect at the next pause or port call, and NowMs runs on from where it was, so a
    // running deadline keeps its start.
    static void SetScale(int scale);
    static void SetPauseScale(int scale);
    static void SetLimitScale(int scale);

    // Tests: a function called at the start of every pause, before any time passes (none in the
    // program). A simulated modem uses it to answer what it has been sent before the engine
    // looks for the answer, as a real modem answers at once.
    static void SetPauseHook(void (*hook)());
};
