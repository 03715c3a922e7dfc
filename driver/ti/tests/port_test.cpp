// TI ports against the simulated adapter: the commands of open and close, the configuration
// record from the serial settings, and the standard and private control codes.
#include "driver/ti/tests/tifixture.h"

#include "driver/include/tarnportflags.h"
#include "platform/registry/registry.h"

#include <cstring>

using testkit::usb::SimTiAdapter;

namespace {

class TiPortTest : public TiTest {
protected:
    // Writes the first 32-bit word of a port-flags value under the given key, here an adapter's
    // serial number. It belongs before Start, so that the port finds the flags when it is set up.
    void SetPortFlags(const char* key, ULONG word0)
    {
        char path[160];
        snprintf(path, sizeof path, TARN_PORTFLAGS_KEY_FORMAT, key);
        HKEY h;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                                 nullptr));
        RegSetValueExA(h, TARN_PORTFLAGS_VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&word0), sizeof word0);
        RegCloseKey(h);
    }
    // The port commands (request and parameter) of port 0 in the order they were sent.
    static std::vector<std::string> Commands(const std::shared_ptr<SimTiAdapter>& a)
    {
        // In a trace line the request stands at column 8, the value at 11 and the index at 16, so
        // "CTRL 40 06 0089 0003" gives "06 0089". Index 0003 marks commands to the first port;
        // requests with another index are dropped.
        std::vector<std::string> out;
        for (auto& line : Lines(a, "CTRL "))
            if (line.compare(16, 4, "0003") == 0)
                out.push_back(line.substr(8, 7));
        return out;
    }
    // Both words are sent high byte first: bytes E9 and 41 make 0xE941. Each byte is cast to
    // unsigned first, as a char of 0x80 or more would otherwise spread its sign over the word.
    static uint16_t FlagWord(const std::string& config) { return uint16_t((uint8_t(config[2]) << 8) | uint8_t(config[3])); }
    static uint16_t Divisor(const std::string& config) { return uint16_t((uint8_t(config[0]) << 8) | uint8_t(config[1])); }
};

}  // namespace

TEST_F(TiPortTest, OpenSendsItsCommandsInOrderAndCloseEndsThePort)
{
    auto a = Start();
    a->Device()->Trace().Clear();
    {
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        // The order is part of the check. The third command, 06, is the open with its parameter,
        // and 07, seen after the handle is closed, is the close.
        std::vector<std::string> expected = {"87 0000", "05 0000", "06 0089", "08 0000", "0B 0003", "89 0000"};
        EXPECT_EQ(expected, Commands(a));
        auto p = a->PortState(0);
        EXPECT_TRUE(p.open);
        EXPECT_TRUE(p.started);
        ASSERT_EQ(10u, p.config.size());
        // 9600,n,8,1 from the system's port table, sent with the open's handshake mark.
        EXPECT_EQ(48, Divisor(p.config));
        // Data bits are stored less five, so 8 gives 3 here and 7 gives 2 in the flag word test.
        // The two zeros after it are no parity and one stop bit.
        EXPECT_EQ(3, p.config[4]);
        EXPECT_EQ(0, p.config[5]);
        EXPECT_EQ(0, p.config[6]);
        // Only the handshake mark is looked at. A later change of the baud rate alone is sent
        // without it.
        EXPECT_EQ(0x8000, FlagWord(p.config) & 0x8000);
        EXPECT_EQ(1, ext_->Record->OpenPorts);
        EXPECT_EQ(1u, Lines(a, "IN 85").size()) << "the status transfer runs";
    }
    // Leaving the block closed the handle; the drain lets the work behind that close finish before
    // the port's state is read.
    KtDrain();
    EXPECT_FALSE(a->PortState(0).open);
    EXPECT_EQ("07 0000", Commands(a).back());
    EXPECT_EQ(0, ext_->Record->OpenPorts);
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(TiPortTest, AStalledOpenIsClosedAndOpenedOnce)
{
    SimTiAdapter::Options o;
    // Must be set before the start, because the simulated adapter takes its options when it is
    // made.
    o.stallFirstOpen = true;
    auto a = Start(o);
    a->Device()->Trace().Clear();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // Against the normal order only 07 and a second 06 are added. The two commands before the open
    // are not repeated, and the rest follows the second try as usual.
    std::vector<std::string> expected = {"87 0000", "05 0000", "06 0089", "07 0000", "06 0089",
                                         "08 0000", "0B 0003", "89 0000"};
    EXPECT_EQ(expected, Commands(a));
}

TEST_F(TiPortTest, BaudRatesGiveTheirDivisors)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    struct Case {
        ULONG baud;
        // Divisor times rate stays between 460800 and 462000 for these rates, such as 4 x 115200
        // and 385 x 1200. The entry for 45 is the exception with 10155 x 45 = 456975, so it cannot
        // be checked by the same ratio.
        uint16_t divisor;
    } cases[] = {{115200, 4}, {45, 10155}, {300, 1539}, {1200, 385}, {110, 4196}, {19200, 24}, {9600, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, c.baud));
        // Read at once without a wait: the configuration has to be at the adapter by the time the
        // request ends.
        EXPECT_EQ(c.divisor, Divisor(a->PortState(0).config));
    }
    // The rate's limits; 0 changes nothing.
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(460800)));
    // Both refused rates lie one step outside the range, 460801 above the highest and 39 below 40.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(460801)));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(39)));
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(0)));
    // The refused rates and the 0 must leave the last accepted rate in place.
    EXPECT_EQ(460800u, com.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
    // Rates below 40 from elsewhere (a port-table text) run as 1200.
    EXPECT_EQ(385, TiBaudDivisor(10));
    // 0 goes the same way as other rates below 40, so it does not reach a division.
    EXPECT_EQ(385, TiBaudDivisor(0));
}

TEST_F(TiPortTest, TheDmaTimeoutSetsTheOpenParameterAndTheReadIntervalFloor)
{
    struct Case {
        DWORD dma;
        const char* open;
        // The open parameter is 0x81 with the time-out shifted left by two: 2 gives 0x08 and so
        // 0x89, 20 gives 0x50 and so 0xD1, 31 gives 0x7C and so 0xFD. The floor is one and a half
        // times the time-out, rounded down, but at least 20: 2 would give 3 and becomes 20, 20
        // gives 30, 31 gives 46.
        ULONG floor;
    } cases[] = {{2, "06 0089", 20}, {20, "06 00D1", 30}, {31, "06 00FD", 46}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dma);
        // True for the cases after the first. The service value is written after this and before
        // the start, so that the new start finds it.
        Restart(&c != cases);
        SetServiceValue("TI_DMA_Timeout_MS", c.dma);
        auto a = Start();
        a->Device()->Trace().Clear();
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        auto commands = Commands(a);
        // Guards the index below, where the third command is the open.
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(c.open, commands[2]);
        EXPECT_EQ(c.floor, TiPortOf(Context(0))->ReadIntervalFloorMs);
    }
}

TEST_F(TiPortTest, TheFlagWordFollowsTheHandshakeAndTheLineSettings)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // XON/XOFF both ways with DTR and RTS handshake, no parity.
    SERIAL_HANDFLOW h = {SERIAL_DTR_HANDSHAKE, SERIAL_RTS_HANDSHAKE | SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE, 100,
                         100};
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, h));
    // The top bit marks a change of the handshake. 0x0800 and 0x0001 are the DTR and RTS handshake
    // bits, which the restore test also looks for.
    EXPECT_EQ(0xE941, FlagWord(a->PortState(0).config));
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(19200)));
    // The same word without 0x8000: the handshake settings are sent again, but the mark that they
    // changed is not.
    EXPECT_EQ(0x6941, FlagWord(a->PortState(0).config));
    // Only the limits changed: nothing is stored or sent.
    SERIAL_HANDFLOW limits = h;
    limits.XonLimit = 50;
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, limits));
    // The old limit comes back although the request succeeded, so a caller cannot tell from the
    // status that its limits were dropped.
    EXPECT_EQ(100, com.Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW).XonLimit);
    // Even parity, 7 data bits, 2 stop bits.
    SERIAL_LINE_CONTROL lc = {STOP_BITS_2, EVEN_PARITY, 7};
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_LINE_CONTROL, lc));
    auto config = a->PortState(0).config;
    // 7 data bits less five is 2; even parity and two stop bits are passed on with the values they
    // have in the request, both 2.
    EXPECT_EQ(2, config[4]);
    EXPECT_EQ(2, config[5]);
    EXPECT_EQ(2, config[6]);
    // This bit comes with parity; it was clear in 0xE941 above, where no parity was set.
    EXPECT_EQ(0x0008, FlagWord(config) & 0x0008);
    // Both lines read as on: bit 0x01 is DTR and 0x02 is RTS.
    EXPECT_EQ(0x0003u, com.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
}

TEST_F(TiPortTest, IndustrialSettingsChooseTheSignalModeByte)
{
    struct Case {
        // The setting sits in the flag word from bit 16 up, so 4 is written as 0x00040000. The
        // value 11 gives a mode byte of 0.
        ULONG industrial;
        uint8_t mode;
    } cases[] = {{4, 0x0F}, {2, 0x09}, {11, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.industrial);
        Restart(&c != cases);
        // Keyed by the adapter's serial number and written between the restart and the new start,
        // as the open sends the mode byte from these flags.
        SetPortFlags("TI0000001", c.industrial << 16);
        auto a = Start();
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        // The mode is the last of the record's ten bytes.
        EXPECT_EQ(c.mode, uint8_t(a->PortState(0).config[9]));
    }
}

TEST_F(TiPortTest, CloseWaitsForABusyTransmitterOnlyAsLongAsItsBudget)
{
    auto a = Start();
    // The transmit DMA descriptor of port index 0, read in RAM (memory type 3, big-endian address).
    const std::string descriptorRead = "CTRL C0 92 0003 08FF 8";
    {
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        a->SetStuckBusy(0, true);
        // Cleared right before the close, so that only the reads of this close are counted.
        a->Device()->Trace().Clear();
        com.Close();
        // The first look and 50 polls after it, then the close goes on.
        EXPECT_EQ(51u, Lines(a, descriptorRead).size());
        // A transmitter that stays busy delays the close but does not stop it: the close command
        // is still sent last.
        EXPECT_EQ("07 0000", Commands(a).back());
    }
    a->SetStuckBusy(0, false);
    {
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        a->Device()->Trace().Clear();
        ULONGLONG before = KtNowMs();
        com.Close();
        // One look is enough when the transmitter is idle, so no poll follows it.
        EXPECT_EQ(1u, Lines(a, descriptorRead).size());
        EXPECT_LT(KtNowMs() - before, 50u) << "an idle transmitter is not waited for";
    }
}

TEST_F(TiPortTest, AClosedPortOfARemovedRecordFreesItsBuffersAndSendsNothing)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    KIRQL irql;
    KeAcquireSpinLock(&ext_->Record->Lock, &irql);
    // Stands in for an adapter already taken away while the simulated one is still plugged in. The
    // mark is changed under the record's lock, which other threads may hold while reading it.
    ext_->Record->RemovedMark = TRUE;
    KeReleaseSpinLock(&ext_->Record->Lock, irql);
    a->Device()->Trace().Clear();
    // Called directly, past the file handle, to see the status that the close returns.
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, TiClosePort(ext_->Self, 0));
    EXPECT_TRUE(Commands(a).empty());
    // The port's data is gone although the call reports an error, so nothing is left behind when
    // the close cannot reach the device.
    EXPECT_EQ(nullptr, TiPortOf(Context(0)));
    KeAcquireSpinLock(&ext_->Record->Lock, &irql);
    // Put back because com is still open: its own close and the fixture's teardown should meet an
    // ordinary record.
    ext_->Record->RemovedMark = FALSE;
    KeReleaseSpinLock(&ext_->Record->Lock, irql);
}

TEST_F(TiPortTest, ThePurgeSendsItsClearBitsAndEmptiesTheRing)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    a->LineInput(0, "abc");
    ASSERT_TRUE([&] {
        // Waits at most 100 ms for the three bytes. The purge must find them in the ring, or the
        // check for 0 afterwards would prove nothing.
        for (int i = 0; i < 100 && Context(0)->Ring.Count < 3; i++)
            KtSleepMs(1);
        return Context(0)->Ring.Count == 3;
    }());
    a->Device()->Trace().Clear();
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_PURGE, ULONG(SERIAL_PURGE_RXCLEAR)));
    EXPECT_EQ(0u, Context(0)->Ring.Count);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_PURGE, ULONG(SERIAL_PURGE_RXCLEAR | SERIAL_PURGE_TXCLEAR)));
    // Receive alone sends 0002 and both directions send 0003, so transmit is 0001. Clearing both
    // is one command, not two.
    std::vector<std::string> expected = {"0B 0002", "0B 0003"};
    EXPECT_EQ(expected, Commands(a));
    // 16 lies above the four purge bits 1, 2, 4 and 8, and 0 asks for nothing; both are refused
    // and send no command.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_PURGE, ULONG(16)));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_PURGE, ULONG(0)));
}

TEST_F(TiPortTest, PrivateCodesOfTheAdapterAndThePort)
{
    auto a = Start();
    DriverFile dev("\\\\.\\USBSERIAL001");
    ASSERT_EQ(STATUS_SUCCESS, dev.status);
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // Port codes are refused on the adapter device and the other way round.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, dev.Control(IOCTL_USBSERIAL_LOOPBACK_ON, nullptr, 0));
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_USBSERIAL_LOOPBACK_ON, nullptr, 0));
    EXPECT_TRUE(a->PortState(0).loopback);
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_USBSERIAL_LOOPBACK_OFF, nullptr, 0));
    EXPECT_FALSE(a->PortState(0).loopback);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Control(IOCTL_USBSERIAL_GET_START_MODE, nullptr, 0));
    // These codes are refused even on the adapter device, where the other adapter codes are
    // answered.
    for (ULONG code : {IOCTL_USBSERIAL_READ_MFG_DESCRIPTOR, IOCTL_USBSERIAL_WRITE_MFG_DESCRIPTOR,
                       IOCTL_USBSERIAL_READ_BOOT_DESCRIPTOR})
        EXPECT_EQ(STATUS_INVALID_PARAMETER, dev.Control(code, nullptr, 0));
    // The descriptor chain ends after the type-0 record.
    ULONG end = 0;
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_GET_DESCRIPTOR_CHAIN_END, nullptr, 0, &end, 4));
    // The first 2 bytes, a record of 4 + 0x3E02 bytes and the 14-byte type 0 record end at 0x3E16.
    EXPECT_EQ(2u + 4 + 0x3E02 + 14, end);
    // A vendor request reports success with no bytes when the adapter stalls it.
    std::string vr(16 + 1, '\0');
    // The header is filled by hand: request at 0, flags at 8, length at 12, then one data byte, 17
    // bytes in all.
    vr[0] = char(0x84);
    uint32_t flags = 3, length = 1;
    memcpy(&vr[8], &flags, 4);
    memcpy(&vr[12], &length, 4);
    // A value that no answer gives, so a count left unset would show.
    ULONG_PTR n = 99;
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_VENDOR_REQUEST, vr.data(), 17, &vr[0], 17, &n));
    EXPECT_EQ(17u, n);
    vr[0] = char(0x77);
    // The same buffer serves as input and output, so this sends what the first call left there
    // with only the request byte changed. The stall shows in the count of 0 alone, because the
    // status is success again.
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_VENDOR_REQUEST, vr.data(), 17, &vr[0], 17, &n));
    EXPECT_EQ(0u, n);
    // Product information of the TI family.
    USBSERIAL_PRODUCT_INFO info{};
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_GET_PRODUCT_INFO, nullptr, 0, &info, sizeof info, &n));
    EXPECT_EQ(40u, n);
    EXPECT_EQ(1, info.HardwareType);
    EXPECT_EQ(4, info.PortCount);
    EXPECT_EQ(5, info.FirmwareMajor);
    EXPECT_EQ(30, info.FirmwareMinor);
    // Only the start mode bits are compared; the other flags may take any value.
    EXPECT_EQ(0x20u, info.Flags & 0x30u) << "operational start mode";
}

TEST_F(TiPortTest, TwoBasicSettingsRequestsSaveTheFirstSettingsOnceAndTheRestoreBringsThemBack)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // Five different values, so that a field saved or restored in the wrong place is noticed.
    SERIAL_TIMEOUTS t = {10, 20, 30, 40, 50};
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    SERIAL_BASIC_SETTINGS first{}, second{};
    // A fill the driver would not write by chance. The first buffer gets it as well, so the
    // time-outs found there later must come from the driver.
    memset(&second, 0xAB, sizeof second);
    SERIAL_BASIC_SETTINGS untouched = second;
    PDEVICE_OBJECT port = ext_->Record->PortFdos[0]->Self;
    // Sends an internal control code straight to the port device, as a driver above it would; a
    // file handle cannot carry such codes. The buffer is on the stack, so the request has to be
    // finished when IoCallDriver returns. It also limits input and output to 64 bytes.
    auto internal = [&](ULONG code, void* in, ULONG inSize, void* out, ULONG outSize) {
        PIRP irp = IoAllocateIrp(port->StackSize, FALSE);
        char buffer[64] = {};
        if (in)
            memcpy(buffer, in, inSize);
        irp->AssociatedIrp.SystemBuffer = buffer;
        PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
        sp->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        sp->Parameters.DeviceIoControl.IoControlCode = code;
        sp->Parameters.DeviceIoControl.InputBufferLength = inSize;
        sp->Parameters.DeviceIoControl.OutputBufferLength = outSize;
        // Returning this status stops the I/O manager from completing the request further, which
        // leaves it to be freed below. Without it the request could be freed twice.
        IoSetCompletionRoutine(
            irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr,
            TRUE, TRUE, TRUE);
        NTSTATUS s = IoCallDriver(port, irp);
        if (out && outSize)
            memcpy(out, buffer, outSize);
        IoFreeIrp(irp);
        return s;
    };
    memcpy(&first, &untouched, sizeof first);
    // The answer carries the settings as they were before the basic ones took effect, including
    // the five time-outs set above.
    EXPECT_EQ(STATUS_SUCCESS, internal(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, &first, sizeof first, &first, sizeof first));
    EXPECT_EQ(10u, first.Timeouts.ReadIntervalTimeout);
    EXPECT_EQ(50u, first.Timeouts.WriteTotalTimeoutConstant);
    EXPECT_EQ(STATUS_SUCCESS,
              internal(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, &second, sizeof second, &second, sizeof second));
    // By now the port runs with the basic settings. Writing those into a second answer would let a
    // caller restore them in place of the user's own.
    EXPECT_EQ(0, memcmp(&untouched, &second, sizeof second)) << "the second answer is left unwritten";
    // The basic settings are in force: the read interval is 0 and no longer 10.
    EXPECT_EQ(0u, com.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS).ReadIntervalTimeout);
    // The restore takes its values from the first answer, so the caller has to keep that buffer.
    EXPECT_EQ(STATUS_SUCCESS, internal(IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS, &first, sizeof first, nullptr, 0));
    EXPECT_EQ(10u, com.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS).ReadIntervalTimeout);
}

TEST_F(TiPortTest, ThePortStatusRecordShowsDtrAndRtsAsTheyAre)
{
    auto a = Start();
    DriverFile dev("\\\\.\\USBSERIAL001");
    ASSERT_EQ(STATUS_SUCCESS, dev.status);
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // Asks the adapter device for the record of port index 0 and returns the two low bits of byte
    // 33. The index goes in through the same structure that receives the answer.
    auto modemControl = [&] {
        USBSERIAL_PORT_STATUS status{};
        status.PortIndex = 0;
        ULONG_PTR n = 0;
        EXPECT_EQ(STATUS_SUCCESS,
                  dev.Control(IOCTL_USBSERIAL_GET_PORT_STATUS, &status, sizeof status, &status, sizeof status, &n));
        EXPECT_EQ(56u, n);
        EXPECT_EQ(1, status.Open);
        return reinterpret_cast<const uint8_t*>(&status)[33] & 0x03;
    };
    // DTR and RTS are on after the open (the utility's lights read bit 0x01 DTR, 0x02 RTS).
    EXPECT_EQ(0x03, modemControl());
    struct Step {
        ULONG code;
        int lines;
    };
    // The steps build on each other and have to stay in this order: 3 becomes 2, 0, 2 and then 3
    // again. Each step changes one line, so a request that touched the other line would show.
    for (Step step : {Step{IOCTL_SERIAL_CLR_DTR, 0x02}, Step{IOCTL_SERIAL_CLR_RTS, 0x00}, Step{IOCTL_SERIAL_SET_RTS, 0x02},
                      Step{IOCTL_SERIAL_SET_DTR, 0x03}}) {
        EXPECT_EQ(STATUS_SUCCESS, com.Control(step.code, nullptr, 0));
        EXPECT_EQ(step.lines, modemControl()) << std::hex << step.code;
    }
}
