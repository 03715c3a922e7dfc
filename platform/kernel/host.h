/* The host side of the kernel layer: what the driver host program and the tests use to start the
 * layer, drive its clock, load a driver, reach its devices as a program would (open, control,
 * read, write, close), inject allocation failures and read the leak report and the error log.
 * Drivers never call these. */
#ifndef PLATFORM_KERNEL_HOST_H
#define PLATFORM_KERNEL_HOST_H

#include "platform/kernel/io.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _KT_CLOCK_MODE {
    /* Virtual time: it stands still while any taking-part thread runs and jumps to the next
     * deadline (timer, timed wait, delay) once every taking-part thread is blocked in the layer.
     * Taking part: the thread that called KtStart, the layer's own threads (DPC, work items,
     * Plug and Play) and threads that called KtJoinClock; a thread that waits in the layer
     * takes part for the length of that wait. */
    KtClockVirtual = 0,
    /* Wall-clock time, for the driver host. */
    KtClockReal = 1
} KT_CLOCK_MODE;

/* Starts the layer with fresh state; the calling thread takes part in the clock. Stops the
 * process when the layer runs already. */
void KtStart(KT_CLOCK_MODE Mode);
/* Stops the layer's threads (every DPC and work item queued so far runs first) and forgets all
 * state: objects, names, timers, pool tracking. The caller unloads drivers first. */
void KtStop(void);
BOOLEAN KtIsRunning(void);

/* Makes the calling thread take part in the virtual clock, or stop taking part. */
void KtJoinClock(void);
void KtLeaveClock(void);

/* Sleeps the calling thread on the layer's clock. */
void KtSleepMs(ULONG Milliseconds);
/* Interrupt time in milliseconds since KtStart. */
ULONGLONG KtNowMs(void);

/* Waits until no DPC or work item is queued or running (PASSIVE_LEVEL). */
void KtDrain(void);

/* Drivers. KtLoadDriver creates "\Driver\<Name>" and calls DriverEntry with the registry path
 * "\Registry\Machine\System\CurrentControlSet\Services\<Name>"; on failure the driver object is
 * deleted again and *Driver is NULL. KtUnloadDriver calls DriverUnload and deletes the driver
 * object; devices the driver left behind appear in the leak report. */
NTSTATUS KtLoadDriver(PCSTR Name, PDRIVER_INITIALIZE DriverEntry, PDRIVER_OBJECT *Driver);
void KtUnloadDriver(PDRIVER_OBJECT Driver);

/* Files, as a program reaches a device: names "\.\X" (the DOS device X), "\DosDevices\X",
 * "\??\X" or a device name "\Device\X". Opening sends IRP_MJ_CREATE to the top of the
 * device's stack; an exclusive device admits one open file. Closing sends IRP_MJ_CLEANUP and
 * IRP_MJ_CLOSE. The I/O functions build the IRP as the I/O manager does (buffered I/O for
 * METHOD_BUFFERED control codes and for devices with DO_BUFFERED_IO) and wait for it. */
typedef struct _KT_FILE *KT_HANDLE;
NTSTATUS KtOpenFile(PCSTR Name, KT_HANDLE *Handle);
NTSTATUS KtCloseFile(KT_HANDLE Handle);
NTSTATUS KtDeviceIoControl(KT_HANDLE Handle, ULONG IoControlCode, const void *InputBuffer,
                           ULONG InputBufferLength, void *OutputBuffer, ULONG OutputBufferLength,
                           ULONG_PTR *BytesReturned);
NTSTATUS KtReadFile(KT_HANDLE Handle, void *Buffer, ULONG Length, ULONG_PTR *BytesRead);
NTSTATUS KtWriteFile(KT_HANDLE Handle, const void *Buffer, ULONG Length, ULONG_PTR *BytesWritten);
NTSTATUS KtFlushFile(KT_HANDLE Handle);
NTSTATUS KtQueryInformationFile(KT_HANDLE Handle, FILE_INFORMATION_CLASS Class, void *Buffer,
                                ULONG Length, ULONG_PTR *BytesReturned);
NTSTATUS KtSetInformationFile(KT_HANDLE Handle, FILE_INFORMATION_CLASS Class, const void *Buffer,
                              ULONG Length);

/* Requests that may stay pending. Start returns the status the driver returned (STATUS_PENDING
 * or the final one); the buffers must stay valid until the request is done. */
typedef struct _KT_REQUEST *KT_REQUEST;
NTSTATUS KtStartDeviceIoControl(KT_HANDLE Handle, ULONG IoControlCode, const void *InputBuffer,
                                ULONG InputBufferLength, void *OutputBuffer,
                                ULONG OutputBufferLength, KT_REQUEST *Request);
NTSTATUS KtStartRead(KT_HANDLE Handle, void *Buffer, ULONG Length, KT_REQUEST *Request);
NTSTATUS KtStartWrite(KT_HANDLE Handle, const void *Buffer, ULONG Length, KT_REQUEST *Request);
BOOLEAN KtRequestDone(KT_REQUEST Request);
/* Waits up to TimeoutMs (MAXULONG: without limit) on the layer's clock; STATUS_TIMEOUT when the
 * request is still pending, else its final status and Information. */
NTSTATUS KtWaitRequest(KT_REQUEST Request, ULONG TimeoutMs, ULONG_PTR *Information);
/* Cancels the request's IRP (IoCancelIrp); TRUE when a cancel routine was called. */
BOOLEAN KtCancelRequest(KT_REQUEST Request);
/* Frees a request; one still pending is waited for first. */
void KtFreeRequest(KT_REQUEST Request);

/* Names in the object namespace: the device a name (or link chain) leads to, or NULL. */
PDEVICE_OBJECT KtFindDevice(PCSTR Name);
BOOLEAN KtSymbolicLinkExists(PCSTR LinkName);

/* DOS device names as programs define them (DefineDosDevice with a raw target) and query them:
 * Name is the name without a prefix ("COM9"), Target a name of the namespace ("\Device\X").
 * Defining a name a driver's link holds fails with STATUS_OBJECT_NAME_COLLISION; a program's
 * definition is replaced by a later definition, and by a driver's own link of that name
 * (IoCreateSymbolicLink). Removing takes away the name's link, a driver's too. Program-defined
 * names are not leaks. The query copies the target with its NUL (STATUS_BUFFER_TOO_SMALL when it
 * does not fit); STATUS_OBJECT_NAME_NOT_FOUND for a name without a link. */
NTSTATUS KtDefineDosDevice(PCSTR Name, PCSTR Target);
NTSTATUS KtRemoveDosDevice(PCSTR Name);
NTSTATUS KtQueryDosDevice(PCSTR Name, char *Target, SIZE_T Size);

/* Error-log entries written by drivers, oldest first. */
typedef struct _KT_ERROR_LOG_ENTRY {
    char Source[64];     /* the device's or driver's name */
    NTSTATUS ErrorCode;
    ULONG UniqueErrorValue;
    NTSTATUS FinalStatus;
    UCHAR MajorFunctionCode;
    USHORT NumberOfStrings;
    char Strings[256];   /* the insertion strings, each followed by a '\n' */
    USHORT DumpDataSize;
    UCHAR DumpData[64];
} KT_ERROR_LOG_ENTRY;
ULONG KtErrorLogCount(void);
BOOLEAN KtErrorLogGet(ULONG Index, KT_ERROR_LOG_ENTRY *Entry);

/* Plug and Play (pnp.h). KtRegisterDeviceDriver makes Driver the function driver of devices
 * with that hardware or compatible id (compared without regard to case), in the setup class
 * ClassGuid ("{...}"; its software keys live under Control\Class\<ClassGuid>). */
void KtRegisterDeviceDriver(PCSTR HardwareId, PDRIVER_OBJECT Driver, PCSTR ClassGuid);
/* The class-install step: run on the Plug and Play thread for a device node that has a
 * function driver and is not installed yet, after its ids and its Enum key are written and before
 * AddDevice, as Windows setup installs a new device before its driver loads. A node counts as
 * installed once its Enum key holds the REG_DWORD "ConfigFlags" (which setup writes) without
 * CONFIGFLAG_REINSTALL (0x20) or CONFIGFLAG_FAILEDINSTALL (0x40): its later arrivals only start it,
 * with what its keys hold. The installer may write the device's keys (its Device Parameters key
 * lies at "Enum\<InstancePath>\Device Parameters" below HKLM\System\CurrentControlSet). NULL
 * removes it. */
typedef void KT_CLASS_INSTALLER(PDEVICE_OBJECT Pdo, PCSTR InstancePath, PCSTR ClassGuid, PVOID Context);
void KtSetClassInstaller(KT_CLASS_INSTALLER *Installer, PVOID Context);
/* A device of the root bus with the device id DeviceId ("Root\X"), instance "0000", "0001", ...
 * and one hardware id; it is started (if a driver is registered) before the call returns. */
NTSTATUS KtCreateRootDevice(PCSTR DeviceId, PCSTR HardwareId, PDEVICE_OBJECT *Pdo);
/* The root bus stops reporting the device: surprise removal, then removal once no file is open. */
void KtRemoveRootDevice(PDEVICE_OBJECT Pdo);
/* Waits until the Plug and Play manager has nothing left to do. */
void KtWaitPnpIdle(void);
/* Query-remove of the device and its children, then removal; on a refusal every device that
 * agreed gets IRP_MN_CANCEL_REMOVE_DEVICE and the refusal's status is returned. */
NTSTATUS KtQueryRemoveDevice(PDEVICE_OBJECT Pdo);
/* Query-stop, stop and start again (a resource rebalance); a refusal gets
 * IRP_MN_CANCEL_STOP_DEVICE and its status is returned. */
NTSTATUS KtQueryStopDevice(PDEVICE_OBJECT Pdo);
/* Moves every started device to the system power state: IRP_MN_QUERY_POWER (unless the state is
 * PowerSystemWorking), then IRP_MN_SET_POWER, children before parents when going to sleep and
 * parents first when waking. Returns the first refusal, or STATUS_SUCCESS. */
NTSTATUS KtSetSystemPowerState(SYSTEM_POWER_STATE State);

typedef enum _KT_DEVICE_STATE {
    KtDeviceUnknown = 0,   /* no device node */
    KtDeviceNoDriver,      /* no function driver registered for its ids */
    KtDeviceStarted,
    KtDeviceStartFailed,   /* AddDevice or IRP_MN_START_DEVICE failed */
    KtDeviceStopped,       /* between a stop and the next start */
    KtDeviceRemovePending, /* surprise-removed; removal waits for open files to close */
    KtDeviceRemoved        /* removed while its bus still reports it */
} KT_DEVICE_STATE;
KT_DEVICE_STATE KtGetDeviceState(PDEVICE_OBJECT Pdo);
PDEVICE_OBJECT KtFindDeviceByInstancePath(PCSTR InstancePath);
BOOLEAN KtGetInstancePath(PDEVICE_OBJECT Pdo, char *Buffer, SIZE_T Size);
/* The children the device node has, in the order first reported; returns their number. */
ULONG KtGetChildDevices(PDEVICE_OBJECT Pdo, PDEVICE_OBJECT *Children, ULONG Max);
PDEVICE_OBJECT KtSoftwareEnumeratorPdo(void);
/* Enabled device interfaces of a class: their link names, each followed by a newline; returns
 * their number. */
ULONG KtGetDeviceInterfaces(const GUID *InterfaceClassGuid, char *Buffer, SIZE_T Size);
/* Current power states recorded for a device with PoSetPowerState (device) and by the power
 * manager (system). */
DEVICE_POWER_STATE KtGetDevicePowerState(PDEVICE_OBJECT Device);

/* Pool accounting. KtPoolFailAllocation(n): the n-th pool allocation made by a driver from now on
 * fails (1 = the next one); 0 turns it off. Counts cover ExAllocatePool*, IoCreateDevice, IoAllocateIrp,
 * IoBuildDeviceIoControlRequest, IoAllocateWorkItem, IoAllocateErrorLogEntry and the USB
 * helpers' allocations. */
void KtPoolFailAllocation(ULONG Nth);
ULONG KtPoolAllocationCount(void);
/* Number and bytes of live pool allocations. */
ULONG KtPoolLiveCount(SIZE_T *Bytes);

/* Writes the leak report (live pool blocks by tag, live driver-made IRPs and work items, device
 * objects and symbolic links) into Buffer (always terminated); returns the number of leaked
 * items (0 = clean). */
ULONG KtLeakReport(char *Buffer, SIZE_T Size);

#ifdef __cplusplus
}
#endif

#endif
