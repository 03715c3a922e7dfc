// USB transport helpers on a plugged adapter: descriptor reads with the string trimming, and
// an asynchronous URB on a driver-allocated request.
#include "driver/frame/tests/recordingfamily.h"

namespace {

using testkit::usb::Reply;

// Plugs a simulated adapter in, takes its adapter device from the record found by serial number,
// and calls the transport helpers on that device directly. The first test checks bytes, lengths
// and ownership of descriptor reads. The second sends a vendor request whose completion routine
// copies the answer into a result on the test's stack, frees everything and then wakes the test.
class TransportTest : public FrameTest {};

TEST_F(TransportTest, DescriptorReadsTrimStringsAtTheirFirstZeroCharacter)
{
    Load();
    auto adapter = MakeAdapter(u"TW000800");
    adapter->SetString(5, std::u16string(u"AB\0CD", 5));
    Plug(adapter);
    PDEVICE_OBJECT a = Record("TW000800")->AdapterDevice;
    struct Case {
        UCHAR type, index;
        NTSTATUS status;
        ULONG length;
        std::string head;  // first bytes expected
    };
    // String 5 holds five characters, so 12 bytes arrive; the cut at the zero leaves "AB", 2 + 2 *
    // 2 = 6 bytes, and the first byte is rewritten to 06. String 3 is the eight-character serial,
    // 2 + 2 * 8 = 18. The interface type is refused before anything is sent.
    const Case cases[] = {
        {USB_DEVICE_DESCRIPTOR_TYPE, 0, STATUS_SUCCESS, 18, std::string("\x12\x01", 2)},
        {USB_STRING_DESCRIPTOR_TYPE, 0, STATUS_SUCCESS, 4, std::string("\x04\x03\x09\x04", 4)},
        {USB_STRING_DESCRIPTOR_TYPE, 3, STATUS_SUCCESS, 18, std::string("\x12\x03T\0W\0", 6)},
        {USB_STRING_DESCRIPTOR_TYPE, 5, STATUS_SUCCESS, 6, std::string("\x06\x03" "A\0B\0", 6)},
        {USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, STATUS_SUCCESS, 39, std::string("\x09\x02\x27\x00", 4)},
        {USB_INTERFACE_DESCRIPTOR_TYPE, 0, STATUS_INVALID_PARAMETER, 0, ""},
    };
    for (const Case& c : cases) {
        // Non-null and non-zero on entry, so the refused type shows that both outputs are cleared
        // on failure too.
        PVOID buffer = reinterpret_cast<PVOID>(1);
        ULONG length = 99;
        EXPECT_EQ(c.status, GetUsbDescriptor(a, c.type, c.index, &buffer, &length)) << int(c.type) << "/" << int(c.index);
        EXPECT_EQ(c.length, length) << int(c.type) << "/" << int(c.index);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(c.head, std::string(static_cast<char*>(buffer), c.head.size()));
            // A successful read hands its pool buffer to the caller.
            ExFreePool(buffer);
        } else {
            EXPECT_EQ(nullptr, buffer);
        }
    }
}

struct AsyncResult {
    KEVENT done;
    NTSTATUS status = STATUS_PENDING;
    ULONG length = 0;
    UCHAR data[8] = {0};
};

NTSTATUS AsyncDone(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    auto* r = static_cast<AsyncResult*>(context);
    // SubmitUrbAsync left the URB in the stack location it reserved for the adapter, which is the
    // current one here.
    PURB urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument2);
    r->status = irp->IoStatus.Status;
    r->length = urb->UrbControlVendorClassRequest.TransferBufferLength;
    memcpy(r->data, urb->UrbControlVendorClassRequest.TransferBuffer, sizeof r->data);
    ExFreePool(urb->UrbControlVendorClassRequest.TransferBuffer);
    ExFreePool(urb);
    IoFreeIrp(irp);
    // Balances the request that SubmitUrbAsync entered. It comes before the event, because the
    // test compares RequestCount as soon as it wakes.
    LeaveRequest(DeviceExt(device));
    KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
    // The request is already freed, so the I/O manager must not go on completing it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(TransportTest, AnAsynchronousUrbCompletesThroughTheCallersRoutine)
{
    Load();
    auto adapter = MakeAdapter(u"TW000801");
    adapter->OnControl([](const kernel::usb::Setup& s, const std::string&) {
        // The third byte echoes the request code, so the test can tell that 0x33 reached the
        // adapter.
        return Reply::Data(std::string("\x5A\xA5", 2) + char(s.bRequest)).After(30);
    });
    Plug(adapter);
    PDEVICE_OBJECT a = Record("TW000801")->AdapterDevice;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), TARN_POOL_TAG));
    auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 8, TARN_POOL_TAG));
    memset(urb, 0, sizeof(URB));
    memset(buffer, 0, 8);
    // Room for 8 bytes with a 3-byte answer, hence the flag that accepts a short transfer.
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0x33, 0, 0, buffer, NULL, 8, NULL);
    AsyncResult result;
    KeInitializeEvent(&result.done, NotificationEvent, FALSE);
    PIRP irp = nullptr;
    LONG before = DeviceExt(a)->RequestCount;
    NTSTATUS s = SubmitUrbAsync(a, urb, &irp, AsyncDone, &result, nullptr);
    EXPECT_TRUE(s == STATUS_PENDING || s == STATUS_SUCCESS);
    // Only the pointer's value is compared; the completion routine may already have freed the
    // request.
    EXPECT_NE(nullptr, irp);
    KeWaitForSingleObject(&result.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(STATUS_SUCCESS, result.status);
    EXPECT_EQ(3u, result.length);
    EXPECT_EQ(std::string("\x5A\xA5\x33", 3), std::string(reinterpret_cast<char*>(result.data), 3));
    EXPECT_EQ(before, DeviceExt(a)->RequestCount);
}

}  // namespace
