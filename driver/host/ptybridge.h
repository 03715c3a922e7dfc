// A pseudo-terminal bridged to a COM port of the driver host (tarnser-host --pty COMn): what a
// terminal program writes on the terminal goes out on the port, what the port receives comes
// out on the terminal, and the rate and framing the program sets on the terminal become the
// port's. The port is opened through platform/devices as any program opens it, and held while
// the bridge runs; when its adapter goes away, the bridge opens it again once it is back.
#pragma once

#include "platform/common/wintypes.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace driverhost {

class PtyBridge {
public:
    PtyBridge(const std::string& comName, std::function<void(const std::string&)> log);
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // Makes the terminal and starts the bridge; path is the terminal a program opens.
    bool Start(std::string& path, std::string& error);

private:
    void FromPort();
    void ToPort();
    bool OpenPort();
    void FollowSettings();

    std::string com_;
    std::function<void(const std::string&)> log_;
    int master_ = -1;
    int keeper_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards port_ and the settings last applied
    HANDLE port_;
    unsigned long lastSpeed_ = 0;
    unsigned long lastFlags_ = 0;
    std::thread fromPort_;
    std::thread toPort_;
};

}  // namespace driverhost
