/* Device objects, names, port ids and texts, the port device key values, the COM link, the
 * SERIALCOMM entry, the COM port interface, and the adapter records that let ports outlive
 * their adapter. */
#include "driver/frame/usbserial.h"

#include <stdio.h>

/* Creates and tears down the driver's device objects and ties them to the adapter records.
   AddDevice makes an adapter device or a port FDO, and CreatePortPdos makes the port PDOs, which
   Plug and Play then asks for ids and texts. A port FDO takes its index and record from its PDO,
   and StartPortInterfaces gives it its COM name. On the way out ReleasePortFdo has to run before
   DeletePortFdo, and the deletion of a record's last PDO decides whether that record is freed or
   its ports are made again. The record list, the PDO list and the adapter numbers each have a spin
   lock. */
DEFINE_GUID(GUID_DEVINTERFACE_COMPORT, 0x86E0D1E0, 0x8089, 0x11D0, 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73);

/* 128 bytes hold 64 wide characters. Both query routines pass 63 to Widen, which leaves room for
   62 characters of text and two zeros. */
#define ID_BUFFER_BYTES 128

/* Max counts characters including the terminator and must be at least 1; longer text is cut
   without an error. The cast through UCHAR keeps bytes above 0x7F from being sign-extended: 0xE9
   becomes 0x00E9, not 0xFFE9. */
static void Widen(PWCHAR Out, const char *In, SIZE_T Max)
{
    SIZE_T i = 0;
    for (; In[i] && i + 1 < Max; i++)
        Out[i] = (WCHAR)(UCHAR)In[i];
    Out[i] = 0;
}

/* Works in place and keeps the length, so "A/1,2" becomes "A_1_2". A backslash or comma inside a
   key would break the device ids built from it, where the backslash separates the enumerator from
   the rest. */
void SanitizeKey(char *Key)
{
    for (; *Key; Key++)
        if ((UCHAR)*Key < 0x20 || (UCHAR)*Key > 0x7E || *Key == '\\' || *Key == '/' || *Key == ',')
            *Key = '_';
}

void LoadDefaultPortSettings(PUSBSERIAL_DEVICE_EXTENSION PortExtension)
{
    LoadDefaultPortSettingsFor(PortExtension->ComNumber, &PortExtension->SavedSettings);
}

/* Hands out the lowest free number, so with 1 and 3 taken the next caller gets 2. Zero means that
   none is left, which is why slot 0 is not used. Each number taken has to go back through
   GiveBackAdapterNumber. */
static ULONG TakeAdapterNumber(void)
{
    KIRQL irql;
    ULONG n = 0;
    KeAcquireSpinLock(&UsbSerial.NumbersLock, &irql);
    for (ULONG i = 1; i <= USBSERIAL_MAX_ADAPTERS; i++)
        if (!UsbSerial.AdapterNumbers[i]) {
            UsbSerial.AdapterNumbers[i] = TRUE;
            n = i;
            break;
        }
    KeReleaseSpinLock(&UsbSerial.NumbersLock, irql);
    return n;
}

/* Numbers outside the range, including the 0 of a failed take, are ignored, so the array is not
   written out of bounds. */
void GiveBackAdapterNumber(ULONG Number)
{
    KIRQL irql;
    KeAcquireSpinLock(&UsbSerial.NumbersLock, &irql);
    if (Number >= 1 && Number <= USBSERIAL_MAX_ADAPTERS)
        UsbSerial.AdapterNumbers[Number] = FALSE;
    KeReleaseSpinLock(&UsbSerial.NumbersLock, irql);
}

/* Creates a device with the common extension; Name and Link are narrow texts (Link may be
 * NULL). */
static NTSTATUS CreateDeviceObject(PCSTR Name, DEVICE_TYPE Type, BOOLEAN PortFdo, PDEVICE_OBJECT *Device)
{
    UNICODE_STRING name;
    WCHAR wide[USBSERIAL_NAME_CHARS + 1];
    Widen(wide, Name, RTL_NUMBER_OF(wide));
    RtlInitUnicodeString(&name, wide);
    /* The TRUE asks for an exclusive device, for which the I/O manager allows one open handle at a
       time. The extension is part of the device object and goes away with it. */
    NTSTATUS status = IoCreateDevice(UsbSerial.DriverObject, sizeof(USBSERIAL_DEVICE_EXTENSION), &name, Type, 0,
                                     TRUE, Device);
    if (!NT_SUCCESS(status))
        return status;
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(*Device);
    RtlZeroMemory(ext, sizeof *ext);
    ext->Self = *Device;
    /* A new device counts as stopped until its start, and DispatchCreate refuses opens while this
       is set. */
    WriteBooleanRelease(&ext->Stopped, TRUE);
    /* The count starts at 1, the device's own share. EnterRequest and LeaveRequest treat 1 as idle
       and 0 as ready for removal, so a start at 0 would signal the wrong event. */
    ext->RequestCount = 1;
    KeInitializeEvent(&ext->IdleEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&ext->RemoveEvent, SynchronizationEvent, FALSE);
    RtlCopyMemory(ext->DeviceName, wide, sizeof wide);
    if (PortFdo) {
        /* Port FDOs keep a second copy of the name in pool, which ReleasePortFdo frees. If the
           allocation fails, the device is deleted here and the caller gets NULL, so there is
           nothing left for it to undo. */
        ext->NameCopy.Buffer = (PWSTR)ExAllocatePoolWithTag(PagedPool, name.MaximumLength, TARN_POOL_TAG);
        if (!ext->NameCopy.Buffer) {
            IoDeleteDevice(*Device);
            *Device = NULL;
            return STATUS_NO_MEMORY;
        }
        RtlCopyMemory(ext->NameCopy.Buffer, wide, name.MaximumLength);
        ext->NameCopy.Length = name.Length;
        ext->NameCopy.MaximumLength = name.MaximumLength;
    }
    (*Device)->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    (*Device)->Flags &= ~(ULONG)DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* Runs at DISPATCH_LEVEL, where waiting is not allowed, so it just queues the work. Context is the
   adapter extension given to KeInitializeDpc. */
static void CycleTimerDpc(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Argument1);
    UNREFERENCED_PARAMETER(Argument2);
    QueueCyclePort((PUSBSERIAL_DEVICE_EXTENSION)Context);
}

/* Builds the adapter device in the order number, device, symbolic link, attachment, and each
   failure undoes the earlier steps in reverse. The number becomes part of both names: 7 gives
   USBSERIAL007. */
static NTSTATUS AddAdapterDevice(PDEVICE_OBJECT Pdo)
{
    char name[32], link[40];
    PDEVICE_OBJECT device;
    ULONG n = TakeAdapterNumber();
    if (!n)
        return STATUS_INSUFFICIENT_RESOURCES;
    snprintf(name, sizeof name, "\\Device\\USBSERIAL%03lu", (unsigned long)n);
    snprintf(link, sizeof link, "\\DosDevices\\USBSERIAL%03lu", (unsigned long)n);
    NTSTATUS status = CreateDeviceObject(name, FILE_DEVICE_UNKNOWN, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        GiveBackAdapterNumber(n);
        return status;
    }
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(device);
    ext->IsAdapter = TRUE;
    ext->DeviceNumber = n;
    ext->PhysicalDevice = Pdo;
    /* The link name is kept in the extension, and linkName below points into that copy. The
       failure path therefore has to delete the link before the device, whose deletion frees the
       buffer. */
    Widen(ext->LinkName, link, RTL_NUMBER_OF(ext->LinkName));
    KeInitializeTimer(&ext->CycleTimer);
    KeInitializeDpc(&ext->CycleDpc, CycleTimerDpc, ext);
    InitializeKeepAlive(ext);
    KeInitializeSpinLock(&ext->ResetLock);
    KeInitializeSpinLock(&ext->DataLock);
    UNICODE_STRING linkName, deviceName;
    RtlInitUnicodeString(&linkName, ext->LinkName);
    RtlInitUnicodeString(&deviceName, ext->DeviceName);
    status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        GiveBackAdapterNumber(n);
        return status;
    }
    /* Comes last, since from here on the device is part of the stack. NULL means the attachment
       failed, and the link, device and number are all given up. */
    ext->LowerDevice = IoAttachDeviceToDeviceStack(device, Pdo);
    if (!ext->LowerDevice) {
        IoDeleteSymbolicLink(&linkName);
        IoDeleteDevice(device);
        GiveBackAdapterNumber(n);
        return STATUS_NO_SUCH_DEVICE;
    }
    return STATUS_SUCCESS;
}

/* Builds the function device on top of one of the driver's own port PDOs. The adapter is held by
   its request count during the work, so its removal has to wait until the port is entered in the
   record. */
static NTSTATUS AddPortFdo(PDEVICE_OBJECT Pdo)
{
    PUSBSERIAL_DEVICE_EXTENSION pdoExt = DeviceExt(Pdo);
    PADAPTER_RECORD record = pdoExt->Record;
    PUSBSERIAL_DEVICE_EXTENSION adapter = NULL;
    KIRQL irql;
    char name[32];
    PDEVICE_OBJECT fdo;

    /* RemovedMark and the adapter pointer are read and the adapter is counted under one lock.
       Without it the adapter could go between the test and EnterRequest. */
    KeAcquireSpinLock(&record->Lock, &irql);
    if (record->RemovedMark) {
        KeReleaseSpinLock(&record->Lock, irql);
        return STATUS_UNSUCCESSFUL;
    }
    adapter = RecordAdapterExtension(record);
    if (adapter)
        EnterRequest(adapter);
    KeReleaseSpinLock(&record->Lock, irql);

    /* PDOs and FDOs draw from the same counter, so their names do not collide. It starts at 1 and
       the increment returns the new value, so the subtraction makes the first name end in 1. */
    snprintf(name, sizeof name, "\\Device\\TarnSer%ld", (long)InterlockedIncrement(&UsbSerial.NextPortNumber) - 1);
    NTSTATUS status = CreateDeviceObject(name, FILE_DEVICE_SERIAL_PORT, TRUE, &fdo);
    if (NT_SUCCESS(status)) {
        PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(fdo);
        ext->PortIndex = pdoExt->PortIndex;
        ext->Record = record;
        ext->PhysicalDevice = Pdo;
        ext->ParentAdapter = pdoExt->ParentAdapter;
        /* The record and the PDO both point to the new FDO from here. ReleasePortFdo clears the
           record's pointer and DeletePortFdo the PDO's. */
        record->PortFdos[ext->PortIndex] = ext;
        pdoExt->PortFdo = fdo;
        /* ComNumber is still 0 at this point, because the extension was zeroed and the number is
           first read in StartPortInterfaces. */
        LoadDefaultPortSettings(ext);
        ext->LowerDevice = IoAttachDeviceToDeviceStack(fdo, Pdo);
    }
    if (adapter)
        LeaveRequest(adapter);
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT Pdo)
{
    /* The owner is compared first, because the extension of another driver's PDO has a different
       layout and IsPortPdo must not be read from it. */
    if (Pdo->DriverObject == DriverObject && DeviceExt(Pdo)->IsPortPdo)
        return AddPortFdo(Pdo);
    return AddAdapterDevice(Pdo);
}

/* Makes one PDO per port and then asks for an enumeration so that Plug and Play finds them. If a
   device cannot be created the loop stops, the ports made so far stay, and the result is still
   success. */
NTSTATUS CreatePortPdos(PDEVICE_OBJECT Adapter, PADAPTER_RECORD Record)
{
    KIRQL irql;
    for (ULONG i = 0; i < Record->PortCount; i++) {
        char name[32];
        UNICODE_STRING uname;
        WCHAR wide[USBSERIAL_NAME_CHARS + 1];
        PDEVICE_OBJECT pdo;
        snprintf(name, sizeof name, "\\Device\\TarnSer%ld", (long)InterlockedIncrement(&UsbSerial.NextPortNumber) - 1);
        Widen(wide, name, RTL_NUMBER_OF(wide));
        RtlInitUnicodeString(&uname, wide);
        if (!NT_SUCCESS(IoCreateDevice(UsbSerial.DriverObject, sizeof(USBSERIAL_DEVICE_EXTENSION), &uname,
                                       FILE_DEVICE_SERIAL_PORT, 0, TRUE, &pdo)))
            break;
        /* Counts the PDOs that hold on to the record. DeletePortPdo takes the count down again,
           and at zero the record's fate is decided. */
        InterlockedIncrement(&Record->PortPdos);
        PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(pdo);
        RtlZeroMemory(ext, sizeof *ext);
        RtlCopyMemory(ext->DeviceName, wide, sizeof wide);
        ext->PortIndex = i;
        ext->Record = Record;
        /* RequestCount stays 0 here because PDOs are left out of the request counting, which tests
           this flag. */
        ext->IsPortPdo = TRUE;
        ext->Self = pdo;
        ext->PhysicalDevice = pdo;
        ext->ParentAdapter = Adapter;
        WriteBooleanRelease(&ext->Stopped, TRUE);
        KeInitializeEvent(&ext->IdleEvent, SynchronizationEvent, FALSE);
        KeInitializeEvent(&ext->RemoveEvent, SynchronizationEvent, FALSE);
        pdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
        KeAcquireSpinLock(&UsbSerial.PortPdosLock, &irql);
        InsertTailList(&UsbSerial.PortPdos, &ext->PdoLink);
        KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
    }
    KeAcquireSpinLock(&UsbSerial.RecordsLock, &irql);
    /* InList prevents a second insertion, which would corrupt the list when the ports of a listed
       record are made again. A record in the returning state is not inserted here. */
    if (!Record->InList && Record->State != RecordReturning) {
        InsertTailList(&UsbSerial.Records, &Record->Links);
        Record->InList = TRUE;
    }
    KeReleaseSpinLock(&UsbSerial.RecordsLock, irql);
    Record->State = RecordPortsCreated;
    /* The filter is attached before the enumeration is requested, so that it is in place when the
       resulting query comes down the enumerator's stack. */
    AttachSwenumFilter();
    RequestSwenumEnumeration();
    return STATUS_SUCCESS;
}

/* Picks the hardware id and the display format for a port; the first match wins, so the order of
   the tests is part of the result. Each format takes an int and then a string, as QueryDeviceText
   passes them, and a new one must do the same. The ids have to agree with the INF that installs
   the ports. */
void GetPortTypeText(PADAPTER_RECORD Record, ULONG PortIndex, PCSTR *HardwareId, PCSTR *TextFormat)
{
    /* Without a record or a present adapter the vendor, product and flags count as 0, so the
       choice falls to the generic virtual or serial port at the end. */
    PUSBSERIAL_DEVICE_EXTENSION a = Record ? RecordAdapterExtension(Record) : NULL;
    ULONG vendor = a ? a->DeviceDescriptor.idVendor : 0;
    ULONG product = a ? a->DeviceDescriptor.idProduct : 0;
    ULONG flags = a ? a->ProductInfo.Flags : 0;
    BOOLEAN noDescriptor = a ? !(a->ProductInfo.Features & USBSERIAL_FEATURE_DESCRIPTORS) : FALSE;
    /* Ports past the serial ones are virtual: with a SerialPortCount of 4, index 3 is serial and
       index 4 is virtual. */
    BOOLEAN isVirtual = Record && PortIndex >= Record->SerialPortCount;
/* PICK returns from the function, so a later test cannot overwrite the choice. */
#define PICK(id, text) do { *HardwareId = id; *TextFormat = text; return; } while (0)
    if (a && vendor == TARN_VENDOR_ID) {
        if (product >= 0x400 && (product >> 10) == 1)
            PICK("VRENK_SERIAL_PORT", "Felspark Serial Port_%d [%s] ");
        /* The shift groups products in blocks of 0x400: 0x1400 to 0x17FF give 5 and 0x1800 to
           0x1BFF give 6. A product of this vendor in a block not named here, such as 0x800, goes
           on to the generic choices. */
        if ((product >> 10) == 5)
            PICK("DUNMARROW_SERIAL_PORT", "Dunmarrow Serial Port_%d [%s] ");
        if ((product >> 10) == 6)
            PICK("KORBISH_SERIAL_PORT", "USB/RS232 Serial Port_%d [%s] ");
        if (product < 0x400) {
            /* Flags come before the descriptor and virtual tests, and the lower bit wins: flags of
               0x140 choose the 0x40 entry, not the 0x100 one. */
            if (flags & 0x40)
                PICK("TARNWICK_LOOKHAVEN_PORT", "Lookhaven Port_%d [%s] ");
            if (flags & 0x100)
                PICK("VASK_SERIAL_PORT", "Vask Port_%d [%s] ");
            if (flags & 0x200)
                PICK("VASK_DIAG_PORT", "Vask Diag Port_%d [%s] ");
            if (flags & 0x400)
                PICK("VASK_BOOT_PORT", "Vask Boot Port_%d [%s] ");
            if (noDescriptor)
                PICK("TARNWICK_ZARK_PORT", "ZARK Port_%d [%s] ");
            if ((product & 0xFF) == 3)
                PICK("TARNWICK_QUICK_PORT", "QuickDale Port_%d [%s] ");
            if (isVirtual)
                PICK("TARNWICK_VIRTUAL_PORT", "OMBU Port_%d [%s] ");
            PICK("TARNWICK_SERIAL_PORT", "Tarnwick Serial Port_%d [%s] ");
        }
    }
    if (flags & 0x40)
        PICK("GENERIC_SENSOR_PORT", "Sensor Port_%d [%s] ");
    if (noDescriptor)
        PICK("GENERIC_ZARK_PORT", "ZARK Port_%d [%s] ");
    if (isVirtual)
        PICK("GENERIC_VIRTUAL_PORT", "Virtual Port_%d [%s] ");
    PICK("GENERIC_SERIAL_PORT", "USB Serial Port_%d [%s] ");
#undef PICK
}

/* Plug and Play frees the returned buffer, so it has to be a pool block of its own for each query.
   Paged pool also means that callers must run below DISPATCH_LEVEL. */
static PWCHAR IdBuffer(void)
{
    PWCHAR buffer = (PWCHAR)ExAllocatePoolWithTag(PagedPool, ID_BUFFER_BYTES, TARN_POOL_TAG);
    if (buffer)
        RtlZeroMemory(buffer, ID_BUFFER_BYTES);
    return buffer;
}

static NTSTATUS OpenDeviceKey(PDEVICE_OBJECT Pdo, PHANDLE Key)
{
    return IoOpenDeviceRegistryKey(Pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, Key);
}

static void DeleteValue(HANDLE Key, PCWSTR Name)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Name);
    ZwDeleteValueKey(Key, &name);
}

static void SetValue(HANDLE Key, PCWSTR Name, ULONG Type, PVOID Data, ULONG Size)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Name);
    ZwSetValueKey(Key, &name, 0, Type, Data, Size);
}

void WriteParentId(PDEVICE_OBJECT Device, PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    HANDLE key;
    if (!NT_SUCCESS(OpenDeviceKey(Device, &key)))
        return;
    ULONGLONG token = (ULONGLONG)(ULONG_PTR)Adapter;
    DeleteValue(key, u"ParentID");
    SetValue(key, u"ParentID", REG_DWORD, &token, sizeof token);
    ZwClose(key);
}

/* Has to run while the device object still exists, since the key is reached through it.
   DeletePortPdo therefore calls this before IoDeleteDevice. */
void DeleteParentId(PDEVICE_OBJECT Device)
{
    HANDLE key;
    if (!NT_SUCCESS(OpenDeviceKey(Device, &key)))
        return;
    DeleteValue(key, u"ParentID");
    ZwClose(key);
}

/* Refreshes the adapter facts in the port's device key. All the names are deleted first, so when
   the adapter is absent no values of an earlier one remain. */
void WritePortDeviceKeyValues(PDEVICE_OBJECT Pdo)
{
    static const PCWSTR names[] = {u"ParentID", u"NumPorts", u"TotalPorts", u"DeviceVid", u"DevicePid",
                                   u"OrigSerialNumber"};
    PADAPTER_RECORD record = DeviceExt(Pdo)->Record;
    HANDLE key;
    if (!NT_SUCCESS(OpenDeviceKey(Pdo, &key)))
        return;
    for (ULONG i = 0; i < RTL_NUMBER_OF(names); i++)
        DeleteValue(key, names[i]);
    PUSBSERIAL_DEVICE_EXTENSION a = record ? RecordAdapterExtension(record) : NULL;
    if (a) {
        ULONGLONG token = (ULONGLONG)(ULONG_PTR)a;
        ULONG ports = record->PortCount;
        /* An adapter that reports no total gets the record's own port count instead: a total of 0
           with 4 ports is written as 4. */
        ULONG total = a->ProductInfo.TotalPortCount ? a->ProductInfo.TotalPortCount : ports;
        ULONG vid = a->DeviceDescriptor.idVendor, pid = a->DeviceDescriptor.idProduct;
        WCHAR serial[USBSERIAL_KEY_CHARS + 1];
        Widen(serial, record->SerialNumber, RTL_NUMBER_OF(serial));
        SetValue(key, u"ParentID", REG_DWORD, &token, sizeof token);
        SetValue(key, u"NumPorts", REG_DWORD, &ports, sizeof ports);
        SetValue(key, u"TotalPorts", REG_DWORD, &total, sizeof total);
        SetValue(key, u"DeviceVid", REG_DWORD, &vid, sizeof vid);
        SetValue(key, u"DevicePid", REG_DWORD, &pid, sizeof pid);
        /* A REG_SZ size is in bytes and includes the terminator, so a serial number of 4
           characters is written with (4 + 1) * 2 = 10 bytes. */
        SetValue(key, u"OrigSerialNumber", REG_SZ, serial, (ULONG)((KtWideLength(serial) + 1) * sizeof(WCHAR)));
    }
    ZwClose(key);
}

/* Builds the id as narrow text and widens it into a pool buffer that goes back in
   IoStatus.Information. The device id comes from the record's key and the instance id from the
   port index, so both stay the same when the ports are made again for that record. */
NTSTATUS QueryPortIds(PDEVICE_OBJECT Pdo, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Pdo);
    PADAPTER_RECORD record = ext->Record;
    char text[64];
    /* The buffer is zero-filled, so every id and id list ends with two zero characters. */
    switch (IoGetCurrentIrpStackLocation(Irp)->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
        snprintf(text, sizeof text, "TarnSer\\%s", record->Key);
        break;
    case BusQueryHardwareIDs: {
        PCSTR id, format;
        /* This query also brings the device key up to date. */
        WritePortDeviceKeyValues(Pdo);
        GetPortTypeText(record, ext->PortIndex, &id, &format);
        snprintf(text, sizeof text, "%s", id);
        break;
    }
    case BusQueryCompatibleIDs:
        /* An adapter without a serial number falls back to the key. */
        snprintf(text, sizeof text, "TarnSer\\%s", record->SerialNumber[0] ? record->SerialNumber : record->Key);
        break;
    case BusQueryInstanceID:
        /* Counts from 0, unlike the texts shown to users: the first port is PORT_0 here and Port_1
           in QueryDeviceText. */
        snprintf(text, sizeof text, "PORT_%lu", (unsigned long)ext->PortIndex);
        break;
    default:
        /* A bus driver leaves the status of a query it does not handle as it found it. */
        return Irp->IoStatus.Status;
    }
    PWCHAR buffer = IdBuffer();
    if (!buffer)
        return STATUS_NO_MEMORY;
    Widen(buffer, text, ID_BUFFER_BYTES / sizeof(WCHAR) - 1);
    Irp->IoStatus.Information = (ULONG_PTR)buffer;
    return STATUS_SUCCESS;
}

NTSTATUS QueryDeviceText(PDEVICE_OBJECT Pdo, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Pdo);
    char text[128];
    PCSTR id, format;
    DEVICE_TEXT_TYPE type = IoGetCurrentIrpStackLocation(Irp)->Parameters.QueryDeviceText.DeviceTextType;
    if (type == DeviceTextDescription) {
        GetPortTypeText(ext->Record, ext->PortIndex, &id, &format);
    } else if (type == DeviceTextLocationInformation) {
        format = "Port_%d [%s]";
    } else {
        return Irp->IoStatus.Status;
    }
    /* Index 0 with key "K1" gives a location of "Port_1 [K1]". Text beyond 62 characters is cut
       when it is widened. */
    snprintf(text, sizeof text, format, (int)ext->PortIndex + 1, ext->Record->Key);
    PWCHAR buffer = IdBuffer();
    if (!buffer)
        return STATUS_NO_MEMORY;
    Widen(buffer, text, ID_BUFFER_BYTES / sizeof(WCHAR) - 1);
    Irp->IoStatus.Information = (ULONG_PTR)buffer;
    return STATUS_SUCCESS;
}

/* The structure is zeroed after the free, so a repeated call does nothing and the string can be
   built anew. */
static void FreeString(PUNICODE_STRING s)
{
    if (s->Buffer)
        ExFreePool(s->Buffer);
    RtlZeroMemory(s, sizeof *s);
}

/* Takes back just the steps whose flags are set, then clears the flags, so it can run after a
   partial start, before a restart and again at release. The strings are freed last because the
   deletions above need the names in them. */
static void UndoPortInterfaces(PUSBSERIAL_DEVICE_EXTENSION ext)
{
    if (ext->LinkMade)
        IoDeleteSymbolicLink(&ext->ComLink);
    if (ext->SerialCommWritten)
        RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", ext->DeviceName);
    if (ext->InterfaceRegistered)
        IoSetDeviceInterfaceState(&ext->InterfaceLink, FALSE);
    ext->LinkMade = ext->SerialCommWritten = ext->InterfaceRegistered = FALSE;
    FreeString(&ext->ComLink);
    FreeString(&ext->InterfaceLink);
}

/* Gives the port its COM name from the device key, then makes the link, the SERIALCOMM entry and
   the interface in that order. A failure of the link or the entry undoes everything and fails the
   start. */
NTSTATUS StartPortInterfaces(PDEVICE_OBJECT Fdo)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Fdo);
    HANDLE key;
    UNICODE_STRING portName, deviceName;
    /* A start after a stop: what the earlier start made goes first, by the names kept then, so
     * that the port has one link, one SERIALCOMM entry and one enabled interface, under the name
     * its key holds now. */
    UndoPortInterfaces(ext);
    NTSTATUS status = IoOpenDeviceRegistryKey(ext->PhysicalDevice, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key);
    if (!NT_SUCCESS(status))
        return status;
    status = ReadPortNameValue(key, &portName);
    ZwClose(key);
    if (!NT_SUCCESS(status))
        return status;

    ULONG com = 0;
    /* Skips the three letters of the name and reads digits up to the first other character:
       "COM12" gives 1, then 1 * 10 + 2 = 12. A name without digits there gives 0. */
    for (ULONG i = 3; i < portName.Length / sizeof(WCHAR) && portName.Buffer[i] >= '0' && portName.Buffer[i] <= '9'; i++)
        com = com * 10 + (ULONG)(portName.Buffer[i] - '0');
    ext->ComNumber = com;
    FreeString(&ext->ComName);
    /* The extension takes over the buffer of portName, which is still used below. It must not be
       freed here; ReleasePortFdo or the next start does that. */
    ext->ComName = portName;

    UNICODE_STRING prefix;
    RtlInitUnicodeString(&prefix, u"\\DosDevices\\");
    FreeString(&ext->ComLink);
    status = AppendUnicodeRealloc(&ext->ComLink, &prefix, FALSE);
    if (NT_SUCCESS(status))
        status = AppendUnicodeRealloc(&ext->ComLink, &portName, TRUE);
    RtlInitUnicodeString(&deviceName, ext->DeviceName);
    if (NT_SUCCESS(status)) {
        status = IoCreateSymbolicLink(&ext->ComLink, &deviceName);
        ext->LinkMade = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        /* In SERIALCOMM the value's name is the device name and its data is the port name. Length
           leaves out the terminator, so one character is added, and the buffer has to hold a zero
           there. */
        status = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", ext->DeviceName, REG_SZ,
                                       portName.Buffer, portName.Length + sizeof(WCHAR));
        ext->SerialCommWritten = NT_SUCCESS(status);
    }
    /* A failed registration or activation leaves status alone, so the port still starts and can be
       opened by its COM name. */
    if (NT_SUCCESS(status) &&
        NT_SUCCESS(IoRegisterDeviceInterface(ext->PhysicalDevice, &GUID_DEVINTERFACE_COMPORT, NULL, &ext->InterfaceLink))) {
        ext->InterfaceRegistered = NT_SUCCESS(IoSetDeviceInterfaceState(&ext->InterfaceLink, TRUE));
    }
    if (!NT_SUCCESS(status))
        UndoPortInterfaces(ext);
    return status;
}

/* Undoes what the start made, by the names kept at the start: a port renamed meanwhile still
 * loses its old link and entry, and nobody else's. */
void StopPortInterfaces(PDEVICE_OBJECT Fdo)
{
    UndoPortInterfaces(DeviceExt(Fdo));
}

/* Takes the record off the list under the lock first, so that FindRecordByKey cannot return it
   while it is being freed. The pointer is dead for the caller afterwards. */
void FreeAdapterRecord(PADAPTER_RECORD Record)
{
    KIRQL irql;
    KeAcquireSpinLock(&UsbSerial.RecordsLock, &irql);
    if (Record->InList) {
        RemoveEntryList(&Record->Links);
        Record->InList = FALSE;
    }
    KeReleaseSpinLock(&UsbSerial.RecordsLock, irql);
    /* The poll data is freed by the record's own function, which needs the record and so has to
       run before the record goes. */
    if (Record->VirtualPoll && Record->FreeVirtualPoll)
        Record->FreeVirtualPoll(Record);
    ExFreePoolWithTag(Record, TARN_POOL_TAG);
}

/* The PDO part of a removal, once the PDO is out of the driver's list. */
static void DeletePortPdo(PDEVICE_OBJECT Device, BOOLEAN ListEmpty)
{
    /* Read now, because the extension is gone once the device is deleted. */
    PADAPTER_RECORD record = DeviceExt(Device)->Record;
    DeleteParentId(Device);
    IoDeleteDevice(Device);
    /* Only the removal that brings the count to zero looks at the state. A record being released
       is freed, while one whose adapter is still there gets new ports. */
    if (InterlockedDecrement(&record->PortPdos) == 0) {
        if (record->State == RecordReleasing || record->State == RecordRemovedEarly) {
            FreeAdapterRecord(record);
        } else if (record->AdapterDevice) {
            /* Every port device of a present adapter was removed: make them again. */
            CreatePortsForAdapter(record->AdapterDevice);
            ListEmpty = FALSE;
        }
    }
    /* The filter is needed as long as there are port PDOs. When ports were just made again,
       ListEmpty has been cleared and the filter stays. */
    if (ListEmpty)
        DetachSwenumFilter();
}

void RemovePortDevice(PDEVICE_OBJECT Device)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    KIRQL irql;
    if (ext->IsPortPdo) {
        KeAcquireSpinLock(&UsbSerial.PortPdosLock, &irql);
        RemoveEntryList(&ext->PdoLink);
        /* Read under the same lock as the removal, so the answer belongs to this removal. */
        BOOLEAN empty = IsListEmpty(&UsbSerial.PortPdos);
        KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
        DeletePortPdo(Device, empty);
        return;
    }
    ReleasePortFdo(Device);
    DeletePortFdo(Device);
}

/* Cuts the port FDO off from its record and frees what it holds, but leaves the device in the
   stack for DeletePortFdo. */
void ReleasePortFdo(PDEVICE_OBJECT Device)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PADAPTER_RECORD record = ext->Record;
    ULONG index = ext->PortIndex;
    PPORT_OPEN_CONTEXT context = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&record->PortLocks[index], &irql);
    /* A newer FDO may have taken the slot already. Its state and context then stay untouched, and
       just this device's own names are freed. */
    if (record->PortFdos[index] == ext) {
        SetPortState(record, index, PortClosed);
        context = record->Contexts[index];
        SetPortContext(record, index, NULL);
        record->PortFdos[index] = NULL;
    }
    KeReleaseSpinLock(&record->PortLocks[index], irql);
    /* Context and interfaces are dealt with after the lock is released, since the registry and
       symbolic link calls need PASSIVE_LEVEL. */
    FreePortContext(context);
    StopPortInterfaces(Device);
    FreeString(&ext->ComName);
    FreeString(&ext->NameCopy);
    /* With no record, DispatchCreate fails and PortOperations returns NULL, so late requests no
       longer reach the port's family. */
    ext->Record = NULL;
}

void DeletePortFdo(PDEVICE_OBJECT Device)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    DeviceExt(ext->PhysicalDevice)->PortFdo = NULL;
    /* The device has to leave the stack before it is deleted. The line above reads the PDO's
       extension, so the PDO must still exist. */
    IoDetachDevice(ext->LowerDevice);
    IoDeleteDevice(Device);
}


/* Counts the record's PDOs that Plug and Play has been told about and will therefore remove
   itself. */
ULONG ReportedPortPdos(PADAPTER_RECORD Record)
{
    KIRQL irql;
    ULONG n = 0;
    KeAcquireSpinLock(&UsbSerial.PortPdosLock, &irql);
    for (PLIST_ENTRY e = UsbSerial.PortPdos.Flink; e != &UsbSerial.PortPdos; e = e->Flink) {
        PUSBSERIAL_DEVICE_EXTENSION pdo = CONTAINING_RECORD(e, USBSERIAL_DEVICE_EXTENSION, PdoLink);
        if (pdo->Record == Record && pdo->EverReported)
            n++;
    }
    KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
    return n;
}

/* Returns TRUE when the record has been freed and must not be used again. FALSE means that
   reported PDOs still hold it, and the removal of the last one frees it. */
BOOLEAN ReleaseAdapterRecord(PADAPTER_RECORD Record)
{
    if (Record->PortPdos > 0) {
        /* Port PDOs that Plug and Play never saw (their report failed) are removed here:
         * nobody else will. */
        PDEVICE_OBJECT unseen[USBSERIAL_MAX_PORTS];
        ULONG count = 0;
        KIRQL irql;
        /* Set before any PDO is deleted, so that DeletePortPdo frees the record at zero instead of
           making new ports. */
        Record->State = RecordReleasing;
        KeAcquireSpinLock(&UsbSerial.PortPdosLock, &irql);
        for (PLIST_ENTRY e = UsbSerial.PortPdos.Flink; e != &UsbSerial.PortPdos;) {
            PUSBSERIAL_DEVICE_EXTENSION pdo = CONTAINING_RECORD(e, USBSERIAL_DEVICE_EXTENSION, PdoLink);
            /* Moves on before the entry may be unlinked. The PDOs are collected first and deleted
               after the lock is released, because their deletion works on the registry. */
            e = e->Flink;
            if (pdo->Record == Record && !pdo->EverReported && count < USBSERIAL_MAX_PORTS) {
                RemoveEntryList(&pdo->PdoLink);
                unseen[count++] = pdo->Self;
            }
        }
        BOOLEAN empty = IsListEmpty(&UsbSerial.PortPdos);
        KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
        /* Worked out before the loop, which may free the record. With 4 PDOs and 4 unseen ones the
           record goes; with 1 unseen, the other 3 keep it and the result is FALSE. */
        BOOLEAN freed = count > 0 && (ULONG)Record->PortPdos == count;
        /* Just the last deletion may report the list as empty, so the filter is not detached while
           unseen PDOs remain. */
        for (ULONG i = 0; i < count; i++)
            DeletePortPdo(unseen[i], empty && i + 1 == count);
        if (freed)
            return TRUE;
        AttachSwenumFilter();
        /* A new enumeration lets Plug and Play notice that the reported ports are gone and send
           their removals. */
        RequestSwenumEnumeration();
        return FALSE;
    }
    FreeAdapterRecord(Record);
    return TRUE;
}

void FillPortStatus(PADAPTER_RECORD Record, PUSBSERIAL_PORT_STATUS Status)
{
    /* The index is the caller's input in the same structure, so it is saved before the zeroing and
       put back. An index out of range gets an otherwise zeroed status. */
    ULONG index = Status->PortIndex;
    KIRQL irql;
    RtlZeroMemory(Status, sizeof *Status);
    Status->PortIndex = index;
    if (index >= USBSERIAL_MAX_PORTS)
        return;
    /* ReleasePortFdo empties both slots under this lock, so the FDO and the context stay valid
       while they are read. */
    KeAcquireSpinLock(&Record->PortLocks[index], &irql);
    PUSBSERIAL_DEVICE_EXTENSION fdo = Record->PortFdos[index];
    if (fdo) {
        Status->ComNumber = fdo->ComNumber;
        Status->Open = fdo->Open;
    }
    PPORT_OPEN_CONTEXT c = Record->Contexts[index];
    if (c) {
        Status->ModemStatus = ReadUCharAcquire(&c->ModemStatus);
        Status->ModemControl = c->ModemControl;
        Status->LineControl = c->LineControl;
        Status->BytesSent = c->BytesSent;
        Status->BytesReceived = c->BytesReceived;
        Status->BreakCount = c->BreakCount;
        Status->OverrunCount = c->OverrunCount;
        Status->ParityCount = c->ParityCount;
        Status->FramingCount = c->FramingCount;
    }
    KeReleaseSpinLock(&Record->PortLocks[index], irql);
}

/* Compares case-sensitively and returns the first match or NULL. The lock covers just the search
   and no reference is taken, so the caller has to make sure the record stays. */
PADAPTER_RECORD FindRecordByKey(PCSTR Key)
{
    KIRQL irql;
    PADAPTER_RECORD found = NULL;
    KeAcquireSpinLock(&UsbSerial.RecordsLock, &irql);
    for (PLIST_ENTRY e = UsbSerial.Records.Flink; e != &UsbSerial.Records; e = e->Flink) {
        PADAPTER_RECORD r = CONTAINING_RECORD(e, ADAPTER_RECORD, Links);
        if (strcmp(r->Key, Key) == 0) {
            found = r;
            break;
        }
    }
    KeReleaseSpinLock(&UsbSerial.RecordsLock, irql);
    return found;
}
