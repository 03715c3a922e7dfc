// CTimedWait: waits whole seconds on the user-interface thread with the wait cursor, letting
// the application handle its window events meanwhile (a click is handled inside the wait).
#pragma once

class CTimedWait {
public:
    // Wait cursor on, Wait(seconds, stop), wait cursor off.
    explicit CTimedWait(int seconds, const bool* stop = nullptr);

    // Until seconds*1000 installer milliseconds have passed: handle one waiting event, then
    // sleep seconds*1000/32 milliseconds. A stop flag that an event handled inside the wait
    // sets (the wizard's Cancel) ends the wait at once.
    static void Wait(int seconds, const bool* stop = nullptr);
};
