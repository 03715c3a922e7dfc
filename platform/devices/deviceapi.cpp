// Handles on the driver's devices: a number from a table (never a pointer) that leads to the
// handle's connection to the host; DeviceIoControl; the statuses mapped to Windows errors.
#include "platform/devices/devices.h"

#include "platform/common/root.h"
#include "platform/devices/hostconnection.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>

namespace platform::devices {
namespace {

const uintptr_t kHandleBase = 0x64000000u;  // apart from the serial layer's handles

std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<HostConnection>> g_files;
uintptr_t g_next = 1;

std::shared_ptr<HostConnection> Find(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_files.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_files.end() ? nullptr : it->second;
}

bool IsComName(const std::string& rest)
{
    if (rest.size() < 4 || strncasecmp(rest.c_str(), "COM", 3) != 0)
        return false;
    for (size_t i = 3; i < rest.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i])))
            return false;
    return true;
}

bool Succeeded(uint32_t status)
{
    return (status & 0xC0000000u) != 0xC0000000u && status != 0x80000005u;
}

// The Windows error of a driver's status; opening: the status came from the open.
LONG ErrorOf(uint32_t status, bool opening)
{
    if (Succeeded(status))
        return ERROR_SUCCESS;
    switch (status) {
    case 0x80000005u: return ERROR_MORE_DATA;
    case 0x80000011u: return ERROR_BUSY;
    case 0xC0000034u:  // object name not found
    case 0xC000003Au:  // object path not found
    case 0xC0000033u:  // object name invalid
        return ERROR_FILE_NOT_FOUND;
    case 0xC000000Eu:  // no such device
    case 0xC000009Du:  // device not connected
    case 0xC00002B6u:  // device removed
        return opening ? ERROR_FILE_NOT_FOUND : ERROR_DEVICE_NOT_CONNECTED;
    case 0xC0000056u:  // delete pending
        return opening ? ERROR_ACCESS_DENIED : ERROR_DEVICE_NOT_CONNECTED;
    case 0xC0000022u: return ERROR_ACCESS_DENIED;
    case 0xC0000043u: return ERROR_SHARING_VIOLATION;
    case 0xC000000Du: return ERROR_INVALID_PARAMETER;
    case 0xC0000010u: return ERROR_INVALID_FUNCTION;
    case 0xC00000BBu:
    case 0xC0000002u:
        return ERROR_NOT_SUPPORTED;
    case 0xC0000023u:
    case 0xC0000206u:
        return ERROR_INSUFFICIENT_BUFFER;
    case 0xC0000120u: return ERROR_OPERATION_ABORTED;
    case 0xC000009Au:
    case 0xC0000017u:
        return ERROR_NO_SYSTEM_RESOURCES;
    case 0xC00000B5u: return ERROR_SEM_TIMEOUT;
    case 0xC00000A3u: return ERROR_NOT_READY;
    case 0xC000009Cu: return ERROR_CRC;
    case 0xC0000184u: return ERROR_BAD_COMMAND;
    case 0xC0000008u: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
    }
}

// One request on a handle's connection: the reply's error, its information and payload.
LONG Call(HANDLE handle, wire::Message& request, wire::Message& reply)
{
    auto connection = Find(handle);
    if (!connection)
        return ERROR_INVALID_HANDLE;
    if (!connection->Call(request, reply))
        return ERROR_DEVICE_NOT_CONNECTED;
    return ErrorOf(reply.op, false);
}

// The connection kept for the next open or command (one per process): a scan of many names
// asks them all on it. A process made by fork does not share its parent's.
std::shared_ptr<HostConnection> g_spare;
pid_t g_sparePid = 0;

std::shared_ptr<HostConnection> TakeSpare()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<HostConnection> spare = std::move(g_spare);
    g_spare.reset();
    return spare && g_sparePid == ::getpid() ? spare : nullptr;
}

// Keeps a connection that is free again (its open failed, its file was closed) for the next
// request; one that broke, or one more than the spare, is closed.
void KeepSpare(std::shared_ptr<HostConnection> connection)
{
    if (!connection || connection->Broken())
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_spare && g_sparePid == ::getpid())
        return;
    g_spare = std::move(connection);
    g_sparePid = ::getpid();
}

// A request on the spare connection, or on a new one when there is none or the host behind it
// went; false when no host answers (connection then null) or the connection broke.
bool FirstCall(uint32_t op, const std::string& payload, std::shared_ptr<HostConnection>& connection,
               wire::Message& reply)
{
    wire::Message request;
    request.op = op;
    request.payload = payload;
    connection = TakeSpare();
    if (connection && connection->Call(request, reply))
        return true;
    connection = HostConnection::Connect(SocketPath());
    if (!connection)
        return false;
    return connection->Call(request, reply);
}

}  // namespace

std::string SocketPath()
{
    // No root this program may use: no host it may speak to either.
    try {
        return platform::RootPath("tarnser-host.sock");
    } catch (const std::runtime_error&) {
        return "";
    }
}

bool OwnsName(const std::string& name)
{
    if (name.size() < 5 || name.compare(0, 4, "\\\\.\\") != 0)
        return false;
    return !IsComName(name.substr(4));
}

LONG Open(const std::string& name, HANDLE& handle)
{
    handle = INVALID_HANDLE_VALUE;
    std::shared_ptr<HostConnection> connection;
    wire::Message reply;
    if (!FirstCall(wire::kOpen, name, connection, reply))
        return ERROR_FILE_NOT_FOUND;
    LONG error = ErrorOf(reply.op, true);
    if (error != ERROR_SUCCESS) {
        KeepSpare(std::move(connection));
        return error;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t h = kHandleBase + 4 * g_next++;
    g_files[h] = connection;
    handle = reinterpret_cast<HANDLE>(h);
    return ERROR_SUCCESS;
}

bool IsDeviceHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_files.count(reinterpret_cast<uintptr_t>(handle)) != 0;
}

LONG Close(HANDLE handle)
{
    std::shared_ptr<HostConnection> connection;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_files.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_files.end())
            return ERROR_INVALID_HANDLE;
        connection = std::move(it->second);
        g_files.erase(it);
    }
    // The host closes the file once the close is answered or the connection ends; a host that
    // is gone has closed it already.
    wire::Message request, reply;
    request.op = wire::kClose;
    if (connection->Call(request, reply) && reply.op == wire::kStatusSuccess)
        KeepSpare(std::move(connection));
    else
        connection->Shut();
    return ERROR_SUCCESS;
}

LONG Read(HANDLE handle, void* buffer, DWORD length, DWORD& done)
{
    done = 0;
    wire::Message request, reply;
    request.op = wire::kRead;
    request.a = std::min<uint32_t>(length, wire::kMaxPayload);
    LONG error = Call(handle, request, reply);
    size_t n = std::min<size_t>(reply.payload.size(), length);
    if (n)
        std::memcpy(buffer, reply.payload.data(), n);
    done = static_cast<DWORD>(n);
    return error;
}

LONG Write(HANDLE handle, const void* buffer, DWORD length, DWORD& done)
{
    done = 0;
    const char* p = static_cast<const char*>(buffer);
    do {
        DWORD chunk = std::min<DWORD>(length - done, wire::kMaxPayload);
        wire::Message request, reply;
        request.op = wire::kWrite;
        request.payload.assign(p + done, chunk);
        LONG error = Call(handle, request, reply);
        done += std::min<DWORD>(reply.a, chunk);
        if (error != ERROR_SUCCESS || reply.a < chunk)
            return error;
    } while (done < length);
    return ERROR_SUCCESS;
}

LONG Control(HANDLE handle, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
             DWORD& done)
{
    done = 0;
    if (inLength > wire::kMaxPayload || outLength > wire::kMaxPayload)
        return ERROR_INVALID_PARAMETER;
    wire::Message request, reply;
    request.op = wire::kControl;
    request.a = code;
    request.b = outLength;
    if (inLength)
        request.payload.assign(static_cast<const char*>(in), inLength);
    LONG error = Call(handle, request, reply);
    size_t n = std::min<size_t>(reply.payload.size(), outLength);
    if (n)
        std::memcpy(out, reply.payload.data(), n);
    done = static_cast<DWORD>(n);
    return error;
}

LONG Flush(HANDLE handle)
{
    wire::Message request, reply;
    request.op = wire::kFlush;
    return Call(handle, request, reply);
}

bool HostRunning()
{
    return HostConnection::Connect(SocketPath()) != nullptr;
}

LONG HostCommand(const std::string& command, std::string& answer)
{
    answer.clear();
    std::shared_ptr<HostConnection> connection;
    wire::Message reply;
    if (!FirstCall(wire::kCommand, command, connection, reply))
        return connection ? ERROR_DEVICE_NOT_CONNECTED : ERROR_FILE_NOT_FOUND;
    KeepSpare(std::move(connection));
    answer = reply.payload;
    return ErrorOf(reply.op, false);
}

namespace {

LONG DosDeviceRequest(uint32_t op, uint32_t flags, const std::string& payload, std::string& answer)
{
    auto connection = HostConnection::Connect(SocketPath());
    if (!connection)
        return ERROR_FILE_NOT_FOUND;
    wire::Message request, reply;
    request.op = op;
    request.a = flags;
    request.payload = payload;
    if (!connection->Call(request, reply))
        return ERROR_DEVICE_NOT_CONNECTED;
    answer = reply.payload;
    if (reply.op == 0xC0000035u)  // STATUS_OBJECT_NAME_COLLISION
        return ERROR_ALREADY_EXISTS;
    return ErrorOf(reply.op, true);
}

}  // namespace

LONG QueryDosDevice(const std::string& name, std::string& target)
{
    target.clear();
    return DosDeviceRequest(wire::kQueryDosDevice, 0, name, target);
}

LONG DefineDosDevice(DWORD flags, const std::string& name, const std::string& target)
{
    std::string answer;
    return DosDeviceRequest(wire::kDefineDosDevice, flags, name + std::string(1, '\0') + target, answer);
}

}  // namespace platform::devices

using namespace platform::devices;

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped)
{
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    if (!IsDeviceHandle(hDevice)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpOverlapped || !lpBytesReturned || (!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONG error = Control(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                         *lpBytesReturned);
    SetLastError(static_cast<DWORD>(error));
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}
