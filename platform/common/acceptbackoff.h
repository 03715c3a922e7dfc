// The pause of a listener whose accept failed for want of resources (descriptors, memory): the
// listener is left out of the wait for a growing pause, up to a second, so that it does not spin
// while the connections waiting stay queued and the ones being served go on.
#pragma once

namespace platform {

class AcceptBackoff {
public:
    // True when err (an accept's errno) stands for a shortage; the pause then grows.
    bool Shortage(int err);
    // The connection was taken: no pause.
    void Reset() { pauseMs_ = 0; }
    // Milliseconds to leave the listener out of the wait; 0 when it is to be watched.
    int PauseMs() const { return pauseMs_; }
    // The first shortage of a run (to be logged once).
    bool First() const { return pauseMs_ == kFirstMs; }

private:
    static constexpr int kFirstMs = 10;
    static constexpr int kMostMs = 1000;
    int pauseMs_ = 0;
};

}  // namespace platform
