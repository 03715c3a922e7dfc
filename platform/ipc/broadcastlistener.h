// A listener of the broadcasts of this layer (broadcast.h): a datagram socket in the broadcast
// folder, named after the process, that receives every broadcast made while it is open.
#pragma once

#include "platform/ipc/broadcast.h"

#include <string>

namespace platform::ipc {

class BroadcastListener {
public:
    BroadcastListener();
    ~BroadcastListener();
    BroadcastListener(const BroadcastListener&) = delete;
    BroadcastListener& operator=(const BroadcastListener&) = delete;

    // False when the socket could not be made (the reason is in Error()).
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

    // Waits up to timeoutMs (negative: no limit) for the next broadcast; false on time-out.
    // Records that are not broadcasts are skipped.
    bool Receive(BroadcastMessage& out, int timeoutMs);

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};

}  // namespace platform::ipc
