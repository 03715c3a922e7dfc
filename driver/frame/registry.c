/* Registry readers, the event log and work items. */
#include "driver/frame/usbserial.h"

#include <stdio.h>

static NTSTATUS OpenKey(PCWSTR Path, PHANDLE Key)
{
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES oa;
    RtlInitUnicodeString(&name, Path);
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    return ZwOpenKey(Key, KEY_READ, &oa);
}

/* Reads a value's data into Output (zeroed first, at most *Size bytes); *Size becomes the
 * value's data length. */
static NTSTATUS QueryValueData(HANDLE Key, PCWSTR ValueName, PVOID Output, PULONG Size)
{
    UNICODE_STRING name;
    ULONG bufferSize = *Size + 16, length = 0;
    RtlZeroMemory(Output, *Size);
    PKEY_VALUE_PARTIAL_INFORMATION info =
        (PKEY_VALUE_PARTIAL_INFORMATION)ExAllocatePoolWithTag(PagedPool, bufferSize, TARN_POOL_TAG);
    if (!info)
        return STATUS_NO_MEMORY;
    RtlInitUnicodeString(&name, ValueName);
    NTSTATUS status = ZwQueryValueKey(Key, &name, KeyValuePartialInformation, info, bufferSize, &length);
    if (NT_SUCCESS(status)) {
        RtlCopyMemory(Output, info->Data, info->DataLength < *Size ? info->DataLength : *Size);
        *Size = info->DataLength;
    }
    ExFreePoolWithTag(info, TARN_POOL_TAG);
    return status;
}

NTSTATUS QueryRegistryDword(PCWSTR KeyPath, PCWSTR ValueName, PVOID Output, PULONG Size)
{
    HANDLE key;
    RtlZeroMemory(Output, *Size);
    NTSTATUS status = OpenKey(KeyPath, &key);
    if (!NT_SUCCESS(status))
        return status;
    status = QueryValueData(key, ValueName, Output, Size);
    ZwClose(key);
    return status;
}

NTSTATUS ReadPortFlags(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Output, PULONG Size)
{
    char path[128];
    WCHAR wide[128];
    ULONG want = *Size < 32 ? *Size : 32;
    RtlZeroMemory(Output, *Size);
    if (!Adapter || !Adapter->Record)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    snprintf(path, sizeof path, "\\registry\\Machine\\System\\CurrentControlSet\\Services\\Tarnser\\Parameters\\%s",
             Adapter->Record->Key);
    for (SIZE_T i = 0;; i++) {
        wide[i] = (WCHAR)(UCHAR)path[i];
        if (!path[i])
            break;
    }
    ULONG size = want;
    NTSTATUS status = QueryRegistryDword(wide, u"PortFlags", Output, &size);
    if (NT_SUCCESS(status) && size > 32) {
        /* A value for more than eight ports is not used. */
        RtlZeroMemory(Output, *Size);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (NT_SUCCESS(status))
        *Size = size;
    return status;
}

NTSTATUS ReadPortNameValue(HANDLE DeviceKey, PUNICODE_STRING Output)
{
    UNICODE_STRING name;
    ULONG length = 0;
    const ULONG bufferSize = 298;
    RtlZeroMemory(Output, sizeof *Output);
    PKEY_VALUE_FULL_INFORMATION info =
        (PKEY_VALUE_FULL_INFORMATION)ExAllocatePoolWithTag(PagedPool, bufferSize, TARN_POOL_TAG);
    if (!info)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlInitUnicodeString(&name, u"PortName");
    NTSTATUS status = ZwQueryValueKey(DeviceKey, &name, KeyValueFullInformation, info, bufferSize, &length);
    if (NT_SUCCESS(status) && (info->DataLength > 256 || (info->Type != REG_SZ && info->Type != REG_EXPAND_SZ)))
        status = STATUS_OBJECT_TYPE_MISMATCH;
    if (NT_SUCCESS(status)) {
        /* The text ends at its first zero or at the end of the data, whichever comes first; a
         * name that cannot be a COM name is not used. */
        const UCHAR *data = (const UCHAR *)info + info->DataOffset;
        ULONG chars = 0;
        WCHAR text[USBSERIAL_PORT_NAME_CHARS + 1];
        for (ULONG i = 0; i < info->DataLength / sizeof(WCHAR); i++) {
            WCHAR c;
            memcpy(&c, data + i * sizeof(WCHAR), sizeof c);
            if (!c)
                break;
            if (chars == USBSERIAL_PORT_NAME_CHARS || c == '\\' || c == '/' || c < 0x20) {
                status = STATUS_OBJECT_NAME_INVALID;
                break;
            }
            text[chars++] = c;
        }
        if (NT_SUCCESS(status) && chars == 0)
            status = STATUS_OBJECT_NAME_INVALID;
        if (NT_SUCCESS(status)) {
            Output->Buffer = (PWSTR)ExAllocatePoolWithTag(PagedPool, (chars + 1) * sizeof(WCHAR), TARN_POOL_TAG);
            if (!Output->Buffer) {
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                RtlCopyMemory(Output->Buffer, text, chars * sizeof(WCHAR));
                Output->Buffer[chars] = 0;
                Output->Length = (USHORT)(chars * sizeof(WCHAR));
                Output->MaximumLength = (USHORT)((chars + 1) * sizeof(WCHAR));
            }
        }
    }
    ExFreePoolWithTag(info, TARN_POOL_TAG);
    return status;
}

void WriteErrorLogEntry(PDEVICE_OBJECT Device, NTSTATUS EventId, PCWSTR Text, ULONG TextBytes)
{
    ULONG size = sizeof(IO_ERROR_LOG_PACKET) + TextBytes;
    if (size > 0xFF)
        return;
    PIO_ERROR_LOG_PACKET entry = (PIO_ERROR_LOG_PACKET)IoAllocateErrorLogEntry(Device, (UCHAR)size);
    if (!entry)
        return;
    entry->MajorFunctionCode = 0;
    entry->RetryCount = 0;
    entry->DumpDataSize = 0;
    entry->NumberOfStrings = TextBytes ? 1 : 0;
    entry->StringOffset = (USHORT)FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData);
    entry->ErrorCode = EventId;
    entry->UniqueErrorValue = 0;
    entry->FinalStatus = 0;
    entry->SequenceNumber = 0;
    if (TextBytes)
        RtlCopyMemory((PUCHAR)entry + entry->StringOffset, Text, TextBytes);
    IoWriteErrorLogEntry(entry);
}

typedef struct _DRIVER_WORK_CONTEXT {
    PIO_WORKITEM Item;
    DRIVER_WORK_ROUTINE *Routine;
    PVOID CallerPointer;
} DRIVER_WORK_CONTEXT, *PDRIVER_WORK_CONTEXT;

static void DriverWorkRoutine(PDEVICE_OBJECT Device, PVOID Context)
{
    PDRIVER_WORK_CONTEXT work = (PDRIVER_WORK_CONTEXT)Context;
    DRIVER_WORK_ROUTINE *routine = work->Routine;
    PVOID caller = work->CallerPointer;
    IoFreeWorkItem(work->Item);
    ExFreePoolWithTag(work, TARN_POOL_TAG);
    routine(Device, caller);
}

BOOLEAN QueueDriverWorkItem(PUSBSERIAL_DEVICE_EXTENSION Extension, DRIVER_WORK_ROUTINE *Routine,
                            PVOID CallerPointer, WORK_QUEUE_TYPE QueueType)
{
    PDRIVER_WORK_CONTEXT work =
        (PDRIVER_WORK_CONTEXT)ExAllocatePoolWithTag(NonPagedPool, sizeof *work, TARN_POOL_TAG);
    if (!work)
        return FALSE;
    work->Item = IoAllocateWorkItem(Extension->Self);
    if (!work->Item) {
        ExFreePoolWithTag(work, TARN_POOL_TAG);
        return FALSE;
    }
    work->Routine = Routine;
    work->CallerPointer = CallerPointer;
    IoQueueWorkItem(work->Item, DriverWorkRoutine, QueueType, work);
    return TRUE;
}

NTSTATUS AppendUnicodeRealloc(PUNICODE_STRING String, PCUNICODE_STRING Append, BOOLEAN FreeOld)
{
    ULONG bytes = (ULONG)String->Length + Append->Length + sizeof(WCHAR);
    if (bytes > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    PWSTR buffer = (PWSTR)ExAllocatePoolWithTag(NonPagedPool, bytes, TARN_POOL_TAG);
    if (!buffer)
        return STATUS_NO_MEMORY;
    if (String->Length)
        RtlCopyMemory(buffer, String->Buffer, String->Length);
    RtlCopyMemory((PUCHAR)buffer + String->Length, Append->Buffer, Append->Length);
    buffer[(String->Length + Append->Length) / sizeof(WCHAR)] = 0;
    if (FreeOld && String->Buffer)
        ExFreePool(String->Buffer);
    String->Buffer = buffer;
    String->Length = (USHORT)(String->Length + Append->Length);
    String->MaximumLength = (USHORT)bytes;
    return STATUS_SUCCESS;
}

PWCHAR DecimalToWide(PWCHAR Output, ULONG Value)
{
    WCHAR digits[10];
    int n = 0;
    do {
        digits[n++] = (WCHAR)('0' + Value % 10);
        Value /= 10;
    } while (Value);
    while (n)
        *Output++ = digits[--n];
    *Output = 0;
    return Output;
}
