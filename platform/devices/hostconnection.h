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
};

}  // namespace platform::devices
