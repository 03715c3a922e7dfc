// Arrival and removal notices of the driver's adapters, as the driver host sends them to a
// watching client (wire.h). A program that shows devices starts a DeviceNotices with a handler;
// the handler runs on the notices' own thread with the event (DBT_DEVICEARRIVAL or
// DBT_DEVICEREMOVECOMPLETE, the WM_DEVICECHANGE events) and the adapter's name. While no host
// runs (or after it went) the watcher tries again every second, so a host started later is
// watched too.
#pragma once

#include "platform/common/wintypes.h"

#include <functional>
#include <memory>
#include <string>

#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u

namespace platform::devices {

class DeviceNotices {
public:
    using Handler = std::function<void(DWORD event, const std::string& name)>;

    DeviceNotices();
    ~DeviceNotices();
    DeviceNotices(const DeviceNotices&) = delete;
    DeviceNotices& operator=(const DeviceNotices&) = delete;

    // Starts watching (once; a second call does nothing); the handler runs for every notice
    // until Stop.
    void Start(Handler handler);
    // Ends the watch and waits for the thread; no handler runs after it returns.
    void Stop();
    // Whether a host's watch is established now (tests wait for it before they plug).
    bool Watching() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform::devices
