// CTimedWait: waits whole seconds on the user-interface thread with the wait cursor, letting
// the application handle its window events meanwhile (a click is handled inside the wait).
#pragma once

class CTimedWait {
public:
    // Wait cursor on, Wait(seconds), wait cursor off.
    explicit CTimedWait(int seconds);

    // Until seconds*1000 installer milliseconds have passed: handle the events waiting, then
    // sleep seconds*1000/32 milliseconds.
    static void Wait(int seconds);
};
