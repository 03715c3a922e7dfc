/* The driver's devices as programs reach them: "\\.\USBSERIAL001" (an adapter device), any other
 * "\\.\NAME" of the driver's namespace, and the COM names whose SERIALCOMM entry
 * (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM) is a kernel device ("\Device\...") rather
 * than a path. The driver runs in the driver host program (tarnser-host); this layer is its
 * client, over the UNIX socket "tarnser-host.sock" in the platform root.
 *
 * CreateFileA, ReadFile, WriteFile and CloseHandle are the one dispatcher of
 * platform/common/filehandles.h; the serial layer's kind (platform/serial) hands these names and the
 * handles opened on them to this layer. DeviceIoControl is this layer's. Linking platform_devices
 * brings platform_serial with it.
 *
 * Handles work synchronously (overlapped I/O gives ERROR_INVALID_PARAMETER). Calls on one handle
 * from several threads run side by side: a read that waits does not hold up a control request.
 * The driver's final status becomes the Windows error code (GetLastError):
 *   success, STATUS_TIMEOUT and other success codes    TRUE
 *   STATUS_BUFFER_OVERFLOW                              FALSE, ERROR_MORE_DATA (bytes returned)
 *   STATUS_OBJECT_NAME_NOT_FOUND, no such device, no
 *     host running (at the open)                        ERROR_FILE_NOT_FOUND
 *   STATUS_ACCESS_DENIED, STATUS_DELETE_PENDING at
 *     the open (a second open of an exclusive device)   ERROR_ACCESS_DENIED
 *   the device removed under an open handle, or the
 *     host gone                                         ERROR_DEVICE_NOT_CONNECTED
 *   STATUS_INVALID_PARAMETER                            ERROR_INVALID_PARAMETER
 *   STATUS_INVALID_DEVICE_REQUEST                       ERROR_INVALID_FUNCTION
 *   STATUS_NOT_SUPPORTED, STATUS_NOT_IMPLEMENTED        ERROR_NOT_SUPPORTED
 *   STATUS_BUFFER_TOO_SMALL, STATUS_INVALID_BUFFER_SIZE ERROR_INSUFFICIENT_BUFFER
 *   STATUS_CANCELLED                                    ERROR_OPERATION_ABORTED
 *   STATUS_INSUFFICIENT_RESOURCES, STATUS_NO_MEMORY     ERROR_NO_SYSTEM_RESOURCES
 *   STATUS_IO_TIMEOUT                                   ERROR_SEM_TIMEOUT
 *   STATUS_DEVICE_BUSY                                  ERROR_BUSY
 *   STATUS_DEVICE_NOT_READY                             ERROR_NOT_READY
 *   STATUS_DEVICE_DATA_ERROR                            ERROR_CRC
 *   STATUS_INVALID_DEVICE_STATE                         ERROR_BAD_COMMAND
 *   any other failure                                   ERROR_GEN_FAILURE */
#ifndef PLATFORM_DEVICES_DEVICES_H
#define PLATFORM_DEVICES_DEVICES_H

#include "platform/common/wintypes.h"
#include "platform/serial/serial.h"  // the file functions, with this layer's names registered

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef OPEN_EXISTING
#define OPEN_EXISTING 3u
#endif
#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#endif
#ifndef FILE_FLAG_OVERLAPPED
#define FILE_FLAG_OVERLAPPED 0x40000000u
#endif
#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#endif

/* Control codes. */
#ifndef CTL_CODE
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2
#endif
#ifndef FILE_DEVICE_UNKNOWN
#define FILE_DEVICE_UNKNOWN 0x22
#endif
#ifndef FILE_DEVICE_SERIAL_PORT
#define FILE_DEVICE_SERIAL_PORT 0x1B
#endif

/* Error codes this layer gives besides those of wintypes.h. */
#ifndef ERROR_INVALID_FUNCTION
#define ERROR_INVALID_FUNCTION 1L
#endif
#ifndef ERROR_NOT_READY
#define ERROR_NOT_READY 21L
#endif
#ifndef ERROR_BAD_COMMAND
#define ERROR_BAD_COMMAND 22L
#endif
#ifndef ERROR_CRC
#define ERROR_CRC 23L
#endif
#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_SEM_TIMEOUT
#define ERROR_SEM_TIMEOUT 121L
#endif
#ifndef ERROR_BUSY
#define ERROR_BUSY 170L
#endif
#ifndef ERROR_DEVICE_NOT_CONNECTED
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#endif
#ifndef ERROR_NO_SYSTEM_RESOURCES
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#endif

/* The file functions (see above); FlushFileBuffers is the serial layer's. */
BOOL FlushFileBuffers(HANDLE hFile);

/* Sends a control code to the device of a handle this layer opened. lpBytesReturned is
 * required (no overlapped I/O). A handle of another kind gives ERROR_INVALID_HANDLE. */
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);

DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

#ifdef __cplusplus
}

#include <string>

namespace platform::devices {

// Where the host listens: RootPath("tarnser-host.sock"); "" when there is no platform root this
// program may use.
std::string SocketPath();

// True for "\\.\NAME" that is no COM name: the driver's own names. (The serial layer hands over
// COM names whose SERIALCOMM entry is a kernel device, as "\\.\COMn".)
bool OwnsName(const std::string& name);

// The file functions' work for this layer's handles (the serial layer's dispatcher calls them).
// Each returns a Windows error code (ERROR_SUCCESS on success).
LONG Open(const std::string& name, HANDLE& handle);
bool IsDeviceHandle(HANDLE handle);
LONG Close(HANDLE handle);
LONG Read(HANDLE handle, void* buffer, DWORD length, DWORD& done);
LONG Write(HANDLE handle, const void* buffer, DWORD length, DWORD& done);
LONG Control(HANDLE handle, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
             DWORD& done);
LONG Flush(HANDLE handle);

// Whether a host answers on the socket.
bool HostRunning();
// The host's DOS device names (the driver's namespace, "\\DosDevices\\<name>"): the target of a
// name, and the definition (DDD_RAW_TARGET_PATH, a target of the namespace) or removal
// (DDD_REMOVE_DEFINITION) of one. ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when no host runs or the
// name has no link; ERROR_ALREADY_EXISTS for a name a driver's link holds;
// ERROR_INVALID_PARAMETER for a target that is not raw.
LONG QueryDosDevice(const std::string& name, std::string& target);
LONG DefineDosDevice(DWORD flags, const std::string& name, const std::string& target);
// The host's control requests, as the tarnser-host sub-commands send them: the host's answer
// text in reply. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when no host runs, or the error the host
// gave (with its text in reply).
LONG HostCommand(const std::string& command, std::string& reply);

// Asks a running driver host to restart as Windows would (the "restart" command): its files
// closed, the driver loaded again only while its service is installed, the adapters plugged
// again. ERROR_SUCCESS once it has; ERROR_FILE_NOT_FOUND when no host runs.
LONG RestartHost();

// The restart hook of ExitWindowsEx (platform/system/restart.h): a restart or shutdown request
// restarts a running driver host. Installed before main by every program that includes this
// header.
void InstallHostRestart();
inline const bool kHostRestartInstalled = (InstallHostRestart(), true);

}  // namespace platform::devices
#endif

#endif
