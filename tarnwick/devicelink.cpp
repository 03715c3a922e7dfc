/*
 * Hands out open driver devices behind the DeviceLink interface. Open() asks the installed opener
 * or, when none is set, OpenWin32(), whose link owns its handle and closes it on destruction.
 * g_opener is shared by all threads and is touched only under g_mutex.
 */
#include "tarnwick/devicelink.h"

#include "platform/devices/devices.h"

#include <mutex>

namespace {

// A device of the driver through the platform's file functions (the driver host).
class Win32DeviceLink : public DeviceLink {
public:
    explicit Win32DeviceLink(HANDLE h) : h_(h) {}
    ~Win32DeviceLink() override { CloseHandle(h_); }
    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* bytes) override
    {
        // The count goes to a local first: the system call needs a place for it, while the caller
        // may pass null.
        DWORD n = 0;
        BOOL ok = DeviceIoControl(h_, code, const_cast<void*>(in), inSize, out, outSize, &n, nullptr);
        if (bytes)
            *bytes = n;
        return ok != FALSE;
    }
    bool Read(void* buffer, uint32_t length, uint32_t* got) override
    {
        DWORD n = 0;
        BOOL ok = ReadFile(h_, buffer, length, &n, nullptr);
        if (got)
            *got = n;
        return ok != FALSE;
    }
    bool Write(const void* buffer, uint32_t length, uint32_t* put) override
    {
        DWORD n = 0;
        BOOL ok = WriteFile(h_, buffer, length, &n, nullptr);
        if (put)
            *put = n;
        return ok != FALSE;
    }
    uint32_t LastError() override { return GetLastError(); }

private:
    HANDLE h_;
};

std::unique_ptr<DeviceLink> OpenWin32(const std::string& name)
{
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not as null; either gives no link.
    if (h == INVALID_HANDLE_VALUE || !h)
        return nullptr;
    return std::make_unique<Win32DeviceLink>(h);
}

std::mutex g_mutex;
DeviceLink::Opener g_opener;

}  // namespace

std::unique_ptr<DeviceLink> DeviceLink::Open(const std::string& name)
{
    // The opener is copied under the lock and called after its release, so an opener may itself
    // call Open() or SetOpener() without a deadlock on g_mutex.
    Opener opener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opener = g_opener;
    }
    return opener ? opener(name) : OpenWin32(name);
}

DeviceLink::Opener DeviceLink::SetOpener(Opener opener)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Opener old = std::move(g_opener);
    g_opener = std::move(opener);
    return old;
}
