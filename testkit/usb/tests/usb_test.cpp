// The USB bus of the kernel layer with a simulated device and the toy USB driver: enumeration and
// configuration, vendor requests against a scripted exchange table, short transfers and
// zero-length packets, stalls and halted pipes, aborts and time-outs, port status, cycling and
// unplugging, the hub walk of the location text, and fault injection.
#include "testkit/usb/simdevice.h"
#include "testkit/usb/tests/toyusb.h"

#include "platform/kernel/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using testkit::usb::Exchange;
using testkit::usb::Reply;
using testkit::usb::SimDevice;

namespace {

// The outcome of one control call. The status is the one inside the answer when there is an
// answer, otherwise that of the failed control request.
struct Answer {
    NTSTATUS status = 0;
    LONG usbd = 0;
    std::string data;
};

// Gives each test a fresh kernel layer with the toy driver loaded, one simulated device plugged in
// and a file open on it. The helpers build the driver's input buffers and take its answers apart.
class UsbBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With virtual time the tests can demand exact durations, and the 10-second time-out costs
        // no real waiting.
        KtStart(KtClockVirtual);
        ASSERT_EQ(STATUS_SUCCESS, KtLoadDriver("ToyUsb", ToyUsbDriverEntry, &driver_));
        // The ids must match those of MakeDevice, and the registration precedes Plug so that the
        // new device finds its driver.
        KtRegisterDeviceDriver("USB\\VID_3B29&PID_0247", driver_, "{50906cb8-ba12-11d1-bf5d-0000f805f530}");
        kernel::usb::AddHostController(4);
        device_ = MakeDevice(u"SER123");
        // First controller, root port 2; HubWalkFindsTheDevicesPort expects this place as "012".
        device_->Plug(0, {2});
        // Enumeration goes on after Plug returns; the start count and the device link are there
        // only once it has settled.
        KtWaitPnpIdle();
        ASSERT_EQ(1, ToyUsbStarted());
        ASSERT_EQ(STATUS_SUCCESS, KtOpenFile("\\\\.\\TOYUSB0", &file_));
    }
    void TearDown() override
    {
        // Tests that close the file or drop the device set the member to null, so that neither is
        // released twice.
        if (file_)
            KtCloseFile(file_);
        if (device_)
            device_->Unplug();
        // The removal has to finish before the driver whose code carries it out is unloaded.
        KtWaitPnpIdle();
        KtUnloadDriver(driver_);
        char report[2048];
        // Asked after the unload, when nothing of the driver should remain, and before KtStop ends
        // the layer. The report text appears only on failure.
        EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << report;
        KtStop();
    }

    static std::shared_ptr<SimDevice> MakeDevice(const std::u16string& serial)
    {
        // The third number is the device release, which comes back as REV_0105 in the hardware id.
        auto d = std::make_shared<SimDevice>(0x3B29, 0x0247, 0x0105);
        d->SetStrings(u"Maker", u"Toy Adapter", serial);
        testkit::usb::InterfaceSpec i;
        // Each entry begins with address, transfer type and packet size: 0x81 bulk in and 0x02
        // bulk out with 64 bytes, 0x83 interrupt in with 16. Types 2 and 3 are the USB codes for
        // bulk and interrupt.
        i.endpoints = {{0x81, 2, 64, 0}, {0x02, 2, 64, 0}, {0x83, 3, 16, 1}};
        d->SetInterfaces({i});
        return d;
    }

    // Sends one control code and splits the answer. outLength counts the data alone; room for the
    // two status words is added here, so that 64 makes a buffer of 72 bytes.
    Answer Call(ULONG code, const std::string& in, ULONG outLength)
    {
        Answer a;
        std::string out(outLength + 2 * sizeof(LONG), '\0');
        ULONG_PTR n = 0;
        a.status = KtDeviceIoControl(file_, code, in.data(), ULONG(in.size()), &out[0], ULONG(out.size()), &n);
        // If the control request itself failed, there are no status words to unpack and its own
        // status stays in the answer.
        if (NT_SUCCESS(a.status) && n >= 2 * sizeof(LONG)) {
            memcpy(&a.status, out.data(), sizeof(LONG));
            memcpy(&a.usbd, out.data() + sizeof(LONG), sizeof(LONG));
            a.data = out.substr(2 * sizeof(LONG), n - 2 * sizeof(LONG));
        }
        return a;
    }

    // Builds the packed ToyVendor header, followed by the data for an OUT request. For IN the
    // length field is readLength, for OUT the size of data, so readLength can stay 0 there.
    Answer Vendor(UCHAR request, USHORT value, USHORT index, ULONG flags, const std::string& data, ULONG readLength = 0)
    {
        ToyVendor v{request, value, index, flags, (flags & USBD_TRANSFER_DIRECTION_IN) ? readLength : ULONG(data.size())};
        std::string in(reinterpret_cast<const char*>(&v), sizeof v);
        return Call(TOYUSB_VENDOR, in + data, readLength);
    }

    // The driver derives the transfer size from the output buffer, so length decides how much is
    // read; the input carries only the flags.
    Answer Read(ULONG length, ULONG flags = USBD_SHORT_TRANSFER_OK)
    {
        return Call(TOYUSB_READ, std::string(reinterpret_cast<const char*>(&flags), sizeof flags), length);
    }

    // Asks for four bytes of data because the driver answers with the number of bytes sent.
    Answer Write(const std::string& data) { return Call(TOYUSB_WRITE, data, sizeof(ULONG)); }

    // Reads in another thread (taking part in the clock); once the read waits, runs meanwhile,
    // then returns the read's answer.
    Answer ReadWhile(const std::function<void()>& meanwhile)
    {
        // Tells the test thread that the reader takes part in the clock. Without this, the sleep
        // below could pass before the reader counts.
        std::atomic<bool> joined{false};
        Answer answer;
        std::thread reader([&] {
            KtJoinClock();
            joined = true;
            answer = Read(64);
            KtLeaveClock();
        });
        while (!joined)
            std::this_thread::yield();
        // Five virtual milliseconds let the reader reach its wait and are far from its 10-second
        // limit, so the read is still pending when meanwhile runs.
        KtSleepMs(5);
        meanwhile();
        KtLeaveClock();  // joining blocks outside the layer
        reader.join();
        // Takes this thread back into the clock, as the counterpart of the KtLeaveClock before the
        // join.
        KtJoinClock();
        return answer;
    }

    PDRIVER_OBJECT driver_ = nullptr;
    KT_HANDLE file_ = nullptr;
    std::shared_ptr<SimDevice> device_;
};

TEST_F(UsbBusTest, EnumerationReadsDescriptorsAndSelectsTheConfiguration)
{
    PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath("USB\\VID_3B29&PID_0247\\SER123");
    ASSERT_NE(nullptr, pdo);
    WCHAR ids[128];
    ULONG length;
    ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids, ids, &length));
    // A multi-string list: each id ends with a null and one more ends the list. The literal's own
    // terminator serves as that last one, so std::size gives 54 characters, which must equal the
    // returned length of 108 bytes halved.
    const char16_t expectedIds[] = u"USB\\VID_3B29&PID_0247&REV_0105\0USB\\VID_3B29&PID_0247\0";
    EXPECT_EQ(std::u16string(expectedIds, std::size(expectedIds)), std::u16string(ids, length / 2));
    ASSERT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(pdo, DevicePropertyDeviceDescription, sizeof ids, ids, &length));
    EXPECT_EQ(u"Toy Adapter", std::u16string(ids));

    std::string config = device_->ConfigDescriptor();
    // The same order as in StartDevice: 18 bytes of device descriptor, 9 of configuration header,
    // the whole configuration, then SET_CONFIGURATION. The fields are request type, request,
    // value, index and length.
    std::vector<std::string> expected = {
        "CTRL 80 06 0100 0000 18 -> " + testkit::usb::UsbTrace::Hex(device_->DeviceDescriptor()),
        "CTRL 80 06 0200 0000 9 -> " + testkit::usb::UsbTrace::Hex(config.substr(0, 9)),
        "CTRL 80 06 0200 0000 " + std::to_string(config.size()) + " -> " + testkit::usb::UsbTrace::Hex(config),
        "EVENT CONFIGURATION 1",
        "CTRL 00 09 0001 0000 0 -> ACK",
    };
    std::vector<std::string> seen;
    // Keeps control transfers and configuration events and leaves out others, such as the connect
    // event. The comparison is exact, so an additional control transfer would fail the test.
    for (auto& l : device_->Trace().Lines())
        if (l.compare(0, 4, "CTRL") == 0 || l.compare(0, 19, "EVENT CONFIGURATION") == 0)
            seen.push_back(l);
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(1, device_->Configuration());

    Answer pipes = Call(TOYUSB_PIPES, "", sizeof(ToyPipes));
    ASSERT_EQ(sizeof(ToyPipes), pipes.data.size());
    ToyPipes p;
    memcpy(&p, pipes.data.data(), sizeof p);
    EXPECT_EQ(0x81, p.bulkIn);
    EXPECT_EQ(0x02, p.bulkOut);
    EXPECT_EQ(0x83, p.interrupt);
    // The size shows that the driver took the packet size from the matching pipe: the bulk pipes
    // have 64.
    EXPECT_EQ(16, int(p.interruptSize));
}

TEST_F(UsbBusTest, VendorRequestsFollowTheScriptedExchangeTable)
{
    // Drops the enumeration's transfers, so that the index into the trace further down counts from
    // the first scripted request.
    device_->Trace().Clear();
    // Request type C0 is a vendor request that reads from the device, 40 one that writes to it.
    // For writes the payload follows the length, as in "2 AA BB".
    device_->Script({
        {"CTRL C0 01 0000 0000 24", Reply::Data(std::string(24, '\x11'))},
        {"CTRL 40 85 0001 0003 0", Reply::Ack()},
        {"CTRL C0 89 0000 0003 1", Reply::Data("\xB0")},
        {"CTRL 40 04 7C00 0000 2 AA BB", Reply::Stall()},
        {"CTRL C0 05 0010 0000 8", Reply::Data("abc")},
        {"CTRL C0 05 0010 0000 8", Reply::Data("abc")},
    });
    Answer a = Vendor(0x01, 0, 0, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, "", 24);
    EXPECT_EQ(STATUS_SUCCESS, a.status);
    EXPECT_EQ(std::string(24, '\x11'), a.data);
    EXPECT_EQ(STATUS_SUCCESS, Vendor(0x85, 1, 3, 0, "").status);
    a = Vendor(0x89, 0, 3, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, "", 1);
    EXPECT_EQ("\xB0", a.data);
    a = Vendor(0x04, 0x7C00, 0, 0, "\xAA\xBB");
    // The control call itself succeeded; both codes come from inside the answer, which is how a
    // failed URB reaches the program.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, a.status);
    EXPECT_EQ(USBD_STATUS_STALL_PID, a.usbd);
    // Three bytes where eight were asked: only a short-transfer-tolerant request succeeds.
    a = Vendor(0x05, 0x10, 0, USBD_TRANSFER_DIRECTION_IN, "", 8);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, a.status);
    EXPECT_EQ(USBD_STATUS_ERROR_SHORT_TRANSFER, a.usbd);
    // The three bytes are delivered although the request failed, since the driver copies the data
    // before it looks at any status.
    EXPECT_EQ("abc", a.data);
    a = Vendor(0x05, 0x10, 0, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, "", 8);
    EXPECT_EQ(STATUS_SUCCESS, a.status);
    EXPECT_EQ("abc", a.data);
    EXPECT_TRUE(device_->ScriptErrors().empty());
    EXPECT_EQ("CTRL 40 04 7C00 0000 2 AA BB -> STALL", device_->Trace().Lines("CTRL")[3]);

    // A request off the script is refused and reported.
    Vendor(0x07, 0x4000, 1, 0, "");
    ASSERT_EQ(1u, device_->ScriptErrors().size());
    EXPECT_EQ("unexpected CTRL 40 07 4000 0001 0", device_->ScriptErrors()[0]);
}

TEST_F(UsbBusTest, BulkTransfersKeepPacketBoundariesAndZeroLengthPackets)
{
    Answer w = Write(std::string(100, 'w'));
    EXPECT_EQ(STATUS_SUCCESS, w.status);
    // The count of bytes sent as a little-endian ULONG: 100 is 0x64.
    EXPECT_EQ(std::string("\x64\0\0\0", 4), w.data);
    // An empty write is still submitted as a transfer and reaches the device as a zero-length
    // packet, recorded as an entry of its own.
    EXPECT_EQ(STATUS_SUCCESS, Write("").status);
    EXPECT_EQ((std::vector<std::string>{std::string(100, 'w'), ""}), device_->OutData(0x02));
    EXPECT_EQ("OUT 02 (zlp) -> ACK", device_->Trace().Lines("OUT").back());

    // 70 bytes arrive as 64 + 6: a 128-byte read ends at the short packet.
    device_->QueueIn(0x81, std::string(70, 'r'));
    Answer r = Read(128);
    EXPECT_EQ(STATUS_SUCCESS, r.status);
    EXPECT_EQ(70u, r.data.size());
    // 64 bytes and a zero-length packet: the first read gets 64, the next one the empty packet.
    device_->QueueIn(0x81, std::string(64, 's'));
    // The 64 bytes fill the read completely, so it ends without taking the empty packet, which is
    // left for the next read.
    EXPECT_EQ(64u, Read(64).data.size());
    r = Read(64);
    EXPECT_EQ(STATUS_SUCCESS, r.status);
    EXPECT_EQ(0u, r.data.size());
    EXPECT_EQ("IN 81 64 -> (zlp)", device_->Trace().Lines("IN").back());
    // A short read without USBD_SHORT_TRANSFER_OK fails but delivers what came.
    device_->QueueIn(0x81, "xyz");
    // Flags of 0 replace the default of Read and so take away the tolerance for short transfers.
    r = Read(64, 0);
    EXPECT_EQ(USBD_STATUS_ERROR_SHORT_TRANSFER, r.usbd);
    EXPECT_EQ("xyz", r.data);
}

TEST_F(UsbBusTest, StallsHaltThePipeUntilItIsReset)
{
    // A packet larger than the read is babble: the pipe halts.
    device_->QueueIn(0x81, std::string(64, 'b'), false);
    // A read of 10 bytes meets a packet of 64.
    Answer r = Read(10);
    EXPECT_EQ(USBD_STATUS_BABBLE_DETECTED, r.usbd);
    EXPECT_EQ(USBD_STATUS_ENDPOINT_HALTED, Read(64).usbd);
    // A length of 0 leaves just the 8 bytes of status words, the least the driver accepts.
    EXPECT_EQ(STATUS_SUCCESS, Call(TOYUSB_RESET_IN, "", 0).status);
    device_->QueueIn(0x81, "ok");
    EXPECT_EQ("ok", Read(64).data);

    // The driver halts the bulk-out endpoint itself: the next write stalls, later ones find the
    // pipe halted, and the reset clears both the pipe and the device's endpoint.
    EXPECT_EQ(STATUS_SUCCESS, Call(TOYUSB_HALT_OUT, "", 0).status);
    EXPECT_TRUE(device_->Halted(0x02));
    EXPECT_EQ(USBD_STATUS_STALL_PID, Write("a").usbd);
    EXPECT_EQ(USBD_STATUS_ENDPOINT_HALTED, Write("b").usbd);
    EXPECT_EQ(STATUS_SUCCESS, Call(TOYUSB_RESET_OUT, "", 0).status);
    EXPECT_FALSE(device_->Halted(0x02));
    EXPECT_EQ(STATUS_SUCCESS, Write("c").status);
    // The reset shows on both sides: the pipe reset event, followed directly by
    // CLEAR_FEATURE(ENDPOINT_HALT) for endpoint 2.
    std::vector<std::string> expected = {"EVENT RESET 02", "CTRL 02 01 0000 0002 0 -> ACK"};
    std::vector<std::string> lines = device_->Trace().Lines();
    auto at = std::find(lines.begin(), lines.end(), expected[0]);
    // Must be an assertion that ends the test, because the next line dereferences the iterator.
    ASSERT_NE(lines.end(), at);
    EXPECT_EQ(expected[1], *(at + 1));
}

TEST_F(UsbBusTest, AbortAndTimeoutEndPendingReads)
{
    // Nothing arrives: the toy gives up after its 10-second limit and cancels the request.
    ULONGLONG t0 = KtNowMs();
    Answer r = Read(64);
    EXPECT_EQ(STATUS_CANCELLED, r.status);
    EXPECT_EQ(USBD_STATUS_CANCELED, r.usbd);
    // Exact to the millisecond: the wait is the default timeoutMs of SubmitUrbSync, and the
    // cancellation adds no virtual time.
    EXPECT_EQ(t0 + 10000, KtNowMs());
    EXPECT_EQ("IN 81 64 -> CANCELLED", device_->Trace().Lines("IN").back());

    // A read waiting in another thread ends when the pipe is aborted.
    Answer pending = ReadWhile([&] {
        // Makes sure the read really waits at the device, so that the abort has something to end.
        EXPECT_EQ(1u, device_->PendingIn(0x81));
        EXPECT_EQ(STATUS_SUCCESS, Call(TOYUSB_ABORT_IN, "", 0).status);
    });
    EXPECT_EQ(STATUS_CANCELLED, pending.status);
    EXPECT_EQ(0u, device_->PendingIn(0x81));
    EXPECT_EQ("EVENT ABORT 81", device_->Trace().Lines("EVENT ABORT").back());
}

TEST_F(UsbBusTest, DelaysAndFaultsComeFromTheDevice)
{
    ULONGLONG t0 = KtNowMs();
    // Answers any control request with its own request number as a single byte, 250 ms later;
    // request 0x42 therefore returns "\x42".
    device_->OnControl([](const kernel::usb::Setup& s, const std::string&) {
        return Reply::Data(std::string(1, char(s.bRequest))).After(250);
    });
    Answer a = Vendor(0x42, 0, 0, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, "", 1);
    EXPECT_EQ("\x42", a.data);
    EXPECT_EQ(t0 + 250, KtNowMs());

    // The fault hits one transfer only and uses up no data: the first read fails, the second still
    // gets "later".
    device_->FailNext(0x81, USBD_STATUS_CRC);
    device_->QueueIn(0x81, "later");
    EXPECT_EQ(USBD_STATUS_CRC, Read(64).usbd);
    EXPECT_EQ("later", Read(64).data);
    // Endpoint 0 is the control pipe, so the next vendor request fails.
    device_->FailNext(0, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_EQ(USBD_STATUS_DEV_NOT_RESPONDING, Vendor(0x42, 0, 0, 0, "").usbd);
    device_->OnOut(0x02, [](const std::string&) { return Reply::Ack().After(40); });
    t0 = KtNowMs();
    EXPECT_EQ(STATUS_SUCCESS, Write("slow").status);
    EXPECT_EQ(t0 + 40, KtNowMs());
}

TEST_F(UsbBusTest, PortStatusCyclingAndUnplugging)
{
    Answer s = Call(TOYUSB_PORT_STATUS, "", sizeof(ULONG));
    ASSERT_EQ(4u, s.data.size());
    EXPECT_EQ(ULONG(USBD_PORT_ENABLED | USBD_PORT_CONNECTED), *reinterpret_cast<const ULONG*>(s.data.data()));

    // Cycling the port re-enumerates the device: a new device node and function device.
    EXPECT_EQ(STATUS_SUCCESS, Call(TOYUSB_CYCLE, "", 0).status);
    KtCloseFile(file_);
    file_ = nullptr;
    // Cycling goes on after the call has returned. The virtual sleep gives the port time to
    // reconnect before the test waits for enumeration to settle.
    KtSleepMs(500);
    KtWaitPnpIdle();
    // The start counter does not go down with the old device, so the second start makes 2.
    EXPECT_EQ(2, ToyUsbStarted());
    std::vector<std::string> events = device_->Trace().Lines("EVENT");
    std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ((std::vector<std::string>{"EVENT CYCLE", "EVENT DISCONNECT", "EVENT CONNECT", "EVENT CONFIGURATION 1"}), tail);
    // The new function device gets the next number; TOYUSB0 is not used again.
    ASSERT_EQ(STATUS_SUCCESS, KtOpenFile("\\\\.\\TOYUSB1", &file_));

    // Unplugged with a read pending: the read fails, the device goes once the file closes.
    Answer pending = ReadWhile([&] { device_->Unplug(); });
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, pending.status);
    EXPECT_EQ(USBD_STATUS_DEVICE_GONE, pending.usbd);
    KtWaitPnpIdle();
    PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath("USB\\VID_3B29&PID_0247\\SER123");
    // The open file keeps the unplugged device's node in existence, so it can still be found in
    // this state; closing the file lets it go.
    EXPECT_EQ(KtDeviceRemovePending, KtGetDeviceState(pdo));
    KtCloseFile(file_);
    file_ = nullptr;
    KtWaitPnpIdle();
    EXPECT_EQ(nullptr, KtFindDeviceByInstancePath("USB\\VID_3B29&PID_0247\\SER123"));
    // The device is already unplugged, so TearDown must not do it again.
    device_ = nullptr;
}

TEST_F(UsbBusTest, HubWalkFindsTheDevicesPort)
{
    Answer a = Call(TOYUSB_LOCATION, "", 16);
    EXPECT_EQ(STATUS_SUCCESS, a.status);
    // "01" is the first controller, HCD0, and "2" the root port on which SetUp plugged the device.
    EXPECT_EQ("012", a.data);

    // Second controller, a hub on its root port 1, the device on the hub's port 3.
    KtCloseFile(file_);
    file_ = nullptr;
    device_->Unplug();
    KtWaitPnpIdle();
    kernel::usb::AddHostController(2);
    kernel::usb::AddHub(1, {1}, 4);
    // Controllers count from 0 here, so 1 is the second one; the list gives the port at each
    // level.
    device_->Plug(1, {1, 3});
    KtWaitPnpIdle();
    ASSERT_EQ(STATUS_SUCCESS, KtOpenFile("\\\\.\\TOYUSB1", &file_));
    a = Call(TOYUSB_LOCATION, "", 16);
    EXPECT_EQ(STATUS_SUCCESS, a.status);
    // "02" for HCD1, "1" for the hub's root port, "3" for the device's port on that hub.
    EXPECT_EQ("0213", a.data);
}

}  // namespace
