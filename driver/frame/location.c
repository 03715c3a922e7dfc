/* COM naming by USB location and single-device naming: the walk of the USB tree that finds an
 * adapter's host controller and chain of hub ports, the ids built from it, and the admission of
 * the one product that single-device naming serves. */
#include "driver/frame/usbserial.h"

#include <stdio.h>

/* The names tried run from HCD0 to HCD249. The number written into the location is one higher, 1
   to 250, and 250 is FA in hexadecimal, so two digits are enough for every controller. */
#define LOCATION_CONTROLLERS 250
#define DRIVER_KEY_CHARS 140

/* Single-device state: touched only from adapter start and removal, which Plug and Play
 * serialises. */
static char AdmittedPrefix[16];
/* Up to four serials, each cut to 15 characters and a terminator. The row a serial sits in is its
   index, so rows must not move while the prefix is held. */
static char SerialTable[4][16];
static ULONG SerialCount;

/* The target of one search and the place its result grows in, shared by all levels of the
   recursion. Text is the caller's buffer and needs room for USBSERIAL_LOCATION_CHARS characters
   and a terminator. */
typedef struct _LOCATION_WALK {
    USHORT VendorId;
    USHORT ProductId;
    char DriverKey[DRIVER_KEY_CHARS];
    char *Text;
} LOCATION_WALK;

/* Copies at most Chars characters, stops early at a zero and terminates the result, so In need not
   be terminated itself. Size must be at least 1. Characters above 0xFF become a question mark. */
static void Narrow(char *Out, SIZE_T Size, const WCHAR *In, SIZE_T Chars)
{
    SIZE_T n = 0;
    for (; n < Chars && n + 1 < Size && In[n]; n++)
        Out[n] = (char)(In[n] > 0xFF ? '?' : In[n]);
    Out[n] = 0;
}

/* A device-control request to the top of the named device's stack, waited for. */
static NTSTATUS AskDevice(PDEVICE_OBJECT Device, ULONG Code, PVOID Buffer, ULONG InLength, ULONG OutLength)
{
    KEVENT event;
    IO_STATUS_BLOCK iosb;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, Buffer, InLength, Buffer, OutLength, FALSE, &event, &iosb);
    if (!irp)
        return STATUS_NO_MEMORY;
    NTSTATUS status = IoCallDriver(Device, irp);
    if (status == STATUS_PENDING) {
        /* The event and the status block live on this stack frame, so the function may not return
           before the request is finished. This also means it must run where waiting is allowed. */
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        status = iosb.Status;
    }
    return status;
}

/* On success the caller owns a reference to the file object, which keeps the device usable. It
   must be released with ObDereferenceObject, and only after the last request to Device. */
static NTSTATUS OpenByName(const WCHAR *Name, PFILE_OBJECT *File, PDEVICE_OBJECT *Device)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Name);
    NTSTATUS status = IoGetDeviceObjectPointer(&name, GENERIC_READ, File, Device);
    if (NT_SUCCESS(status))
        *Device = IoGetRelatedDeviceObject(*File);
    return status;
}

/* One character per hub port keeps each level of the chain at a fixed place in the text: port 9
   gives 9, port 10 gives A, port 15 gives F. Ports from 16 up share the letter Z. */
static char PortCharacter(ULONG Port)
{
    if (Port > 15)
        return 'Z';
    return Port < 10 ? (char)('0' + Port) : (char)('A' + Port - 10);
}

/* A name answer (root hub or connection name): the fixed part tells the size, then the whole
 * answer is fetched. Returns a new buffer, or null. */
static PUCHAR AskName(PDEVICE_OBJECT Device, ULONG Code, ULONG Index, ULONG Fixed)
{
    UCHAR head[16];
    RtlZeroMemory(head, sizeof head);
    memcpy(head, &Index, sizeof Index);
    if (!NT_SUCCESS(AskDevice(Device, Code, head, Fixed, Fixed + sizeof(WCHAR))))
        return NULL;
    ULONG actual;
    /* The size is the last ULONG before the name. With a fixed part of 8 bytes it is at offset 4,
       behind the port index; with 4 bytes it is at offset 0, where the index was written on input. */
    memcpy(&actual, head + Fixed - sizeof(ULONG), sizeof actual);
    if (actual < Fixed || actual > 4096)
        return NULL;
    /* The extra zeroed character terminates the name even if the answer fills all of the actual
       bytes, so callers can read it as a string. The caller frees the buffer with TARN_POOL_TAG. */
    PUCHAR answer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, actual + sizeof(WCHAR), TARN_POOL_TAG);
    if (!answer)
        return NULL;
    RtlZeroMemory(answer, actual + sizeof(WCHAR));
    memcpy(answer, &Index, sizeof Index);
    if (!NT_SUCCESS(AskDevice(Device, Code, answer, Fixed, actual))) {
        ExFreePoolWithTag(answer, TARN_POOL_TAG);
        return NULL;
    }
    return answer;
}

static BOOLEAN WalkHub(LOCATION_WALK *Walk, const WCHAR *HubName, ULONG Depth);

/* Tells whether the wanted device is at this port or somewhere below it. A hub is searched by
   calling WalkHub one level deeper, which makes the two functions recursive; the depth limit in
   WalkHub ends the recursion. */
static BOOLEAN CheckPort(LOCATION_WALK *Walk, PDEVICE_OBJECT Hub, ULONG Port, ULONG Depth)
{
    USB_NODE_CONNECTION_INFORMATION info;
    RtlZeroMemory(&info, sizeof info);
    info.ConnectionIndex = Port;
    if (!NT_SUCCESS(AskDevice(Hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, &info, sizeof info, sizeof info)) ||
        info.ConnectionStatus != DeviceConnected)
        return FALSE;
    BOOLEAN match = FALSE;
    if (info.DeviceIsHub) {
        ULONG fixed = offsetof(USB_NODE_CONNECTION_NAME, NodeName);
        PUCHAR answer = AskName(Hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, Port, fixed);
        if (answer) {
            match = WalkHub(Walk, (const WCHAR *)(answer + fixed), Depth + 1);
            ExFreePoolWithTag(answer, TARN_POOL_TAG);
        }
        return match;
    }
    /* The ids come with the connection information already fetched, so other products are ruled
       out before the two further requests for the driver key name. */
    if (info.DeviceDescriptor.idVendor != Walk->VendorId || info.DeviceDescriptor.idProduct != Walk->ProductId)
        return FALSE;
    ULONG fixed = offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName);
    PUCHAR answer = AskName(Hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, Port, fixed);
    if (answer) {
        char key[DRIVER_KEY_CHARS];
        Narrow(key, sizeof key, (const WCHAR *)(answer + fixed), DRIVER_KEY_CHARS);
        /* The port reports a class key and an instance, such as {class}\0007, while the walk holds
           just the last part, 0007. The comparison therefore starts behind the first backslash,
           and a name without one does not match. */
        const char *tail = strchr(key, '\\');
        match = tail && !strcmp(tail + 1, Walk->DriverKey);
        ExFreePoolWithTag(answer, TARN_POOL_TAG);
    }
    return match;
}

/* Tries the ports of one hub in order, writing each port's character at Text[Depth] before looking
   behind it. When a match is found the loops stop at every level, so Text is left holding the full
   path to the device. */
static BOOLEAN WalkHub(LOCATION_WALK *Walk, const WCHAR *HubName, ULONG Depth)
{
    WCHAR name[160];
    static const WCHAR prefix[] = {'\\', 'D', 'o', 's', 'D', 'e', 'v', 'i', 'c', 'e', 's', '\\', 0};
    PFILE_OBJECT file;
    PDEVICE_OBJECT hub;
    USB_NODE_INFORMATION node;
    BOOLEAN match = FALSE;
    /* The root hub and at most five hubs below it: deeper chains are not USB. */
    if (Depth >= USBSERIAL_LOCATION_CHARS)
        return FALSE;
    SIZE_T n = 0;
    for (; prefix[n]; n++)
        name[n] = prefix[n];
    /* The terminator has its place reserved: a hub name too long for the buffer is cut. */
    for (SIZE_T i = 0; HubName[i] && n + 1 < RTL_NUMBER_OF(name); i++)
        name[n++] = HubName[i];
    name[n] = 0;
    if (!NT_SUCCESS(OpenByName(name, &file, &hub)))
        return FALSE;
    RtlZeroMemory(&node, sizeof node);
    if (NT_SUCCESS(AskDevice(hub, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, sizeof node))) {
        ULONG ports = node.u.HubInformation.HubDescriptor.bNumberOfPorts;
        for (ULONG p = 1; p <= ports && !match; p++) {
            Walk->Text[Depth] = PortCharacter(p);
            /* Ends the text at this level, removing what a deeper hub behind an earlier port left
               there. After trying 0123, moving on to root port 3 gives 013. */
            Walk->Text[Depth + 1] = 0;
            match = CheckPort(Walk, hub, p, Depth);
        }
    }
    ObDereferenceObject(file);
    return match;
}

/* Finds the device by its driver key and writes its path to Text: two hexadecimal digits for the
   controller, then one character per hub port. Controller HCD0, root port 2 and port 3 of the hub
   there give 0123. Text is meaningful just when the result is success, and callers set it empty
   beforehand because early failures leave it untouched. */
NTSTATUS FindUsbLocation(PDEVICE_OBJECT PhysicalDevice, USHORT VendorId, USHORT ProductId, char *Text)
{
    LOCATION_WALK walk;
    HANDLE key;
    UCHAR info[288];
    ULONG length = 0;
    NTSTATUS status;
    RtlZeroMemory(&walk, sizeof walk);
    walk.VendorId = VendorId;
    walk.ProductId = ProductId;
    walk.Text = Text;
    status = IoOpenDeviceRegistryKey(PhysicalDevice, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key);
    if (!NT_SUCCESS(status))
        return status;
    status = ZwQueryKey(key, KeyNodeInformation, info, sizeof info, &length);
    ZwClose(key);
    if (!NT_SUCCESS(status))
        return status;
    PKEY_NODE_INFORMATION node = (PKEY_NODE_INFORMATION)info;
    /* The name in the key information is counted in bytes and not terminated, hence the division
       and the explicit length. */
    Narrow(walk.DriverKey, sizeof walk.DriverKey, node->Name, node->NameLength / sizeof(WCHAR));

    status = STATUS_NO_SUCH_DEVICE;
    for (ULONG i = 1; i <= LOCATION_CONTROLLERS; i++) {
        char narrow[32];
        WCHAR wide[32];
        PFILE_OBJECT file;
        PDEVICE_OBJECT controller;
        snprintf(narrow, sizeof narrow, "\\DosDevices\\HCD%lu", (unsigned long)(i - 1));
        SIZE_T n = 0;
        for (; narrow[n]; n++)
            wide[n] = (WCHAR)narrow[n];
        wide[n] = 0;
        /* This status is also the function's result: a match leaves the loop with the success of
           the open that led to it. */
        status = OpenByName(wide, &file, &controller);
        if (!NT_SUCCESS(status))
            continue;
        ULONG fixed = offsetof(USB_ROOT_HUB_NAME, RootHubName);
        PUCHAR answer = AskName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, 0, fixed);
        /* Starts the text afresh for each controller that opens, dropping ports left by the
           previous one. The two digits fill positions 0 and 1, which is why the walk begins at
           depth 2. */
        snprintf(Text, 3, "%02X", (unsigned)i);
        BOOLEAN match = answer && WalkHub(&walk, (const WCHAR *)(answer + fixed), 2);
        if (answer)
            ExFreePoolWithTag(answer, TARN_POOL_TAG);
        ObDereferenceObject(file);
        if (match)
            break;
    }
    return status;
}

/* Turns a string descriptor into plain characters. The first byte is the total length including
   the two header bytes, so 18 means 8 characters. A null or bare descriptor gives an empty string.
   Out needs USBSERIAL_KEY_CHARS + 1 bytes. */
static void SerialOf(const UCHAR *SerialDescriptor, char *Out)
{
    ULONG chars = SerialDescriptor && SerialDescriptor[0] > 2 ? (SerialDescriptor[0] - 2) / 2 : 0;
    if (chars > USBSERIAL_KEY_CHARS)
        chars = USBSERIAL_KEY_CHARS;
    for (ULONG i = 0; i < chars; i++) {
        WCHAR c = (WCHAR)(SerialDescriptor[2 + 2 * i] | (SerialDescriptor[3 + 2 * i] << 8));
        Out[i] = (char)(c > 0xFF ? '?' : c);
    }
    Out[chars] = 0;
}

ULONG SingleDeviceIndex(const char *Serial)
{
    SIZE_T length = strlen(Serial);
    /* A serial can carry its own index: a capital letter first, a dash at position 9 and a digit
       at position 10. ABCDEFGHI-3 gives 3 without touching the table. */
    if (length > 10 && Serial[0] >= 'A' && Serial[0] <= 'Z' && Serial[9] == '-' && Serial[10] >= '0' &&
        Serial[10] <= '9')
        return (ULONG)(Serial[10] - '0');
    if (SerialCount == 0)
        RtlZeroMemory(SerialTable, sizeof SerialTable);
    if (!AdmittedPrefix[0] || strncmp(Serial, AdmittedPrefix, 10))
        return 0;
    /* Rows hold 15 characters, so no more than 15 are compared; a longer serial still finds the
       row its cut form was stored in. Repeated calls with one serial thus return the same index. */
    for (ULONG i = 0; i < SerialCount; i++)
        if (!strncmp(SerialTable[i], Serial, sizeof SerialTable[i] - 1))
            return i;
    if (SerialCount >= RTL_NUMBER_OF(SerialTable))
        return 0;
    snprintf(SerialTable[SerialCount], sizeof SerialTable[SerialCount], "%s", Serial);
    return SerialCount++;
}

/* Builds a string descriptor that stands in for the serial number, from the single-device index or
   from the USB location. On success the caller owns the buffer; on failure Descriptor stays null. */
NTSTATUS BuildLocationId(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR *Descriptor, const UCHAR *SerialDescriptor)
{
    char serial[USBSERIAL_KEY_CHARS + 1];
    char id[32];
    *Descriptor = NULL;
    SerialOf(SerialDescriptor, serial);
    if (UsbSerial.ComMappingSingleDevice && strlen(serial) > 9) {
        snprintf(id, sizeof id, "TW_SINGLE-%lu", (unsigned long)SingleDeviceIndex(serial));
    } else {
        char text[USBSERIAL_LOCATION_CHARS + 2];
        text[0] = 0;
        NTSTATUS status = FindUsbLocation(Adapter->PhysicalDevice, Adapter->DeviceDescriptor.idVendor,
                                          Adapter->DeviceDescriptor.idProduct, text);
        if (!NT_SUCCESS(status))
            return status;
        /* A leading zero becomes a dash, so 0123 yields Port-123, while controller 16 keeps both
           digits, as in Port1023. */
        if (text[0] == '0')
            text[0] = '-';
        snprintf(id, sizeof id, "Port%s", text);
    }
    ULONG chars = (ULONG)strlen(id);
    PUCHAR d = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, 2 + 2 * chars, TARN_POOL_TAG);
    if (!d)
        return STATUS_NO_MEMORY;
    /* The id has at most 31 characters, so the length is at most 64 and fits the byte. Port-123
       has 8 characters and gives 18. */
    d[0] = (UCHAR)(2 + 2 * chars);
    d[1] = USB_STRING_DESCRIPTOR_TYPE;
    for (ULONG i = 0; i < chars; i++) {
        d[2 + 2 * i] = (UCHAR)id[i];
        d[3 + 2 * i] = 0;
    }
    *Descriptor = d;
    return STATUS_SUCCESS;
}

/* String n (from 1) of an id block, narrowed, at most Size - 1 characters. */
static void BlockString(const UCHAR *Block, ULONG Length, ULONG N, char *Out, SIZE_T Size)
{
    USHORT count = 0;
    SIZE_T n = 0;
    Out[0] = 0;
    if (!Block || Length < 2)
        return;
    memcpy(&count, Block, sizeof count);
    if (N < 1 || N > count)
        return;
    ULONG pos = 2;
    /* The block is a 16-bit count followed by zero-terminated 16-bit strings. Each round skips one
       string and its terminator, so N = 3 takes two rounds. The bound on pos also stops at a block
       that ends early. */
    for (ULONG i = 1; i < N && pos + 1 < Length; i++) {
        while (pos + 1 < Length && (Block[pos] || Block[pos + 1]))
            pos += 2;
        pos += 2;
    }
    while (pos + 1 < Length && (Block[pos] || Block[pos + 1]) && n + 1 < Size) {
        Out[n++] = (char)Block[pos];
        pos += 2;
    }
    Out[n] = 0;
}

/* Serials of up to 9 characters are admitted without condition. The first longer one sets the
   10-character prefix, and while it is held, adapters with another prefix are refused. */
NTSTATUS AdmitSingleDevice(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Block, ULONG Length)
{
    char serial[16];
    BlockString(Block, Length, USBSERIAL_ID_SERIAL_NUMBER, serial, sizeof serial);
    if (strlen(serial) <= 9)
        return STATUS_SUCCESS;
    if (AdmittedPrefix[0])
        return strncmp(serial, AdmittedPrefix, 10) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    snprintf(AdmittedPrefix, sizeof AdmittedPrefix, "%.10s", serial);
    /* Marks the adapter that set the prefix, since its removal is what clears it. Later adapters
       with the same prefix are admitted unmarked. */
    Adapter->SingleDevice = TRUE;
    /* Called for its side effect of entering the serial in the table. It must follow the setting
       of the prefix, without which nothing is recorded. */
    SingleDeviceIndex(serial);
    return STATUS_SUCCESS;
}

void ReleaseSingleDevice(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    if (!Adapter->SingleDevice)
        return;
    Adapter->SingleDevice = FALSE;
    AdmittedPrefix[0] = 0;
    /* A zero count makes the next SingleDeviceIndex call that reaches the table wipe the old rows
       first. */
    SerialCount = 0;
}

/* Gives the location without its leading zero, so 0123 reads 123. Length receives the full length
   without the terminator, even if Output was too small; with Size 0 nothing is written to Output. */
NTSTATUS GetUsbLocationText(PUSBSERIAL_DEVICE_EXTENSION Adapter, char *Output, ULONG Size, PULONG Length)
{
    char text[USBSERIAL_LOCATION_CHARS + 2];
    text[0] = 0;
    NTSTATUS status = FindUsbLocation(Adapter->PhysicalDevice, Adapter->DeviceDescriptor.idVendor,
                                      Adapter->DeviceDescriptor.idProduct, text);
    const char *start = text[0] == '0' ? text + 1 : text;
    ULONG length = (ULONG)strlen(start);
    if (Size) {
        ULONG copy = length < Size - 1 ? length : Size - 1;
        memcpy(Output, start, copy);
        Output[copy] = 0;
    }
    *Length = length;
    return status;
}

NTSTATUS FetchStringDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Index, PUCHAR *Descriptor, PULONG Length)
{
    PVOID buffer;
    *Descriptor = NULL;
    *Length = 2;
    /* Index 0 is how a USB descriptor says it has no such string. That counts as success with a
       null Descriptor, so callers must check the pointer as well as the status. */
    if (!Index)
        return STATUS_SUCCESS;
    NTSTATUS status = GetUsbDescriptor(Adapter->Self, USB_STRING_DESCRIPTOR_TYPE, Index, &buffer, Length);
    if (NT_SUCCESS(status))
        *Descriptor = (PUCHAR)buffer;
    return status;
}

/* Chooses what identifies the adapter: the built id when naming by port is configured or the
   device has no serial number, otherwise the device's own serial descriptor. */
NTSTATUS FetchKeyDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Serial, PUCHAR *Descriptor,
                            PULONG Length)
{
    static const UCHAR empty[2] = {2, USB_STRING_DESCRIPTOR_TYPE};
    const USB_DEVICE_DESCRIPTOR *d = &Adapter->DeviceDescriptor;
    if (UsbSerial.ComMappingBasedOnUSBPort || !d->iSerialNumber) {
        NTSTATUS status = BuildLocationId(Adapter, Descriptor, Serial ? Serial : empty);
        if (NT_SUCCESS(status))
            *Length = (*Descriptor)[0];
        return status;
    }
    return FetchStringDescriptor(Adapter, d->iSerialNumber, Descriptor, Length);
}
