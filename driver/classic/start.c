/* The classic adapter's start: what the adapter is (product information from the adapter or
 * from its EEPROM descriptors), the operational firmware loaded into RAM and started, and the
 * boot code and manufacturing descriptor in EEPROM brought up to date. */
#include "driver/classic/classic.h"

/* The bounds must be spelled out: sizeof in the tables below needs a complete array type, and an
   extern array without a bound has none. */
extern const unsigned char ClassicOperationalImageA[18026];
extern const unsigned char ClassicOperationalImageB[17263];
extern const unsigned char ClassicBootImageA[7122];
extern const unsigned char ClassicBootImageB[7048];

/* The three numbers after the size are the image's version. ProductInfoFromDescriptors reports
   those of the operational images as the firmware version; UpdateClassicBootCode compares those of
   the boot images with what the adapter holds. */
const CLASSIC_IMAGE ClassicOperationalA = {ClassicOperationalImageA, sizeof ClassicOperationalImageA, 1, 18, 12};
const CLASSIC_IMAGE ClassicOperationalB = {ClassicOperationalImageB, sizeof ClassicOperationalImageB, 2, 7, 0};
const CLASSIC_IMAGE ClassicBootA = {ClassicBootImageA, sizeof ClassicBootImageA, 1, 13, 7};
const CLASSIC_IMAGE ClassicBootB = {ClassicBootImageB, sizeof ClassicBootImageB, 2, 0, 6};

/* Little-endian and read bytewise, so p may be unaligned: bytes 34 12 give 0x1234. */
static USHORT Word16(const UCHAR *p)
{
    return (USHORT)(p[0] | (p[1] << 8));
}

/* Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by 24
   would overflow. */
static ULONG Word32(const UCHAR *p)
{
    return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}

/* Walks the image as records: a 6-byte header with the address at byte 2 and the length at byte 4,
   then that many bytes of data. Bytes 0 and 1 of the header are ignored. The image must end
   exactly at the end of a record; 20 bytes holding one record of length 14 pass, 21 fail. An error
   stops the walk but leaves the records before it written. */
NTSTATUS DownloadImageRecords(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Image, ULONG Size, UCHAR Request)
{
    ULONG offset = 0;
    while (offset < Size) {
        if (Size - offset < 6)
            return STATUS_UNSUCCESSFUL;
        ULONG address = Word16(Image + offset + 2);
        ULONG length = Word16(Image + offset + 4);
        offset += 6;
        /* offset stays at or below Size, so this subtraction cannot wrap; adding length to offset
           first would need an overflow check. */
        if (length > Size - offset)
            return STATUS_UNSUCCESSFUL;
        NTSTATUS status = ClassicWriteMemory(Adapter, Image + offset, length, address, Request);
        if (!NT_SUCCESS(status))
            return status;
        offset += length;
    }
    return STATUS_SUCCESS;
}

/* A version-1 descriptor is widened to the layout of version 2 (its version byte stays). */
static void WidenVersion1(PUCHAR d)
{
    /* Only the caller's buffer changes, not the EEPROM. Because the version byte is kept,
       UpdateClassicBootCode can still tell that the stored descriptor is old. */
    RtlZeroMemory(d, 768);
    d[771] = 0;
    d[CLASSIC_MFG_SLOT0] = 26;
    d[CLASSIC_MFG_SLOT1] = 28;
    d[CLASSIC_MFG_SLOT2] = 0;
    d[CLASSIC_MFG_SLOT3] = 14;
}

/* Reads the whole descriptor and hands back version 2 offsets whichever version is stored. It does
   not look at ProductInfo.Features, so ProductInfoFromDescriptors can call it before the adapter's
   features are known; other callers go through ReadManufacturingDescriptor. After a failure the
   buffer's contents must not be used. */
static NTSTATUS ReadMfg(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer)
{
    NTSTATUS status =
        ClassicReadMemory(Adapter, Buffer, CLASSIC_MFG_DESCRIPTOR_SIZE, CLASSIC_MFG_DESCRIPTOR_ADDRESS);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR version = Buffer[CLASSIC_MFG_VERSION];
    if (version != 1 && version != 2)
        return STATUS_UNSUCCESSFUL;
    if (version == 1)
        WidenVersion1(Buffer);
    return STATUS_SUCCESS;
}

static NTSTATUS ReadBoot(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer)
{
    NTSTATUS status =
        ClassicReadMemory(Adapter, Buffer, CLASSIC_BOOT_DESCRIPTOR_SIZE, CLASSIC_BOOT_DESCRIPTOR_ADDRESS);
    if (!NT_SUCCESS(status))
        return status;
    if (Buffer[2] != 1 && Buffer[2] != 2)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

/* Answers from the feature bits without any transfer when the adapter has no descriptors, so
   ProductInfo must be filled in first. */
NTSTATUS ReadManufacturingDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer)
{
    if (!(Adapter->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS))
        return STATUS_NOT_SUPPORTED;
    return ReadMfg(Adapter, Buffer);
}

NTSTATUS ReadBootDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer)
{
    if (!(Adapter->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS))
        return STATUS_NOT_SUPPORTED;
    return ReadBoot(Adapter, Buffer);
}

/* USBD_STATUS_STALL_PID is 0xC0000004; with the top two bits masked, 0x00000004 counts as a stall
   too. */
static BOOLEAN IsStall(USBD_STATUS Status)
{
    /* With or without the halted state bits. */
    return ((ULONG)Status & 0x3FFFFFFFu) == ((ULONG)USBD_STATUS_STALL_PID & 0x3FFFFFFFu);
}

/* Product information from the EEPROM descriptors, for an adapter that does not answer. */
static NTSTATUS ProductInfoFromDescriptors(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUSBSERIAL_PRODUCT_INFO Info)
{
    /* One block holds both descriptors, so there is one allocation to check and one to free. */
    PUCHAR mfg = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, CLASSIC_MFG_DESCRIPTOR_SIZE + CLASSIC_BOOT_DESCRIPTOR_SIZE,
                                               TARN_POOL_TAG);
    if (!mfg)
        return STATUS_NO_MEMORY;
    PUCHAR boot = mfg + CLASSIC_MFG_DESCRIPTOR_SIZE;
    /* ClassicStartAdapter passes the adapter's own ProductInfo as Info, so these all-ones words
       are already in place during the reads below, and remain there if a read fails. */
    Info->ProductWord = 0xFFFFFFFFu;
    Info->Capabilities = 0xFFFFFFFFu & ~CLASSIC_CAP_NO_RX_COUNTS;
    Info->Features = 0xFFFFFFFFu;
    /* Without product information the descriptors are taken to be there. */
    NTSTATUS status = ReadMfg(Adapter, mfg);
    if (NT_SUCCESS(status))
        status = ReadBoot(Adapter, boot);
    if (NT_SUCCESS(status)) {
        USHORT product = Adapter->DeviceDescriptor.idProduct;
        Info->ModelCode = product & 0xFF;
        Info->PortCount = mfg[CLASSIC_MFG_PORTS];
        Info->Reserved3 = 0;
        Info->TotalPortCount = mfg[CLASSIC_MFG_PORTS];
        RtlCopyMemory(Info->Facts, mfg + 772, 4);
        Info->BootMajor = boot[6];
        Info->BootMinor = boot[7];
        Info->BootBuild = Word16(boot + 8);
        RtlCopyMemory(Info->ManufactureDate, mfg + 777, 3);
        Info->HardwareType = 0;
        /* Bits 8 and 9 of the product id choose the image: 0x0107 gives 1 and so image B, 0x0001
           gives 0 and so image A. BootType records the choice, and the later steps pick their
           operational and boot images by it. */
        const CLASSIC_IMAGE *image = ((product >> 8) & 3) == 1 ? &ClassicOperationalB : &ClassicOperationalA;
        Info->BootType = image == &ClassicOperationalB ? 0xFE : 0xFF;
        Info->FirmwareMajor = image->Major;
        Info->FirmwareMinor = image->Minor;
        Info->FirmwareBuild = image->Build;
        Info->ProductByte = 1;
        switch (Info->ModelCode) {
        case 6: case 20: case 26: Info->Flags = 4; break;
        case 7: Info->Flags = 12; break;
        default: Info->Flags = 2; break;
        }
    }
    ExFreePoolWithTag(mfg, TARN_POOL_TAG);
    return status;
}

/* Refreshes the device descriptor before anything else, because both ways of filling Info depend
   on its product id. */
NTSTATUS ClassicGetProductInfo(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUSBSERIAL_PRODUCT_INFO Info)
{
    UCHAR reply[CLASSIC_PRODUCT_INFO_REPLY];
    PVOID descriptor;
    ULONG length;
    /* Zero is not a stall, so a request that fails without setting a USB status is returned as an
       error and not answered from the descriptors. */
    USBD_STATUS usb = 0;
    RtlZeroMemory(Info, sizeof *Info);
    NTSTATUS status = GetUsbDescriptor(Adapter->Self, USB_DEVICE_DESCRIPTOR_TYPE, 0, &descriptor, &length);
    if (!NT_SUCCESS(status))
        return status;
    RtlCopyMemory(&Adapter->DeviceDescriptor, descriptor, sizeof Adapter->DeviceDescriptor);
    ExFreePoolWithTag(descriptor, TARN_POOL_TAG);

    /* Short replies are accepted, so bytes the adapter does not send must read as zero. */
    RtlZeroMemory(reply, sizeof reply);
    status = ClassicVendorRequest(Adapter, CLASSIC_VREQ_PRODUCT_INFO, 0, 0,
                                  USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, reply, sizeof reply, &usb);
    if (!NT_SUCCESS(status) && !IsStall(usb))
        return status;
    /* A stall means the adapter does not know the request. Bit 0 of the feature word sends even an
       answering adapter to its descriptors, and the rest of the reply is then dropped. */
    if (!NT_SUCCESS(status) || (Word32(reply + 20) & 1)) {
        return ProductInfoFromDescriptors(Adapter, Info);
    }
    Info->PortCount = reply[3];
    Info->Flags = 2;
    Info->FirmwareMajor = reply[8];
    Info->FirmwareMinor = reply[9];
    Info->FirmwareBuild = Word16(reply + 10);
    Info->BootType = reply[4];
    Info->ProductByte = reply[2];
    Info->ProductWord = Word32(reply + 12);
    Info->Capabilities = Word32(reply + 16);
    Info->Features = Word32(reply + 20);
    /* The model code for products not listed below. A listed one adds its own bit to the flags:
       0x004A ends with 0x102. */
    Info->ModelCode = 0x13;
    if (Adapter->DeviceDescriptor.idVendor == TARN_VENDOR_ID) {
        switch (Adapter->DeviceDescriptor.idProduct) {
        case 0x004A: Info->ModelCode = 0x4A; Info->Flags |= 0x100; break;
        case 0x0048: Info->ModelCode = 0x48; Info->Flags |= 0x200; break;
        case 0x0049: Info->ModelCode = 0x49; Info->Flags |= 0x400; break;
        default: break;
        }
    }
    return STATUS_SUCCESS;
}

/* Needs ProductInfo filled in, since its features admit the descriptor reads and its BootType
   picks the image. The descriptor is rewritten only after the boot code is current or has been
   written without error. */
NTSTATUS UpdateClassicBootCode(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PUCHAR mfg = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, CLASSIC_MFG_DESCRIPTOR_SIZE + CLASSIC_BOOT_DESCRIPTOR_SIZE,
                                               TARN_POOL_TAG);
    if (!mfg)
        return STATUS_NO_MEMORY;
    PUCHAR boot = mfg + CLASSIC_MFG_DESCRIPTOR_SIZE;
    const CLASSIC_IMAGE *image = NULL;
    NTSTATUS status = ReadManufacturingDescriptor(Adapter, mfg);
    if (NT_SUCCESS(status))
        status = ReadBootDescriptor(Adapter, boot);
    if (NT_SUCCESS(status)) {
        switch (Adapter->ProductInfo.BootType) {
        case 0xFE: image = &ClassicBootB; break;
        case 0xFF: image = &ClassicBootA; break;
        /* BootType 0 ends here as well, so image is non-null whenever status is still a success
           below. */
        default: status = STATUS_UNSUCCESSFUL; break;
        }
    }
    if (NT_SUCCESS(status)) {
        /* Packed with the major number on top, versions compare as single numbers: 1.12.9 is
           0x010C0009, below 1.13.7 at 0x010D0007. An equal or newer boot code is left alone. */
        ULONG have = ((ULONG)boot[6] << 24) | ((ULONG)boot[7] << 16) | Word16(boot + 8);
        ULONG want = ((ULONG)image->Major << 24) | ((ULONG)image->Minor << 16) | image->Build;
        if (have < want)
            status = DownloadImageRecords(Adapter, image->Data, image->Size, CLASSIC_VREQ_WRITE_EEPROM);
    }
    if (NT_SUCCESS(status) && mfg[CLASSIC_MFG_VERSION] < ClassicDescriptorTemplate[CLASSIC_MFG_VERSION]) {
        /* The whole template is written out, so the adapter's own slots 0, 1 and 3 are first
           copied into it or they would be lost; slot 2 keeps the template's value. For a version 1
           descriptor the slot bytes are those set by WidenVersion1. */
        PUCHAR t = ClassicDescriptorTemplate;
        t[CLASSIC_MFG_SLOT0] = mfg[CLASSIC_MFG_SLOT0];
        RtlCopyMemory(t + 782, mfg + 782, 24);
        t[CLASSIC_MFG_SLOT1] = mfg[CLASSIC_MFG_SLOT1];
        RtlCopyMemory(t + 808, mfg + 808, 28);
        t[CLASSIC_MFG_SLOT3] = mfg[CLASSIC_MFG_SLOT3];
        RtlCopyMemory(t + 868, mfg + 868, 12);
        if (!(Adapter->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS))
            status = STATUS_NOT_SUPPORTED;
        else
            status = ClassicWriteMemory(Adapter, t, CLASSIC_MFG_DESCRIPTOR_SIZE, CLASSIC_MFG_DESCRIPTOR_ADDRESS,
                                        CLASSIC_VREQ_WRITE_EEPROM);
    }
    ExFreePoolWithTag(mfg, TARN_POOL_TAG);
    return status;
}

/* Product information comes first because its BootType and Features decide the remaining steps. */
NTSTATUS ClassicStartAdapter(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    NTSTATUS status = ClassicGetProductInfo(ext, &ext->ProductInfo);
    if (!NT_SUCCESS(status))
        return status;
    const CLASSIC_IMAGE *image;
    switch (ext->ProductInfo.BootType) {
    /* No download and no execute request; status is still the success of ClassicGetProductInfo. */
    case 0: image = NULL; break;
    case 0xFE: image = &ClassicOperationalB; break;
    case 0xFF: image = &ClassicOperationalA; break;
    default: return STATUS_UNSUCCESSFUL;
    }
    if (image) {
        status = DownloadImageRecords(ext, image->Data, image->Size, CLASSIC_VREQ_WRITE_RAM);
        /* Execution starts only once all records are in RAM; a partly loaded image is not run. */
        if (NT_SUCCESS(status))
            status = ClassicVendorRequest(ext, CLASSIC_VREQ_EXECUTE, 0x4000, 1, USBD_TRANSFER_DIRECTION_OUT, NULL, 0,
                                          NULL);
        if (!NT_SUCCESS(status))
            return status;
    }
    /* An error here fails the start, even though the firmware is already loaded. */
    if (ext->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS)
        status = UpdateClassicBootCode(ext);
    return status;
}
