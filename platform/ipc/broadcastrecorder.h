// Records every broadcast the process makes while the recorder exists, whatever its flags and
// recipients: the tests' view of the messages that went out. Several recorders may exist at
// once; each sees every message.
#pragma once

#include "platform/ipc/broadcast.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::ipc {

class BroadcastRecorder {
public:
    BroadcastRecorder();
    ~BroadcastRecorder();
    BroadcastRecorder(const BroadcastRecorder&) = delete;
    BroadcastRecorder& operator=(const BroadcastRecorder&) = delete;

    std::vector<BroadcastMessage> Messages() const;
    // Waits until at least count messages have been recorded; false on time-out.
    bool WaitForCount(size_t count, int timeoutMs) const;
    void Clear();

    // Shows m to every recorder that exists (the broadcast calls it).
    static void RecordEverywhere(const BroadcastMessage& m);

private:
    void Record(const BroadcastMessage& m);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<BroadcastMessage> m_messages;
};

}  // namespace platform::ipc
