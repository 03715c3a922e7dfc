// The start of TI adapters against the simulated adapter: boot mode and its download, the
// firmware record checked against the built-in version, the EEPROM image checks, the suspend
// setting, memory writes in pages, and products of several units.
#include "driver/ti/tests/tifixture.h"

#include <cstring>

using testkit::usb::SimTiAdapter;

namespace {

// Builds one record: type, data length low byte first, checksum, then the data. The checksum is
// the sum of the data bytes modulo 256, without the four header bytes. For type 7 with "ab" that
// is 0x61 + 0x62 = 0xC3, giving 07 02 00 C3 61 62; with goodSum false the fourth byte is 0xC4.
std::string EepromRecord(uint8_t type, const std::string& data, bool goodSum = true)
{
    unsigned sum = 0;
    for (char c : data)
        sum += uint8_t(c);
    std::string r;
    r += char(type);
    r += char(data.size() & 0xFF);
    r += char(data.size() >> 8);
    r += char(goodSum ? sum & 0xFF : (sum + 1) & 0xFF);
    return r + data;
}

// The length is given explicitly because the descriptor may contain zero bytes, at which a plain C
// string would end.
std::string Descriptor(const SimTiAdapter::Options& o)
{
    return std::string(reinterpret_cast<const char*>(o.descriptor), 10);
}

class TiStartTest : public TiTest {
protected:
    // A downloaded adapter leaves and comes back running; one left in boot mode stays.
    void ExpectDownload(const std::shared_ptr<SimTiAdapter>& a, bool download)
    {
        if (download) {
            EXPECT_TRUE(WaitFor([&] { return a->Downloads().size() == 1 && a->Running(); }));
            return;
        }
        // This branch does not wait. A clear DownloadPending shows that no download is still to
        // come, so the empty list is not just an early look.
        PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
        ASSERT_NE(nullptr, ext);
        EXPECT_EQ(ULONG(TiModeBoot), Mode(ext));
        EXPECT_FALSE(ext->DownloadPending);
        EXPECT_TRUE(a->Downloads().empty());
    }
    // The record of an adapter by its key, listed or not yet.
    PADAPTER_RECORD UnitRecord(const char* key)
    {
        // Asks for the adapters by number, 1 to 19, instead of by the record list, so it also
        // finds a unit that still waits for the rest of its group.
        for (int n = 1; n < 20; n++) {
            PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(n);
            if (ext && ext->Record && strcmp(ext->Record->Key, key) == 0)
                return ext->Record;
        }
        return nullptr;
    }
    // Returns -1 when no record is listed, which the tests keep apart from 0, a record without
    // ports.
    LONG PortPdos(const char* key)
    {
        PADAPTER_RECORD r = Record(key);
        return r ? r->PortPdos : -1;
    }
    // An image of the signature, the given records and the descriptor record, in place of the
    // simulator's own.
    static void SetImage(const std::shared_ptr<SimTiAdapter>& a, const std::string& records)
    {
        // Bytes behind the records stay 0xFF. The image is 0x4000 bytes unless the records exceed
        // 0x3FFE: 0x3FFF bytes of records replace the 0x3FFE behind the signature and make the
        // string 0x4001 long. Call this before the adapter is plugged in, since the start reads
        // the image.
        std::string image(0x4000, '\xFF');
        image[0] = 0x52;
        image[1] = 0;
        image.replace(2, records.size(), records);
        a->SetEeprom(0, image);
    }
};

}  // namespace

TEST_F(TiStartTest, TheFirmwareRecordIsKeptAtTheBuiltInVersionAndInvalidatedOtherwise)
{
    // The versions on either side of 5.30 are both invalidated: the driver wants an equal version,
    // so a newer one is replaced as well.
    struct Case {
        uint8_t major, minor;
        bool invalidated;
    } cases[] = {{5, 30, false}, {5, 29, true}, {5, 31, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        Restart(&c != cases);
        SimTiAdapter::Options o;
        o.firmwareMajor = c.major;
        o.firmwareMinor = c.minor;
        o.restartMs = 1000000;  // the restart is not followed here
        auto a = Start(o);
        PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
        ASSERT_NE(nullptr, ext);
        EXPECT_EQ(ULONG(TiModeOperational), Mode(ext));
        // Offset 2 is the type byte of the first record, right behind the two signature bytes.
        // Invalidating changes the type from 0x02 to 0xF2.
        EXPECT_EQ(c.invalidated ? 0xF2 : 0x02, uint8_t(a->Eeprom(2, 1)[0]));
        // A single-device unit (own ports equal to the unit's, master bit) restarts itself.
        EXPECT_EQ(c.invalidated ? 1u : 0u, Requests(a, 0x81).size());
        EXPECT_EQ(c.invalidated ? -1 : 4, PortPdos("TI0000001")) << "no ports before the restart";
        EXPECT_TRUE(a->Faults().empty());
    }
}

TEST_F(TiStartTest, BootModeDownloadsTheBuiltInImageAndTheCycleEndsWithAPlugThatChangesNothing)
{
    SimTiAdapter::Options o;
    o.firmwareMajor = 5;
    o.firmwareMinor = 29;
    auto a = Start(o);
    // The old record is invalidated and the adapter restarted; it comes back in boot mode, takes
    // the image, comes back running, and its record is made valid for the built-in version.
    ASSERT_TRUE(WaitFor([&] { return PortPdos("TI0000001") == 4; }));
    auto downloads = a->Downloads();
    ASSERT_EQ(1u, downloads.size());
    // The download is 0x3E03 = 15875 bytes. 248 packets of 64 bytes carry 15872 of them and one
    // more carries the last 3.
    EXPECT_EQ(249u, Lines(a, "OUT 01 ").size());
    // A separate script builds the expected buffer from the same image and prints it as hex text,
    // two digits for each byte, so the driver is not compared with its own arithmetic.
    std::string expected =
        RunCommand("python3 " + SourcePath("driver/ti/tests/downloadbuffer.py") + " " +
                   SourcePath("driver/ti/images/tiimage.bin"));
    ASSERT_EQ(size_t(2 * 0x3E03), expected.size());
    std::string got;
    static const char digits[] = "0123456789abcdef";
    // The characters must be unsigned here: a byte of 0x80 or more in a signed char would give a
    // negative index into the digits.
    for (unsigned char ch : downloads[0]) {
        got += digits[ch >> 4];
        got += digits[ch & 15];
    }
    EXPECT_EQ(expected, got);
    std::string record = a->Eeprom(2, 6);
    EXPECT_EQ(0x02, uint8_t(record[0])) << "request 0x82 made the record valid";
    // The length is stored low byte first: 0x02 and 0x3E make 0x3E02. Byte 3 is the checksum, so
    // the version starts at byte 4.
    EXPECT_EQ(0x3E02, uint8_t(record[1]) | (uint8_t(record[2]) << 8));
    EXPECT_EQ(5, record[4]);
    EXPECT_EQ(30, record[5]);
    EXPECT_EQ(1u, Requests(a, 0x82).size());
    EXPECT_EQ(ULONG(TiModeOperational), Mode(AdapterNumber(1)) );

    // Unplugged and plugged again: nothing is written, nothing restarted.
    Unplug(a);
    // Cleared between unplugging and plugging, so the checks for absence below cover the second
    // start alone.
    a->Device()->Trace().Clear();
    Plug(a);
    ASSERT_TRUE(WaitFor([&] { return PortPdos("TI0000001") == 4; }));
    EXPECT_TRUE(Requests(a, 0x93).empty());
    EXPECT_TRUE(Requests(a, 0x81).empty());
    EXPECT_TRUE(Requests(a, 0x82).empty());
    EXPECT_TRUE(Lines(a, "OUT 01 ").empty());
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(TiStartTest, BootModeStaysWithoutADownloadWhenTheImageOrTheAdapterForbidsIt)
{
    // Each refused row differs from the first in one respect. The last row repeats the old
    // processor revision with the service value set, and the download goes ahead again.
    struct Case {
        const char* name;
        uint16_t vendor;
        uint8_t signature;
        uint8_t revision;
        DWORD ignoreCpuRev;
        bool download;
    } cases[] = {
        {"a good image", 0x3B29, 0x52, 2, 0, true},
        {"signature 0xFF", 0x3B29, 0xFF, 2, 0, false},
        {"vendor 0x0451", 0x0451, 0x52, 2, 0, false},
        {"processor revision 1", 0x3B29, 0x52, 1, 0, false},
        {"processor revision 1, TIIgnoreCpuRev", 0x3B29, 0x52, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(&c != cases);
        SimTiAdapter::Options o;
        o.bootMode = true;
        o.vendorId = c.vendor;
        o.productId = c.vendor == 0x0451 ? 0x3410 : 0x0201;
        o.signature = c.signature;
        // The revision sits in the upper four bits of the byte: 2 becomes 0x20 and 1 becomes 0x10.
        o.descriptor[3] = uint8_t(c.revision << 4);
        o.restartMs = 1000000;
        // Written in every round, zero included, and before the start, so no case runs with the
        // value of the one before.
        SetServiceValue("TIIgnoreCpuRev", c.ignoreCpuRev);
        auto a = Start(o);
        ExpectDownload(a, c.download);
        EXPECT_TRUE(Requests(a, 0x93).empty()) << "nothing is written in boot mode";
    }
}

TEST_F(TiStartTest, TheRecordChainAndItsChecksumsDecideWhetherTheImageIsValid)
{
    SimTiAdapter::Options base;
    std::string descriptor = Descriptor(base);
    // The first two rows test the end of the chain, the others the checksums. A wrong sum is
    // overlooked in types 2 and 7 but makes the image invalid in types 5 and 0. In the type 2 data
    // the literal is split before "ab", because a and b are hex digits and would otherwise be
    // taken into the escape \x1e.
    struct Case {
        const char* name;
        std::string records;
        bool valid;
    } cases[] = {
        // 2 + 4 + 0x3FEC + 14 = 0x4000.
        {"a chain ending at 0x4000", EepromRecord(5, std::string(0x3FEC, 'x')) + EepromRecord(0, descriptor), true},
        {"a chain ending one byte later", EepromRecord(5, std::string(0x3FED, 'x')) + EepromRecord(0, descriptor), false},
        {"checksum fault in type 2", EepromRecord(2, "\x05\x1e" "ab", false) + EepromRecord(0, descriptor), true},
        {"checksum fault in type 7", EepromRecord(7, "abcd", false) + EepromRecord(0, descriptor), true},
        {"checksum fault in type 5", EepromRecord(5, "abcd", false) + EepromRecord(0, descriptor), false},
        {"checksum fault in type 0", EepromRecord(5, "abcd") + EepromRecord(0, descriptor, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(&c != cases);
        SimTiAdapter::Options o;
        o.bootMode = true;
        o.restartMs = 1000000;
        // Loading, making and plugging are separate steps here because the image has to be
        // replaced before the driver first sees the adapter.
        Load();
        auto a = MakeAdapter(o);
        SetImage(a, c.records);
        Plug(a);
        ExpectDownload(a, c.valid);
    }
}

TEST_F(TiStartTest, ARunningAdapterWithAnOldProcessorFailsUnlessTheRevisionIsIgnored)
{
    for (DWORD ignore : {0u, 1u}) {
        SCOPED_TRACE(ignore);
        // The value 0 comes first in the list, so it also marks the first round.
        Restart(ignore != 0);
        SimTiAdapter::Options o;
        o.descriptor[3] = 0x10;
        SetServiceValue("TIIgnoreCpuRev", ignore);
        auto a = Start(o);
        EXPECT_EQ(ignore ? 4 : -1, PortPdos("TI0000001"));
    }
}

TEST_F(TiStartTest, TheSuspendBitFollowsTheServiceValue)
{
    // The flag is written only where it differs from what the service value asks for; the second
    // and fourth rows already agree and must cause no write.
    struct Case {
        DWORD disable;
        uint8_t flags;
        bool written;
    } cases[] = {{1, 0x00, true}, {1, 0x20, false}, {0, 0x20, true}, {0, 0x00, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.disable) + " " + std::to_string(c.flags));
        Restart(&c != cases);
        SimTiAdapter::Options o;
        o.descriptor[1] = c.flags;
        SetServiceValue("TIDisableSuspend", c.disable);
        auto a = Start(o);
        EXPECT_EQ(c.written ? 1u : 0u, Requests(a, 0xB2).size());
        // The descriptor record sits after the firmware record.
        uint8_t now = uint8_t(a->Eeprom(2 + 4 + 0x3E02 + 4 + 1, 1)[0]);
        EXPECT_EQ(c.disable ? 0x20 : 0x00, now & 0x20);
        // The 14 bytes are a 4-byte header and 10 bytes of data. Setting or clearing 0x20 changes
        // the sum, so the checksum in byte 3 has to be rewritten along with the flag, or the
        // record would no longer be valid.
        std::string record = a->Eeprom(2 + 4 + 0x3E02, 14);
        unsigned sum = 0;
        for (int i = 4; i < 14; i++)
            sum += uint8_t(record[i]);
        EXPECT_EQ(sum & 0xFF, uint8_t(record[3]));
    }
}

TEST_F(TiStartTest, MemoryWritesStayInsideTheirPages)
{
    auto a = Start(SimTiAdapter::Options());
    DriverFile dev("\\\\.\\USBSERIAL001");
    ASSERT_EQ(STATUS_SUCCESS, dev.status);
    // The request starts with a 4-byte address and a 4-byte length, followed by the data.
    std::string block(8 + 100, '\0');
    uint32_t address = 0x3F0, length = 100;
    memcpy(&block[0], &address, 4);
    memcpy(&block[4], &length, 4);
    // Each byte holds its own position, so a piece written to the wrong place would show when the
    // block is read back.
    for (int i = 0; i < 100; i++)
        block[8 + i] = char(i);
    a->Device()->Trace().Clear();
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_WRITE_MEMORY, block.data(), ULONG(block.size())));
    // Pages are 64 bytes. From 0x3F0 it takes 16 bytes to reach 0x400, then a full page to 0x440,
    // which leaves 20. In the trace the address bytes are swapped: 0x03F0 shows as F003 and 0x0440
    // as 4004.
    auto writes = Lines(a, "CTRL 40 93 ");
    ASSERT_EQ(3u, writes.size());
    // Big-endian page addresses, pieces of 16, 64 and 20 bytes.
    EXPECT_EQ(0u, writes[0].find("CTRL 40 93 0082 F003 16 "));
    EXPECT_EQ(0u, writes[1].find("CTRL 40 93 0082 0004 64 "));
    EXPECT_EQ(0u, writes[2].find("CTRL 40 93 0082 4004 20 "));
    EXPECT_EQ(block.substr(8), a->Eeprom(0x3F0, 100));

    // Reads stop at the end of the EEPROM.
    std::string read(72, '\0');
    address = 0x3FC0;
    length = 64;
    memcpy(&read[0], &address, 4);
    memcpy(&read[4], &length, 4);
    ULONG_PTR n = 0;
    // 0x3FC0 + 64 = 0x4000 just fits. The answer needs room for the 8 header bytes as well as the
    // data, 72 in all.
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_READ_MEMORY, read.data(), 8, &read[0], 72, &n));
    EXPECT_EQ(72u, n);
    // One byte further the read would end at 0x4001, and it is refused as a whole, not shortened.
    address = 0x3FC1;
    memcpy(&read[0], &address, 4);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, dev.Control(IOCTL_USBSERIAL_READ_MEMORY, read.data(), 8, &read[0], 72, &n));
    // The address is put back to the good one, so the refusal below comes only from the output
    // buffer being one byte short.
    address = 0x3FC0;
    memcpy(&read[0], &address, 4);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, dev.Control(IOCTL_USBSERIAL_READ_MEMORY, read.data(), 8, &read[0], 71, &n));
    EXPECT_EQ(ULONG(TiModeOperational), dev.Get<ULONG>(IOCTL_USBSERIAL_GET_START_MODE));
    // A running adapter refuses the built-in download, whereas one left in boot mode accepts it.
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, dev.Control(IOCTL_USBSERIAL_DOWNLOAD_BUILTIN_FIRMWARE, nullptr, 0));
    std::string rec(14, '\0');
    char type0 = 0;
    // The input byte selects the record type; the answer is the record with its header, 4 + 10
    // bytes.
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD, &type0, 1, &rec[0], 14, &n));
    EXPECT_EQ(14u, n);
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(TiStartTest, TwoUnitsGetTheirPortsOnlyOnceBothStartedAndTheMasterRestartsOnce)
{
    Load();
    SimTiAdapter::Options u0, u1;
    u0.serial = u"ABCDEFGHI-0";
    u1.serial = u"ABCDEFGHI-1";
    // Each unit has 4 ports of a product of 8, so neither completes the group alone. The old
    // version makes a restart necessary.
    for (auto* o : {&u0, &u1}) {
        o->descriptor[4] = 4;
        o->descriptor[8] = 8;
        o->firmwareMinor = 29;
        o->restartMs = 1000000;
    }
    u0.descriptor[0] = 0x00;
    // The master bit is on unit 1, so the restart has to follow the bit and not the unit number.
    u1.descriptor[0] = 0x80;
    auto a0 = MakeAdapter(u0), a1 = MakeAdapter(u1);
    a1->SetUnits({a0, a1});
    Plug(a0, 0, {1});
    EXPECT_TRUE(Requests(a0, 0x81).empty()) << "the group waits for its other unit";
    Plug(a1, 0, {2});
    EXPECT_TRUE(Requests(a0, 0x81).empty());
    EXPECT_EQ(1u, Requests(a1, 0x81).size()) << "one restart, to the master";
    Unplug(a0);
    Unplug(a1);

    // At the built-in version the ports come once both units started, unit 0's first.
    a0 = MakeAdapter([&] { auto o = u0; o.firmwareMinor = 30; return o; }());
    a1 = MakeAdapter([&] { auto o = u1; o.firmwareMinor = 30; return o; }());
    // Unit 1 is plugged in first this time, so the port order checked below cannot come from the
    // order of arrival.
    Plug(a1, 0, {2});
    // UnitRecord is used because the unit's record may not be listed while its group is
    // incomplete.
    EXPECT_EQ(0, UnitRecord("ABCDEFGHI-1")->PortPdos);
    Plug(a0, 0, {1});
    EXPECT_EQ(4, Record("ABCDEFGHI-0")->PortPdos);
    EXPECT_EQ(4, Record("ABCDEFGHI-1")->PortPdos);
    PADAPTER_RECORD r0 = Record("ABCDEFGHI-0"), r1 = Record("ABCDEFGHI-1");
    ASSERT_TRUE(r0->PortFdos[0] && r1->PortFdos[0]);
    // Compares the last port of unit 0 with the first port of unit 1.
    EXPECT_LT(r0->PortFdos[3]->ComNumber, r1->PortFdos[0]->ComNumber);

    // A replugged unit gets back only its own ports.
    Unplug(a1);
    Plug(a1, 0, {2});
    EXPECT_EQ(4, Record("ABCDEFGHI-0")->PortPdos);
    EXPECT_EQ(4, Record("ABCDEFGHI-1")->PortPdos);
}

TEST_F(TiStartTest, PipesAndPortCountsTheDriverCannotServeRefuseTheStart)
{
    // A serial port needs a pipe pair of its own, so four ports start on four pairs and fail on
    // three. A pair count of -1 is given where the case does not limit the pairs.
    struct Case {
        const char* name;
        uint8_t ports, virtualPorts;
        int pairs;
        LONG portPdos;  // -1: the start failed, no record
    } cases[] = {
        {"four ports on four pairs", 4, 0, -1, 4},
        {"four ports on three pairs", 4, 0, 3, -1},
        {"five serial ports", 5, 0, -1, -1},
        // More virtual ports than ports: all of them virtual, no pipe pair taken.
        {"six virtual ports of four", 4, 6, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(&c != cases);
        SimTiAdapter::Options o;
        o.descriptor[4] = c.ports;
        o.descriptor[5] = c.virtualPorts;
        // The product's total equals the unit's own count, so the adapter starts without waiting
        // for other units.
        o.descriptor[8] = c.ports;
        o.pipePairs = c.pairs;
        Start(o);
        EXPECT_EQ(c.portPdos, PortPdos("TI0000001"));
    }
}

TEST_F(TiStartTest, AnAdapterLeftInBootModeAnswersItsStartModeAndRefusesRunningCodes)
{
    SimTiAdapter::Options o;
    o.bootMode = true;
    o.vendorId = 0x0451;
    o.productId = 0x3410;
    auto a = Start(o);
    DriverFile dev("\\\\.\\USBSERIAL001");
    ASSERT_EQ(STATUS_SUCCESS, dev.status);
    EXPECT_EQ(ULONG(TiModeBoot), dev.Get<ULONG>(IOCTL_USBSERIAL_GET_START_MODE));
    std::string vr(16, '\0');
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, dev.Control(IOCTL_USBSERIAL_VENDOR_REQUEST, vr.data(), 16, &vr[0], 16));
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, dev.Control(IOCTL_USBSERIAL_TI_BOOT_REQUEST, nullptr, 0));
    ULONG end = 0;
    // This code fails with a different status from the two above; callers cannot test for
    // STATUS_INVALID_DEVICE_STATE alone.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, dev.Control(IOCTL_USBSERIAL_GET_DESCRIPTOR_CHAIN_END, nullptr, 0, &end, 4));
    // The utility may download the built-in image by hand.
    EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_DOWNLOAD_BUILTIN_FIRMWARE, nullptr, 0));
    // The success of the request does not prove that the image has arrived, so the transfer is
    // waited for.
    EXPECT_TRUE(WaitFor([&] { return a->Downloads().size() == 1; }));
}

TEST_F(TiStartTest, AGroupWhoseCountFallsBelowZeroIsCompleteAndAUnitOfItsOwnTotalStartsAlone)
{
    Load();
    // Descriptors that disagree: a product of 6 ports whose two units have 4 each.
    SimTiAdapter::Options u0, u1;
    u0.serial = u"KLMNOPQRS-0";
    u1.serial = u"KLMNOPQRS-1";
    for (auto* o : {&u0, &u1}) {
        o->descriptor[0] = 0x00;
        // The count of ports still missing goes 6 - 4 = 2 and then 2 - 4 = -2. A test for exactly
        // zero would leave both units waiting for good.
        o->descriptor[8] = 6;
    }
    auto a0 = MakeAdapter(u0), a1 = MakeAdapter(u1);
    Plug(a0, 0, {1});
    Plug(a1, 0, {2});
    EXPECT_EQ(4, PortPdos("KLMNOPQRS-0"));
    EXPECT_EQ(4, PortPdos("KLMNOPQRS-1"));
    // A unit whose product has no more ports than its own is not grouped.
    SimTiAdapter::Options single;
    single.serial = u"TUVWXYZAB-0";
    auto s = MakeAdapter(single);
    Plug(s, 1, {1});
    EXPECT_EQ(4, PortPdos("TUVWXYZAB-0"));
}

// A configuration longer than the first 265-byte read is read whole: its endpoints after a long
// run of class descriptors serve the start, and one that has none after them refuses it without
// any walk past the bytes read.
TEST_F(TiStartTest, TheWholeConfigurationIsReadAsLongAsItSays)
{
    // Builds a configuration of one interface, one class descriptor of classBytes and, if asked,
    // three endpoints. The interface announces three endpoints either way, so without them the
    // driver must notice that the bytes run out. classBytes has to be 2 to 255, as it goes into a
    // one-byte length field. The explicit lengths keep the zero bytes in the literals.
    auto with = [](size_t classBytes, bool endpoints) {
        std::string body = std::string("\x09\x04\x00\x00\x03\xFF\x00\x00\x00", 9);
        body += char(classBytes & 0xFF);
        body += std::string("\x24", 1) + std::string(classBytes - 2, '\0');
        if (endpoints)
            body += std::string("\x07\x05\x81\x02\x40\x00\x00"
                                "\x07\x05\x01\x02\x40\x00\x00"
                                "\x07\x05\x87\x03\x10\x00\x01",
                                21);
        // The total counts the 9-byte header too: 9 + 9 + 250 + 21 = 289 with endpoints and 9 + 9
        // + 255 = 273 without, both beyond the first read. It is stored low byte first, 289 as 21
        // 01.
        size_t total = body.size() + 9;
        return std::string("\x09\x02", 2) + char(total & 0xFF) + char(total >> 8) +
               std::string("\x01\x01\x00\x80\x32", 5) + body;
    };
    struct Case {
        const char* name;
        std::string config;
        LONG portPdos;
    } const cases[] = {
        {"endpoints after 250 bytes of class descriptors", with(250, true), 1},
        {"no endpoints after them", with(255, false), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(&c != cases);
        Load();
        SimTiAdapter::Options o;
        o.descriptor[4] = o.descriptor[8] = 1;
        auto a = MakeAdapter(o);
        // Set before the plug, because the start reads the configuration.
        a->Device()->SetConfigDescriptor(c.config);
        Plug(a);
        EXPECT_EQ(c.portPdos, PortPdos("TI0000001"));
        // Looks for a request for the full length, 289 or 273. The refused case must show it as
        // well: the driver reads everything before it decides.
        bool whole = false;
        for (auto& line : a->Device()->Trace().Lines())
            whole = whole || line.find("CTRL 80 06 0200 0000 " + std::to_string(c.config.size())) == 0;
        EXPECT_TRUE(whole);
    }
}
