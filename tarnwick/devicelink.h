// One open device of the driver as the utility's tools use it: the adapter device
// ("\\.\USBSERIAL%03u") for status, debug zones and memory, a port by its COM name ("\\.\COM%d")
// for power switching and the port test. Calls answer as their Win32 namesakes do (false and a
// Win32 error code on failure; ERROR_DEVICE_NOT_CONNECTED once the adapter is gone). Devices
// are opened through one opener, installed at start-up; tests may install one that reaches a
// driver running in their own process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    virtual bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                         uint32_t* bytes) = 0;
    virtual bool Read(void* buffer, uint32_t length, uint32_t* got) = 0;
    virtual bool Write(const void* buffer, uint32_t length, uint32_t* put) = 0;
    // The Win32 error of the last call that failed on this thread.
    virtual uint32_t LastError() = 0;

    // Opens name for reading and writing, shared, existing only; null when it cannot be opened.
    static std::unique_ptr<DeviceLink> Open(const std::string& name);

    using Opener = std::function<std::unique_ptr<DeviceLink>(const std::string& name)>;
    // Installs the opener of every later Open and returns the one it replaces (an empty one:
    // the driver host's devices).
    static Opener SetOpener(Opener opener);
};
