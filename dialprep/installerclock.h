// The installer's clock: every wait of the installer counts on it. Monotonic (a change of the
// time of day neither shortens nor stretches a wait). Tests run it faster with a scale: n
// installer milliseconds pass in one real millisecond.
#pragma once

#include <cstdint>

class InstallerClock {
public:
    // Installer milliseconds since an arbitrary start.
    static int64_t NowMs();
    // Sleeps ms installer milliseconds.
    static void SleepMs(int64_t ms);
    // 1 in the program. NowMs runs on from where it was when the scale changes.
    static void SetScale(int scale);
};
