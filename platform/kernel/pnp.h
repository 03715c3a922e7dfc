/* Plug and Play and power services for drivers: bus relations, device properties and registry
 * keys, device interfaces, and the power manager's calls.
 *
 * The Plug and Play manager keeps a tree of device nodes. Each bus driver reports its children
 * in IRP_MN_QUERY_DEVICE_RELATIONS (BusRelations); new children get their ids queried, a function
 * driver found by hardware id (KtRegisterDeviceDriver), AddDevice called and IRP_MN_START_DEVICE
 * sent; children no longer reported get IRP_MN_SURPRISE_REMOVAL (when started) and, once no file
 * is open on their stack, IRP_MN_REMOVE_DEVICE. The root bus holds the software enumerator
 * (hardware id "root\swenum", its PDO a device of "\Driver\PnpManager") and the devices that
 * hosts create. Every Plug and Play IRP is sent at PASSIVE_LEVEL from one thread, one at a time. */
#ifndef PLATFORM_KERNEL_PNP_H
#define PLATFORM_KERNEL_PNP_H

#include "platform/kernel/io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asks the Plug and Play manager to query the device's relations again (asynchronously). */
void IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type);

typedef enum _DEVICE_REGISTRY_PROPERTY {
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID = 1,
    DevicePropertyCompatibleIDs = 2,
    DevicePropertyClassName = 5,
    DevicePropertyClassGuid = 6,
    DevicePropertyDriverKeyName = 7,
    DevicePropertyManufacturer = 8,
    DevicePropertyFriendlyName = 9,
    DevicePropertyLocationInformation = 10,
    DevicePropertyPhysicalDeviceObjectName = 11,
    DevicePropertyEnumeratorName = 15,
    DevicePropertyAddress = 16,
    DevicePropertyUINumber = 17
} DEVICE_REGISTRY_PROPERTY;

/* Properties of a PDO known to the Plug and Play manager: strings UTF-16 with their zero (lists
 * end with two), Address and UINumber as ULONG. STATUS_BUFFER_TOO_SMALL with *ResultLength set
 * when the buffer is short; STATUS_INVALID_DEVICE_REQUEST for a device that is no known PDO. */
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4

/* Opens (creating it) the device's hardware key "Enum\<instance path>\Device Parameters" or its
 * software key "Control\Class\<class>\<nnnn>" below HKLM\System\CurrentControlSet. */
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DeviceRegKey);

/* Device interfaces: the link name is "\??\<instance path with # for \>#{guid}[\ref]", returned
 * in a newly allocated string (RtlFreeUnicodeString). Enabling creates that symbolic link to the
 * PDO; disabling deletes it. */
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

/* Power. */
typedef void REQUEST_POWER_COMPLETE(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction,
                                    POWER_STATE PowerState, PVOID Context,
                                    PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE *PREQUEST_POWER_COMPLETE;

void PoStartNextPowerIrp(PIRP Irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
/* Sends a power IRP of MinorFunction to the top of the stack that holds DeviceObject (from a
 * system worker thread) and calls CompletionFunction when it completes. STATUS_PENDING when
 * sent; STATUS_INSUFFICIENT_RESOURCES when no IRP could be had. */
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP *Irp);
/* Records the device's new power state; returns the previous one. */
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);

#ifdef __cplusplus
}
#endif

#endif
