// CMutex: a named mutex shared with other programs (the serial-device lock "DrevikKelvoMervo"
// that the satellite link monitor and the weather program take as well). It belongs to the
// thread that acquired it.
#pragma once

#include "platform/common/wintypes.h"

#include <memory>
#include <string>

namespace platform::ipc {
class NamedMutex;
}

class CMutex {
public:
    // Creates the named mutex, or opens it when another program made it; with initialOwner the
    // calling thread takes it when it is free.
    CMutex(bool initialOwner, const std::string& name);
    // Releases the mutex (when the calling thread owns it) and closes the handle.
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Waits up to milliseconds (0: without limit). True only when the mutex was acquired
    // normally; false without a handle and on time-out. A mutex whose owner ended without
    // releasing it (abandoned) counts as not acquired: it is given back at once, so that
    // neither this thread nor a companion program is left locked out by it.
    bool Wait(DWORD milliseconds);
    // Gives up one ownership of the calling thread; false when it owns none.
    bool Release();

private:
    std::unique_ptr<platform::ipc::NamedMutex> m_handle;
};
