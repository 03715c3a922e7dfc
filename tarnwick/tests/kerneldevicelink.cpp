/*
 * Puts kernel-layer device handles behind the tools' DeviceLink interface. UseKernelDevices
 * installs an opener that turns a device name into a link owning an open handle, and moves
 * TarnClock to the layer's time; StopUsingKernelDevices puts back the opener saved at that point,
 * so the two calls go in pairs. Each request becomes one Kt call whose status Done turns into a
 * bool and a Win32 error code.
 */
#include "tarnwick/tests/kerneldevicelink.h"

#include "platform/kernel/host.h"
#include "tarnwick/tarnclock.h"

namespace {

// Shared by the links used on one thread. A success doesn't reset it, so it has meaning just after
// a call that returned false.
thread_local uint32_t t_lastError = 0;

uint32_t Win32Error(NTSTATUS status)
{
    switch (status) {
    case STATUS_DEVICE_NOT_CONNECTED: return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    case STATUS_INVALID_PARAMETER: return 87;
    case STATUS_BUFFER_TOO_SMALL: return 122;
    case STATUS_NO_SUCH_DEVICE: return 433;
    default: return 31;  // ERROR_GEN_FAILURE
    }
}

class KernelDeviceLink : public DeviceLink {
public:
    explicit KernelDeviceLink(KT_HANDLE h) : h_(h) {}
    ~KernelDeviceLink() override { KtCloseFile(h_); }
    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* bytes) override
    {
        ULONG_PTR n = 0;
        NTSTATUS status = KtDeviceIoControl(h_, code, in, inSize, out, outSize, &n);
        return Done(status, n, bytes);
    }
    bool Read(void* buffer, uint32_t length, uint32_t* got) override
    {
        ULONG_PTR n = 0;
        NTSTATUS status = KtReadFile(h_, buffer, length, &n);
        return Done(status, n, got);
    }
    bool Write(const void* buffer, uint32_t length, uint32_t* put) override
    {
        ULONG_PTR n = 0;
        NTSTATUS status = KtWriteFile(h_, buffer, length, &n);
        return Done(status, n, put);
    }
    uint32_t LastError() override { return t_lastError; }

private:
    static bool Done(NTSTATUS status, ULONG_PTR n, uint32_t* count)
    {
        // Stored before the status is looked at, so a failed request reports its byte count too; a
        // null count is allowed.
        if (count)
            *count = uint32_t(n);
        // A time-out is no failure either: the bytes moved so far.
        if (NT_SUCCESS(status))
            return true;
        t_lastError = Win32Error(status);
        return false;
    }
    KT_HANDLE h_;
};

DeviceLink::Opener g_previous;

}  // namespace

void UseKernelDevices()
{
    g_previous = DeviceLink::SetOpener([](const std::string& name) -> std::unique_ptr<DeviceLink> {
        KT_HANDLE h = nullptr;
        if (!NT_SUCCESS(KtOpenFile(name.c_str(), &h)))
            return nullptr;
        return std::make_unique<KernelDeviceLink>(h);
    });
    TarnClock::Use(KtNowMs, KtSleepMs);
}

void StopUsingKernelDevices()
{
    DeviceLink::SetOpener(g_previous);
    TarnClock::Use(nullptr, nullptr);
}
