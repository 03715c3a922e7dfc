/*
 * Gives the driver frame port operations that log their calls and answer from a shared Config, so
 * that a test can inject failures and check the order of calls. The frame enters through one of
 * three identical tables; a logged "slot N" is the operation's position in its table, counted from
 * 0. Bytes written to an open port go into its context's receive ring and come back on the next
 * read. The fixture below drives this from outside: SetUp starts the simulated kernel, Load
 * registers the driver and the port-naming installer, and only then can Plug produce ports.
 */
#include "driver/frame/tests/recordingfamily.h"

#include "platform/registry/registry.h"
#include "testkit/drivertest/drivertest.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace recording {
namespace {

std::mutex g_lock;
std::vector<std::string> g_calls;
Config g_config;
PADAPTER_RECORD g_records[USBSERIAL_MAX_PORTS];  // record of each open port, for ClosePort

// A configured failure is answered once; the next call succeeds (so a port cycle ends).
NTSTATUS Once(NTSTATUS& status)
{
    // status refers to the field in g_config itself. With startIoStatus set to a failure, the
    // first start returns it and the second returns STATUS_SUCCESS.
    NTSTATUS s = status;
    status = STATUS_SUCCESS;
    return s;
}

void Log(const std::string& text)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_calls.push_back(text);
}

std::string PortCall(int slot, PADAPTER_RECORD record, ULONG index)
{
    // The state is read at the time of the call, which is how tests follow a port's transitions:
    // opening port 0 logs "slot 4 port 0 state 5". A null record is logged as state 99.
    char text[64];
    snprintf(text, sizeof text, "slot %d port %lu state %lu", slot, (unsigned long)index,
             (unsigned long)(record ? record->PortStates[index] : 99));
    return text;
}

}  // namespace

Config& Settings()
{
    return g_config;
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lk(g_lock);
    return g_calls;
}

std::vector<std::string> CallsStarting(const std::string& prefix)
{
    // Matching is by plain prefix: "slot 2" finds the adapter I/O starts alone, but "slot 1" would
    // also find slots 10 to 14.
    std::vector<std::string> out;
    for (auto& c : Calls())
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

void Reset()
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_calls.clear();
    // The configuration returns to its defaults too, so a test must change its settings after a
    // Reset, not before.
    g_config = Config();
    for (auto& r : g_records)
        r = nullptr;
}

}  // namespace recording

using recording::g_config;
using recording::Log;
using recording::Once;
using recording::PortCall;

extern "C" {

static NTSTATUS FamilyStart(PDEVICE_OBJECT adapter, const char* name)
{
    Log(std::string("start ") + name);
    if (g_config.probeNeverAnswered) {
        // Cleared before the request goes out, so that a start repeated after this one takes the
        // ordinary path. The URB and the answer can live on the stack because SubmitUrbSync
        // returns only when the transfer has ended; the status it ended with is logged for the
        // test.
        g_config.probeNeverAnswered = false;
        URB urb;
        UCHAR answer[4];
        memset(&urb, 0, sizeof urb);
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0x42, 0, 0, answer, NULL,
                              sizeof answer, NULL);
        NTSTATUS status = SubmitUrbSync(adapter, &urb);
        char text[32];
        snprintf(text, sizeof text, "probe %08X", unsigned(status));
        Log(text);
        return status;
    }
    return Once(g_config.startStatus);
}

NTSTATUS ClassicStartAdapter(PDEVICE_OBJECT adapter)
{
    return FamilyStart(adapter, "classic");
}

NTSTATUS StartTiAdapter(PDEVICE_OBJECT adapter)
{
    return FamilyStart(adapter, "ti");
}

static NTSTATUS RecGetIdString(PUSBSERIAL_DEVICE_EXTENSION adapter, PVOID* block, PULONG length)
{
    Log("slot 0");
    if (!NT_SUCCESS(g_config.idStringStatus))
        return Once(g_config.idStringStatus);
    PVOID descriptor;
    ULONG size;
    std::u16string serial;
    if (adapter->DeviceDescriptor.iSerialNumber &&
        NT_SUCCESS(GetUsbDescriptor(adapter->Self, USB_STRING_DESCRIPTOR_TYPE, adapter->DeviceDescriptor.iSerialNumber,
                                    &descriptor, &size))) {
        // A string descriptor begins with two bytes for length and type, then holds UTF-16 text
        // without a terminator. For TW000123 size is 18, giving (18 - 2) / 2 = 8 characters. If
        // the read fails, the serial stays empty and the call still succeeds.
        serial.assign(reinterpret_cast<const char16_t*>(static_cast<PUCHAR>(descriptor) + 2), (size - 2) / 2);
        ExFreePool(descriptor);
    }
    std::vector<std::u16string> strings = {u"Tarnwick", g_config.productName, serial, u"", u"", u"", serial};
    std::u16string data;
    for (auto& s : strings)
        data += s + u'\0';
    // The block is a 16-bit string count followed by the zero-terminated UTF-16 strings, with the
    // serial at positions 2 and 6. TW000123 takes 18 bytes in each place, terminator included. On
    // success the block, taken from pool, passes to the caller.
    ULONG bytes = ULONG(2 + data.size() * 2);
    auto* out = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, TARN_POOL_TAG));
    if (!out)
        return STATUS_NO_MEMORY;
    USHORT count = USHORT(strings.size());
    memcpy(out, &count, 2);
    memcpy(out + 2, data.data(), data.size() * 2);
    *block = out;
    *length = bytes;
    return STATUS_SUCCESS;
}

static NTSTATUS RecGetProductInfo(PUSBSERIAL_DEVICE_EXTENSION adapter, PUSBSERIAL_PRODUCT_INFO info)
{
    Log("slot 1");
    memset(info, 0, sizeof *info);
    info->ModelCode = adapter->DeviceDescriptor.idProduct & 0xFF;
    info->PortCount = g_config.ports;
    info->VirtualPortCount = g_config.virtualPorts;
    info->HardwareType = adapter->IsTi ? 1 : 0;
    info->Flags = g_config.flags;
    info->Features = g_config.features;
    return Once(g_config.productInfoStatus);
}

static NTSTATUS RecStartAdapterIo(PDEVICE_OBJECT adapter)
{
    PADAPTER_RECORD r = DeviceExt(adapter)->Record;
    std::string text = "slot 2 states";
    for (ULONG i = 0; r && i < r->PortCount; i++)
        text += " " + std::to_string(r->PortStates[i]);
    Log(text);
    return Once(g_config.startIoStatus);
}

static NTSTATUS RecSelectConfiguration(PDEVICE_OBJECT)
{
    Log("slot 3");
    return Once(g_config.selectStatus);
}

static NTSTATUS RecOpenPort(PDEVICE_OBJECT adapter, ULONG index)
{
    PADAPTER_RECORD r = DeviceExt(adapter)->Record;
    Log(PortCall(4, r, index));
    PPORT_OPEN_CONTEXT c = r->Contexts[index];
    NTSTATUS status = g_config.openStatus;
    if (NT_SUCCESS(status))
        status = RingBufferInit(&c->Ring, RECEIVE_RING_DEFAULT_SIZE);
    if (!NT_SUCCESS(status)) {
        // The context already exists when an open begins, so a failed open has to give it up here;
        // otherwise the next open would find one left over. OpenPorts is raised on success alone,
        // so it needs no correction.
        ClosePortContext(r, index);
        return status;
    }
    c->ModemStatus = g_config.modemStatusAtOpen;
    recording::g_records[index] = r;
    InterlockedIncrement(&r->OpenPorts);
    return STATUS_SUCCESS;
}

static NTSTATUS RecClosePort(PDEVICE_OBJECT, ULONG index)
{
    // Only the port index is used, so the record comes from the entry RecOpenPort saved. Without
    // one, after a Reset for example, the call is logged with state 99 and changes nothing. The
    // ring is freed here but the context is not.
    PADAPTER_RECORD r = recording::g_records[index];
    Log(PortCall(5, r, index));
    if (r) {
        if (r->Contexts[index])
            RingBufferFree(&r->Contexts[index]->Ring);
        InterlockedDecrement(&r->OpenPorts);
    }
    return STATUS_SUCCESS;
}

static void RecFreePort(PPORT_OPEN_CONTEXT c)
{
    Log(PortCall(6, c->Record, c->PortIndex));
    RingBufferFree(&c->Ring);
}

static PPORT_OPEN_CONTEXT ContextOfDevice(PDEVICE_OBJECT device)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(device);
    return ext->Record && !ext->IsAdapter ? ext->Record->Contexts[ext->PortIndex] : nullptr;
}

static NTSTATUS RecDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    EnterRequest(ext);
    Log(ext->IsAdapter ? "slot 7 adapter" : PortCall(7, ext->Record, ext->PortIndex));
    PPORT_OPEN_CONTEXT c = ContextOfDevice(device);
    // This default answers an unknown code on an open port. A port without a context, and the
    // adapter device for codes other than the status query, get STATUS_INVALID_DEVICE_REQUEST
    // instead.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    ULONG_PTR info = 0;
    if (ext->IsAdapter && code == IOCTL_USBSERIAL_GET_PORT_STATUS) {
        // Input and output share the system buffer. The input needs just the 4 bytes of PortIndex,
        // while the output must have room for the whole structure, since FillPortStatus writes it
        // in place.
        if (sp->Parameters.DeviceIoControl.OutputBufferLength < sizeof(USBSERIAL_PORT_STATUS) ||
            sp->Parameters.DeviceIoControl.InputBufferLength < 4) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            auto* ps = static_cast<PUSBSERIAL_PORT_STATUS>(irp->AssociatedIrp.SystemBuffer);
            if (ps->PortIndex >= ext->Record->PortCount) {
                status = STATUS_INVALID_PARAMETER;
            } else {
                FillPortStatus(ext->Record, ps);
                status = STATUS_SUCCESS;
                info = sizeof *ps;
            }
        }
    } else if (!c) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (code == IOCTL_USBSERIAL_WAIT_NOTIFY) {
        // A pending request keeps its EnterRequest in force. With any other status this branch
        // calls LeaveRequest but not CompleteIrp, unlike the wait-mask branches, which fall
        // through to the common completion below.
        status = QueueNotify(device, c, irp);
        if (status != STATUS_PENDING)
            LeaveRequest(ext);
        return status;
    } else if (code == TEST_IOCTL_SERIAL_SET_WAIT_MASK) {
        status = SetWaitMask(c, irp);
    } else if (code == TEST_IOCTL_SERIAL_WAIT_ON_MASK) {
        status = WaitOnMask(device, c, irp);
        if (status == STATUS_PENDING)
            return status;
    }
    CompleteIrp(irp, status, info);
    LeaveRequest(ext);
    return status;
}

static NTSTATUS Simple(PDEVICE_OBJECT device, PIRP irp, int slot, NTSTATUS status, ULONG_PTR info)
{
    // Shared end of the simple operations. The call is logged before the IRP is completed, so a
    // test that sees the result also finds the entry. After completion the IRP must not be
    // touched, which is why the status returned is the parameter.
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(device);
    EnterRequest(ext);
    Log(PortCall(slot, ext->Record, ext->PortIndex));
    CompleteIrp(irp, status, info);
    LeaveRequest(ext);
    return status;
}

static NTSTATUS RecInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    return Simple(device, irp, 8, STATUS_SUCCESS, 0);
}

static NTSTATUS RecRead(PDEVICE_OBJECT device, PIRP irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(device);
    PPORT_OPEN_CONTEXT c = ContextOfDevice(device);
    ULONG got = 0;
    if (c && ext->Record->PortStates[ext->PortIndex] == PortOpen)
        got = RingBufferGet(static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer),
                            IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length, &c->Ring);
    return Simple(device, irp, 9, STATUS_SUCCESS, got);
}

// Writes go to the receive ring (a loopback), so a test sees the data come back; they fail while
// the port has no adapter.
static NTSTATUS RecWrite(PDEVICE_OBJECT device, PIRP irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(device);
    PPORT_OPEN_CONTEXT c = ContextOfDevice(device);
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    // An orphaned port keeps its context, so testing c alone would accept data while the adapter
    // is away; the state has to be PortOpen as well.
    if (!c || ext->Record->PortStates[ext->PortIndex] != PortOpen)
        return Simple(device, irp, 10, STATUS_DEVICE_NOT_CONNECTED, 0);
    RingBufferPut(static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer), length, &c->Ring);
    c->BytesSent += length;
    return Simple(device, irp, 10, STATUS_SUCCESS, length);
}

static NTSTATUS RecFlush(PDEVICE_OBJECT device, PIRP irp)
{
    return Simple(device, irp, 11, STATUS_SUCCESS, 0);
}

static NTSTATUS RecCleanup(PDEVICE_OBJECT device, PIRP irp)
{
    return Simple(device, irp, 12, STATUS_SUCCESS, 0);
}

static void RecRestorePort(PADAPTER_RECORD r, PPORT_OPEN_CONTEXT c)
{
    // The suffix " receiving" shows whether ContinuousReception was still set when the port was
    // restored. The ring is left as it was, so bytes not yet read survive the adapter's absence.
    Log(PortCall(13, r, c->PortIndex) + (r->ContinuousReception ? " receiving" : ""));
    c->AdapterGone = FALSE;
    InterlockedIncrement(&r->OpenPorts);
}

static void RecResetTxCredits(PADAPTER_RECORD r, PPORT_OPEN_CONTEXT c)
{
    Log(PortCall(14, r, c->PortIndex));
}

// The order is that of the slot numbers written to the log, so moving an entry means changing its
// number too. The last slot is left empty.
#define RECORDING_TABLE                                                                                         \
    {RecGetIdString, RecGetProductInfo, RecStartAdapterIo, RecSelectConfiguration, RecOpenPort, RecClosePort,  \
     RecFreePort, RecDeviceControl, RecInternalDeviceControl, RecRead, RecWrite, RecFlush, RecCleanup,         \
     RecRestorePort, RecResetTxCredits, NULL}

const PORT_OPERATIONS ClassicPortOperations = RECORDING_TABLE;
const PORT_OPERATIONS TiSerialPortOperations = RECORDING_TABLE;
const PORT_OPERATIONS TiVirtualPortOperations = RECORDING_TABLE;

}  // extern "C"

namespace {

// Number for the next new port node. SetUp puts it back to 5, so the names in a test do not depend
// on the tests run before it.
int g_nextCom = 5;
std::atomic<ULONG> g_failOnInstall{0};
std::atomic<ULONG> g_countAtInstall{0};

// Gives every new port device node a PortName, as the ports class installer does.
void WritePortName(PDEVICE_OBJECT, PCSTR instancePath, PCSTR, PVOID)
{
    std::string path = instancePath;
    if (path.compare(0, 4, "USB\\") == 0) {
        // The exchange takes the request and clears it in one step, so just one USB installation
        // arms the failure. The allocation count is noted first, as the base for
        // AllocationsSinceUsbInstall. USB nodes are adapters and get no port name.
        if (ULONG n = g_failOnInstall.exchange(0)) {
            g_countAtInstall = KtPoolAllocationCount();
            KtPoolFailAllocation(n);
        }
        return;
    }
    NamePortDevice(instancePath, g_nextCom, true);
}

const char* const kPortIds[] = {"TARNWICK_SERIAL_PORT", "GENERIC_SERIAL_PORT", "VRENK_SERIAL_PORT",
                                "TARNWICK_VIRTUAL_PORT", "GENERIC_VIRTUAL_PORT", "TARNWICK_ZARK_PORT",
                                "GENERIC_ZARK_PORT", "GENERIC_SENSOR_PORT", "TARNWICK_LOOKHAVEN_PORT",
                                "KORBISH_SERIAL_PORT", "TARNWICK_QUICK_PORT"};
const char kPortsClass[] = "{4d36e978-e325-11ce-bfc1-08002be10318}";
const char kUsbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";

}  // namespace

void FrameTest::FailAllocationAfterUsbInstall(ULONG n)
{
    g_failOnInstall = n;
}

ULONG FrameTest::AllocationsSinceUsbInstall()
{
    // The base is noted only when a failure was armed, so the difference has meaning only after
    // FailAllocationAfterUsbInstall with a value other than 0.
    return KtPoolAllocationCount() - g_countAtInstall;
}

void FrameTest::SetUp()
{
    recording::Reset();
    g_nextCom = 5;
    g_failOnInstall = 0;
    // The layer must run before a host controller can be added. With the virtual clock, waits of
    // several seconds cost a test no real time and can be compared exactly.
    KtStart(KtClockVirtual);
    kernel::usb::AddHostController(4);
}

void FrameTest::Load()
{
    ASSERT_EQ(STATUS_SUCCESS, KtLoadDriver("TarnSer", DriverEntry, &driver_));
    // A failed assertion returns from Load before this line, so TearDown passes on whether there
    // is a loaded driver to stop.
    loaded_ = true;
    for (const char* id : {"USB\\VID_3B29&PID_0101", "USB\\VID_3B29&PID_0803", "USB\\VID_3B29&PID_0201",
                           "USB\\VID_3B29&PID_0103", "USB\\VID_3B29&PID_1801"})
        KtRegisterDeviceDriver(id, driver_, kUsbClass);
    for (const char* id : kPortIds)
        KtRegisterDeviceDriver(id, driver_, kPortsClass);
    KtSetClassInstaller(WritePortName, nullptr);
}

void FrameTest::TearDown()
{
    StopDriver(devices_, driver_, loaded_, label_);
    loaded_ = false;
}

void FrameTest::SetServiceValue(const char* name, DWORD value)
{
    SetDriverServiceValue(name, value);
}

std::shared_ptr<testkit::usb::SimDevice> FrameTest::MakeAdapter(const std::u16string& serial, uint16_t productId)
{
    auto d = std::make_shared<testkit::usb::SimDevice>(0x3B29, productId, 0x0100);
    d->SetStrings(u"Tarnwick", u"USB Serial Adapter", serial);
    testkit::usb::InterfaceSpec i;
    // Per the USB encoding, bit 7 of the address means IN, type 2 is bulk and 3 is interrupt: bulk
    // IN 1 and bulk OUT 2 with 64-byte packets, and interrupt IN 3 with 32-byte packets.
    i.endpoints = {{0x81, 2, 64, 0}, {0x02, 2, 64, 0}, {0x83, 3, 32, 2}};
    d->SetInterfaces({i});
    return d;
}

void FrameTest::Plug(const std::shared_ptr<testkit::usb::SimDevice>& device, int port)
{
    device->Plug(0, {port});
    // A device plugged in again is listed once, so TearDown does not handle it twice.
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end())
        devices_.push_back(device);
    KtWaitPnpIdle();
}

void FrameTest::Unplug(const std::shared_ptr<testkit::usb::SimDevice>& device)
{
    device->Unplug();
    KtWaitPnpIdle();
}

PADAPTER_RECORD FrameTest::Record(const char* key)
{
    return FindRecordByKey(key);
}

std::string FrameTest::States(PADAPTER_RECORD record)
{
    std::string s;
    for (ULONG i = 0; record && i < record->PortCount; i++)
        s += (i ? " " : "") + std::to_string(record->PortStates[i]);
    return s;
}

std::string FrameTest::PortName(const std::string& instancePath)
{
    // Reads the name from the device node's registry key, so it can still be found while the
    // port's device is gone. A missing key or value gives "".
    std::string key = "System\\CurrentControlSet\\Enum\\" + instancePath + "\\Device Parameters";
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "";
    char value[64] = {0};
    DWORD size = sizeof value - 1, type = 0;
    LONG r = RegQueryValueExA(h, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? std::string(value) : "";
}
