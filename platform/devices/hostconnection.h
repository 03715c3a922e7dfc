// One connection to the driver host: calls from several threads share it, each answered by the
// id of its request (a thread that waits reads the replies for all while no other does).
#pragma once

#include "platform/devices/wire.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::devices {

class HostConnection {
public:
    // Connects to the host's socket; null when no host answers there.
    static std::shared_ptr<HostConnection> Connect(const std::string& socketPath);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Sends a request (its id is set here) and waits for its reply; false when the connection
    // broke (the host is gone). A host that refused the connection answers with its refusal.
    bool Call(wire::Message& request, wire::Message& reply);
    // Ends the connection: calls waiting return false.
    void Shut();
    // The connection broke or was shut.
    bool Broken();

private:
    explicit HostConnection(int fd) : fd_(fd) {}
    // Reads the next message: what came with an earlier read first, else as much as the socket
    // holds at once (a reply is mostly taken whole in one read). Only the thread that reads
    // (reading_) calls it.
    bool ReadMessage(wire::Message& message);

    int fd_;
    std::mutex sendMutex_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable cv_;
    uint32_t nextId_ = 1;
    bool reading_ = false;
    bool broken_ = false;
    bool refused_ = false;      // the host refused the connection: refusal_ answers every call
    wire::Message refusal_;
    std::map<uint32_t, wire::Message> replies_;
    std::string readAhead_;  // bytes read past the last message (the reading thread's)
};

}  // namespace platform::devices
