/*
 * Attaches a function device to a USB device's stack and turns buffered control requests from a
 * program into URBs and port requests for the driver below. ToyUsbDriverEntry routes IRPs to
 * Dispatch and registers AddDevice, which creates a numbered device object with its link. A start
 * IRP goes down the stack first; StartDevice then reads the descriptors, selects the configuration
 * and keeps the pipe handles in the device extension, which the transfers in Control depend on.
 * Control waits for each request it sends and puts the outcome into the answer buffer. For the
 * location text it searches host controllers and hubs instead. The devices share two counters, one
 * for numbering and one for successful starts.
 */
#include "testkit/usb/tests/toyusb.h"

#include <cstdio>
#include <string>

namespace {

const ULONG kTag = POOL_TAG('T', 'U', 's', 'b');

// Per-device state in the memory that IoCreateDevice allocates with the device object, zeroed at
// first and gone after IoDeleteDevice. Requests go to lower, while pdo serves for property
// queries. The pipe fields stay zero until StartDevice has selected a configuration.
struct ToyUsbExt {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    int number;
    // Filled by the first transfer in StartDevice; WalkHub later compares its vendor and product
    // ids with those the hubs report.
    USB_DEVICE_DESCRIPTOR device;
    USBD_PIPE_HANDLE bulkIn, bulkOut, interrupt;
    UCHAR bulkInAddress, bulkOutAddress, interruptAddress;
    USHORT bulkInSize, interruptSize;
};

// Starts at -1 because AddDevice uses the incremented value, so the first device gets number 0.
// Numbers are not given back on removal: a device that is enumerated again becomes TOYUSB1.
LONG g_count = -1;
// Counts successful starts and is not lowered on removal, so one device that was cycled once gives
// 2.
LONG g_started = 0;

ToyUsbExt* Ext(PDEVICE_OBJECT d)
{
    return static_cast<ToyUsbExt*>(d->DeviceExtension);
}

// Completes the IRP, which must not be touched afterwards; the status therefore comes back from
// the parameter and not from the IRP. For buffered requests, info is the number of bytes copied
// back to the caller.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR info)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Submits a URB to the device and waits, at most timeoutMs; a request still pending then is
// cancelled and waited for.
NTSTATUS SubmitUrbSync(ToyUsbExt* ext, PURB urb, ULONG timeoutMs = 10000)
{
    KEVENT event;
    IO_STATUS_BLOCK iosb;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // TRUE makes this an internal device control request, the kind the bus driver takes URBs
    // through. The I/O manager fills iosb and sets the event when the IRP completes.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, ext->lower, NULL, 0, NULL, 0, TRUE,
                                             &event, &iosb);
    if (!irp)
        return STATUS_NO_MEMORY;
    // The URB pointer travels in the stack location of the driver below, so it has to be set
    // before IoCallDriver.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(ext->lower, irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        // A negative value means relative time in units of 100 ns: 10000 ms becomes -100,000,000,
        // which is 10 seconds.
        timeout.QuadPart = -LONGLONG(timeoutMs) * 10000;
        if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            IoCancelIrp(irp);
            // This wait has no limit because the event and iosb live in this stack frame and the
            // URB in the caller's; returning before completion would leave the lower driver
            // writing into dead stack memory.
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        }
        status = iosb.Status;
    }
    return status;
}

// Completion routine for ForwardAndWait. Returning STATUS_MORE_PROCESSING_REQUIRED stops
// completion here, so the IRP still belongs to this driver once the event is set.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and gets it back uncompleted, so the caller can work after the lower drivers
// and must then complete the IRP itself, as Pnp does with Finish.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &event, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    return irp->IoStatus.Status;
}

// Brings the device to the configured state in four transfers: device descriptor, configuration
// header, whole configuration, select configuration. The first failure ends the sequence and
// becomes the result of the start IRP.
NTSTATUS StartDevice(ToyUsbExt* ext)
{
    URB urb;
    memset(&urb, 0, sizeof urb);
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                 &ext->device, NULL, sizeof ext->device, NULL);
    NTSTATUS s = SubmitUrbSync(ext, &urb);
    if (!NT_SUCCESS(s))
        return s;
    // The full length of a configuration is not known beforehand, so the fixed 9-byte header is
    // read first for its wTotalLength, which sizes the second read.
    USB_CONFIGURATION_DESCRIPTOR head;
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                 0, 0, &head, NULL, sizeof head, NULL);
    s = SubmitUrbSync(ext, &urb);
    if (!NT_SUCCESS(s))
        return s;
    auto* config = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, head.wTotalLength, kTag));
    if (!config)
        return STATUS_NO_MEMORY;
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                 0, 0, config, NULL, head.wTotalLength, NULL);
    s = SubmitUrbSync(ext, &urb);
    if (NT_SUCCESS(s)) {
        USHORT size;
        // Builds a select-configuration URB from the descriptors, with room for the interface and
        // pipe information that the bus driver fills in. The URB comes from pool and is freed
        // below whether or not the selection succeeds.
        PURB select = USBD_CreateConfigurationRequest(config, &size);
        if (!select) {
            s = STATUS_NO_MEMORY;
        } else {
            s = SubmitUrbSync(ext, select);
            if (NT_SUCCESS(s)) {
                // Pipe handles are valid only after the selection succeeded. The loop looks at the
                // first interface in the URB; if two pipes are of the same kind, the later one
                // replaces the earlier.
                PUSBD_INTERFACE_INFORMATION info = &select->UrbSelectConfiguration.Interface;
                for (ULONG i = 0; i < info->NumberOfPipes; i++) {
                    PUSBD_PIPE_INFORMATION p = &info->Pipes[i];
                    // Bit 0x80 of an endpoint address marks the IN direction: 0x81 is taken as
                    // bulk in, 0x02 falls through to bulk out.
                    if (p->PipeType == UsbdPipeTypeBulk && (p->EndpointAddress & 0x80)) {
                        ext->bulkIn = p->PipeHandle;
                        ext->bulkInAddress = p->EndpointAddress;
                        ext->bulkInSize = p->MaximumPacketSize;
                    } else if (p->PipeType == UsbdPipeTypeBulk) {
                        ext->bulkOut = p->PipeHandle;
                        ext->bulkOutAddress = p->EndpointAddress;
                    } else if (p->PipeType == UsbdPipeTypeInterrupt) {
                        ext->interrupt = p->PipeHandle;
                        ext->interruptAddress = p->EndpointAddress;
                        ext->interruptSize = p->MaximumPacketSize;
                    }
                }
            }
            ExFreePool(select);
        }
    }
    ExFreePoolWithTag(config, kTag);
    return s;
}

// Walks controllers and hubs for the port that holds this device; text as "<controller hex2>"
// followed by one character per hub level.
bool WalkHub(ToyUsbExt* ext, const std::u16string& name, std::string& text, std::string& driverKey, int depth);

// Opens a device by its object name. On success the caller owns a handle and a file object
// reference and gives both back through Close. The device pointer carries no reference of its own,
// so it may be used only until then.
bool Open(const std::u16string& name, HANDLE* handle, PDEVICE_OBJECT* device, PFILE_OBJECT* file)
{
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, name.c_str());
    OBJECT_ATTRIBUTES oa;
    // A kernel handle stays out of the handle table of the calling program, in whose context a
    // control request may run.
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    IO_STATUS_BLOCK iosb;
    if (!NT_SUCCESS(ZwCreateFile(handle, GENERIC_READ, &oa, &iosb, NULL, 0, 0, FILE_OPEN, 0, NULL, 0)))
        return false;
    ObReferenceObjectByHandle(*handle, 0, *IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(file), NULL);
    *device = IoGetRelatedDeviceObject(*file);
    return true;
}

void Close(HANDLE handle, PFILE_OBJECT file)
{
    ObDereferenceObject(file);
    ZwClose(handle);
}

// Sends an ordinary device control request, unlike the internal ones of SubmitUrbSync, and waits
// without a limit. Callers may pass the same buffer as input and output, as the hub queries do to
// hand in a port number and receive the answer.
NTSTATUS Ask(PDEVICE_OBJECT device, ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength)
{
    KEVENT event;
    IO_STATUS_BLOCK iosb;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, in, inLength, out, outLength, FALSE, &event, &iosb);
    if (!irp)
        return STATUS_NO_MEMORY;
    NTSTATUS s = IoCallDriver(device, irp);
    if (s == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        s = iosb.Status;
    }
    return s;
}

// Searches one hub depth first and returns true with text naming the complete path. A depth of 1
// is the root hub; each nested hub adds one. The hub stays open during the recursion and is closed
// on the way out.
bool WalkHub(ToyUsbExt* ext, const std::u16string& name, std::string& text, std::string& driverKey, int depth)
{
    HANDLE h;
    PDEVICE_OBJECT hub;
    PFILE_OBJECT file;
    if (!Open(u"\\DosDevices\\" + name, &h, &hub, &file))
        return false;
    USB_NODE_INFORMATION node;
    bool found = false;
    if (NT_SUCCESS(Ask(hub, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node))) {
        // Hub ports are numbered from 1. The loop stops as soon as found is set, so that the next
        // port does not overwrite the path in text.
        for (int port = 1; port <= node.u.HubInformation.HubDescriptor.bNumberOfPorts && !found; port++) {
            // Cutting the text to this level drops characters left by a deeper hub searched
            // before. At depth 1 the text has 3 characters and the port goes to index 2; at depth
            // 2 it has 4 and the port goes to index 3.
            text.resize(size_t(2 + depth));
            // Ports 1 to 9 give their digit, 10 to 15 give 'A' to 'F', and higher ones all give
            // 'Z'.
            text[size_t(2 + depth - 1)] = char(port <= 9 ? '0' + port : port <= 15 ? 'A' + port - 10 : 'Z');
            USB_NODE_CONNECTION_INFORMATION info;
            memset(&info, 0, sizeof info);
            info.ConnectionIndex = ULONG(port);
            if (!NT_SUCCESS(Ask(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, &info, sizeof info, &info, sizeof info)) ||
                info.ConnectionStatus != DeviceConnected)
                continue;
            if (info.DeviceIsHub) {
                // The first query uses only the fixed structure to learn ActualLength; the second
                // one fetches the whole name into a buffer of that size.
                USB_NODE_CONNECTION_NAME head;
                head.ConnectionIndex = ULONG(port);
                Ask(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, &head, sizeof head, &head, sizeof head);
                auto* full = static_cast<PUSB_NODE_CONNECTION_NAME>(ExAllocatePoolWithTag(PagedPool, head.ActualLength, kTag));
                full->ConnectionIndex = ULONG(port);
                if (NT_SUCCESS(Ask(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, full, head.ActualLength, full, head.ActualLength)))
                    found = WalkHub(ext, std::u16string(full->NodeName), text, driverKey, depth + 1);
                ExFreePool(full);
                // A hub is searched but not itself compared with the device. If the recursion
                // found it, the loop condition ends the walk here.
                continue;
            }
            // A cheap filter before the driver key query. Two units of the same model both pass
            // it, so the driver key has to decide.
            if (info.DeviceDescriptor.idVendor != ext->device.idVendor ||
                info.DeviceDescriptor.idProduct != ext->device.idProduct)
                continue;
            UCHAR buffer[256];
            auto* key = reinterpret_cast<PUSB_NODE_CONNECTION_DRIVERKEY_NAME>(buffer);
            key->ConnectionIndex = ULONG(port);
            if (!NT_SUCCESS(Ask(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, key, sizeof buffer, key, sizeof buffer)))
                continue;
            std::string k;
            for (const WCHAR* c = key->DriverKeyName; *c; c++)
                k += char(*c);
            // Compares the part after the first backslash, so "Class\0002" counts as "0002".
            // Without a backslash, npos + 1 wraps to 0 and the whole string is compared.
            std::string mine = driverKey.substr(driverKey.find('\\') + 1);
            if (k.substr(k.find('\\') + 1) == mine)
                found = true;
        }
    }
    Close(h, file);
    return found;
}

// Takes the device's driver key from its physical device object, then tries the host controllers
// in turn until WalkHub meets the same key below one of them. On failure the text is empty.
NTSTATUS Location(ToyUsbExt* ext, std::string& text)
{
    WCHAR key[128];
    ULONG length;
    NTSTATUS s = IoGetDeviceProperty(ext->pdo, DevicePropertyDriverKeyName, sizeof key, key, &length);
    if (!NT_SUCCESS(s))
        return s;
    std::string driverKey;
    // Narrows each character just as WalkHub does for the keys it reads, so the two strings stay
    // comparable.
    for (const WCHAR* c = key; *c; c++)
        driverKey += char(*c);
    // The text counts controllers from 1 while the device names count from 0: i = 2 opens HCD1 and
    // gives "02". A controller that cannot be opened is passed over, and the search goes on.
    for (int i = 1; i <= 4; i++) {
        char name[32];
        snprintf(name, sizeof name, "\\DosDevices\\HCD%d", i - 1);
        std::u16string wide(name, name + strlen(name));
        HANDLE h;
        PDEVICE_OBJECT hc;
        PFILE_OBJECT file;
        if (!Open(wide, &h, &hc, &file))
            continue;
        USB_ROOT_HUB_NAME head;
        Ask(hc, IOCTL_USB_GET_ROOT_HUB_NAME, NULL, 0, &head, sizeof head);
        auto* full = static_cast<PUSB_ROOT_HUB_NAME>(ExAllocatePoolWithTag(PagedPool, head.ActualLength, kTag));
        NTSTATUS named = Ask(hc, IOCTL_USB_GET_ROOT_HUB_NAME, NULL, 0, full, head.ActualLength);
        std::u16string root(full->RootHubName);
        ExFreePool(full);
        Close(h, file);
        if (!NT_SUCCESS(named))
            continue;
        char number[4];
        snprintf(number, sizeof number, "%02X", i);
        // Starts afresh for each controller, discarding the path left by the last unsuccessful
        // walk.
        text = number;
        if (WalkHub(ext, root, text, driverKey, 1))
            return STATUS_SUCCESS;
    }
    // The last walk may have left a partial path; it must not look like an answer.
    text.clear();
    return STATUS_NOT_FOUND;
}

// Answers one control code. Codes that reach the end of the switch complete with STATUS_SUCCESS
// and carry their own outcome in the answer; the early returns through Finish fail the control
// request itself.
NTSTATUS Control(PDEVICE_OBJECT fdo, PIRP irp)
{
    ToyUsbExt* ext = Ext(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLength = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PUCHAR buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    URB urb;
    memset(&urb, 0, sizeof urb);
    LONG usbd = 0;
    ULONG data = 0;
    NTSTATUS s;
    // Both status words must fit. This also keeps the two subtractions of sizeof(LONG) from the
    // unsigned outLength from wrapping: at the minimum of 8 they leave 4, then 0.
    if (outLength < 2 * sizeof(LONG))
        return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
    // The answer: USBD status, NTSTATUS, data; the request itself succeeds so that a program
    // gets the answer back also when the URB failed.
    const PUCHAR input = buffer;
    // From here buffer points at the USBD status, offset 4 of the answer: the NTSTATUS lies before
    // it and data starts at offset 8. A buffered request shares one system buffer for input and
    // output, so the input has to be used before the answer is written over it.
    buffer += sizeof(LONG);
    outLength -= sizeof(LONG);
    switch (code) {
    case TOYUSB_VENDOR: {
        ToyVendor v;
        memcpy(&v, input, sizeof v);
        bool in = (v.flags & USBD_TRANSFER_DIRECTION_IN) != 0;
        PUCHAR bytes = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, v.length + 1, kTag));
        if (!in)
            memcpy(bytes, input + sizeof v, v.length);
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              v.flags, 0, v.request, v.value, v.index, v.length ? bytes : NULL, NULL, v.length, NULL);
        s = SubmitUrbSync(ext, &urb);
        // After completion this field holds the bytes really moved, not those asked for: 3 when
        // the device sent 3 of 8. The bytes are copied whatever the status, so a failed short
        // transfer still delivers what came.
        data = urb.UrbControlVendorClassRequest.TransferBufferLength;
        if (in && data <= outLength - sizeof(LONG))
            memcpy(buffer + sizeof(LONG), bytes, data);
        else if (!in)
            data = 0;
        ExFreePoolWithTag(bytes, kTag);
        usbd = urb.UrbHeader.Status;
        break;
    }
    case TOYUSB_WRITE: {
        PUCHAR bytes = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, inLength + 1, kTag));
        memcpy(bytes, input, inLength);
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), ext->bulkOut, bytes,
                                               NULL, inLength, USBD_TRANSFER_DIRECTION_OUT, NULL);
        s = SubmitUrbSync(ext, &urb);
        ExFreePoolWithTag(bytes, kTag);
        usbd = urb.UrbHeader.Status;
        *reinterpret_cast<ULONG*>(buffer + sizeof(LONG)) = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
        data = sizeof(ULONG);
        break;
    }
    case TOYUSB_READ: {
        // A caller that passes no flags gets a read that accepts short transfers.
        ULONG flags = inLength >= sizeof(ULONG) ? *reinterpret_cast<ULONG*>(input) : USBD_SHORT_TRANSFER_OK;
        // The read length follows from the caller's output size: 72 bytes become 68 after the
        // first status word and 64 after the second, so 64 are read.
        ULONG want = outLength - sizeof(LONG);
        PUCHAR bytes = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, want + 1, kTag));
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), ext->bulkIn, bytes,
                                               NULL, want, USBD_TRANSFER_DIRECTION_IN | flags, NULL);
        s = SubmitUrbSync(ext, &urb);
        data = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
        memcpy(buffer + sizeof(LONG), bytes, data);
        ExFreePoolWithTag(bytes, kTag);
        usbd = urb.UrbHeader.Status;
        break;
    }
    case TOYUSB_ABORT_IN:
    case TOYUSB_RESET_IN:
    case TOYUSB_RESET_OUT:
        urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
        // Abort cancels what is pending on the pipe. The reset function clears the halt on the
        // host's pipe and also the stall on the device's endpoint, so that both sides agree again.
        urb.UrbHeader.Function = code == TOYUSB_ABORT_IN ? URB_FUNCTION_ABORT_PIPE : URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
        urb.UrbPipeRequest.PipeHandle = code == TOYUSB_RESET_OUT ? ext->bulkOut : ext->bulkIn;
        s = SubmitUrbSync(ext, &urb);
        usbd = urb.UrbHeader.Status;
        break;
    case TOYUSB_HALT_OUT:
        // Addresses the endpoint by number and not by pipe handle, so only the device's side is
        // halted; the host's pipe notices at the next write.
        UsbBuildFeatureRequest(&urb, URB_FUNCTION_SET_FEATURE_TO_ENDPOINT, USB_FEATURE_ENDPOINT_STALL,
                               ext->bulkOutAddress, NULL);
        s = SubmitUrbSync(ext, &urb);
        usbd = urb.UrbHeader.Status;
        break;
    // This is no URB, so usbd stays 0. The lower driver writes the port flags through the pointer
    // in Argument1, which is why the wait must finish before port goes out of scope.
    case TOYUSB_PORT_STATUS: {
        KEVENT event;
        IO_STATUS_BLOCK iosb;
        ULONG port = 0;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIRP request = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, ext->lower, NULL, 0, NULL, 0,
                                                     TRUE, &event, &iosb);
        IoGetNextIrpStackLocation(request)->Parameters.Others.Argument1 = &port;
        s = IoCallDriver(ext->lower, request);
        if (s == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
            s = iosb.Status;
        }
        *reinterpret_cast<ULONG*>(buffer + sizeof(LONG)) = port;
        data = sizeof(ULONG);
        break;
    }
    case TOYUSB_CYCLE: {
        KEVENT event;
        IO_STATUS_BLOCK iosb;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        PIRP request = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, ext->lower, NULL, 0, NULL, 0, TRUE,
                                                     &event, &iosb);
        s = IoCallDriver(ext->lower, request);
        if (s == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
            s = iosb.Status;
        }
        break;
    }
    case TOYUSB_LOCATION: {
        std::string text;
        s = Location(ext, text);
        data = ULONG(text.size());
        // A text longer than the caller's room is cut without an error. When the search failed,
        // data is 0 and s alone tells why.
        if (data > outLength - sizeof(LONG))
            data = outLength - sizeof(LONG);
        memcpy(buffer + sizeof(LONG), text.data(), data);
        break;
    }
    case TOYUSB_PIPES: {
        ToyPipes p;
        p.bulkIn = ext->bulkInAddress;
        p.bulkOut = ext->bulkOutAddress;
        p.interrupt = ext->interruptAddress;
        p.bulkInSize = ext->bulkInSize;
        p.interruptSize = ext->interruptSize;
        // ToyPipes is packed to 7 bytes, so 11 must be left here, which is 15 in the caller's
        // buffer.
        if (outLength < sizeof(LONG) + sizeof p)
            return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
        memcpy(buffer + sizeof(LONG), &p, sizeof p);
        data = sizeof p;
        s = STATUS_SUCCESS;
        break;
    }
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    // Written last, after the cases have finished with the input that occupies the same bytes.
    memcpy(buffer, &usbd, sizeof usbd);
    memcpy(buffer - sizeof(LONG), &s, sizeof s);
    return Finish(irp, STATUS_SUCCESS, 2 * sizeof(LONG) + data);
}

NTSTATUS Pnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    ToyUsbExt* ext = Ext(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // Saved now because the IRP may no longer exist once IoCallDriver has returned, and the
    // removal branch still needs it.
    UCHAR minor = sp->MinorFunction;
    if (minor == IRP_MN_START_DEVICE) {
        // The lower drivers must have started the device before any URB can be sent to it, so the
        // start is handled on the way back up.
        NTSTATUS s = ForwardAndWait(ext->lower, irp);
        if (NT_SUCCESS(s))
            s = StartDevice(ext);
        if (NT_SUCCESS(s))
            InterlockedIncrement(&g_started);
        return Finish(irp, s, 0);
    }
    // This driver agrees to these requests and says so before passing them down. Other minor codes
    // travel on with their status untouched, so the driver does not claim to have handled them.
    if (minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_QUERY_REMOVE_DEVICE ||
        minor == IRP_MN_QUERY_STOP_DEVICE || minor == IRP_MN_STOP_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE ||
        minor == IRP_MN_CANCEL_REMOVE_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS s = IoCallDriver(ext->lower, irp);
    // The lower drivers see the removal first; then the link, the attachment and the device object
    // go. The extension is part of the device object, so IoDeleteDevice has to be the last step
    // that involves it.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        char text[32];
        snprintf(text, sizeof text, "\\DosDevices\\TOYUSB%d", ext->number);
        std::u16string link(text, text + strlen(text));
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, link.c_str());
        IoDeleteSymbolicLink(&u);
        IoDetachDevice(ext->lower);
        IoDeleteDevice(fdo);
    }
    return s;
}

NTSTATUS Dispatch(PDEVICE_OBJECT d, PIRP irp)
{
    ToyUsbExt* ext = Ext(d);
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_PNP:
        return Pnp(d, irp);
    case IRP_MJ_POWER:
        // Power IRPs have their own rules: the next one is released before the stack location is
        // skipped, and PoCallDriver passes this one on.
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(ext->lower, irp);
    case IRP_MJ_DEVICE_CONTROL:
        return Control(d, irp);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
        return Finish(irp, STATUS_SUCCESS, 0);
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Called for a new physical device object. It creates and attaches the function device but sends
// no transfer; that waits for the start IRP.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    int number = int(InterlockedIncrement(&g_count));
    char text[32];
    snprintf(text, sizeof text, "\\Device\\ToyUsb%d", number);
    std::u16string name(text, text + strlen(text));
    snprintf(text, sizeof text, "\\DosDevices\\TOYUSB%d", number);
    std::u16string link(text, text + strlen(text));
    UNICODE_STRING uName, uLink;
    RtlInitUnicodeString(&uName, name.c_str());
    RtlInitUnicodeString(&uLink, link.c_str());
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(ToyUsbExt), &uName, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s))
        return s;
    ToyUsbExt* ext = Ext(fdo);
    ext->self = fdo;
    ext->pdo = pdo;
    ext->number = number;
    IoCreateSymbolicLink(&uLink, &uName);
    // Returns the device that was on top of the stack before, the target for everything this
    // driver sends down.
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    // Cleared last: while this flag is set, the I/O manager refuses to open the device.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ToyUsbDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The counters outlive a driver unload within the same process, so each load resets them and
    // again begins at TOYUSB0.
    g_count = -1;
    g_started = 0;
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        driver->MajorFunction[i] = Dispatch;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

int ToyUsbStarted()
{
    return int(g_started);
}
