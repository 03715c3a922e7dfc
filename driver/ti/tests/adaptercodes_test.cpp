// The private codes only TI adapter devices answer, as a table over a running adapter and one
// left in boot mode: start mode, EEPROM reads at the end of the image, records, raw vendor and
// register requests, the boot request, and firmware downloads of the built-in or a caller's image.
// Sizes near 4 GB and images longer than the download buffer are refused before any USB traffic.
#include "driver/ti/tests/tifixture.h"

#include <cstring>

using testkit::usb::SimTiAdapter;

namespace {

// Builds the memory-code input: address, then length, in host byte order, then the data. The
// length is whatever the caller states and is not checked against the data, so a row can claim
// 0xFFFFFFF8 bytes while carrying only two.
std::string Block(uint32_t address, uint32_t length, const std::string& data = std::string())
{
    std::string b(8, '\0');
    memcpy(&b[0], &address, 4);
    memcpy(&b[4], &length, 4);
    return b + data;
}

// Lays out a 16-byte header with request at 0, value at 2, index at 4, flags at 8 and length at
// 12, and leaves the bytes between at zero. The length is really allocated as zero bytes behind
// the header, so a length of 1 gives 17 bytes in all. A row that wants a huge length has to patch
// the last four header bytes instead.
std::string VendorRecord(uint8_t request, uint16_t value, uint16_t index, uint32_t flags, uint32_t length)
{
    std::string r(16, '\0');
    r[0] = char(request);
    memcpy(&r[2], &value, 2);
    memcpy(&r[4], &index, 2);
    memcpy(&r[8], &flags, 4);
    memcpy(&r[12], &length, 4);
    return r + std::string(length, '\0');
}

// One request and what it must give. The input is a std::string because several inputs hold zero
// bytes, which a plain C string would cut short.
struct Row {
    const char* name;
    bool boot;             // the adapter is left in boot mode
    ULONG code;
    std::string in;
    ULONG out;             // output buffer size
    NTSTATUS status;
    ULONG_PTR bytes;
    const char* traffic;   // a trace line prefix the code must send; "" none at all; nullptr: not checked
};

class TiAdapterCodesTest : public TiTest {
protected:
    // Starts an adapter that comes up running with the default options, or one that stays in boot
    // mode. The loop below calls it after Restart, so that no row meets the adapter of the row
    // before.
    std::shared_ptr<SimTiAdapter> StartIn(bool boot)
    {
        SimTiAdapter::Options o;
        if (boot) {
            // A TI vendor id is never given the built-in image at start: it stays in boot mode.
            o.bootMode = true;
            o.vendorId = 0x0451;
            o.productId = 0x3410;
        }
        return Start(o);
    }
};

}  // namespace

TEST_F(TiAdapterCodesTest, EachCodeByStartMode)
{
    // Three leading bytes stay zero and 100 code bytes with the values 3 to 102 follow, so a
    // shifted or cut copy in the download buffer shows up.
    std::string image(3 + 100, '\0');
    for (size_t i = 3; i < image.size(); i++)
        image[i] = char(i);
    // The sizes sit on the edges of the range checks. A read of 64 at 0x3FC0 ends at 0x4000 and
    // passes, one byte further is refused; its output is 8 header bytes plus 64. The wrapping rows
    // would look small in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, and a vendor length of 0xFFFFFFF8
    // plus its 16-byte header gives 8, which would fit the output. In the traces a running adapter
    // gets the address byte-swapped (0x3FC0 as C03F), while boot mode gets it as it is, one byte
    // at a time.
    Row rows[] = {
        {"start mode, running", false, IOCTL_USBSERIAL_GET_START_MODE, "", 4, STATUS_SUCCESS, 4, ""},
        {"start mode, boot", true, IOCTL_USBSERIAL_GET_START_MODE, "", 4, STATUS_SUCCESS, 4, ""},
        {"start mode, short output", false, IOCTL_USBSERIAL_GET_START_MODE, "", 3, STATUS_BUFFER_TOO_SMALL, 0, ""},
        {"vendor request in boot mode", true, IOCTL_USBSERIAL_VENDOR_REQUEST, VendorRecord(0x84, 0, 5, 1, 1), 17,
         STATUS_INVALID_DEVICE_STATE, 0, ""},
        {"vendor request, running", false, IOCTL_USBSERIAL_VENDOR_REQUEST, VendorRecord(0x84, 0, 5, 1, 1), 17,
         STATUS_SUCCESS, 17, "CTRL C0 84 0000 0005 1"},
        {"vendor request of near 4 GB", false, IOCTL_USBSERIAL_VENDOR_REQUEST,
         VendorRecord(0x84, 0, 5, 0, 0).substr(0, 12) + std::string("\xF8\xFF\xFF\xFF", 4), 16,
         STATUS_BUFFER_TOO_SMALL, 0, ""},
        {"built-in download when running", false, IOCTL_USBSERIAL_DOWNLOAD_BUILTIN_FIRMWARE, "", 0,
         STATUS_INVALID_DEVICE_STATE, 0, ""},
        {"record type 0", false, IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD, std::string(1, '\0'), 14, STATUS_SUCCESS, 14,
         "CTRL C0 92 0082"},
        {"record type 0, short output", false, IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD, std::string(1, '\0'), 13,
         STATUS_BUFFER_TOO_SMALL, 0, nullptr},
        {"record of a missing type", false, IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD, std::string(1, '\x07'), 64,
         STATUS_UNSUCCESSFUL, 0, nullptr},
        {"read of 64 at 0x3FC0", false, IOCTL_USBSERIAL_READ_MEMORY, Block(0x3FC0, 64), 72, STATUS_SUCCESS, 72,
         "CTRL C0 92 0082 C03F 64"},
        {"read of 64 at 0x3FC1", false, IOCTL_USBSERIAL_READ_MEMORY, Block(0x3FC1, 64), 72, STATUS_BUFFER_TOO_SMALL, 0,
         ""},
        {"read of 64 into 71 bytes", false, IOCTL_USBSERIAL_READ_MEMORY, Block(0x3FC0, 64), 71,
         STATUS_BUFFER_TOO_SMALL, 0, ""},
        {"read whose end wraps 32 bits", false, IOCTL_USBSERIAL_READ_MEMORY, Block(0xFFFFFFF0u, 0x20), 72,
         STATUS_BUFFER_TOO_SMALL, 0, ""},
        {"boot-mode read goes byte by byte", true, IOCTL_USBSERIAL_READ_MEMORY, Block(0x10, 2), 10, STATUS_SUCCESS, 10,
         "CTRL C0 92 0082 0011 1"},
        {"write whose end wraps 32 bits", false, IOCTL_USBSERIAL_WRITE_MEMORY, Block(0x10, 0xFFFFFFF8u, "ab"), 0,
         STATUS_BUFFER_TOO_SMALL, 0, ""},
        {"chain end, running", false, IOCTL_USBSERIAL_GET_DESCRIPTOR_CHAIN_END, "", 4, STATUS_SUCCESS, 4, nullptr},
        {"write register", false, IOCTL_USBSERIAL_TI_WRITE_REGISTER, std::string("\x21\x12\x34", 3), 0, STATUS_SUCCESS,
         0, "CTRL 40 83 1234 0021 0"},
        {"read register", false, IOCTL_USBSERIAL_TI_READ_REGISTER, std::string("\x21", 1), 2, STATUS_SUCCESS, 2,
         "CTRL C0 84 0000 0021 1"},
        {"boot request, running", false, IOCTL_USBSERIAL_TI_BOOT_REQUEST, "", 0, STATUS_SUCCESS, 0,
         "CTRL 40 82 0000 0000 0"},
        {"reset in boot mode sends nothing", true, IOCTL_USBSERIAL_RESET_DEVICE, "", 0, STATUS_SUCCESS, 0, ""},
        {"a caller's image in boot mode", true, IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE, image, 0, STATUS_SUCCESS, 0,
         "OUT 01 00 3E"},
        {"a caller's image of the buffer's size", true, IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE,
         std::string(TI_DOWNLOAD_SIZE, '\x5A'), 0, STATUS_SUCCESS, 0, "OUT 01 00 3E"},
        {"a caller's image one byte longer", true, IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE,
         std::string(TI_DOWNLOAD_SIZE + 1, '\x5A'), 0, STATUS_INVALID_PARAMETER, 0, ""},
        {"a caller's image when running", false, IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE, image, 0,
         STATUS_INVALID_DEVICE_STATE, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // True for the rows after the first, found by comparing addresses. The loop variable has
        // to stay a reference, as a copy would never match the start of the array.
        Restart(&r != rows);
        auto a = StartIn(r.boot);
        // The expected results hold only in the intended mode, so a row that starts in the wrong
        // one stops the test here.
        ASSERT_EQ(ULONG(r.boot ? TiModeBoot : TiModeOperational), Mode(ext_));
        DriverFile dev("\\\\.\\USBSERIAL001");
        ASSERT_EQ(STATUS_SUCCESS, dev.status);
        // Cleared after the start and the open, so that the trace holds only what the code under
        // test sends.
        a->Device()->Trace().Clear();
        // The filler differs from the values expected back, so bytes the driver left unwritten are
        // not taken for an answer.
        std::string out(r.out, '\xEE');
        ULONG_PTR n = 0;
        EXPECT_EQ(r.status, dev.Control(r.code, r.in.data(), ULONG(r.in.size()), r.out ? &out[0] : nullptr, r.out, &n));
        EXPECT_EQ(r.bytes, n);
        auto trace = Lines(a, "");
        // An expected prefix may stand anywhere in the trace, not just first. The failure message
        // is built only when the check fails, so front() is not reached on an empty trace here;
        // below, an empty trace is itself a failure and needs its own text.
        if (r.traffic && !*r.traffic) {
            EXPECT_TRUE(trace.empty()) << trace.front();
        } else if (r.traffic) {
            EXPECT_FALSE(Lines(a, r.traffic).empty()) << (trace.empty() ? "no traffic" : trace.front());
        }
        if (r.code == IOCTL_USBSERIAL_GET_START_MODE && r.status == STATUS_SUCCESS) {
            ULONG mode;
            memcpy(&mode, out.data(), 4);
            EXPECT_EQ(ULONG(r.boot ? TiModeBoot : TiModeOperational), mode);
        }
        if (r.code == IOCTL_USBSERIAL_GET_DESCRIPTOR_CHAIN_END) {
            ULONG end;
            memcpy(&end, out.data(), 4);
            // The first 2 bytes, a record of 4 header bytes and its block, then the 4 + 10 bytes
            // that the type 0 row reads as 14.
            EXPECT_EQ(2u + 4 + TI_RECORD_BLOCK + 4 + 10, end) << "just past the adapter descriptor record";
        }
        if (r.code == IOCTL_USBSERIAL_READ_MEMORY && r.status == STATUS_SUCCESS) {
            // The answer repeats the 8-byte header before the data. The two addresses are those of
            // the successful rows, so a new successful read at another address needs its own value
            // here.
            EXPECT_EQ(a->Eeprom(r.boot ? 0x10 : 0x3FC0, r.out - 8), out.substr(8));
        }
        if (r.code == IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD && r.status == STATUS_SUCCESS) {
            // The record header starts with type 0 and the data size 0x000A, low byte first, which
            // with 4 header bytes makes the 14 bytes returned.
            EXPECT_EQ(std::string("\x00\x0A\x00", 3), out.substr(0, 3));
        }
        if (r.code == IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE && r.status == STATUS_SUCCESS) {
            // The caller's image in the download buffer: length word, checksum, code, padding.
            ASSERT_TRUE(WaitFor([&] { return a->Downloads().size() == 1; }));
            // The first three bytes are left out of the comparison because the download carries
            // its own length and checksum there. The 103-byte image leaves 100 code bytes and the
            // rest of the code area as 0xFF; the image of the full buffer size leaves no padding.
            std::string sent = a->Downloads()[0];
            ASSERT_EQ(size_t(TI_DOWNLOAD_SIZE), sent.size());
            std::string code = r.in.size() > 3 ? r.in.substr(3, TI_DOWNLOAD_CODE) : "";
            EXPECT_EQ(code, sent.substr(3, code.size()));
            EXPECT_EQ(std::string(TI_DOWNLOAD_CODE - code.size(), '\xFF'), sent.substr(3 + code.size()));
            EXPECT_EQ(ULONG(TiModeBoot), Mode(ext_)) << "the start mode does not change";
            EXPECT_TRUE(WaitFor([&] { return a->Running(); }));
        }
        EXPECT_TRUE(a->Faults().empty()) << a->Faults().front();
    }
}
