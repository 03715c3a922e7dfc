/* The start of a TI adapter: boot mode (one bulk-out pipe) gets the built-in firmware, a running
 * adapter has its EEPROM firmware record checked against the built-in version (an old record is
 * invalidated and the adapter, or its product's master, restarted), and its suspend setting
 * kept equal to the service value. Also the configuration selection, the identification block
 * and the product information. */
#include "driver/ti/ti.h"

#define DOWNLOAD_SETTLE_MS 10

/* The built-in version as the start copies it for everybody else. */
static UCHAR BuiltinMajor, BuiltinMinor;
static USHORT BuiltinBuild;

/* Hands one queued download from QueueDownload to the worker. Once the work item is queued, the
   worker owns both this record and Buffer. */
typedef struct _DOWNLOAD_WORK {
    PUSBSERIAL_DEVICE_EXTENSION Adapter;
    PUCHAR Buffer;
    ULONG Length;
} DOWNLOAD_WORK, *PDOWNLOAD_WORK;

/* Creates the TI state on the first call and returns the same block afterwards. On NULL,
   FamilyData stays empty, so a later call can try again. */
PTI_ADAPTER TiAdapterState(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    if (!Adapter->FamilyData) {
        PTI_ADAPTER ti = (PTI_ADAPTER)ExAllocatePoolWithTag(NonPagedPool, sizeof(TI_ADAPTER), TARN_POOL_TAG);
        if (!ti)
            return NULL;
        RtlZeroMemory(ti, sizeof *ti);
        KeInitializeSpinLock(&ti->StatusLock);
        Adapter->FamilyData = ti;
        /* The callbacks are installed together with the state, after the allocation has succeeded,
           so a failed call leaves them untouched. */
        Adapter->StopReception = TiStopStatusReception;
        Adapter->Suspend = TiSuspend;
        Adapter->StopPortTraffic = TiStopPortTraffic;
    }
    return TiAdapterOf(Adapter);
}

/* The sum wraps at 256: 0xFF and 0x02 give 0x01. An empty range gives 0. */
static UCHAR ByteSum(const UCHAR *Data, ULONG Length)
{
    UCHAR sum = 0;
    for (ULONG i = 0; i < Length; i++)
        sum = (UCHAR)(sum + Data[i]);
    return sum;
}

/* Buffer must hold TI_DOWNLOAD_SIZE bytes. Bytes 0 and 1 become the code length, low byte first,
   byte 2 the checksum, and the code follows from byte 3. The image carries the same three header
   bytes, so it is copied whole and its header then overwritten. */
void TiBuildDownloadBuffer(PUCHAR Buffer, const UCHAR *Image, ULONG Length)
{
    RtlFillMemory(Buffer, TI_DOWNLOAD_SIZE, 0xFF);
    if (Length > TI_DOWNLOAD_SIZE)
        Length = TI_DOWNLOAD_SIZE;
    RtlCopyMemory(Buffer, Image, Length);
    Buffer[0] = (UCHAR)(TI_DOWNLOAD_CODE & 0xFF);
    Buffer[1] = (UCHAR)(TI_DOWNLOAD_CODE >> 8);
    /* The sum comes last because it covers the copied code as well as the 0xFF fill behind a short
       image. Length and sum describe the padded code area, not the image's own length. */
    Buffer[2] = ByteSum(Buffer + 3, TI_DOWNLOAD_CODE);
}

/* Fills a six-byte Header. Block is scratch space of TI_RECORD_BLOCK bytes, laid out as the
   record's contents so that their checksum can be taken. BuiltinMajor and BuiltinMinor must
   already be set, which StartTiAdapter does. */
void TiBuildFirmwareRecordHeader(PUCHAR Header, PUCHAR Block)
{
    /* The image starts with its code length, low byte first: bytes 0x34 and 0x12 give 0x1234, or
       4660. */
    ULONG code = (ULONG)(TiBuiltinImage[0] | (TiBuiltinImage[1] << 8));
    /* Two bytes of the block are taken by the version, so the code copied behind it must be that
       much shorter than the block. */
    if (code > TI_RECORD_BLOCK - 2)
        code = TI_RECORD_BLOCK - 2;
    /* The copy starts after the image's three header bytes; this limit keeps it from reading past
       the end of the built-in image. */
    if (code > TI_BUILTIN_LENGTH - 3)
        code = TI_BUILTIN_LENGTH - 3;
    RtlFillMemory(Block, TI_RECORD_BLOCK, 0xFF);
    Block[0] = BuiltinMajor;
    Block[1] = BuiltinMinor;
    RtlCopyMemory(Block + 2, TiBuiltinImage + 3, code);
    Header[0] = TI_RECORD_FIRMWARE_OLD;
    Header[1] = (UCHAR)(TI_RECORD_BLOCK & 0xFF);
    Header[2] = (UCHAR)(TI_RECORD_BLOCK >> 8);
    /* The checksum covers the complete block, version and 0xFF fill included, so it must follow
       the copies above. */
    Header[3] = ByteSum(Block, TI_RECORD_BLOCK);
    Header[4] = BuiltinMajor;
    Header[5] = BuiltinMinor;
}

/* Sends the buffer in 64-byte transfers on the download pipe; the buffer is freed. */
static NTSTATUS TiSendImage(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Length)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG sent = 0;
    /* Advances by what was really transferred, so a short transfer is continued from where it
       stopped. */
    while (sent < Length) {
        PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), TARN_POOL_TAG);
        if (!urb) {
            status = STATUS_NO_MEMORY;
            break;
        }
        /* The last piece may be shorter: with a TI_CHUNK of 64, 130 bytes go out as 64, 64 and 2. */
        ULONG piece = Length - sent < TI_CHUNK ? Length - sent : TI_CHUNK;
        RtlZeroMemory(urb, sizeof(URB));
        UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), ti->DownloadPipe,
                                               Buffer + sent, NULL, piece, USBD_TRANSFER_DIRECTION_OUT, NULL);
        status = SubmitUrbSync(Adapter->Self, urb);
        /* The request itself can succeed while the URB reports a USB error, so both results count. */
        if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status))
            status = STATUS_UNSUCCESSFUL;
        /* The bus driver writes the transferred byte count back into the URB; it has to be read
           before the URB is freed. */
        ULONG done = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        ExFreePoolWithTag(urb, TARN_POOL_TAG);
        if (!NT_SUCCESS(status))
            break;
        /* A successful transfer of zero bytes would leave sent unchanged and the loop would never
           end. */
        if (!done) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        sent += done;
    }
    /* Reached from success and from each error exit, so callers must not use or free the buffer
       after the call. */
    ExFreePoolWithTag(Buffer, TARN_POOL_TAG);
    return status;
}

/* Runs the queued download on a system worker thread, where it can sleep and wait for transfers.
   The start has already returned by then, so a failure cannot be reported as a status; the port is
   cycled instead. */
static void TiDownloadWorker(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PDOWNLOAD_WORK work = (PDOWNLOAD_WORK)CallerPointer;
    PUSBSERIAL_DEVICE_EXTENSION adapter = work->Adapter;
    PUCHAR buffer = work->Buffer;
    ULONG length = work->Length;
    UNREFERENCED_PARAMETER(Device);
    /* The fields were copied to locals first, because the record is gone from here on. */
    ExFreePoolWithTag(work, TARN_POOL_TAG);
    DelayExecutionMs(DOWNLOAD_SETTLE_MS);
    if (!NT_SUCCESS(TiSendImage(adapter, buffer, length)))
        QueueCyclePort(adapter);
    /* Must stay the last use of the adapter: once the flag is clear, a waiting removal may
       proceed. */
    WriteBooleanRelease(&adapter->DownloadPending, FALSE);
}

/* Queues the download of a built buffer; the removal waits for the flag. */
static NTSTATUS QueueDownload(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Length)
{
    /* Takes ownership of Buffer on entry: the failure paths free it, so the caller never has to. */
    PDOWNLOAD_WORK work = (PDOWNLOAD_WORK)ExAllocatePoolWithTag(NonPagedPool, sizeof *work, TARN_POOL_TAG);
    if (!work) {
        ExFreePoolWithTag(Buffer, TARN_POOL_TAG);
        return STATUS_NO_MEMORY;
    }
    work->Adapter = Adapter;
    work->Buffer = Buffer;
    work->Length = Length;
    /* Set before queueing, because the worker may finish before the queue call returns. Setting
       the flag afterwards could leave it TRUE with nobody left to clear it. */
    WriteBooleanRelease(&Adapter->DownloadPending, TRUE);
    if (!QueueDriverWorkItem(Adapter, TiDownloadWorker, work, DelayedWorkQueue)) {
        /* Nothing will clear the flag the removal waits for: clear it here. */
        WriteBooleanRelease(&Adapter->DownloadPending, FALSE);
        ExFreePoolWithTag(work, TARN_POOL_TAG);
        ExFreePoolWithTag(Buffer, TARN_POOL_TAG);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

/* Downloads synchronously, unlike the start, and only while the adapter is in boot mode. A NULL
   Image selects the built-in firmware, and the caller's Length is then ignored. */
NTSTATUS TiDownloadFirmware(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Image, ULONG Length)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    if (!ti || ti->StartMode != TiModeBoot)
        return STATUS_INVALID_DEVICE_STATE;
    if (!Image) {
        Image = TiBuiltinImage;
        Length = TI_BUILTIN_LENGTH;
    }
    /* An image longer than the download buffer is refused before the adapter is asked anything. */
    if (Length > TI_DOWNLOAD_SIZE)
        return STATUS_INVALID_PARAMETER;
    if (!TiCheckI2cImage(Adapter))
        return STATUS_INVALID_DEVICE_STATE;
    PUCHAR buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, TI_DOWNLOAD_SIZE, TARN_POOL_TAG);
    if (!buffer)
        return STATUS_NO_MEMORY;
    TiBuildDownloadBuffer(buffer, Image, Length);
    /* The full padded buffer is sent whatever the image length. TiSendImage frees it, so there is
       no free here. */
    return TiSendImage(Adapter, buffer, TI_DOWNLOAD_SIZE);
}

static NTSTATUS ReadConfiguration(PDEVICE_OBJECT Adapter, PUSB_CONFIGURATION_DESCRIPTOR *Config)
{
    ULONG length;
    return GetConfigurationDescriptor(Adapter, Config, &length);
}

/* Selects the configuration; on success *Out is the URB (the caller frees it). */
static NTSTATUS SelectConfig(PDEVICE_OBJECT Adapter, PUSB_CONFIGURATION_DESCRIPTOR Config, PURB *Out)
{
    USHORT size;
    /* USBD_CreateConfigurationRequest allocates the URB with room for the interface and pipe
       information that the selection fills in; it is released with ExFreePool. */
    PURB urb = USBD_CreateConfigurationRequest(Config, &size);
    *Out = NULL;
    if (!urb)
        return STATUS_NO_MEMORY;
    NTSTATUS status = SubmitUrbSync(Adapter, urb);
    if (!NT_SUCCESS(status) || !USBD_SUCCESS(urb->UrbHeader.Status)) {
        ExFreePool(urb);
        /* A failed request keeps its own status; a request that succeeded with a failed URB
           becomes STATUS_UNSUCCESSFUL. */
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    DeviceExt(Adapter)->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    *Out = urb;
    return STATUS_SUCCESS;
}

/* Selects the boot configuration and keeps its download pipe for TiSendImage. The state must exist
   already. */
static NTSTATUS TiSelectBootConfiguration(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PUSB_CONFIGURATION_DESCRIPTOR config;
    PURB urb;
    NTSTATUS status = ReadConfiguration(Adapter, &config);
    if (!NT_SUCCESS(status))
        return status;
    status = SelectConfig(Adapter, config, &urb);
    if (NT_SUCCESS(status)) {
        PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
        /* Assume the wrong device until a fitting pipe is found; a different interface count or no
           match leaves this status in place. */
        status = STATUS_BAD_DEVICE_TYPE;
        if (config->bNumInterfaces == 1) {
            for (ULONG p = 0; p < info->NumberOfPipes; p++) {
                PUSBD_PIPE_INFORMATION pipe = &info->Pipes[p];
                /* Bit 0x80 of an endpoint address marks the IN direction: 0x01 is an OUT endpoint,
                   0x81 an IN endpoint. The first bulk-out pipe with 64-byte packets wins. */
                if (pipe->PipeType == UsbdPipeTypeBulk && !(pipe->EndpointAddress & 0x80) &&
                    pipe->MaximumPacketSize == 64) {
                    TiAdapterOf(ext)->DownloadPipe = pipe->PipeHandle;
                    status = STATUS_SUCCESS;
                    break;
                }
            }
        }
        ExFreePool(urb);
    }
    ExFreePoolWithTag(config, TARN_POOL_TAG);
    return status;
}

/* Maps the pipes of a running adapter to its serial ports. ProductInfo must hold the port counts
   beforehand, since they decide how many pipes are expected. */
NTSTATUS TiSelectConfiguration(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PTI_ADAPTER ti = TiAdapterOf(ext);
    PUSB_CONFIGURATION_DESCRIPTOR config;
    PURB urb;
    NTSTATUS status = ReadConfiguration(Adapter, &config);
    if (!NT_SUCCESS(status))
        return status;
    if (config->bNumInterfaces != 1) {
        ExFreePoolWithTag(config, TARN_POOL_TAG);
        return STATUS_BAD_DEVICE_TYPE;
    }
    status = SelectConfig(Adapter, config, &urb);
    if (NT_SUCCESS(status)) {
        PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
        ULONG ports = ext->ProductInfo.PortCount;
        ULONG virtualPorts = ext->ProductInfo.VirtualPortCount;
        /* More virtual ports than ports count as all ports virtual. */
        ULONG serial = virtualPorts < ports ? ports - virtualPorts : 0;
        /* Each serial port needs a bulk-in and a bulk-out pipe, plus one status pipe for the
           adapter. Two serial ports need at least five pipes: 0 and 1 for the first, 2 and 3 for
           the second, and the last for status. */
        if (serial > TI_MAX_SERIAL_PORTS || info->NumberOfPipes < 2 * serial + 1) {
            status = STATUS_BAD_DEVICE_TYPE;
        } else {
            /* Clears handles left from an earlier selection, so ports beyond the serial count do
               not keep stale ones. */
            RtlZeroMemory(ext->BulkIn, sizeof ext->BulkIn);
            RtlZeroMemory(ext->BulkOut, sizeof ext->BulkOut);
            for (ULONG i = 0; i < serial; i++) {
                ext->BulkIn[i] = info->Pipes[2 * i].PipeHandle;
                ti->BulkInAddress[i] = info->Pipes[2 * i].EndpointAddress;
                ext->BulkOut[i] = info->Pipes[2 * i + 1].PipeHandle;
                ti->BulkOutAddress[i] = info->Pipes[2 * i + 1].EndpointAddress;
            }
            /* The status pipe is found by position from the end, so extra pipes between the port
               pairs and the last one are ignored. */
            PUSBD_PIPE_INFORMATION last = &info->Pipes[info->NumberOfPipes - 1];
            ext->InterruptIn = last->PipeHandle;
            ext->InterruptPacketSize = last->MaximumPacketSize;
            ti->StatusAddress = last->EndpointAddress;
        }
        ExFreePool(urb);
    }
    ExFreePoolWithTag(config, TARN_POOL_TAG);
    return status;
}

NTSTATUS TiStartAdapterIo(PDEVICE_OBJECT Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    return STATUS_SUCCESS;
}

/* Serial needs room for 13 bytes: up to 12 characters and the terminator. It becomes an empty
   string when the device has no serial number or the read fails. */
static void ReadUnitSerial(PUSBSERIAL_DEVICE_EXTENSION Adapter, char *Serial)
{
    PVOID buffer;
    ULONG length;
    Serial[0] = 0;
    if (!Adapter->DeviceDescriptor.iSerialNumber)
        return;
    if (!NT_SUCCESS(GetUsbDescriptor(Adapter->Self, USB_STRING_DESCRIPTOR_TYPE, Adapter->DeviceDescriptor.iSerialNumber,
                                     &buffer, &length)))
        return;
    const UCHAR *d = (const UCHAR *)buffer;
    ULONG n = 0;
    /* Skips the two-byte descriptor header and keeps the low byte of each UTF-16 character. A
       six-byte descriptor yields two characters, from offsets 2 and 4; a trailing half character
       is dropped. */
    for (ULONG pos = 2; pos + 1 < length && n < 12; pos += 2)
        Serial[n++] = (char)d[pos];
    Serial[n] = 0;
    ExFreePool(buffer);
}

/* The upper half of byte 3 is the revision and the lower half the board type: 0x21 means revision
   2, board type 1. */
static UCHAR ProcessorRevision(const UCHAR *Descriptor)
{
    return (UCHAR)(Descriptor[3] >> 4);
}

static UCHAR BoardType(const UCHAR *Descriptor)
{
    return (UCHAR)(Descriptor[3] & 0x0F);
}

/* Ends with STATUS_BUS_RESET both when the adapter stays in boot mode and when a download is
   queued; StartMode tells the two apart. STATUS_SUCCESS is never returned. */
static NTSTATUS BootModeStart(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    NTSTATUS status = TiSelectBootConfiguration(Adapter->Self);
    UCHAR descriptor[10];
    if (!NT_SUCCESS(status))
        return status;
    /* Adapters with another vendor ID stay in boot mode without having their memory read. */
    if (Adapter->DeviceDescriptor.idVendor != TARN_VENDOR_ID) {
        ti->MemoryType = TI_MEMORY_EEPROM;
        ti->StartMode = TiModeBoot;
        return STATUS_BUS_RESET;
    }
    /* Bytewise reads run in the undecided mode until the download is decided. */
    RtlZeroMemory(descriptor, sizeof descriptor);
    /* One hit keeps the adapter in boot mode without a download. The order matters: the memory
       type is selected before the reads that follow, and the descriptor bits are tested only after
       the descriptor was read successfully. The product test matches a second byte ending in
       binary 11, such as 0x0300, but not 0x1A17. */
    if (!TiSelectI2cMemoryType(Adapter) || UsbSerial.TIStayInBootMode || !TiCheckI2cImage(Adapter) ||
        ((Adapter->DeviceDescriptor.idProduct >> 8) & 3) == 3 || !NT_SUCCESS(TiReadAdapterDescriptor(Adapter, descriptor)) ||
        (descriptor[1] & 0x10) || (!UsbSerial.TIIgnoreCpuRev && ProcessorRevision(descriptor) < 2)) {
        ti->StartMode = TiModeBoot;
        return STATUS_BUS_RESET;
    }
    PUCHAR buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, TI_DOWNLOAD_SIZE, TARN_POOL_TAG);
    if (!buffer)
        return STATUS_NO_MEMORY;
    TiBuildDownloadBuffer(buffer, TiBuiltinImage, TI_BUILTIN_LENGTH);
    /* QueueDownload frees the buffer on failure, so the error return below needs no cleanup. */
    status = QueueDownload(Adapter, buffer, TI_DOWNLOAD_SIZE);
    if (!NT_SUCCESS(status))
        return status;
    ti->StartMode = TiModeDownloading;
    return STATUS_BUS_RESET;
}

/* Rewrites an invalidated firmware record's header for the built-in version and tells the
 * adapter with request 0x82. */
static NTSTATUS RevalidateRecord(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Offset)
{
    UCHAR header[6], check[6];
    PUCHAR block = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, TI_RECORD_BLOCK, TARN_POOL_TAG);
    if (!block)
        return STATUS_NO_MEMORY;
    TiBuildFirmwareRecordHeader(header, block);
    /* Only the header is written to the adapter; the block served to compute its checksum. */
    ExFreePoolWithTag(block, TARN_POOL_TAG);
    NTSTATUS status = TiModeWrite(Adapter, Offset, sizeof header, header);
    if (!NT_SUCCESS(status))
        return status;
    status = TiModeRead(Adapter, Offset, sizeof check, check);
    /* This product leaves with the status of the read alone, without the comparison or the boot
       request. */
    if (Adapter->DeviceDescriptor.idProduct == 0x1A17)
        return status;
    if (!NT_SUCCESS(status) || RtlCompareMemory(header, check, sizeof header) != sizeof header)
        return STATUS_UNSUCCESSFUL;
    TiVendorRequest(Adapter, TI_VREQ_BOOT, 0, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
    return STATUS_SUCCESS;
}

/* The firmware check: *Restart is set when the record was invalidated. *Done is set when the
 * start ends here with the returned status. */
static NTSTATUS CheckFirmwareRecord(PUSBSERIAL_DEVICE_EXTENSION Adapter, BOOLEAN *Restart, BOOLEAN *Done)
{
    UCHAR header[4], version[2], type;
    /* An offset of 0 means that no such record was found. */
    ULONG offset = TiFindDescriptor(Adapter, TI_RECORD_FIRMWARE, header);
    *Restart = FALSE;
    *Done = FALSE;
    if (offset) {
        /* The version lies at bytes 4 and 5 of the record header, where
           TiBuildFirmwareRecordHeader puts it. */
        NTSTATUS status = TiModeRead(Adapter, offset + 4, 2, version);
        if (!NT_SUCCESS(status))
            return status;
        /* Only an exact match is accepted, so a record newer than the built-in version is
           invalidated too: with 5.2 built in, 5.3 does not pass. */
        if (version[0] == BuiltinMajor && version[1] == BuiltinMinor)
            return STATUS_SUCCESS;
        /* Overwriting the type byte is enough to invalidate the record. A later start no longer
           finds it as current firmware and takes the branch for old records below. */
        type = TI_RECORD_FIRMWARE_OLD;
        status = TiModeWrite(Adapter, offset, 1, &type);
        /* Reads the byte back, since a write that reports success may still not have changed the
           memory. */
        if (NT_SUCCESS(status))
            status = TiModeRead(Adapter, offset, 1, &type);
        if (!NT_SUCCESS(status))
            return status;
        if (type != TI_RECORD_FIRMWARE_OLD)
            return STATUS_UNSUCCESSFUL;
        *Restart = TRUE;
        return STATUS_SUCCESS;
    }
    offset = TiFindDescriptor(Adapter, TI_RECORD_FIRMWARE_OLD, header);
    if (offset) {
        NTSTATUS status = RevalidateRecord(Adapter, offset);
        /* A failure or product 0x1A17 ends the start here; other products continue with it after
           their record has been rewritten. */
        if (!NT_SUCCESS(status) || Adapter->DeviceDescriptor.idProduct == 0x1A17)
            *Done = TRUE;
        return status;
    }
    *Done = FALSE;
    return STATUS_SUCCESS;
}

static void Restart(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    TiVendorRequest(Adapter, TI_VREQ_RESTART, 0, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
}

/* Reads the descriptor, checks the firmware record, settles restarts within the unit's group and
   finally aligns the suspend setting. STATUS_BUS_RESET means that this adapter's record was
   invalidated. */
static NTSTATUS OperationalStart(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    UCHAR *d = ti->Descriptor;
    if (!TiCheckI2cImage(Adapter))
        return STATUS_UNSUCCESSFUL;
    RtlZeroMemory(d, sizeof ti->Descriptor);
    NTSTATUS status = TiReadAdapterDescriptor(Adapter, d);
    if (!NT_SUCCESS(status))
        return status;
    ReadUnitSerial(Adapter, ti->UnitSerial);
    /* These adapters are accepted as they are, skipping the revision and board checks, the
       firmware record, the grouping and the suspend setting. */
    if (((Adapter->DeviceDescriptor.idProduct >> 8) & 3) == 3 || (d[1] & 0x10))
        return STATUS_SUCCESS;
    if (ProcessorRevision(d) < 2 && !UsbSerial.TIIgnoreCpuRev)
        return STATUS_UNSUCCESSFUL;
    if (BoardType(d) != 0 && BoardType(d) != 1 && BoardType(d) != 4)
        return STATUS_UNSUCCESSFUL;

    BOOLEAN restart, done;
    status = CheckFirmwareRecord(Adapter, &restart, &done);
    if (!NT_SUCCESS(status) || done)
        return status;
    /* An adapter with a serial number registers even if it needs no restart, because the group has
       to learn that it has started. */
    if (restart || ti->UnitSerial[0]) {
        char key[10];
        /* The group key is the first nine characters of the serial number: ABCDEFGHIJKL gives
           ABCDEFGHI, so adapters that differ only later share a group. */
        memcpy(key, ti->UnitSerial, sizeof key - 1);
        key[sizeof key - 1] = 0;
        status = UnitGroupRegister(key, Adapter, d[8], d[4], (d[0] & 0x80) != 0, restart);
        if (!NT_SUCCESS(status))
            return status;
        BOOLEAN toMaster = FALSE;
        /* Without a serial number there is no group to wait for, so the adapter restarts by itself
           at once. */
        if (!key[0]) {
            if (restart)
                Restart(Adapter);
        } else if (UnitGroupRemaining(key) == 0) {
            PUSBSERIAL_DEVICE_EXTENSION master;
            BOOLEAN needed;
            /* Runs when no adapter of the group remains, so the members' restart needs are
               answered with a single request to the master. */
            UnitGroupTake(key, &master, &needed);
            if (master && needed) {
                Restart(master);
                toMaster = TRUE;
            }
        }
        /* The group is kept while adapters remain, and also when its master has just been told to
           restart. */
        if (!toMaster && UnitGroupRemaining(key) == 0)
            UnitGroupDrop(key);
        /* Applies even if the restart is still left to the group: this adapter does not continue
           with an invalidated record. */
        if (restart)
            return STATUS_BUS_RESET;
    }

    BOOLEAN disabled = (d[1] & 0x20) != 0;
    /* Both sides are reduced to a truth value, so a nonzero setting of 2 also matches a set bit.
       Comparing first avoids a descriptor write at each start. */
    if ((UsbSerial.TIDisableSuspend != 0) != disabled) {
        if (UsbSerial.TIDisableSuspend)
            d[1] |= 0x20;
        else
            d[1] &= (UCHAR)~0x20;
        /* d points into the adapter state, so the cached descriptor has changed along with the one
           written out. The request then tells the adapter to take notice. */
        TiWriteAdapterDescriptor(Adapter, d);
        TiVendorRequest(Adapter, TI_VREQ_SUSPEND_CHANGED, 0, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
    }
    return STATUS_SUCCESS;
}

NTSTATUS StartTiAdapter(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PTI_ADAPTER ti = TiAdapterState(ext);
    if (!ti)
        return STATUS_NO_MEMORY;
    /* Reset at each start, since the state block survives from one start to the next. */
    ti->MemoryType = TI_MEMORY_EEPROM;
    ti->SignatureRead = FALSE;
    ext->ProductInfo.HardwareType = 1;

    PUSB_CONFIGURATION_DESCRIPTOR config;
    NTSTATUS status = ReadConfiguration(Adapter, &config);
    if (!NT_SUCCESS(status))
        return status;
    /* The -1 arguments match anything, so this is the first interface of the configuration. */
    PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1);
    /* The count is copied because interface points into config, which is freed next; after that
       the pointer is only tested for NULL. */
    UCHAR endpoints = interface ? interface->bNumEndpoints : 0;
    ExFreePoolWithTag(config, TARN_POOL_TAG);
    if (!interface)
        return STATUS_UNSUCCESSFUL;
    /* At most one endpoint means boot mode. It begins as undecided because BootModeStart still has
       to choose between staying there and downloading. */
    ti->StartMode = endpoints <= 1 ? TiModeUndecided : TiModeOperational;

    /* Must precede the start paths: the record check compares against these values and the header
       builder writes them. */
    BuiltinMajor = TI_BUILTIN_MAJOR;
    BuiltinMinor = TI_BUILTIN_MINOR;
    BuiltinBuild = TI_BUILTIN_BUILD;
    (void)BuiltinBuild;

    if (ti->StartMode == TiModeUndecided)
        return BootModeStart(ext);
    return OperationalStart(ext);
}

/* Identification: manufacturer, product, adapter key, strings 4-6 and the serial number. */
#define ID_STRINGS 7
/* A two-byte descriptor header plus 12 two-byte characters, the same 12 that ReadUnitSerial keeps. */
#define ID_KEY_BYTES 26

/* Manufacturer, product, serial number and key must be readable or the call fails with *Block
   NULL; strings 4 to 6 are optional. */
NTSTATUS TiGetIdString(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID *Block, PULONG Length)
{
    const USB_DEVICE_DESCRIPTOR *d = &Adapter->DeviceDescriptor;
    PUCHAR owned[ID_STRINGS] = {NULL};
    ULONG lengths[ID_STRINGS];
    NTSTATUS status;
    *Block = NULL;
    *Length = 0;
    status = FetchStringDescriptor(Adapter, d->iManufacturer, &owned[0], &lengths[0]);
    if (NT_SUCCESS(status))
        status = FetchStringDescriptor(Adapter, d->iProduct, &owned[1], &lengths[1]);
    /* Fetched ahead of slot 2, because the key descriptor is derived with the serial number as
       input. */
    if (NT_SUCCESS(status))
        status = FetchStringDescriptor(Adapter, d->iSerialNumber, &owned[6], &lengths[6]);
    if (NT_SUCCESS(status))
        status = FetchKeyDescriptor(Adapter, owned[6], &owned[2], &lengths[2]);
    /* Slot i holds string index i + 1, so slots 3 to 5 take strings 4 to 6. A failed fetch leaves
       its slot empty without failing the call. */
    for (ULONG i = 3; i < 6 && NT_SUCCESS(status); i++)
        if (!NT_SUCCESS(FetchStringDescriptor(Adapter, (UCHAR)(i + 1), &owned[i], &lengths[i])))
            owned[i] = NULL;
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < ID_STRINGS; i++) {
            /* An absent string counts as a bare two-byte header. This also gives a defined length
               to slots whose fetch failed. */
            if (!owned[i] || lengths[i] < 2)
                lengths[i] = 2;
            if ((i == 2 || i == 6) && lengths[i] > ID_KEY_BYTES)
                lengths[i] = ID_KEY_BYTES;
            /* Rounds down to whole UTF-16 characters: 9 becomes 8. */
            lengths[i] &= ~1u;
        }
        status = PackIdStrings((const UCHAR *const *)owned, lengths, ID_STRINGS, Block, Length);
    }
    /* The slots start as NULL, so this loop also cleans up correctly after an early failure. */
    for (ULONG i = 0; i < ID_STRINGS; i++)
        if (owned[i])
            ExFreePool(owned[i]);
    return status;
}

NTSTATUS TiGetProductInfo(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUSBSERIAL_PRODUCT_INFO Info)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    UCHAR d[10];
    PVOID descriptor;
    ULONG length;
    RtlZeroMemory(Info, sizeof *Info);
    /* Puts the low two bits of the start mode into bits 4 and 5: a value of 2 gives 0x20. */
    Info->Flags = (ULONG)(ti->StartMode & 3) << 4;
    Info->HardwareType = 1;
    NTSTATUS status = GetUsbDescriptor(Adapter->Self, USB_DEVICE_DESCRIPTOR_TYPE, 0, &descriptor, &length);
    if (!NT_SUCCESS(status))
        return status;
    /* Refreshes the cached device descriptor too, which supplies the product ID for the model code
       below. */
    RtlCopyMemory(&Adapter->DeviceDescriptor, descriptor, sizeof Adapter->DeviceDescriptor);
    ExFreePoolWithTag(descriptor, TARN_POOL_TAG);
    RtlZeroMemory(d, sizeof d);
    status = TiReadAdapterDescriptor(Adapter, d);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR major = TI_BUILTIN_MAJOR, minor = TI_BUILTIN_MINOR;
    /* Only board type 2 reports the version from its firmware record. Other boards, and a type 2
       board without a record, report the built-in version. */
    if (BoardType(d) == 2) {
        UCHAR header[4], version[2];
        UCHAR type = ProcessorRevision(d) == 3 ? TI_RECORD_FIRMWARE_REV3 : TI_RECORD_FIRMWARE;
        ULONG offset = TiFindDescriptor(Adapter, type, header);
        if (offset) {
            status = TiModeRead(Adapter, offset + 4, 2, version);
            if (!NT_SUCCESS(status))
                return status;
            major = version[0];
            minor = version[1];
        }
    }
    Info->ModelCode = (USHORT)(Adapter->DeviceDescriptor.idProduct & 0xFF);
    /* TiSelectConfiguration later subtracts VirtualPortCount from this to get the number of serial
       ports. */
    Info->PortCount = d[4];
    Info->Facts[0] = 8;
    Info->Facts[1] = 16;
    Info->Facts[2] = ProcessorRevision(d);
    Info->Facts[3] = BoardType(d);
    Info->BootMajor = 1;
    Info->BootMinor = 1;
    Info->FirmwareMajor = major;
    Info->FirmwareMinor = minor;
    Info->HardwareType = 1;
    Info->ProductByte = 1;
    Info->VirtualPortCount = d[5];
    Info->TotalPortCount = d[8];
    Info->ProductWord = 0xFFFFFFFFu;
    Info->Capabilities = 0xFFFFFFFFu & ~0x800u;
    Info->Features = 0xFFFFFFFFu;
    /* The contributions are combined: bits 0x02 and 0x04 together give 0x04 | 0x0C, which is 0x0C. */
    ULONG flags = 0;
    if (d[1] & 0x10)
        flags |= 0x42;
    if (d[1] & 0x08)
        flags |= 0x82;
    if (d[1] & 0x01)
        flags |= 0x02;
    if (d[1] & 0x02)
        flags |= 0x04;
    if (d[1] & 0x04)
        flags |= 0x0C;
    /* With none of the five mode bits set, the model decides: models 6 and 20 give 0x04, model 7
       gives 0x0C and the rest 0x02. */
    if (!(d[1] & 0x1F)) {
        USHORT model = Info->ModelCode;
        flags = model == 6 || model == 20 ? 0x04 : model == 7 ? 0x0C : 0x02;
    }
    /* Added with OR to keep the start mode in bits 4 and 5, which none of these flags use. */
    Info->Flags |= flags;
    return STATUS_SUCCESS;
}
