// The simulated USB stack ("\Driver\usbhub"): host controllers on the root bus, their root hubs,
// external hubs, and the PDOs of the devices in their ports, which turn URBs into transfers to
// the simulated devices (usbbus.h).
#include "platform/kernel/usbbus.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/iomanager.h"
#include "platform/kernel/pnpmanager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/usb.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

namespace kernel {
namespace usb {

namespace {

// Simulates the USB driver stack on the kernel layer. AddDevice builds controller and hub device
// objects, ReportPorts creates PDOs for occupied ports, and Dispatch routes IRPs by the kind in
// the device extension. A URB becomes an UrbTransfer that Start records as pending and hands to
// the device; its completion passes through the done queue to CompletionDpc, which fills in the
// URB and completes the IRP. Topology, pipes and transfers live in g_bus under one lock, so
// StartBus must run first. Attaching and detaching change a port, then have its hub queried again.
const ULONG kTag = POOL_TAG('U', 's', 'b', 'H');
const char* const kHubClass = "{36fc9e60-c465-11cf-8056-444553540000}";

struct Hub;
struct Controller;

// The Port object stays while devices come and go in it. pdo is null from an arrival until
// ReportPorts next runs, and null again after a detach, so the next arrival gets a PDO of its own.
struct Port {
    int number = 0;
    Hub* parent = nullptr;
    std::shared_ptr<Device> device;
    PDEVICE_OBJECT pdo = nullptr;
    std::unique_ptr<Hub> hub;  // when the device is a hub
    uint64_t replug = 0;       // the re-attach a cycle has pending (0: none)
    const Device* replugging = nullptr;  // its device
    int failedCycles = 0;      // cycles asked for since the device last started
};

struct Hub {
    Controller* controller = nullptr;
    Port* upstream = nullptr;  // null for a root hub
    // Held by pointer so that a Port keeps its address when GrowHub extends the vector; device
    // extensions and inner hubs point straight at it.
    std::vector<std::unique_ptr<Port>> ports;
    PDEVICE_OBJECT pdo = nullptr;  // the hub's own PDO (root hub PDO or device PDO)
    PDEVICE_OBJECT fdo = nullptr;
    // Empty until FdoPnp has started the hub and registered its interface.
    std::string link;              // its hub interface link, "\??\..."
};

// Hubs and device extensions keep raw pointers to a controller and to the root hub embedded in it,
// so BusState holds controllers by unique_ptr and they do not move when the list grows.
struct Controller {
    int index = 0;
    // Null until AddDevice claims this controller for a PDO of the root bus.
    PDEVICE_OBJECT rootPdo = nullptr;  // on the root bus
    PDEVICE_OBJECT fdo = nullptr;
    Hub rootHub;
    bool rootHubReported = false;
};

// Numbering starts at 1, so a zeroed extension matches none of the kinds.
enum Kind { HcFdo = 1, HubFdo, RootHubPdo, DevicePdo };

// The address of a Pipe is the USBD_PIPE_HANDLE its driver holds. halted is set by a stall or by
// too much data, makes Start refuse further transfers, and is cleared by a pipe reset URB.
struct Pipe {
    uint8_t endpoint = 0;
    uint8_t type = 0;
    uint16_t maxPacket = 0;
    bool halted = false;
};

// One extension layout serves all four kinds of device object, and Dispatch reads kind before it
// relies on the rest. lower is set for the two FDO kinds, which pass IRPs down; the PDOs are the
// bottom of their stacks and complete IRPs themselves.
struct UsbExt {
    Kind kind;
    Controller* controller;
    Hub* hub;    // HubFdo, RootHubPdo: the hub; DevicePdo: the hub it hangs on
    Port* port;  // DevicePdo
    PDEVICE_OBJECT lower;
    // Cleared by DetachPort. From then on DeviceOf gives null for this PDO, and its next remove
    // IRP deletes it.
    bool present;
    UNICODE_STRING link;
};

class UrbTransfer;

// The lock is recursive because holders call helpers that take it again, as DeviceAt does with
// PortState. Submit, Cancel and Event of a device are called after it is released, since a device
// may complete transfers from inside them or from another thread.
struct BusState {
    std::recursive_mutex lock;
    PDRIVER_OBJECT driver = nullptr;
    std::vector<std::unique_ptr<Controller>> controllers;
    // Keeps a transfer alive from Start until CompletionDpc erases it. OnComplete and CancelUrb
    // both look their transfer up here by IRP.
    std::map<PIRP, std::shared_ptr<UrbTransfer>> pending;
    std::map<PDEVICE_OBJECT, std::set<Pipe*>> pipes;  // valid pipe handles per device PDO
    // Owns the pipes, while the sets above hold just their addresses, so the two containers have
    // to change together as they do in DropPipes.
    std::map<Pipe*, std::unique_ptr<Pipe>> pipeStore;
    // Completed transfers in the order they finished, waiting for CompletionDpc.
    std::deque<std::shared_ptr<UrbTransfer>> done;
    KDPC dpc;
    // One counter for root hub and device PDOs alike, so a new PDO does not collide with the name
    // of an old one still being removed.
    int pdoCounter = 0;
    bool started = false;
    // Source of the tokens in Port::replug. It is incremented before use, so the first token is 1
    // and 0 stays free to mean that no re-attach is pending.
    uint64_t replugs = 0;
};

// Cycles a device's driver may ask for without the device starting in between; the next one
// is refused.
const int kMaxFailedCycles = 3;

BusState* g_bus = nullptr;

// Work to run later (After); what is still waiting when the layer stops is dropped.
struct Delayed {
    KTIMER timer;
    KDPC dpc;
    std::function<void()> fn;
};
// A lock of its own, because the set of delayed work lives outside g_bus.
std::mutex g_delayedLock;
std::set<Delayed*> g_delayed;

UsbExt* Ext(PDEVICE_OBJECT d)
{
    return static_cast<UsbExt*>(d->DeviceExtension);
}

// Stalls, babble and short transfers all become STATUS_UNSUCCESSFUL here; a driver that needs the
// exact cause finds the USBD status in the URB header.
NTSTATUS ToNtStatus(int32_t usbd)
{
    if (usbd == USBD_STATUS_SUCCESS)
        return STATUS_SUCCESS;
    if (usbd == USBD_STATUS_CANCELED)
        return STATUS_CANCELLED;
    if (usbd == USBD_STATUS_DEVICE_GONE)
        return STATUS_NO_SUCH_DEVICE;
    return STATUS_UNSUCCESSFUL;
}

// Writes endpoint addresses for device events: 0x81 gives "81" and 0x02 gives "02".
std::string Hex8(unsigned v)
{
    char t[8];
    snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

// A transfer that came from a URB: its completion lands in the bus DPC.
class UrbTransfer : public Transfer {
public:
    PIRP irp = nullptr;
    PURB urb = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    Pipe* pipe = nullptr;
    bool descriptor = false;  // short data is always fine
    int32_t result = 0;
    std::string data;
    std::function<void(UrbTransfer&)> after;  // extra work at completion (select configuration)

protected:
    void OnComplete(int32_t usbdStatus, const std::string& bytes) override;
};

// The transfer goes into the queue before the DPC is requested, so the run that follows finds it.
// If the DPC is already queued, the second request has no effect, but CompletionDpc drains the
// whole queue and so handles both.
void QueueDone(std::shared_ptr<UrbTransfer> t)
{
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        g_bus->done.push_back(std::move(t));
    }
    KeInsertQueueDpc(&g_bus->dpc, nullptr, nullptr);
}

// Runs on whichever thread completed the transfer, so it just stores the result and leaves the URB
// and the IRP to the DPC. The owning pointer is taken from the pending map, which is why Start has
// to register the transfer before anything can complete it.
void UrbTransfer::OnComplete(int32_t usbdStatus, const std::string& bytes)
{
    result = usbdStatus;
    data = bytes;
    std::shared_ptr<UrbTransfer> self;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        auto it = g_bus->pending.find(irp);
        if (it != g_bus->pending.end())
            self = it->second;
    }
    if (self)
        QueueDone(self);
}

// Turns a finished transfer into what the driver sees: data and length in the URB, then the USBD
// status, then the NTSTATUS in the IRP. CompletionDpc calls it before completing the IRP, while
// URB and buffer still belong to the bus.
void FinishUrb(UrbTransfer& t)
{
    PURB urb = t.urb;
    int32_t status = t.result;
    if (t.kind != Transfer::Control || urb->UrbHeader.Function != URB_FUNCTION_SELECT_CONFIGURATION) {
        // Each URB layout keeps its length and buffer elsewhere, so the switch finds them first.
        // Functions without a data stage, such as pipe resets, leave lengthField null and skip the
        // copying.
        ULONG* lengthField = nullptr;
        PVOID buffer = nullptr;
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            lengthField = &urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
            buffer = urb->UrbBulkOrInterruptTransfer.TransferBuffer;
            break;
        case URB_FUNCTION_CONTROL_TRANSFER:
            lengthField = &urb->UrbControlTransfer.TransferBufferLength;
            buffer = urb->UrbControlTransfer.TransferBuffer;
            break;
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
            lengthField = &urb->UrbControlDescriptorRequest.TransferBufferLength;
            buffer = urb->UrbControlDescriptorRequest.TransferBuffer;
            break;
        case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
        case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
        case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
            lengthField = &urb->UrbControlGetStatusRequest.TransferBufferLength;
            buffer = urb->UrbControlGetStatusRequest.TransferBuffer;
            break;
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER:
            lengthField = &urb->UrbControlVendorClassRequest.TransferBufferLength;
            buffer = urb->UrbControlVendorClassRequest.TransferBuffer;
            break;
        default:
            break;
        }
        if (lengthField) {
            if (t.in) {
                // The copy is limited to what the host asked for. With 64 bytes requested, a reply
                // of 10 copies 10 and reports 10, while a reply of 70 copies 64 and reports 64.
                size_t n = std::min<size_t>(t.data.size(), t.length);
                if (n && buffer)
                    memcpy(buffer, t.data.data(), n);
                *lengthField = ULONG(n);
                // A device that sends more than was asked for, such as 70 bytes for a request of
                // 64, fails the URB even though the first 64 were copied, and its pipe stays
                // halted until it is reset.
                if (status == USBD_STATUS_SUCCESS && t.data.size() > t.length) {
                    status = USBD_STATUS_BABBLE_DETECTED;
                    if (t.pipe)
                        t.pipe->halted = true;
                } else if (status == USBD_STATUS_SUCCESS && n < t.length && !t.shortOk && !t.descriptor) {
                    // Fewer bytes than asked for is an error only when the driver did not allow
                    // short transfers. The data that did arrive and its length remain in the URB.
                    status = USBD_STATUS_ERROR_SHORT_TRANSFER;
                }
            } else {
                *lengthField = status == USBD_STATUS_SUCCESS ? ULONG(t.out.size()) : 0;
            }
        }
        // After a stall, later transfers on this pipe fail in Start with
        // USBD_STATUS_ENDPOINT_HALTED until a reset URB clears the flag.
        if (t.pipe && (status == USBD_STATUS_STALL_PID))
            t.pipe->halted = true;
    }
    // The extra step runs before the IRP completes, so a driver whose configuration was selected
    // finds its pipe handles already filled in.
    if (t.after)
        t.after(t);
    urb->UrbHeader.Status = status;
    t.irp->IoStatus.Status = ToNtStatus(status);
    // Byte counts are reported through the URB's own length field, not through the IRP.
    t.irp->IoStatus.Information = 0;
}

// Takes one transfer at a time and releases the bus lock before completing it, because a driver's
// completion routine may submit its next URB straight away and so enter this code again. It
// returns when the queue is empty.
void CompletionDpc(PKDPC, PVOID, PVOID, PVOID)
{
    for (;;) {
        std::shared_ptr<UrbTransfer> t;
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            if (g_bus->done.empty())
                return;
            t = g_bus->done.front();
            g_bus->done.pop_front();
        }
        KIRQL irql;
        IoAcquireCancelSpinLock(&irql);
        // With the routine cleared under the cancel spin lock, a later cancel of this IRP no
        // longer reaches CancelUrb. One that got in earlier has already taken its own reference to
        // the transfer before it released that lock.
        IoSetCancelRoutine(t->irp, nullptr);
        IoReleaseCancelSpinLock(irql);
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            // The entry has to go before IoCompleteRequest: afterwards the driver may reuse the
            // same IRP, and a new transfer would be registered under the same key.
            g_bus->pending.erase(t->irp);
        }
        FinishUrb(*t);
        IoCompleteRequest(t->irp, IO_NO_INCREMENT);
    }
}

// Entered with the cancel spin lock held, as cancel routines are. It looks up the transfer under
// that lock and then works on its own reference, because the DPC may complete the IRP as soon as
// the lock is released.
void CancelUrb(PDEVICE_OBJECT, PIRP irp)
{
    std::shared_ptr<UrbTransfer> t;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        auto it = g_bus->pending.find(irp);
        if (it != g_bus->pending.end())
            t = it->second;
    }
    // This is the last use of irp in the routine.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (!t)
        return;
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        if (Ext(t->pdo)->port)
            device = Ext(t->pdo)->port->device;
    }
    // The device is told first so that it can let go of the transfer. If it completes the transfer
    // from inside Cancel, the Complete below is ignored.
    if (device)
        device->Cancel(t);
    t->Complete(USBD_STATUS_CANCELED);
}

// Gives null once the device has been detached, even while its PDO still exists. The returned
// reference keeps the device object alive for the caller if it is unplugged in the meantime.
std::shared_ptr<Device> DeviceOf(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    UsbExt* e = Ext(pdo);
    if (!e->present || !e->port)
        return nullptr;
    return e->port->device;
}

// Starts a transfer for the URB of irp (pending); completes at once when the device is gone.
NTSTATUS Start(PDEVICE_OBJECT pdo, PIRP irp, std::shared_ptr<UrbTransfer> t)
{
    t->irp = irp;
    t->pdo = pdo;
    // Marked first because the transfer may complete before Start returns. For the same reason
    // each path below returns STATUS_PENDING, including the ones that fail at once: their result
    // also arrives through the DPC.
    IoMarkIrpPending(irp);
    std::shared_ptr<Device> device = DeviceOf(pdo);
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        // Registered before the cancel routine is set and before Submit. A device that completes
        // inside Submit would otherwise not be found by OnComplete, and the IRP would never
        // finish.
        g_bus->pending[irp] = t;
    }
    IoSetCancelRoutine(irp, CancelUrb);
    // Covers an IRP cancelled before the routine was installed. Getting the routine back non-null
    // means no cancel call has taken it, so this thread completes the transfer; null means
    // CancelUrb is already doing so.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        t->Complete(USBD_STATUS_CANCELED);
        return STATUS_PENDING;
    }
    if (!device) {
        t->Complete(USBD_STATUS_DEVICE_GONE);
        return STATUS_PENDING;
    }
    // A halted pipe fails the transfer without the device seeing it.
    if (t->pipe && t->pipe->halted) {
        t->Complete(USBD_STATUS_ENDPOINT_HALTED);
        return STATUS_PENDING;
    }
    device->Submit(t);
    return STATUS_PENDING;
}

// Ends a URB that never became a transfer. The IRP was not marked pending, so the caller returns
// the same status that is stored in it.
NTSTATUS CompleteNow(PIRP irp, PURB urb, int32_t usbd)
{
    if (urb)
        urb->UrbHeader.Status = usbd;
    irp->IoStatus.Status = ToNtStatus(usbd);
    // These three mean that the request itself was malformed, which ToNtStatus would report as a
    // plain failure.
    if (usbd == USBD_STATUS_INVALID_URB_FUNCTION || usbd == USBD_STATUS_INVALID_PARAMETER ||
        usbd == USBD_STATUS_INVALID_PIPE_HANDLE)
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    // Read before the completion, after which the IRP may no longer exist.
    NTSTATUS s = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

// The handle is compared as an address and not dereferenced until it is found among this PDO's
// pipes, so a handle from an earlier configuration or another device gives null.
Pipe* FindPipe(PDEVICE_OBJECT pdo, USBD_PIPE_HANDLE handle)
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    auto& set = g_bus->pipes[pdo];
    Pipe* p = static_cast<Pipe*>(handle);
    return set.count(p) ? p : nullptr;
}

// The pipe objects are freed first, while the set still lists them, and the set goes last. Every
// handle the driver had for this PDO is invalid afterwards.
void DropPipes(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    for (Pipe* p : g_bus->pipes[pdo])
        g_bus->pipeStore.erase(p);
    g_bus->pipes.erase(pdo);
}

// Returns a snapshot, so callers can cancel and complete the transfers without holding the bus
// lock. A null pipe selects all transfers of the PDO, and those already completed but still
// waiting for the DPC are left out.
std::vector<std::shared_ptr<UrbTransfer>> PendingOf(PDEVICE_OBJECT pdo, Pipe* pipe)
{
    std::vector<std::shared_ptr<UrbTransfer>> list;
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    for (auto& p : g_bus->pending)
        if (p.second->pdo == pdo && (!pipe || p.second->pipe == pipe) && !p.second->Done())
            list.push_back(p.second);
    return list;
}

void ControlSetup(UrbTransfer& t, uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint32_t length, bool in)
{
    t.kind = Transfer::Control;
    t.endpoint = 0;
    t.in = in;
    t.setup.bmRequestType = type;
    t.setup.bRequest = request;
    t.setup.wValue = value;
    t.setup.wIndex = index;
    t.setup.wLength = uint16_t(length);
    // length counts what the host wants to receive, so it is 0 for a transfer to the device, whose
    // size is that of out.
    t.length = in ? length : 0;
}

// A control transfer with a data stage from the URB's buffer.
NTSTATUS StartControl(PDEVICE_OBJECT pdo, PIRP irp, const std::shared_ptr<UrbTransfer>& t, ULONG flags,
                      PVOID buffer, ULONG length)
{
    t->shortOk = (flags & USBD_SHORT_TRANSFER_OK) != 0;
    // Data for the device is copied into the transfer, so the device reads its own string and not
    // the driver's buffer.
    if (!t->in && length)
        t->out.assign(static_cast<const char*>(buffer), length);
    return Start(pdo, irp, t);
}

// Runs from FinishUrb after the device has answered SET_CONFIGURATION. It matches each interface
// block of the URB with its descriptor, creates a Pipe for each endpoint it finds, and writes the
// handles back for the driver.
void SelectConfigurationDone(UrbTransfer& t)
{
    PURB urb = t.urb;
    // A failed request leaves the previous configuration's pipes usable.
    if (t.result != USBD_STATUS_SUCCESS)
        return;
    PUSB_CONFIGURATION_DESCRIPTOR config = urb->UrbSelectConfiguration.ConfigurationDescriptor;
    DropPipes(t.pdo);
    urb->UrbSelectConfiguration.ConfigurationHandle = t.pdo;
    // A null descriptor means the device was unconfigured: the old pipes are gone and there is
    // nothing to build.
    if (!config)
        return;
    auto* info = &urb->UrbSelectConfiguration.Interface;
    // The interface blocks are packed one after another up to the URB's own length, which bounds
    // both loops besides the descriptor's counts.
    auto* end = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    for (int i = 0; i < config->bNumInterfaces && reinterpret_cast<PUCHAR>(info) < end; i++) {
        // The search restarts at the beginning of the configuration each time, so the driver may
        // list its interfaces in another order than the descriptor does.
        PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(
            config, config, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
        if (!d)
            break;
        info->Class = d->bInterfaceClass;
        info->SubClass = d->bInterfaceSubClass;
        info->Protocol = d->bInterfaceProtocol;
        // The interface handle is the address of the descriptor inside the driver's own
        // configuration buffer.
        info->InterfaceHandle = d;
        // The endpoints are those between the interface and the next one; a descriptor that
        // claims more than there are gets the pipes found.
        ULONG found = 0;
        auto* limit = reinterpret_cast<PUCHAR>(config) + config->wTotalLength;
        // position is kept across the endpoint loop, so each pass goes on after the endpoint found
        // by the one before.
        auto* position = reinterpret_cast<PUCHAR>(d) + d->bLength;
        for (ULONG p = 0; p < d->bNumEndpoints; p++) {
            PUSB_ENDPOINT_DESCRIPTOR ep = nullptr;
            while (position + 2 <= limit) {
                auto* next = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(position);
                if (next->bLength < 2 || position + next->bLength > limit ||
                    next->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE)
                    break;
                // Descriptors of other types between the endpoints, such as class-specific ones,
                // are stepped over here without using up a pipe slot.
                position += next->bLength;
                if (next->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE && next->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                    ep = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(next);
                    break;
                }
            }
            if (!ep)
                break;
            // Stops when the URB has no room for this pipe slot: p = 2 needs the space up to
            // Pipes[3] to lie within the URB.
            if (reinterpret_cast<PUCHAR>(&info->Pipes[p + 1]) > end)
                break;
            found = p + 1;
            auto pipe = std::make_unique<Pipe>();
            pipe->endpoint = ep->bEndpointAddress;
            pipe->type = ep->bmAttributes & USB_ENDPOINT_TYPE_MASK;
            pipe->maxPacket = ep->wMaxPacketSize;
            PUSBD_PIPE_INFORMATION pi = &info->Pipes[p];
            pi->MaximumPacketSize = ep->wMaxPacketSize;
            pi->EndpointAddress = ep->bEndpointAddress;
            pi->Interval = ep->bInterval;
            pi->PipeType = USBD_PIPE_TYPE(pipe->type);
            pi->PipeHandle = pipe.get();
            // A size the driver chose is kept; only a zero is replaced.
            if (!pi->MaximumTransferSize)
                pi->MaximumTransferSize = 0x10000;
            g_bus->pipes[t.pdo].insert(pipe.get());
            // The raw address is taken before the move, because the pointer is empty by the time
            // it has been stored.
            Pipe* raw = pipe.get();
            g_bus->pipeStore[raw] = std::move(pipe);
        }
        info->NumberOfPipes = found;
        // Steps by the length written in the block and not by the pipes found, since a block keeps
        // its size even when fewer endpoints turned up.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(info) + info->Length);
    }
}

// Translates a URB by its function code. Most codes become a control transfer with a setup packet
// made by ControlSetup, bulk and interrupt URBs are bound to a Pipe, and the pipe requests act on
// the bus's own state as well. Requests with a bad pipe handle or an unknown function go to
// CompleteNow; the rest go through Start.
NTSTATUS SubmitUrb(PDEVICE_OBJECT pdo, PIRP irp, PURB urb)
{
    if (!urb)
        return CompleteNow(irp, nullptr, USBD_STATUS_INVALID_PARAMETER);
    auto t = std::make_shared<UrbTransfer>();
    t->urb = urb;
    std::shared_ptr<Device> device = DeviceOf(pdo);
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        // Request type 0x80 is device-to-host, standard, to the device. wValue holds the
        // descriptor type in its high byte and the index in its low one, so string descriptor
        // (type 3) number 2 gives 0x0302.
        ControlSetup(*t, 0x80, USB_REQUEST_GET_DESCRIPTOR, uint16_t((r.DescriptorType << 8) | r.Index), r.LanguageId,
                     r.TransferBufferLength, true);
        // Descriptors are often requested with a larger buffer than needed, so a short answer is
        // accepted whatever the flags say.
        t->descriptor = true;
        return Start(pdo, irp, t);
    }
    case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        ControlSetup(*t, 0x00, USB_REQUEST_SET_DESCRIPTOR, uint16_t((r.DescriptorType << 8) | r.Index), r.LanguageId,
                     r.TransferBufferLength, false);
        t->out.assign(static_cast<const char*>(r.TransferBuffer), r.TransferBufferLength);
        return Start(pdo, irp, t);
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        PUSB_CONFIGURATION_DESCRIPTOR config = urb->UrbSelectConfiguration.ConfigurationDescriptor;
        // Without a descriptor the value is 0, which in USB returns the device to its unconfigured
        // state.
        ControlSetup(*t, 0x00, USB_REQUEST_SET_CONFIGURATION, config ? config->bConfigurationValue : 0, 0, 0, false);
        t->after = SelectConfigurationDone;
        // The device hears of the configuration before the control transfer reaches it, and also
        // when it goes on to reject that transfer.
        if (device)
            device->Event("CONFIGURATION " + std::to_string(config ? config->bConfigurationValue : 0));
        return Start(pdo, irp, t);
    }
    case URB_FUNCTION_CONTROL_TRANSFER: {
        auto& r = urb->UrbControlTransfer;
        const UCHAR* s = r.SetupPacket;
        bool in = (s[0] & 0x80) != 0;
        // The packet's 16-bit fields are little-endian: bytes 00 03 in positions 2 and 3 give a
        // wValue of 0x0300. The direction comes from the top bit of the first byte, and the length
        // from the URB.
        ControlSetup(*t, s[0], s[1], uint16_t(s[2] | (s[3] << 8)), uint16_t(s[4] | (s[5] << 8)),
                     r.TransferBufferLength, in);
        return StartControl(pdo, irp, t, r.TransferFlags, r.TransferBuffer, r.TransferBufferLength);
    }
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER: {
        auto& r = urb->UrbControlVendorClassRequest;
        USHORT f = urb->UrbHeader.Function;
        bool vendor = f == URB_FUNCTION_VENDOR_DEVICE || f == URB_FUNCTION_VENDOR_INTERFACE ||
                      f == URB_FUNCTION_VENDOR_ENDPOINT || f == URB_FUNCTION_VENDOR_OTHER;
        // Recipient codes of the USB request type: 0 device, 1 interface, 2 endpoint, 3 other.
        uint8_t recipient = (f == URB_FUNCTION_VENDOR_DEVICE || f == URB_FUNCTION_CLASS_DEVICE)       ? 0
                            : (f == URB_FUNCTION_VENDOR_INTERFACE || f == URB_FUNCTION_CLASS_INTERFACE) ? 1
                            : (f == URB_FUNCTION_VENDOR_ENDPOINT || f == URB_FUNCTION_CLASS_ENDPOINT)   ? 2
                                                                                                        : 3;
        bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        // Bit 7 is the direction, bits 5 and 6 tell class from vendor, and the low bits name the
        // recipient. A vendor read from an interface gives 0x80 | 0x40 | 1 = 0xC1; a class write
        // to "other" gives 0x20 | 3 = 0x23.
        uint8_t type = uint8_t((in ? 0x80 : 0) | (vendor ? 0x40 : 0x20) | recipient);
        ControlSetup(*t, type, r.Request, r.Value, r.Index, r.TransferBufferLength, in);
        return StartControl(pdo, irp, t, r.TransferFlags, r.TransferBuffer, r.TransferBufferLength);
    }
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT: {
        auto& r = urb->UrbControlFeatureRequest;
        USHORT f = urb->UrbHeader.Function;
        // Relies on the three set codes being numbered below the three clear codes.
        bool set = f <= URB_FUNCTION_SET_FEATURE_TO_ENDPOINT;
        uint8_t recipient = (f == URB_FUNCTION_SET_FEATURE_TO_DEVICE || f == URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE) ? 0
                            : (f == URB_FUNCTION_SET_FEATURE_TO_INTERFACE || f == URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE)
                                ? 1
                                : 2;
        // Direction and type bits are both zero for a standard request to the device, so the
        // recipient alone is the whole request type.
        ControlSetup(*t, recipient, set ? USB_REQUEST_SET_FEATURE : USB_REQUEST_CLEAR_FEATURE, r.FeatureSelector,
                     r.Index, 0, false);
        return Start(pdo, irp, t);
    }
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT: {
        auto& r = urb->UrbControlGetStatusRequest;
        // The three status codes are consecutive in the order device, interface, endpoint, so the
        // difference is the recipient code 0, 1 or 2.
        uint8_t recipient = uint8_t(urb->UrbHeader.Function - URB_FUNCTION_GET_STATUS_FROM_DEVICE);
        ControlSetup(*t, uint8_t(0x80 | recipient), USB_REQUEST_GET_STATUS, 0, r.Index, r.TransferBufferLength, true);
        return Start(pdo, irp, t);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto& r = urb->UrbBulkOrInterruptTransfer;
        Pipe* pipe = FindPipe(pdo, r.PipeHandle);
        if (!pipe) {
            // A removed device's pipes may already have been dropped, so a missing pipe is
            // reported as a missing device when that is the real cause.
            if (!device)
                return Start(pdo, irp, t);  // gone: completes with USBD_STATUS_DEVICE_GONE
            return CompleteNow(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
        }
        t->pipe = pipe;
        t->kind = pipe->type == USB_ENDPOINT_TYPE_INTERRUPT ? Transfer::Interrupt : Transfer::Bulk;
        t->endpoint = pipe->endpoint;
        // The top bit of an endpoint address is its direction: 0x81 receives from the device and
        // 0x02 sends to it.
        t->in = (pipe->endpoint & 0x80) != 0;
        t->shortOk = (r.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
        if (t->in) {
            t->length = r.TransferBufferLength;
        } else if (r.TransferBufferLength) {
            t->out.assign(static_cast<const char*>(r.TransferBuffer), r.TransferBufferLength);
        }
        return Start(pdo, irp, t);
    }
    case URB_FUNCTION_ABORT_PIPE: {
        Pipe* pipe = FindPipe(pdo, urb->UrbPipeRequest.PipeHandle);
        if (!pipe)
            return CompleteNow(irp, urb, device ? USBD_STATUS_INVALID_PIPE_HANDLE : USBD_STATUS_DEVICE_GONE);
        if (device)
            device->Event("ABORT " + Hex8(pipe->endpoint));
        // The snapshot is taken before the abort URB registers its own transfer, so the abort does
        // not cancel itself. Done transfers are skipped, and one that finishes during the loop
        // keeps its own result, as the first completion wins.
        for (auto& p : PendingOf(pdo, pipe)) {
            if (device)
                device->Cancel(p);
            p->Complete(USBD_STATUS_CANCELED);
        }
        t->kind = Transfer::Control;
        NTSTATUS s = Start(pdo, irp, t);
        // The abort URB ends here if the device has not already completed its transfer. t is still
        // valid even if the DPC has finished the IRP, because this function holds a reference.
        if (!t->Done())
            t->Complete(USBD_STATUS_SUCCESS);
        return s;
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL: {
        CheckIrqlAtMost(PASSIVE_LEVEL, "a pipe reset URB");
        Pipe* pipe = FindPipe(pdo, urb->UrbPipeRequest.PipeHandle);
        if (!pipe)
            return CompleteNow(irp, urb, device ? USBD_STATUS_INVALID_PIPE_HANDLE : USBD_STATUS_DEVICE_GONE);
        // Clearing the stall alone concerns the device's side of the endpoint, so the host's
        // halted flag is left as it is and no RESET event is sent.
        if (urb->UrbHeader.Function != URB_FUNCTION_SYNC_CLEAR_STALL) {
            pipe->halted = false;
            if (device)
                device->Event("RESET " + Hex8(pipe->endpoint));
        }
        if (urb->UrbHeader.Function == URB_FUNCTION_SYNC_RESET_PIPE) {
            NTSTATUS s = Start(pdo, irp, t);
            t->Complete(USBD_STATUS_SUCCESS);
            return s;
        }
        // Request type 0x02 addresses an endpoint, and wIndex names it by its address, direction
        // bit included. The URB completes when the device answers.
        ControlSetup(*t, 0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, pipe->endpoint, 0, false);
        return Start(pdo, irp, t);
    }
    default:
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

// --- Devices, hubs and controllers as Plug and Play sees them ---------------------------------

std::string Narrow16(const std::string& descriptor)
{
    std::string s;
    for (size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        unsigned c = (unsigned char)descriptor[i] | ((unsigned char)descriptor[i + 1] << 8);
        if (!c)
            break;
        s += c > 0xFF ? '?' : char(c);
    }
    return s;
}

bool ReadDeviceDescriptor(Device& d, USB_DEVICE_DESCRIPTOR& dd)
{
    std::string raw = d.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0);
    // Cleared before the size check, so a caller that ignores the result, as the connection
    // information request does, sees zeros and not leftover memory.
    memset(&dd, 0, sizeof dd);
    if (raw.size() < sizeof dd)
        return false;
    memcpy(&dd, raw.data(), sizeof dd);
    return true;
}

PWCHAR Ids(const std::vector<std::string>& ids)
{
    return PoolMultiString(ids, false);
}

// Creates a device object whose zeroed extension carries its kind and is marked present; the
// caller fills in controller, hub and port.
PDEVICE_OBJECT CreateNamedDevice(Kind kind, const char* prefix, int number, ULONG type)
{
    char name[64];
    snprintf(name, sizeof name, "\\Device\\%s%d", prefix, number);
    std::vector<WCHAR> w = Widen(name);
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, w.data());
    PDEVICE_OBJECT d;
    if (!NT_SUCCESS(IoCreateDevice(g_bus->driver, sizeof(UsbExt), &u, type, 0, FALSE, &d)))
        Fail("cannot create %s", name);
    memset(d->DeviceExtension, 0, sizeof(UsbExt));
    Ext(d)->kind = kind;
    Ext(d)->present = true;
    // A device created outside DriverEntry keeps this flag until its creator clears it, and cannot
    // be opened until then.
    d->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return d;
}

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR info)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Answers a bus relations query for a hub: a device seen for the first time gets its PDO here, and
// known ones are listed again. A detached device is missing from the list, which is how Plug and
// Play learns that it has gone.
NTSTATUS ReportPorts(Hub* hub, PIRP irp)
{
    std::vector<PDEVICE_OBJECT> list;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        for (auto& port : hub->ports) {
            // The PDO is created once per arrival. DetachPort clears port->pdo, so a device that
            // is plugged in again gets a new one.
            if (port->device && !port->pdo) {
                port->pdo = CreateNamedDevice(DevicePdo, "USBPDO-", ++g_bus->pdoCounter, FILE_DEVICE_UNKNOWN);
                Ext(port->pdo)->port = port.get();
                Ext(port->pdo)->hub = hub;
                Ext(port->pdo)->controller = hub->controller;
                port->pdo->Flags |= DO_POWER_PAGABLE;
            }
            if (port->device && port->pdo)
                list.push_back(port->pdo);
        }
    }
    // The structure already contains one entry, so this reserves one more than needed and also
    // covers a hub with no devices.
    auto* rel = static_cast<PDEVICE_RELATIONS>(Pool::Get().Allocate(
        PagedPool, sizeof(DEVICE_RELATIONS) + list.size() * sizeof(PDEVICE_OBJECT), kTag, false));
    rel->Count = ULONG(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        rel->Objects[i] = list[i];
        // Each PDO in a relations list carries a reference, which the receiver of the list
        // releases.
        ObReferenceObject(list[i]);
    }
    // The result is left in the IRP without completing it, as FdoPnp still passes it down the
    // stack.
    irp->IoStatus.Information = ULONG_PTR(rel);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

// Handles Plug and Play for the PDO of a plugged-in device. Ids and texts come from the device's
// own descriptors, read anew for each request; a request it does not know is completed with the
// status it came in with.
NTSTATUS DevicePdoPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    UsbExt* e = Ext(pdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR info = irp->IoStatus.Information;
    std::shared_ptr<Device> device;
    bool isHub = false;
    int portNumber = 0;
    {
        // The port's details are copied under the lock, and the descriptors are then read from the
        // device without it.
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        if (e->port) {
            device = e->port->device;
            isHub = e->port->hub != nullptr;
            portNumber = e->port->number;
        }
    }
    USB_DEVICE_DESCRIPTOR dd;
    bool haveDescriptor = device && ReadDeviceDescriptor(*device, dd);
    // The serial number is read in US English (0x409) and stays empty when the device declares
    // none.
    std::string serial = haveDescriptor && dd.iSerialNumber
                             ? Narrow16(device->GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, dd.iSerialNumber, 0x409))
                             : "";
    char text[128];
    switch (sp->MinorFunction) {
    case IRP_MN_QUERY_ID:
        if (!haveDescriptor)
            break;
        switch (sp->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", dd.idVendor, dd.idProduct);
            info = ULONG_PTR(Ids({text}));
            status = STATUS_SUCCESS;
            break;
        case BusQueryInstanceID:
            // A serial number identifies the device whichever port it is in. Without one the port
            // number stands in, so the same device in another port is a different instance.
            if (serial.empty())
                snprintf(text, sizeof text, "%d", portNumber);
            else
                snprintf(text, sizeof text, "%s", serial.c_str());
            info = ULONG_PTR(Ids({text}));
            status = STATUS_SUCCESS;
            break;
        case BusQueryHardwareIDs: {
            char a[64], b[64];
            snprintf(a, sizeof a, "USB\\VID_%04X&PID_%04X&REV_%04X", dd.idVendor, dd.idProduct, dd.bcdDevice);
            snprintf(b, sizeof b, "USB\\VID_%04X&PID_%04X", dd.idVendor, dd.idProduct);
            std::vector<std::string> ids = {a, b};
            // This extra hardware id is the one StartBus registers for the bus driver, so an
            // external hub is driven by AddDevice in this same file.
            if (isHub)
                ids.push_back("USB\\SIMHUB");
            info = ULONG_PTR(Ids(ids));
            status = STATUS_SUCCESS;
            break;
        }
        case BusQueryCompatibleIDs: {
            char a[64], b[64];
            snprintf(a, sizeof a, "USB\\Class_%02X&SubClass_%02X&Prot_%02X", dd.bDeviceClass, dd.bDeviceSubClass,
                     dd.bDeviceProtocol);
            snprintf(b, sizeof b, "USB\\Class_%02X", dd.bDeviceClass);
            info = ULONG_PTR(Ids({a, b}));
            status = STATUS_SUCCESS;
            break;
        }
        default:
            break;
        }
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        if (sp->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription && haveDescriptor &&
            dd.iProduct) {
            info = ULONG_PTR(Ids({Narrow16(device->GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, dd.iProduct, 0x409))}));
            status = STATUS_SUCCESS;
        } else if (sp->Parameters.QueryDeviceText.DeviceTextType == DeviceTextLocationInformation) {
            // The number after Hub_ is the controller's index plus one: port 2 under controller 0
            // reads "Port_#0002.Hub_#0001".
            snprintf(text, sizeof text, "Port_#%04d.Hub_#%04d", portNumber, e->controller ? e->controller->index + 1 : 0);
            info = ULONG_PTR(Ids({text}));
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = sp->Parameters.DeviceCapabilities.Capabilities;
        caps->Removable = TRUE;
        caps->SurpriseRemovalOK = TRUE;
        // Has to agree with the instance id above: it is unique across the system only when it
        // came from a serial number.
        caps->UniqueID = serial.empty() ? FALSE : TRUE;
        caps->Address = ULONG(portNumber);
        caps->UINumber = ULONG(portNumber);
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        // Every sleeping, hibernate and shutdown state maps to D3; only the working state keeps
        // the device in D0.
        for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; s++)
            caps->DeviceState[s] = PowerDeviceD3;
        caps->SystemWake = PowerSystemSleeping3;
        caps->DeviceWake = PowerDeviceD2;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (sp->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            info = ULONG_PTR(TargetRelation(pdo));
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_REMOVE_DEVICE: {
        // Outstanding transfers are ended before their pipes are freed, and both happen before the
        // IRP completes.
        for (auto& p : PendingOf(pdo, nullptr)) {
            if (device)
                device->Cancel(p);
            // A driver removed from a device that is still plugged in sees a cancel, not a missing
            // device.
            p->Complete(e->present ? USBD_STATUS_CANCELED : USBD_STATUS_DEVICE_GONE);
        }
        DropPipes(pdo);
        bool present;
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            present = e->present;
            // The comparison protects a new arrival: the port may already hold another device's
            // PDO, which must not be cleared.
            if (!present && e->port && e->port->pdo == pdo)
                e->port->pdo = nullptr;
            if (!present)
                e->port = nullptr;
        }
        Finish(irp, STATUS_SUCCESS, info);
        // A PDO whose device is still in its port is kept, because ReportPorts will list it again.
        // One whose device has gone has no further use and is deleted after its IRP has completed.
        if (!present)
            IoDeleteDevice(pdo);
        return STATUS_SUCCESS;
    }
    case IRP_MN_QUERY_PNP_DEVICE_STATE: {
        // Asked only of a device that has started: its driver's earlier cycles are forgiven.
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        if (e->present && e->port)
            e->port->failedCycles = 0;
        break;
    }
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    return Finish(irp, status, info);
}

// A port cycle: the device leaves and comes back. A device whose driver asks for one again and
// again without the device starting in between is left where it is, unstarted, and told so
// ("REFUSED").
void CyclePort(PDEVICE_OBJECT pdo)
{
    int controller;
    std::vector<int> path;
    std::shared_ptr<Device> device = DeviceOf(pdo);
    // This runs later than the request that asked for it, so the device may have been unplugged in
    // between; then there is nothing to cycle.
    if (!device || !Locate(device.get(), controller, path))
        return;
    bool refuse;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        UsbExt* e = Ext(pdo);
        if (!e->present || !e->port)
            return;
        // The first three requests bring the count to 1, 2 and 3 and go through; the fourth makes
        // it 4 and is refused. A successful start sets it back to 0 in DevicePdoPnp.
        refuse = ++e->port->failedCycles > kMaxFailedCycles;
        if (refuse)
            e->port->failedCycles = 0;  // a new arrival starts afresh
    }
    if (refuse) {
        device->Event("REFUSED");
        return;
    }
    device->Event("CYCLE");
    Replug(controller, path, 100);
}

NTSTATUS DevicePdoInternal(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        return SubmitUrb(pdo, irp, static_cast<PURB>(sp->Parameters.Others.Argument1));
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        ULONG* out = static_cast<ULONG*>(sp->Parameters.Others.Argument1);
        // A device that has gone is reported as a status of 0 and not as a failed request.
        ULONG status = DeviceOf(pdo) ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
        if (out)
            *out = status;
        return Finish(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
        if (!DeviceOf(pdo))
            return Finish(irp, STATUS_NO_SUCH_DEVICE, 0);
        // The reference keeps the PDO valid until the work item has run. The cycle is posted so
        // that the driver's request finishes without waiting for its own device to be taken away.
        ObReferenceObject(pdo);
        Scheduler::Get().PostWork([pdo] {
            CyclePort(pdo);
            ObDereferenceObject(pdo);
        });
        return Finish(irp, STATUS_SUCCESS, 0);
    case IOCTL_INTERNAL_USB_RESET_PORT:
        if (auto d = DeviceOf(pdo)) {
            // The device is merely told. It stays in its port, and its pipes and pending transfers
            // are left alone.
            d->Event("PORT RESET");
            return Finish(irp, STATUS_SUCCESS, 0);
        }
        return Finish(irp, STATUS_NO_SUCH_DEVICE, 0);
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

template <typename T>
NTSTATUS AnswerName(PIRP irp, ULONG fixed, const std::string& name, T* out, ULONG outLength, WCHAR* nameField)
{
    // Answers a name query in the usual two steps. With fixed = 4 and a name of 5 characters the
    // full size is 4 + 6 * 2 = 16; a buffer of 8 gets just ActualLength = 16, and the caller asks
    // again with 16 bytes.
    ULONG actual = fixed + ULONG((name.size() + 1) * 2);
    out->ActualLength = actual;
    // Too small a buffer is still a success, because the caller needs the length that was just
    // stored.
    if (outLength < actual)
        return Finish(irp, STATUS_SUCCESS, fixed);
    for (size_t i = 0; i < name.size(); i++)
        nameField[i] = WCHAR((unsigned char)name[i]);
    nameField[name.size()] = 0;
    return Finish(irp, STATUS_SUCCESS, actual);
}

std::string WithoutPrefix(const std::string& link)
{
    return link.compare(0, 4, "\\??\\") == 0 ? link.substr(4) : link;
}

// Answers the topology queries that USB viewers send. A controller gives just the name of its root
// hub, and a hub describes itself and its ports. These requests are buffered, so input and output
// share the system buffer.
NTSTATUS HubControl(PDEVICE_OBJECT fdo, PIRP irp)
{
    UsbExt* e = Ext(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLength = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    if (e->kind == HcFdo) {
        if (code != IOCTL_USB_GET_ROOT_HUB_NAME)
            return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        if (outLength < sizeof(ULONG))
            return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
        std::string name = WithoutPrefix(e->controller->rootHub.link);
        auto* out = static_cast<PUSB_ROOT_HUB_NAME>(buffer);
        return AnswerName(irp, sizeof(ULONG), name, out, outLength, out->RootHubName);
    }
    Hub* hub = e->hub;
    // Ports are numbered from 1 on the outside and from 0 in the vector. Null stands for an index
    // out of range, including 0.
    auto portAt = [&](ULONG index) -> Port* {
        if (index < 1 || index > hub->ports.size())
            return nullptr;
        return hub->ports[index - 1].get();
    };
    switch (code) {
    case IOCTL_USB_GET_NODE_INFORMATION: {
        if (outLength < sizeof(USB_NODE_INFORMATION))
            return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
        auto* out = static_cast<PUSB_NODE_INFORMATION>(buffer);
        memset(out, 0, sizeof *out);
        out->NodeType = UsbHub;
        // The start of a USB 2.0 hub descriptor, whose type is 0x29.
        out->u.HubInformation.HubDescriptor.bDescriptorLength = 9;
        out->u.HubInformation.HubDescriptor.bDescriptorType = 0x29;
        out->u.HubInformation.HubDescriptor.bNumberOfPorts = UCHAR(hub->ports.size());
        return Finish(irp, STATUS_SUCCESS, sizeof *out);
    }
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION: {
        if (inLength < sizeof(ULONG) || outLength < sizeof(USB_NODE_CONNECTION_INFORMATION))
            return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
        auto* out = static_cast<PUSB_NODE_CONNECTION_INFORMATION>(buffer);
        // Saved first, because clearing the output below wipes the input that shares its memory.
        ULONG index = out->ConnectionIndex;
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        Port* port = portAt(index);
        if (!port)
            return Finish(irp, STATUS_INVALID_PARAMETER, 0);
        memset(out, 0, sizeof *out);
        out->ConnectionIndex = index;
        // For an empty port the cleared structure is already the answer: a zero connection status
        // means that no device is connected.
        if (port->device) {
            ReadDeviceDescriptor(*port->device, out->DeviceDescriptor);
            out->ConnectionStatus = DeviceConnected;
            out->DeviceIsHub = port->hub ? TRUE : FALSE;
            // Made up from the port number, so the device in port 1 gets address 2.
            out->DeviceAddress = USHORT(index + 1);
        }
        return Finish(irp, STATUS_SUCCESS, sizeof *out);
    }
    case IOCTL_USB_GET_NODE_CONNECTION_NAME: {
        ULONG fixed = offsetof(USB_NODE_CONNECTION_NAME, NodeName);
        if (inLength < sizeof(ULONG) || outLength < fixed)
            return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
        auto* out = static_cast<PUSB_NODE_CONNECTION_NAME>(buffer);
        std::string name;
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            Port* port = portAt(out->ConnectionIndex);
            if (!port)
                return Finish(irp, STATUS_INVALID_PARAMETER, 0);
            // A port without a hub answers with an empty name, as does a hub that has not started
            // yet.
            if (port->hub)
                name = WithoutPrefix(port->hub->link);
        }
        return AnswerName(irp, fixed, name, out, outLength, out->NodeName);
    }
    case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: {
        ULONG fixed = offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName);
        if (inLength < sizeof(ULONG) || outLength < fixed)
            return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
        auto* out = static_cast<PUSB_NODE_CONNECTION_DRIVERKEY_NAME>(buffer);
        PDEVICE_OBJECT pdo;
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            Port* port = portAt(out->ConnectionIndex);
            if (!port)
                return Finish(irp, STATUS_INVALID_PARAMETER, 0);
            pdo = port->pdo;
        }
        WCHAR key[128];
        ULONG length = 0;
        // Fails for an empty port, for a device not yet enumerated and for one that has no driver
        // key. The property is read after the bus lock has been released.
        if (!pdo || !NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof key, key, &length)))
            return Finish(irp, STATUS_INVALID_PARAMETER, 0);
        return AnswerName(irp, fixed, Narrow(key), out, outLength, out->DriverKeyName);
    }
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Stops the completion on its way up, which hands the IRP back to FdoPnp to finish the start and
// complete it there.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Plug and Play for controller and hub FDOs. Relations are filled in here and the IRP is then
// passed down; a start is first completed by the lower driver and then finished here; a removal
// goes down before the FDO is detached and deleted.
NTSTATUS FdoPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    UsbExt* e = Ext(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    UCHAR minor = sp->MinorFunction;
    if (minor == IRP_MN_QUERY_DEVICE_RELATIONS && sp->Parameters.QueryDeviceRelations.Type == BusRelations) {
        if (e->kind == HcFdo) {
            Controller* c = e->controller;
            PDEVICE_OBJECT pdo = nullptr;
            {
                std::lock_guard<std::recursive_mutex> g(g_bus->lock);
                // The root hub's PDO is created at the first query, and later queries report the
                // same one until the controller is removed.
                if (!c->rootHub.pdo) {
                    c->rootHub.pdo = CreateNamedDevice(RootHubPdo, "USBPDO-", ++g_bus->pdoCounter, FILE_DEVICE_BUS_EXTENDER);
                    Ext(c->rootHub.pdo)->controller = c;
                    Ext(c->rootHub.pdo)->hub = &c->rootHub;
                }
                pdo = c->rootHub.pdo;
            }
            auto* rel = static_cast<PDEVICE_RELATIONS>(Pool::Get().Allocate(PagedPool, sizeof(DEVICE_RELATIONS), kTag, false));
            rel->Count = 1;
            rel->Objects[0] = pdo;
            ObReferenceObject(pdo);
            irp->IoStatus.Information = ULONG_PTR(rel);
            irp->IoStatus.Status = STATUS_SUCCESS;
        } else {
            ReportPorts(e->hub, irp);
        }
    }
    if (minor == IRP_MN_START_DEVICE) {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, SignalDone, &event, TRUE, TRUE, TRUE);
        // The event is on this stack frame, so a pending start has to be waited for before the
        // function may go on.
        if (IoCallDriver(e->lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        NTSTATUS s = irp->IoStatus.Status;
        if (NT_SUCCESS(s) && e->kind == HubFdo) {
            UNICODE_STRING link;
            // Registered on the hub's PDO once the lower driver has started. The link is kept
            // because name queries report it and a removal disables it; the system's copy can then
            // be freed.
            if (NT_SUCCESS(IoRegisterDeviceInterface(e->hub->pdo, &GUID_DEVINTERFACE_USB_HUB, nullptr, &link))) {
                IoSetDeviceInterfaceState(&link, TRUE);
                std::lock_guard<std::recursive_mutex> g(g_bus->lock);
                e->hub->link = Narrow(&link);
                RtlFreeUnicodeString(&link);
            }
        }
        return Finish(irp, s, 0);
    }
    if (minor == IRP_MN_START_DEVICE || minor == IRP_MN_QUERY_STOP_DEVICE || minor == IRP_MN_QUERY_REMOVE_DEVICE ||
        minor == IRP_MN_STOP_DEVICE || minor == IRP_MN_CANCEL_STOP_DEVICE || minor == IRP_MN_CANCEL_REMOVE_DEVICE ||
        minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_REMOVE_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    if ((minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_REMOVE_DEVICE) && e->kind == HubFdo) {
        std::vector<WCHAR> w;
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            w = Widen(e->hub->link);
        }
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, w.data());
        // A hub that never started has no link and so nothing to disable.
        if (link.Length)
            IoSetDeviceInterfaceState(&link, FALSE);
    }
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS s = IoCallDriver(e->lower, irp);
    // Tests the saved minor code, as the IRP belongs to the lower driver after IoCallDriver and
    // may already be gone.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            if (e->hub && e->hub->fdo == fdo)
                e->hub->fdo = nullptr;
            if (e->kind == HcFdo && e->controller->fdo == fdo)
                e->controller->fdo = nullptr;
        }
        if (e->kind == HcFdo) {
            char link[32];
            snprintf(link, sizeof link, "\\DosDevices\\HCD%d", e->controller->index);
            IoManager::Get().DeleteLink(link);
            // The root hub PDO is deleted here with its controller, because RootHubPdoPnp merely
            // reports success when it is removed.
            PDEVICE_OBJECT roothub = e->controller->rootHub.pdo;
            e->controller->rootHub.pdo = nullptr;
            if (roothub)
                IoDeleteDevice(roothub);
        }
        // Detaching comes before deleting, and both come last because e lives inside the FDO.
        IoDetachDevice(e->lower);
        IoDeleteDevice(fdo);
    }
    return s;
}

// The counterpart of DevicePdoPnp for a root hub. It has no simulated device behind it, so its ids
// are fixed strings, the first of which matches the registration made in StartBus.
NTSTATUS RootHubPdoPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR info = irp->IoStatus.Information;
    switch (sp->MinorFunction) {
    case IRP_MN_QUERY_ID:
        switch (sp->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            info = ULONG_PTR(Ids({"USB\\ROOT_HUB"}));
            status = STATUS_SUCCESS;
            break;
        case BusQueryInstanceID: {
            char id[16];
            // The controller's index tells root hubs apart, as they all share one device id.
            snprintf(id, sizeof id, "%d", Ext(pdo)->controller->index);
            info = ULONG_PTR(Ids({id}));
            status = STATUS_SUCCESS;
            break;
        }
        case BusQueryHardwareIDs:
            info = ULONG_PTR(Ids({"USB\\ROOT_HUB"}));
            status = STATUS_SUCCESS;
            break;
        default:
            break;
        }
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        sp->Parameters.DeviceCapabilities.Capabilities->UniqueID = FALSE;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    return Finish(irp, status, info);
}

// Single entry point for all four kinds of device object. FDOs pass power IRPs on and answer hub
// queries, device PDOs take URBs, and combinations that make no sense for a kind end with
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS Dispatch(PDEVICE_OBJECT d, PIRP irp)
{
    UsbExt* e = Ext(d);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MajorFunction) {
    case IRP_MJ_PNP:
        if (e->kind == DevicePdo)
            return DevicePdoPnp(d, irp);
        if (e->kind == RootHubPdo)
            return RootHubPdoPnp(d, irp);
        return FdoPnp(d, irp);
    case IRP_MJ_POWER: {
        // Must come before the IRP is passed on or completed, since it may not be touched
        // afterwards.
        PoStartNextPowerIrp(irp);
        if (e->kind == HcFdo || e->kind == HubFdo) {
            IoSkipCurrentIrpStackLocation(irp);
            return PoCallDriver(e->lower, irp);
        }
        UCHAR minor = sp->MinorFunction;
        // PDOs agree to each power change and query; other power requests keep the status they
        // arrived with.
        NTSTATUS s = (minor == IRP_MN_SET_POWER || minor == IRP_MN_QUERY_POWER) ? STATUS_SUCCESS
                                                                              : irp->IoStatus.Status;
        // The device sees its new power state: "POWER D0" ... "POWER D3" (suspend and resume).
        if (e->kind == DevicePdo && minor == IRP_MN_SET_POWER && sp->Parameters.Power.Type == DevicePowerState) {
            int state = int(sp->Parameters.Power.State.DeviceState);
            std::shared_ptr<Device> device = DeviceOf(d);
            // PowerDeviceD0 has the value 1, hence the subtraction: state 4 is reported as "POWER
            // D3".
            if (device && state >= PowerDeviceD0 && state <= PowerDeviceD3)
                device->Event("POWER D" + std::to_string(state - 1));
        }
        return Finish(irp, s, irp->IoStatus.Information);
    }
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        if (e->kind == DevicePdo)
            return DevicePdoInternal(d, irp);
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    case IRP_MJ_DEVICE_CONTROL:
        if (e->kind == HcFdo || e->kind == HubFdo)
            return HubControl(d, irp);
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
        return Finish(irp, STATUS_SUCCESS, 0);
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS AddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo;
    // PDOs made by this driver belong to hubs, so one from another driver is a host controller.
    if (pdo->DriverObject != g_bus->driver) {
        // A host controller on the root bus.
        Controller* c = nullptr;
        {
            std::lock_guard<std::recursive_mutex> g(g_bus->lock);
            // A controller already bound to this PDO wins. Otherwise the first one still without a
            // PDO is taken, which is the newest when controllers are added one by one.
            for (auto& ctl : g_bus->controllers)
                if (ctl->rootPdo == pdo || (!c && !ctl->rootPdo))
                    c = ctl.get();
            if (c)
                c->rootPdo = pdo;
        }
        if (!c)
            return STATUS_NO_SUCH_DEVICE;
        fdo = CreateNamedDevice(HcFdo, "USBFDO-", c->index, FILE_DEVICE_CONTROLLER);
        Ext(fdo)->controller = c;
        c->fdo = fdo;
        char link[32];
        snprintf(link, sizeof link, "\\DosDevices\\HCD%d", c->index);
        IoManager::Get().CreateLink(link, "\\Device\\USBFDO-" + std::to_string(c->index), true);
    } else {
        UsbExt* pe = Ext(pdo);
        // A root hub's PDO names its hub directly, while an external hub is found through the port
        // its PDO stands for. A port without a hub has nothing to drive, and the call fails.
        Hub* hub = pe->kind == RootHubPdo ? pe->hub : (pe->port ? pe->port->hub.get() : nullptr);
        if (!hub)
            return STATUS_NO_SUCH_DEVICE;
        PDEVICE_OBJECT created;
        // A hub's FDO has no name, since it is opened through its interface link. It does not go
        // through CreateNamedDevice, so its extension is prepared here in the same way.
        if (!NT_SUCCESS(IoCreateDevice(g_bus->driver, sizeof(UsbExt), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &created)))
            return STATUS_INSUFFICIENT_RESOURCES;
        fdo = created;
        memset(fdo->DeviceExtension, 0, sizeof(UsbExt));
        Ext(fdo)->kind = HubFdo;
        Ext(fdo)->hub = hub;
        Ext(fdo)->controller = hub->controller;
        Ext(fdo)->present = true;
        // From here on Invalidate can ask Plug and Play to enumerate this hub again.
        hub->pdo = pdo;
        hub->fdo = fdo;
        fdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    }
    Ext(fdo)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags |= DO_BUFFERED_IO;
    return STATUS_SUCCESS;
}

// The device of an external hub: answers descriptors, accepts any control request.
class HubDevice : public Device {
public:
    explicit HubDevice(int ports) : ports_(ports) {}
    std::string GetDescriptor(uint8_t type, uint8_t, uint16_t) override
    {
        // Other descriptors, strings included, come back empty, so the hub has no serial number
        // and its instance id is its port number.
        if (type != USB_DEVICE_DESCRIPTOR_TYPE)
            return "";
        USB_DEVICE_DESCRIPTOR d;
        memset(&d, 0, sizeof d);
        d.bLength = sizeof d;
        d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        d.bcdUSB = 0x0200;
        // Device class 9 is the USB hub class.
        d.bDeviceClass = 9;
        d.bMaxPacketSize0 = 64;
        d.idVendor = 0x0001;
        d.idProduct = 0x0009;
        d.bcdDevice = 0x0100;
        d.bNumConfigurations = 1;
        return std::string(reinterpret_cast<const char*>(&d), sizeof d);
    }
    // Completes at once inside the call, so there is never a transfer left for Cancel to stop.
    void Submit(const TransferPtr& t) override { t->Complete(USBD_STATUS_SUCCESS); }
    void Cancel(const TransferPtr&) override {}

private:
    int ports_;
};

// Follows the first depth entries of path downwards from the root hub. FindPort passes one less
// than the length and GrowHub the full length: for {2, 1} the former gives the hub in root port 2,
// the latter the hub in that hub's port 1. The callers hold the bus lock.
Hub* FindHub(int controller, const std::vector<int>& path, size_t depth)
{
    if (controller < 0 || size_t(controller) >= g_bus->controllers.size())
        Fail("USB: no host controller %d", controller);
    Hub* hub = &g_bus->controllers[controller]->rootHub;
    for (size_t i = 0; i < depth; i++) {
        int p = path[i];
        if (p < 1 || size_t(p) > hub->ports.size() || !hub->ports[p - 1]->hub)
            Fail("USB: no hub at position %zu of the path", i + 1);
        hub = hub->ports[p - 1]->hub.get();
    }
    return hub;
}

// For callers that name a port which has to exist: a wrong path is a failure. PortAt does the same
// walk but returns null, for a re-attach whose hub may have gone.
Port* FindPort(int controller, const std::vector<int>& path)
{
    if (path.empty())
        Fail("USB: an empty port path");
    Hub* hub = FindHub(controller, path, path.size() - 1);
    int p = path.back();
    if (p < 1 || size_t(p) > hub->ports.size())
        Fail("USB: hub has no port %d", p);
    return hub->ports[p - 1].get();
}

// Numbers the ports from 1, to match the paths and the hub queries; port n is found at ports[n -
// 1].
void MakePorts(Hub* hub, Controller* c, int count)
{
    hub->controller = c;
    for (int i = 0; i < count; i++) {
        auto port = std::make_unique<Port>();
        port->number = i + 1;
        port->parent = hub;
        hub->ports.push_back(std::move(port));
    }
}

// The PDO whose stack enumerates the hub's ports.
PDEVICE_OBJECT HubPdo(Hub* hub)
{
    return hub->pdo;
}

void Invalidate(Hub* hub)
{
    // Null until AddDevice has bound the hub to its PDO. Nothing is lost by skipping it then,
    // because the hub is queried for its ports once it starts.
    PDEVICE_OBJECT pdo = HubPdo(hub);
    if (pdo)
        IoInvalidateDeviceRelations(pdo, BusRelations);
}

}  // namespace

// The first call wins and later ones return without effect, so a device, a cancel and a removal
// may race freely. OnComplete runs after lock_ is released: it takes the bus lock, while PendingOf
// holds the bus lock and asks Done for lock_, and holding both here could deadlock.
void Transfer::Complete(int32_t usbdStatus, const std::string& data)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (done_)
            return;
        done_ = true;
    }
    OnComplete(usbdStatus, data);
}

bool Transfer::Done()
{
    std::lock_guard<std::mutex> g(lock_);
    return done_;
}

// Creates the shared state and the driver, and has to run before any other call on the bus. All
// IRP major functions go to Dispatch, which sorts them itself.
void StartBus()
{
    g_bus = new BusState;
    g_bus->driver = IoManager::Get().CreateDriver("usbhub", true);
    for (auto& f : g_bus->driver->MajorFunction)
        f = Dispatch;
    g_bus->driver->DriverExtension->AddDevice = AddDevice;
    KeInitializeDpc(&g_bus->dpc, CompletionDpc, nullptr);
    // The three ids link enumeration back to AddDevice: the first is used by AddHostController,
    // the second is reported by root hub PDOs, and the third by the PDOs of external hubs.
    KtRegisterDeviceDriver("root\\usbhc", g_bus->driver, kHubClass);
    KtRegisterDeviceDriver("USB\\ROOT_HUB", g_bus->driver, kHubClass);
    KtRegisterDeviceDriver("USB\\SIMHUB", g_bus->driver, kHubClass);
}

void ResetBus()
{
    delete g_bus;
    g_bus = nullptr;
    // Work still waiting for its timer is freed without being run.
    std::lock_guard<std::mutex> g(g_delayedLock);
    for (Delayed* d : g_delayed)
        delete d;
    g_delayed.clear();
}

int AddHostController(int rootPorts)
{
    int index;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        auto c = std::make_unique<Controller>();
        c->index = index = int(g_bus->controllers.size());
        MakePorts(&c->rootHub, c.get(), rootPorts);
        // The controller has to be in the list before its root device is created, because
        // AddDevice searches the list for one that has no PDO yet.
        g_bus->controllers.push_back(std::move(c));
    }
    PDEVICE_OBJECT pdo;
    KtCreateRootDevice("Root\\USBHC", "root\\usbhc", &pdo);
    // KtCreateRootDevice starts the controller; its AddDevice found it by the root PDO, so the
    // PDO must be known first: create it, then start.
    (void)pdo;
    return index;
}

void AddHub(int controller, const std::vector<int>& path, int ports)
{
    Hub* parent;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        Port* port = FindPort(controller, path);
        if (port->device)
            Fail("USB: port already holds a device");
        // Hub and device are set under one lock, so that an enumeration does not see the device
        // without its hub and leave out the hub's hardware id.
        port->hub = std::make_unique<Hub>();
        MakePorts(port->hub.get(), g_bus->controllers[controller].get(), ports);
        port->hub->upstream = port;
        port->device = std::make_shared<HubDevice>(ports);
        parent = port->parent;
    }
    // Done after the lock is released. Unlike Attach, this call then waits for Plug and Play, so
    // that devices can be attached below the new hub next.
    Invalidate(parent);
    KtWaitPnpIdle();
}

namespace {

// The port at path, or null when there is no such port (a hub on the way has gone).
Port* PortAt(int controller, const std::vector<int>& path)
{
    // The caller holds the bus lock, and the pointer is good only as long as the hub containing
    // the port stays.
    if (controller < 0 || size_t(controller) >= g_bus->controllers.size() || path.empty())
        return nullptr;
    Hub* hub = &g_bus->controllers[controller]->rootHub;
    for (size_t i = 0; i < path.size(); i++) {
        int p = path[i];
        if (p < 1 || size_t(p) > hub->ports.size())
            return nullptr;
        Port* port = hub->ports[p - 1].get();
        if (i + 1 == path.size())
            return port;
        if (!port->hub)
            return nullptr;
        hub = port->hub.get();
    }
    return nullptr;
}

// The device was put into the port (under the bus lock): it connects, and the hub reports it.
void Connected(Port* port, const std::shared_ptr<Device>& device)
{
    device->Event("CONNECT");
    Invalidate(port->parent);
}

// Takes the device out of its port; keepCycle leaves a cycle's pending re-attach in place.
void DetachPort(int controller, const std::vector<int>& path, bool keepCycle)
{
    Hub* parent;
    std::shared_ptr<Device> device;
    PDEVICE_OBJECT pdo;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        Port* port = FindPort(controller, path);
        // An ordinary detach also ends a cycle in progress, so the device does not come back by
        // itself.
        if (!keepCycle)
            port->replug = 0;
        device = port->device;
        pdo = port->pdo;
        port->device = nullptr;
        port->hub.reset();
        // Marks the PDO before its transfers are ended, so URBs that arrive from now on get
        // USBD_STATUS_DEVICE_GONE from Start. The PDO itself lives on until its remove IRP.
        if (pdo)
            Ext(pdo)->present = false;
        port->pdo = nullptr;
        parent = port->parent;
    }
    // Detaching an empty port is no error; at most it has ended a pending re-attach.
    if (!device)
        return;
    device->Event("DISCONNECT");
    if (pdo)
        for (auto& p : PendingOf(pdo, nullptr)) {
            device->Cancel(p);
            p->Complete(USBD_STATUS_DEVICE_GONE);
        }
    // The new query leaves the PDO out of the hub's list, and Plug and Play then removes its
    // stack.
    Invalidate(parent);
}

}  // namespace

void Attach(int controller, const std::vector<int>& path, std::shared_ptr<Device> device)
{
    Port* port;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        port = FindPort(controller, path);
        // A port holds one device at a time, and the check shares the lock with the assignment, so
        // two attaches cannot both succeed.
        if (port->device)
            Fail("USB: port already holds a device");
        port->replug = 0;  // an arrival ends a cycle's pending re-attach
        port->device = device;
    }
    // The lock is released first, because the device's Event is outside code that may call back
    // into the bus.
    Connected(port, device);
}

void Detach(int controller, const std::vector<int>& path)
{
    DetachPort(controller, path, false);
}

void Replug(int controller, const std::vector<int>& path, uint32_t afterMs)
{
    std::shared_ptr<Device> device;
    uint64_t token;
    {
        std::lock_guard<std::recursive_mutex> g(g_bus->lock);
        Port* port = FindPort(controller, path);
        device = port->device;
        if (!device)
            return;
        // The token identifies this one cycle. A later Replug of the same port overwrites it, and
        // an Attach or Detach sets it to 0.
        token = port->replug = ++g_bus->replugs;
        // Lets Remove recognise the device while it is between leaving and coming back.
        port->replugging = device.get();
    }
    // Keeps the token just stored; with false it would be cleared and the device would not return.
    DetachPort(controller, path, true);
    // The device comes back unless it left or another arrived at its port meanwhile.
    After(afterMs, [controller, path, device, token] {
        // The timer function runs at DISPATCH_LEVEL, so the re-attach itself is handed on to a
        // work item.
        Scheduler::Get().PostWork([controller, path, device, token] {
            Port* port;
            {
                std::lock_guard<std::recursive_mutex> g(g_bus->lock);
                port = PortAt(controller, path);
                // The port is looked up afresh because its hub may be gone by now. If this cycle
                // had token 7 and the port holds 0 or 8, the cycle has been ended or replaced, and
                // the device stays out.
                if (!port || port->replug != token || port->device)
                    return;
                port->replug = 0;
                port->device = device;
            }
            Connected(port, device);
        });
    });
}

void Remove(const Device* device)
{
    int controller;
    std::vector<int> path;
    // An attached device is simply detached, which clears any token as well.
    if (Locate(device, controller, path))
        return Detach(controller, path);
    // In the middle of a cycle the device is in no port, so the whole tree is searched for the
    // port that is waiting for it, and its token is cleared. A device the bus does not know
    // changes nothing.
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    std::function<void(Hub*)> walk = [&](Hub* hub) {
        for (auto& port : hub->ports) {
            if (port->replug && port->replugging == device)
                port->replug = 0;
            if (port->hub)
                walk(port->hub.get());
        }
    };
    for (auto& c : g_bus->controllers)
        walk(&c->rootHub);
}

int PortState(int controller, const std::vector<int>& path)
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    if (controller < 0 || size_t(controller) >= g_bus->controllers.size())
        return -1;
    Hub* hub = &g_bus->controllers[controller]->rootHub;
    for (size_t i = 0; i < path.size(); i++) {
        int p = path[i];
        if (p < 1 || size_t(p) > hub->ports.size())
            return -1;
        Port* port = hub->ports[p - 1].get();
        // The hub is tested first, because a port with a hub also holds a HubDevice and would
        // otherwise count as an ordinary device.
        if (i + 1 == path.size())
            return port->hub ? 2 : port->device ? 1 : 0;
        if (!port->hub)
            return -1;
        hub = port->hub.get();
    }
    return 2;
}

std::shared_ptr<Device> DeviceAt(int controller, const std::vector<int>& path)
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    // Null also for a port that holds a hub, as its state is 2. The check comes first because
    // FindPort fails on a port that does not exist, where this function has to return null.
    if (PortState(controller, path) != 1)
        return nullptr;
    return FindPort(controller, path)->device;
}

int ControllerCount()
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    return int(g_bus->controllers.size());
}

void GrowHub(int controller, const std::vector<int>& hubPath, int ports)
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    Hub* hub = FindHub(controller, hubPath, hubPath.size());
    // Starts at the present size, so a hub of 4 ports grown to 6 gets ports 5 and 6, and asking
    // for fewer than it has changes nothing. The new ports are empty, so there is nothing to
    // enumerate.
    for (int i = int(hub->ports.size()); i < ports; i++) {
        auto port = std::make_unique<Port>();
        port->number = i + 1;
        port->parent = hub;
        hub->ports.push_back(std::move(port));
    }
}

// Searches each controller depth-first, using path as the stack of port numbers. On a match the
// stack is left as it stands and is the answer; on failure path ends up empty and controller keeps
// its old value.
bool Locate(const Device* device, int& controller, std::vector<int>& path)
{
    std::lock_guard<std::recursive_mutex> g(g_bus->lock);
    std::function<bool(Hub*, std::vector<int>&)> walk = [&](Hub* hub, std::vector<int>& p) {
        for (auto& port : hub->ports) {
            p.push_back(port->number);
            if (port->device.get() == device)
                return true;
            if (port->hub && walk(port->hub.get(), p))
                return true;
            // Undoes this port's entry before its neighbour is tried.
            p.pop_back();
        }
        return false;
    };
    for (auto& c : g_bus->controllers) {
        path.clear();
        if (walk(&c->rootHub, path)) {
            controller = c->index;
            return true;
        }
    }
    return false;
}

// Each call owns a Delayed object with its timer and DPC, which frees itself after running fn.
// Until then g_delayed lists it, so that ResetBus can free what has not run.
void After(uint32_t ms, std::function<void()> fn)
{
    auto* p = new Delayed;
    p->fn = std::move(fn);
    {
        std::lock_guard<std::mutex> g(g_delayedLock);
        g_delayed.insert(p);
    }
    KeInitializeTimer(&p->timer);
    KeInitializeDpc(&p->dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<Delayed*>(context);
        {
            std::lock_guard<std::mutex> g(g_delayedLock);
            // Taken off the list before fn runs, so that ResetBus does not free the object a
            // second time.
            g_delayed.erase(self);
        }
        self->fn();
        delete self;
    }, p);
    LARGE_INTEGER due;
    // A negative due time is relative and counted in units of 100 ns: 100 ms gives -1,000,000.
    due.QuadPart = -LONGLONG(ms) * 10000;
    KeSetTimer(&p->timer, due, &p->dpc);
}

}  // namespace usb
}  // namespace kernel
