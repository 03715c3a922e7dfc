// The Win32-named serial functions, and the serial kind of the file functions' dispatcher
// (platform/common/filehandles.h): COM names and the driver host's device names. Ports
// on termios are SerialPort objects; the driver host's devices (\\.\USBSERIAL001, and COM names
// whose SERIALCOMM entry is a kernel device) are handles of platform/devices, on which the serial
// functions become the driver's serial control codes (DriverPort). A handle is a number handed
// out from a table, never a pointer, so a closed or invented handle gives ERROR_INVALID_HANDLE
// instead of touching freed memory; a call in progress keeps its port alive until it returns.
#include "platform/serial/serial.h"

#include "platform/common/filehandles.h"

#include "platform/devices/devices.h"
#include "platform/serial/comportmap.h"
#include "platform/serial/driverport.h"
#include "platform/serial/serialport.h"

#include <map>
#include <memory>
#include <mutex>

using platform::ComPortMap;
using platform::DriverPort;
using platform::SerialPort;
namespace devices = platform::devices;

namespace {

const uintptr_t kHandleBase = 0x53000000u;  // keeps handles apart from small numbers

// Guards g_ports and g_next. It is held only for table work, never during a read or write, so a
// blocked read does not stop calls on other ports.
std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<SerialPort>> g_ports;
uintptr_t g_next = 1;

// Returns a shared reference copied under the lock, so the port outlives a CloseSerial that runs
// meanwhile. It sets the last error itself when the handle is unknown.
std::shared_ptr<SerialPort> Find(HANDLE h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_ports.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_ports.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// The port behind a handle: a termios port, or a COM port of the driver host (driver set).
struct Target {
    std::shared_ptr<SerialPort> serial;
    std::unique_ptr<DriverPort> driverPort;
    // Tells which of the two pointers is set; the other stays null.
    bool driver = false;
    platform::CommPort* operator->() { return driver ? static_cast<platform::CommPort*>(driverPort.get()) : serial.get(); }
};

// Device handles are recognised first and get a fresh DriverPort, which goes away with the Target
// without closing the handle. On failure Find has already set the last error, so callers just
// return FALSE.
bool Lookup(HANDLE h, Target& t)
{
    if (devices::IsDeviceHandle(h)) {
        t.driver = true;
        t.driverPort = std::make_unique<DriverPort>(h);
        return true;
    }
    t.serial = Find(h);
    return t.serial != nullptr;
}

// Turns an error code into the Win32 convention. On success the thread's last error is left as it
// was.
BOOL Result(LONG rc)
{
    if (rc == ERROR_SUCCESS)
        return TRUE;
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
}

BOOL Fail(LONG rc)
{
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
}

// Judges the form of the name, not whether the port exists. A COM name without a table entry is
// still claimed, and OpenSerial then reports the error.
bool ClaimsSerialName(const char* name)
{
    std::string comName;
    return devices::OwnsName(name) || ComPortMap::ParseName(name, comName);
}

bool OwnsSerialHandle(HANDLE h)
{
    if (devices::IsDeviceHandle(h))
        return true;
    // Looks in the table directly instead of through Find, because a handle of another kind is no
    // error here and must not change the last error.
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_ports.count(reinterpret_cast<uintptr_t>(h)) != 0;
}

// Sorts the name into one of two routes: the driver host opens its own names and the COM names
// mapped to kernel devices, while any other COM name opens its device path as a SerialPort and
// gets a handle from the table.
HANDLE OpenSerial(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                  DWORD dwFlagsAndAttributes)
{
    (void)dwDesiredAccess;
    (void)dwShareMode;  // serial ports are always opened exclusively
    std::string comName;
    // The host is asked before the name is parsed, so a name it owns goes to it even when it has
    // the form of a COM name.
    bool deviceName = lpFileName && devices::OwnsName(lpFileName);
    if (!lpFileName || (!deviceName && !ComPortMap::ParseName(lpFileName, comName))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Checked before the table lookup, so a wrong disposition or the overlapped flag gives
    // ERROR_INVALID_PARAMETER even for a COM name without an entry.
    if (dwCreationDisposition != OPEN_EXISTING || (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    LONG rc = deviceName ? ERROR_SUCCESS : ComPortMap::Lookup(comName, path);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return INVALID_HANDLE_VALUE;
    }
    if (deviceName || ComPortMap::IsKernelDevice(path)) {
        HANDLE handle = INVALID_HANDLE_VALUE;
        // A COM name is opened under its "\\.\" form rather than by the entry's kernel name. The
        // handle that comes back is not put in g_ports; later calls recognise it through
        // IsDeviceHandle.
        rc = devices::Open(deviceName ? std::string(lpFileName) : "\\\\.\\" + comName, handle);
        SetLastError(static_cast<DWORD>(rc));
        return handle;
    }
    // Opening happens before the lock is taken, so a slow device does not hold up lookups of other
    // handles.
    std::shared_ptr<SerialPort> port = SerialPort::Open(path, rc);
    if (!port) {
        SetLastError(static_cast<DWORD>(rc));
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Handles are spaced by 4, as on Windows: the first is 0x53000004, the next 0x53000008. The
    // counter only goes up, so closing a port does not free its number for the next one, and a
    // stale handle does not find a newer port.
    uintptr_t h = kHandleBase + 4 * g_next++;
    g_ports[h] = port;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(h);
}

BOOL CloseSerial(HANDLE hObject)
{
    if (devices::IsDeviceHandle(hObject))
        return Result(devices::Close(hObject));
    // Declared outside the locked block so that this reference is dropped after the mutex is
    // released. If it is the last one, the port is destroyed without holding up the table.
    std::shared_ptr<SerialPort> port;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_ports.find(reinterpret_cast<uintptr_t>(hObject));
        if (it == g_ports.end())
            return Fail(ERROR_INVALID_HANDLE);
        port = std::move(it->second);
        g_ports.erase(it);
    }
    return TRUE;  // the port closes when the last call using it returns
}

BOOL ReadSerial(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                LPOVERLAPPED lpOverlapped)
{
    // The count is cleared before any check, so a call that fails on its handle or parameters
    // still reports 0 bytes.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    // The handle was checked first, so a bad handle takes precedence over bad parameters. A null
    // buffer is accepted when 0 bytes are asked for.
    if (lpOverlapped || !lpNumberOfBytesRead || (!lpBuffer && nNumberOfBytesToRead))
        return Fail(ERROR_INVALID_PARAMETER);
    if (t.driver)
        return Result(devices::Read(hFile, lpBuffer, nNumberOfBytesToRead, *lpNumberOfBytesRead));
    return Result(t.serial->Read(lpBuffer, nNumberOfBytesToRead, *lpNumberOfBytesRead));
}

BOOL WriteSerial(HANDLE hFile, const void *lpBuffer, DWORD nNumberOfBytesToWrite,
                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    // The same rules as in ReadSerial: no overlapped structure, a count pointer is required, and a
    // null buffer goes only with length 0.
    if (lpOverlapped || !lpNumberOfBytesWritten || (!lpBuffer && nNumberOfBytesToWrite))
        return Fail(ERROR_INVALID_PARAMETER);
    if (t.driver)
        return Result(devices::Write(hFile, lpBuffer, nNumberOfBytesToWrite, *lpNumberOfBytesWritten));
    return Result(t.serial->Write(lpBuffer, nNumberOfBytesToWrite, *lpNumberOfBytesWritten));
}

}  // namespace

namespace platform {

// Called by the initializer of kSerialFilesRegistered in serial.h. That is an inline variable, so
// it is initialized once however many sources include the header. The entries are positional:
// claim, open, own, read, write, close.
void RegisterSerialFiles()
{
    RegisterFileKind({"serial", &ClaimsSerialName, &OpenSerial, &OwnsSerialHandle, &ReadSerial,
                      &WriteSerial, &CloseSerial});
}

}  // namespace platform

extern "C" {

BOOL FlushFileBuffers(HANDLE hFile)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    // A termios write has handed its bytes to the device already.
    return t.driver ? Result(devices::Flush(hFile)) : TRUE;
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    // The handle is checked before the pointer, so a call with both wrong reports
    // ERROR_INVALID_HANDLE. The other functions with a required pointer keep this order.
    if (!lpDCB)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(t->GetState(*lpDCB));
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    if (!lpDCB)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(t->SetState(*lpDCB));
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    if (!lpCommTimeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(t->GetTimeouts(*lpCommTimeouts));
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    if (!lpCommTimeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(t->SetTimeouts(*lpCommTimeouts));
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue)
{
    Target t;
    // There is no pointer to check, so the handle lookup is the only step before the port's own
    // answer; SetCommMask, PurgeComm and EscapeCommFunction are built the same way.
    return Lookup(hFile, t) ? Result(t->Setup(dwInQueue, dwOutQueue)) : FALSE;
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask)
{
    Target t;
    return Lookup(hFile, t) ? Result(t->SetMask(dwEvtMask)) : FALSE;
}

BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    if (!lpEvtMask)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(t->GetMask(*lpEvtMask));
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags)
{
    Target t;
    return Lookup(hFile, t) ? Result(t->Purge(dwFlags)) : FALSE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    // The local lets callers pass a null lpErrors. It starts at 0, so when the driver's status
    // request fails, the caller's error word is set to 0 while the function returns FALSE.
    DWORD errors = 0;
    LONG rc = t->ClearError(errors, lpStat);
    if (lpErrors)
        *lpErrors = errors;
    return Result(rc);
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc)
{
    Target t;
    return Lookup(hFile, t) ? Result(t->Escape(dwFunc)) : FALSE;
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat)
{
    Target t;
    if (!Lookup(hFile, t))
        return FALSE;
    if (!lpModemStat)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(t->ModemStatus(*lpModemStat));
}

}  // extern "C"
