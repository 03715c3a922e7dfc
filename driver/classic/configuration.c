/* Configuration selection of a classic adapter: the interrupt endpoints' polling interval
 * written into the adapter's descriptor, the configuration selected, and the pipes that decide
 * between bulk and control-pipe mode. */
#include "driver/classic/classic.h"

/* Fetches the configuration descriptor, patches it where the product asks for that, and selects
   the configuration from the same buffer. The patch has to come first, because the select request
   is built from the descriptor as it then stands. The reply is walked interface by interface, and
   the pipe handles found there land in the adapter's extension together with the decision on
   control-pipe mode. The descriptor buffer and the URB must both live until that walk has ended,
   and every way out frees what it still holds. */
#define ENDPOINT_DESCRIPTOR_TYPE 5
#define INTERRUPT_PACKET 32

/* Sets every interrupt endpoint to the configured interval and 32-byte packets; TRUE when any
 * changed. */
static BOOLEAN RewriteInterruptEndpoints(PUCHAR Config, ULONG Length)
{
    UCHAR interval = (UCHAR)UsbSerial.InterruptInterval;
    BOOLEAN changed = FALSE;
    /* The walk advances by each descriptor's own length byte. Requiring at least 2 keeps a zero
       length from looping forever. */
    for (ULONG p = 0; p + 2 <= Length && Config[p] >= 2; p += Config[p]) {
        /* Attribute bits 0-1 equal to 3 mean an interrupt endpoint. One cut off by the buffer's
           end is skipped, as bytes up to 6 are used below. */
        if (Config[p + 1] != ENDPOINT_DESCRIPTOR_TYPE || Config[p] < 7 || p + 7 > Length || (Config[p + 3] & 3) != 3)
            continue;
        USHORT packet = (USHORT)(Config[p + 4] | (Config[p + 5] << 8));
        if (Config[p + 6] != interval || packet != INTERRUPT_PACKET) {
            Config[p + 6] = interval;
            Config[p + 4] = INTERRUPT_PACKET;
            Config[p + 5] = 0;
            changed = TRUE;
        }
    }
    return changed;
}

static NTSTATUS WriteConfiguration(PDEVICE_OBJECT Adapter, PUCHAR Config, ULONG Length)
{
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                 0, 0, Config, NULL, Length, NULL);
    /* The get-descriptor builder fills in the layout; changing the function code afterwards makes
       the buffer travel to the device instead of from it. */
    urb.UrbHeader.Function = URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE;
    NTSTATUS status = SubmitUrbSync(Adapter, &urb);
    /* The request can complete well while the URB itself carries a USB error, so both results
       count. */
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb.UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    return status;
}

NTSTATUS ClassicSelectConfiguration(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PUSB_CONFIGURATION_DESCRIPTOR config;
    ULONG total;
    NTSTATUS status = GetConfigurationDescriptor(Adapter, &config, &total);
    if (!NT_SUCCESS(status))
        return status;
    PVOID buffer = config;
    /* The device is written only when a byte really changed, so a descriptor that already holds
       the wanted values costs no write. */
    if ((ext->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS) && RewriteInterruptEndpoints((PUCHAR)buffer, total)) {
        status = WriteConfiguration(Adapter, (PUCHAR)buffer, total);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(buffer, TARN_POOL_TAG);
            return status;
        }
    }
    USHORT size;
    PURB urb = USBD_CreateConfigurationRequest(config, &size);
    if (!urb) {
        ExFreePoolWithTag(buffer, TARN_POOL_TAG);
        return STATUS_NO_MEMORY;
    }
    status = SubmitUrbSync(Adapter, urb);
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
        /* Bulk only: the product flag, or the capability of reading the receive stream without
         * counts, which polls no interrupt pipe. */
        BOOLEAN bulkOnly = (ext->ProductInfo.Flags & USBSERIAL_PRODUCT_NO_INTERRUPT_IN) ||
                           (ext->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS);
        PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
        PUCHAR end = (PUCHAR)urb + size;
        ext->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        /* Handles of an earlier selection are dropped first, so the tests below see only pipes
           from this reply. */
        ext->BulkIn[0] = ext->BulkOut[0] = ext->InterruptIn = NULL;
        ext->InterruptPacketSize = 0;
        ext->ControlPipeMode = FALSE;
        for (ULONG i = 0; i < config->bNumInterfaces && NT_SUCCESS(status); i++) {
            /* The structure already contains one pipe entry, which is subtracted because an
               interface may have no pipes. */
            if ((PUCHAR)info + sizeof(USBD_INTERFACE_INFORMATION) - sizeof(USBD_PIPE_INFORMATION) > end)
                break;
            for (ULONG p = 0; p < info->NumberOfPipes; p++) {
                PUSBD_PIPE_INFORMATION pipe = &info->Pipes[p];
                if (pipe->PipeType == UsbdPipeTypeBulk && pipe->MaximumPacketSize == 64) {
                    if (pipe->EndpointAddress & 0x80)
                        ext->BulkIn[0] = pipe->PipeHandle;
                    else
                        ext->BulkOut[0] = pipe->PipeHandle;
                } else if (pipe->PipeType == UsbdPipeTypeInterrupt && (pipe->EndpointAddress & 0x80)) {
                    ext->InterruptIn = pipe->PipeHandle;
                    ext->InterruptPacketSize = pipe->MaximumPacketSize;
                }
            }
            /* Judged after each interface on the handles gathered so far, so the first interface
               must already pass. */
            BOOLEAN both = ext->BulkIn[0] && ext->BulkOut[0];
            BOOLEAN none = !ext->BulkIn[0] && !ext->BulkOut[0];
            if (bulkOnly) {
                if (!both)
                    status = STATUS_BAD_DEVICE_TYPE;
            } else if (!ext->InterruptIn || (!both && !none)) {
                status = STATUS_BAD_DEVICE_TYPE;
            } else {
                /* An interrupt IN pipe with no 64-byte bulk pipe gives control-pipe mode; with
                   both bulk pipes it stays off; with just one the device is refused. */
                ext->ControlPipeMode = none;
            }
            /* A zero length would leave the pointer on the same interface. */
            if (!info->Length)
                break;
            info = (PUSBD_INTERFACE_INFORMATION)((PUCHAR)info + info->Length);
        }
    }
    ExFreePool(urb);
    ExFreePoolWithTag(buffer, TARN_POOL_TAG);
    return status;
}
