// The Win32-named functions over SerialPort objects. A handle is a number handed out from a
// table, never a pointer, so a closed or invented handle gives ERROR_INVALID_HANDLE instead of
// touching freed memory; a call in progress keeps its port alive until it returns.
#include "platform/serial/serial.h"

#include "platform/common/filehandles.h"

#include "platform/serial/comportmap.h"
#include "platform/serial/serialport.h"

#include <map>
#include <memory>
#include <mutex>

using platform::ComPortMap;
using platform::SerialPort;

namespace {

const uintptr_t kHandleBase = 0x53000000u;  // keeps handles apart from small numbers

std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<SerialPort>> g_ports;
uintptr_t g_next = 1;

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

bool ClaimsSerialName(const char* name)
{
    std::string comName;
    return ComPortMap::ParseName(name, comName);
}

bool OwnsSerialHandle(HANDLE h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_ports.count(reinterpret_cast<uintptr_t>(h)) != 0;
}

HANDLE OpenSerial(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                  DWORD dwFlagsAndAttributes)
{
    (void)dwDesiredAccess;
    (void)dwShareMode;  // serial ports are always opened exclusively
    std::string comName;
    if (!lpFileName || !ComPortMap::ParseName(lpFileName, comName)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition != OPEN_EXISTING || (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    LONG rc = ComPortMap::Resolve(comName, path);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<SerialPort> port = SerialPort::Open(path, rc);
    if (!port) {
        SetLastError(static_cast<DWORD>(rc));
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t h = kHandleBase + 4 * g_next++;
    g_ports[h] = port;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(h);
}

BOOL CloseSerial(HANDLE hObject)
{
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
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (lpOverlapped || !lpNumberOfBytesRead || (!lpBuffer && nNumberOfBytesToRead))
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->Read(lpBuffer, nNumberOfBytesToRead, *lpNumberOfBytesRead));
}

BOOL WriteSerial(HANDLE hFile, const void *lpBuffer, DWORD nNumberOfBytesToWrite,
                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (lpOverlapped || !lpNumberOfBytesWritten || (!lpBuffer && nNumberOfBytesToWrite))
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->Write(lpBuffer, nNumberOfBytesToWrite, *lpNumberOfBytesWritten));
}

}  // namespace

namespace platform {

void RegisterSerialFiles()
{
    RegisterFileKind({"serial", &ClaimsSerialName, &OpenSerial, &OwnsSerialHandle, &ReadSerial,
                      &WriteSerial, &CloseSerial});
}

}  // namespace platform

extern "C" {

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB)
{
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (!lpDCB)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->GetState(*lpDCB));
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB)
{
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (!lpDCB)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->SetState(*lpDCB));
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (!lpCommTimeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->GetTimeouts(*lpCommTimeouts));
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (!lpCommTimeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->SetTimeouts(*lpCommTimeouts));
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue)
{
    auto port = Find(hFile);
    return port ? Result(port->Setup(dwInQueue, dwOutQueue)) : FALSE;
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask)
{
    auto port = Find(hFile);
    return port ? Result(port->SetMask(dwEvtMask)) : FALSE;
}

BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask)
{
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (!lpEvtMask)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->GetMask(*lpEvtMask));
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags)
{
    auto port = Find(hFile);
    return port ? Result(port->Purge(dwFlags)) : FALSE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat)
{
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    DWORD errors = 0;
    LONG rc = port->ClearError(errors, lpStat);
    if (lpErrors)
        *lpErrors = errors;
    return Result(rc);
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc)
{
    auto port = Find(hFile);
    return port ? Result(port->Escape(dwFunc)) : FALSE;
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat)
{
    auto port = Find(hFile);
    if (!port)
        return FALSE;
    if (!lpModemStat)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(port->ModemStatus(*lpModemStat));
}

}  // extern "C"
