/* The identification string block of a classic adapter: manufacturer, product, adapter key,
 * the three string slots of the manufacturing descriptor, and the serial number. */
#include "driver/classic/classic.h"

/* Gathers seven strings of an adapter, packs them into one block for the caller, and finds a
   single string in such a block again. While being gathered, each string has the form of a USB
   string descriptor, two header bytes and then 16-bit characters, so a length of 2 means empty.
   The sources are temporary buffers that are freed at the end on success and failure alike. */
#define ID_STRINGS 7
#define KEY_DESCRIPTOR_BYTES 26
#define SLOT_BYTES 30

/* The key as the frame will use it: characters it would not keep in device ids and registry
 * paths become '_' here already, so the utility reads the same key from the block. */
static void CleanKey(PUCHAR Descriptor, ULONG Length)
{
    for (ULONG i = 2; i + 1 < Length; i += 2) {
        USHORT c = (USHORT)(Descriptor[i] | (Descriptor[i + 1] << 8));
        /* Example: "A,B" becomes "A_B". A space, 0x20, is kept. */
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '/' || c == ',') {
            Descriptor[i] = '_';
            Descriptor[i + 1] = 0;
        }
    }
}

NTSTATUS ClassicGetIdString(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID *Block, PULONG Length)
{
    const UCHAR *text[ID_STRINGS];
    ULONG lengths[ID_STRINGS];
    PUCHAR owned[4] = {NULL, NULL, NULL, NULL};  /* manufacturer, product, serial, key */
    ULONG got[4] = {2, 2, 2, 2};
    const USB_DEVICE_DESCRIPTOR *d = &Adapter->DeviceDescriptor;
    NTSTATUS status = STATUS_SUCCESS;
    *Block = NULL;
    *Length = 0;

    PUCHAR mfg = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, CLASSIC_MFG_DESCRIPTOR_SIZE, TARN_POOL_TAG);
    if (!mfg)
        return STATUS_NO_MEMORY;
    /* Without the descriptor feature the buffer is never read in, and the zeros then give three
       empty slots. */
    RtlZeroMemory(mfg, CLASSIC_MFG_DESCRIPTOR_SIZE);
    if (Adapter->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS)
        status = ReadManufacturingDescriptor(Adapter, mfg);
    if (NT_SUCCESS(status))
        status = FetchStringDescriptor(Adapter, d->iManufacturer, &owned[0], &got[0]);
    if (NT_SUCCESS(status))
        status = FetchStringDescriptor(Adapter, d->iProduct, &owned[1], &got[1]);
    if (NT_SUCCESS(status))
        status = FetchStringDescriptor(Adapter, d->iSerialNumber, &owned[2], &got[2]);
    /* The key is fetched after the serial number because it takes that string as an input. */
    if (NT_SUCCESS(status))
        status = FetchKeyDescriptor(Adapter, owned[2], &owned[3], &got[3]);
    if (NT_SUCCESS(status)) {
        static const ULONG slots[3] = {CLASSIC_MFG_SLOT1, CLASSIC_MFG_SLOT2, CLASSIC_MFG_SLOT3};
        for (ULONG i = 0; i < 4; i++)
            if (!owned[i])
                got[i] = 2;
        /* 26 bytes are the header and 12 characters. The cut comes after the key was fetched,
           which therefore saw the uncut serial number. */
        if (got[2] > KEY_DESCRIPTOR_BYTES)
            got[2] = KEY_DESCRIPTOR_BYTES;
        if (got[3] > KEY_DESCRIPTOR_BYTES)
            got[3] = KEY_DESCRIPTOR_BYTES;
        text[0] = owned[0];
        lengths[0] = got[0];
        text[1] = owned[1];
        lengths[1] = got[1];
        text[2] = owned[3];
        lengths[2] = got[3];
        if (owned[3])
            CleanKey(owned[3], got[3]);
        for (ULONG i = 0; i < 3; i++) {
            /* A slot begins with its own length byte. Example: 29 is rounded down to 28, and 200
               is limited to 30. */
            ULONG l = mfg[slots[i]];
            if (l > SLOT_BYTES)
                l = SLOT_BYTES;
            /* Whole characters only, so the block stays aligned. */
            l &= ~1u;
            text[3 + i] = mfg + slots[i];
            lengths[3 + i] = l;
        }
        text[6] = owned[2];
        lengths[6] = got[2];
        /* Fewer than 3 bytes hold no character, so a slot length of 0 also becomes the empty form. */
        for (ULONG i = 0; i < ID_STRINGS; i++)
            if (lengths[i] < 3)
                lengths[i] = 2;
        status = PackIdStrings(text, lengths, ID_STRINGS, Block, Length);
    }
    /* Entries stay NULL when the chain of fetches stopped early. */
    for (ULONG i = 0; i < 4; i++)
        if (owned[i])
            ExFreePool(owned[i]);
    ExFreePoolWithTag(mfg, TARN_POOL_TAG);
    return status;
}

/* N counts from 1. The block is a 16-bit count followed by zero-terminated strings, so a string is
   reached by skipping the ones before it. A number out of range gives an empty string. Output
   needs room for USBSERIAL_KEY_CHARS characters and the terminator. */
void IdBlockString(char *Output, const UCHAR *Block, ULONG Length, ULONG N)
{
    USHORT count = 0;
    ULONG n = 0;
    Output[0] = 0;
    if (!Block || Length < 2)
        return;
    memcpy(&count, Block, sizeof count);
    if (N < 1 || N > count)
        return;
    ULONG pos = 2;
    for (ULONG i = 1; i < N && pos + 1 < Length; i++) {
        while (pos + 1 < Length && (Block[pos] || Block[pos + 1]))
            pos += 2;
        pos += 2;
    }
    while (pos + 1 < Length && (Block[pos] || Block[pos + 1]) && n < USBSERIAL_KEY_CHARS) {
        Output[n++] = (char)Block[pos];
        pos += 2;
    }
    Output[n] = 0;
}
