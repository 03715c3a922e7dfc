// The classic start against the simulated adapter: firmware download byte for byte, execute,
// boot code and manufacturing descriptor updates, product information with and without the
// adapter's answer, and the failures that end the start.
#include "driver/classic/tests/classicfixture.h"

#include <fstream>
#include <sstream>

using testkit::usb::SimClassicAdapter;

namespace {

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The expected requests come from a separate script that reads the image file, so a mistake in the
// driver's own splitting cannot hide in the expectation. The script's lines have the form of
// MemoryWrites entries: request, address, length.
std::vector<std::string> Expected(const std::string& image, int request, int controlSize)
{
    return SplitLines(RunCommand("python3 " + SourcePath("driver/classic/tests/imagechunks.py") + " " +
                                 SourcePath("driver/classic/images/" + image) + " " + std::to_string(request) +
                                 " " + std::to_string(controlSize)));
}

std::vector<std::string> WritesOf(const std::shared_ptr<SimClassicAdapter>& a, const std::string& request)
{
    std::vector<std::string> out;
    // Entries begin with the request as two hex digits, 04 for RAM and 06 for EEPROM. Their order
    // is kept because callers compare whole sequences.
    for (auto& w : a->MemoryWrites())
        if (w.compare(0, 2, request) == 0)
            out.push_back(w);
    return out;
}

std::string FileBytes(const std::string& image)
{
    std::ifstream in(SourcePath("driver/classic/images/" + image), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the records of an image put where: the RAM or EEPROM contents they describe.
std::vector<std::pair<uint32_t, std::string>> Records(const std::string& image)
{
    std::string d = FileBytes(image);
    std::vector<std::pair<uint32_t, std::string>> out;
    // A record is a 6-byte header and its data: bytes 2-3 are the address and 4-5 the data length,
    // low byte first; bytes 0-1 are not used here. F0 7F 20 00 gives address 0x7FF0 and length 32,
    // and the next record starts 38 bytes on. Fewer than 6 remaining bytes end the loop.
    for (size_t o = 0; o + 6 <= d.size();) {
        uint32_t address = uint8_t(d[o + 2]) | uint8_t(d[o + 3]) << 8;
        uint32_t length = uint8_t(d[o + 4]) | uint8_t(d[o + 5]) << 8;
        out.emplace_back(address, d.substr(o + 6, length));
        o += 6 + length;
    }
    return out;
}

}  // namespace

// Ties the data compiled into the driver to the image files, byte for byte. The boot code test
// counts on these versions to tell older from newer, so a new image means changing both this table
// and the cases there.
TEST(ClassicImages, SizesAndVersionsOfTheBuiltInData)
{
    struct {
        const CLASSIC_IMAGE* image;
        const char* file;
        ULONG size;
        int major, minor, build;
    } const cases[] = {
        {&ClassicOperationalA, "operational_a.bin", 18026, 1, 18, 12},
        {&ClassicOperationalB, "operational_b.bin", 17263, 2, 7, 0},
        {&ClassicBootA, "bootcode_a.bin", 7122, 1, 13, 7},
        {&ClassicBootB, "bootcode_b.bin", 7048, 2, 0, 6},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.size, c.image->Size);
        EXPECT_EQ(FileBytes(c.file), std::string(reinterpret_cast<const char*>(c.image->Data), c.image->Size));
        EXPECT_EQ(c.major, c.image->Major);
        EXPECT_EQ(c.minor, c.image->Minor);
        EXPECT_EQ(c.build, c.image->Build);
    }
    // The start refuses manufacturing descriptors of version 3 and replaces those of version 1
    // with this template, so the template has to carry the version between them.
    EXPECT_EQ(2, ClassicDescriptorTemplate[CLASSIC_MFG_VERSION]);
}

class ClassicStartTest : public ClassicTest {};

// Boot type 0xFF takes operational A and 0xFE operational B. A ControlSize of 48 is used as given;
// a missing value and the tested ones above 64 all end up as 64.
TEST_F(ClassicStartTest, FirmwareIsDownloadedInChunksOfTheControlSizeThenExecuted)
{
    struct {
        uint8_t bootType;
        DWORD controlSize;  // 0: value missing
        int chunk;
        const char* image;
    } const cases[] = {
        {0xFF, 0, 64, "operational_a.bin"},   {0xFF, 48, 48, "operational_a.bin"},
        {0xFE, 64, 64, "operational_b.bin"},  {0xFE, 48, 48, "operational_b.bin"},
        {0xFF, 100, 64, "operational_a.bin"},  // larger than the chunk buffer: 64
        {0xFE, 0xFFFFFFFF, 64, "operational_b.bin"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " ControlSize " + std::to_string(c.controlSize));
        TearDown();
        SetUp();
        if (c.controlSize)
            SetServiceValue("ControlSize", c.controlSize);
        Load();
        SimClassicAdapter::Options o;
        o.bootType = c.bootType;
        auto a = MakeAdapter(o);
        Plug(a);
        EXPECT_EQ(Expected(c.image, 4, c.chunk), WritesOf(a, "04"));
        EXPECT_TRUE(a->Executed());
        // Execute comes after the last RAM write, once.
        auto vendor = Lines(a, "CTRL 40 0");
        ASSERT_FALSE(vendor.empty());
        auto execute = std::find_if(vendor.begin(), vendor.end(),
                                    [](const std::string& l) { return l.compare(0, 27, "CTRL 40 07 4000 0001 0 -> A") == 0; });
        ASSERT_NE(vendor.end(), execute);
        // A RAM write behind the execute request would mean that the code was started before it
        // was complete.
        EXPECT_TRUE(std::none_of(execute + 1, vendor.end(),
                                 [](const std::string& l) { return l.compare(0, 10, "CTRL 40 04") == 0; }));
        for (auto& r : Records(c.image))
            ASSERT_EQ(r.second, a->Ram(r.first, r.second.size())) << "record at " << r.first;
        EXPECT_TRUE(a->Faults().empty());
        // This record exists once the start has succeeded; the failing starts further down expect
        // null.
        EXPECT_NE(nullptr, Record("TW1000001"));
    }
}

TEST_F(ClassicStartTest, ControlSizeZeroActsAs64)
{
    SetServiceValue("ControlSize", 0);
    Load();
    auto a = MakeAdapter();
    Plug(a);
    EXPECT_EQ(Expected("operational_a.bin", 4, 64), WritesOf(a, "04"));
}

// Versions compare by major, then minor, then build. Image A is 1.13.7: 1.12.99 is older by its
// minor number despite build 99, and 2.0.0 is newer although its other numbers are lower. An equal
// version is left alone.
TEST_F(ClassicStartTest, BootCodeIsRewrittenOnlyWhenOlderThanTheImage)
{
    // Adapters with descriptors in EEPROM give no product information: the product id's bits
    // 8-9 choose boot type 0xFE (1) or 0xFF.
    struct {
        uint16_t productId;
        uint8_t major, minor;
        uint16_t build;
        const char* image;  // null: not written
    } const cases[] = {
        {0x0001, 1, 13, 6, "bootcode_a.bin"}, {0x0001, 1, 13, 7, nullptr}, {0x0001, 1, 12, 99, "bootcode_a.bin"},
        {0x0001, 2, 0, 0, nullptr},           {0x0101, 2, 0, 5, "bootcode_b.bin"}, {0x0101, 2, 0, 6, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.build));
        TearDown();
        SetUp();
        // 64-byte EEPROM pages are not a multiple of 48, so the boot code is cut at page ends as
        // well as at the chunk size.
        SetServiceValue("ControlSize", 48);
        Load();
        SimClassicAdapter::Options o;
        o.productId = c.productId;
        o.answersProductInfo = false;
        auto a = MakeAdapter(o);
        // The leading 2 is the version of the descriptor itself, not of the boot code; a 3 here
        // makes the start fail.
        a->SetBootDescriptor(2, c.major, c.minor, c.build);
        Plug(a);
        EXPECT_EQ(Expected(c.productId == 1 ? "operational_a.bin" : "operational_b.bin", 4, 48), WritesOf(a, "04"));
        if (c.image) {
            EXPECT_EQ(Expected(c.image, 6, 48), WritesOf(a, "06"));
            for (auto& r : Records(c.image))
                ASSERT_EQ(r.second, a->Eeprom(r.first, r.second.size())) << "record at " << r.first;
        } else {
            EXPECT_TRUE(WritesOf(a, "06").empty());
        }
        // The message is evaluated only if the check fails, so an empty list is never indexed.
        EXPECT_TRUE(a->Faults().empty()) << a->Faults()[0];
        EXPECT_NE(nullptr, Record("TW1000001"));
    }
}

// A version 1 descriptor is not patched in place: the built-in template is written over it, with
// only the adapter's three strings carried across. The filler 0x55 shows which bytes came from the
// adapter.
TEST_F(ClassicStartTest, Version1DescriptorIsWidenedAndWrittenFromTheTemplate)
{
    Load();
    SimClassicAdapter::Options o;
    o.features = 1;  // answers, but without product information
    o.productId = 0x0001;
    auto a = MakeAdapter(o);
    std::string d(960, '\x55');
    d[770] = 1;
    // Lays down a USB string descriptor: total length, type 3, then UTF-16 with the low byte
    // first. OLDMAKER has 8 characters, so its length byte is 2 + 2 * 8 = 18. Each character must
    // fit in one byte, as the high byte is set to 0.
    auto slot = [&](size_t at, const std::u16string& text) {
        d[at] = char(2 + 2 * text.size());
        d[at + 1] = 3;
        for (size_t i = 0; i < text.size(); i++) {
            d[at + 2 + 2 * i] = char(text[i]);
            d[at + 3 + 2 * i] = 0;
        }
    };
    slot(780, u"OLDMAKER");
    slot(806, u"OLD PRODUCT");
    slot(866, u"OLD01");
    a->SetManufacturingDescriptor(d);
    // Copied before the plug, because the start changes the template in memory. It serves as the
    // base of the expectation and is put back at the end.
    std::string before(reinterpret_cast<const char*>(ClassicDescriptorTemplate), 960);
    Plug(a);

    std::string written = a->Eeprom(0x7C00, 960);
    std::string expected = before;
    expected[780] = 26;  // the widened lengths, with the adapter's text
    // The full 24 bytes are taken, not just the string's own length: 16 of text for OLDMAKER and 8
    // of filler. With the 2-byte header that makes 26.
    expected.replace(782, 24, d.substr(782, 24));
    expected[806] = 28;
    expected.replace(808, 28, d.substr(808, 28));
    expected[866] = 14;
    expected.replace(868, 12, d.substr(868, 12));
    EXPECT_EQ(testkit::usb::UsbTrace::Hex(expected), testkit::usb::UsbTrace::Hex(written));
    EXPECT_EQ(2, written[770]);
    // Page writes: 960 bytes from a page start in 64-byte pieces.
    auto writes = WritesOf(a, "06");
    ASSERT_EQ(15u, writes.size());
    EXPECT_EQ("06 7C00 64", writes.front());
    EXPECT_EQ("06 7F80 64", writes.back());
    // The template keeps the strings for later adapters.
    EXPECT_EQ(0, memcmp(ClassicDescriptorTemplate, expected.data(), 960));
    // The template is global and would otherwise carry this adapter's strings into later tests.
    memcpy(ClassicDescriptorTemplate, before.data(), 960);
}

TEST_F(ClassicStartTest, WithoutProductInformationTheEepromDescriptorsTell)
{
    Load();
    SimClassicAdapter::Options o;
    o.productId = 0x0107;
    o.answersProductInfo = false;
    o.bootType = 0xFF;  // not asked: the product id's bits 8-9 choose image B
    auto a = MakeAdapter(o);
    std::string d(960, '\0');
    // Version 2 is accepted as it stands, and the boot code version 2.0.6 set below equals image
    // B, so neither leads to an EEPROM write.
    d[770] = 2;
    // Bytes 772-775 come back as Facts, 776 as the port count and 777-779 as the manufacture date:
    // 26, 5, 17 read 1A 05 11.
    d[772] = 9;
    d[773] = 8;
    d[774] = 7;
    d[775] = 6;
    d[776] = 2;
    d[777] = 26;
    d[778] = 5;
    d[779] = 17;
    a->SetManufacturingDescriptor(d);
    a->SetBootDescriptor(2, 2, 0, 6);
    Plug(a);

    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
    ASSERT_NE(nullptr, ext);
    const USBSERIAL_PRODUCT_INFO& p = ext->ProductInfo;
    // The low byte of product id 0x0107 is the model code, and its bits 8-9 hold 1, hence boot
    // type 0xFE below although the adapter was set up with 0xFF.
    EXPECT_EQ(7, p.ModelCode);
    EXPECT_EQ(12u, p.Flags);
    EXPECT_EQ(0xFE, p.BootType);
    EXPECT_EQ(2, p.FirmwareMajor);
    EXPECT_EQ(7, p.FirmwareMinor);
    EXPECT_EQ(0, p.FirmwareBuild);
    EXPECT_EQ(2, p.PortCount);
    EXPECT_EQ(2, p.TotalPortCount);
    EXPECT_EQ(1, p.ProductByte);
    EXPECT_EQ(std::string("\x09\x08\x07\x06"), std::string(reinterpret_cast<const char*>(p.Facts), 4));
    EXPECT_EQ(std::string("\x1A\x05\x11"), std::string(reinterpret_cast<const char*>(p.ManufactureDate), 3));
    EXPECT_EQ(2, p.BootMajor);
    EXPECT_EQ(6, p.BootBuild);
    // Without a reply to name them, all capabilities but 0x800 and all features count as present.
    EXPECT_EQ(0xFFFFFFFFu & ~0x800u, p.Capabilities);
    EXPECT_EQ(0xFFFFFFFFu, p.Features);
    EXPECT_EQ(Expected("operational_b.bin", 4, 64), WritesOf(a, "04"));
    EXPECT_TRUE(WritesOf(a, "06").empty());
    EXPECT_NE(nullptr, Record("TW1000001"));
}

TEST_F(ClassicStartTest, ProductInformationFromTheReply)
{
    Load();
    SimClassicAdapter::Options o;
    o.bootType = 0;
    o.ports = 8;
    o.productByte = 0x44;
    o.firmware[0] = 3;
    o.firmware[1] = 4;
    o.firmware[2] = 0x34;
    o.firmware[3] = 0x12;
    o.productWord = 0xA1B2C3D4;
    o.capabilities = 0x17FF;
    auto a = MakeAdapter(o);
    Plug(a);
    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
    ASSERT_NE(nullptr, ext);
    const USBSERIAL_PRODUCT_INFO& p = ext->ProductInfo;
    EXPECT_EQ(0x13, p.ModelCode);
    EXPECT_EQ(8, p.PortCount);
    EXPECT_EQ(2u, p.Flags);
    EXPECT_EQ(3, p.FirmwareMajor);
    EXPECT_EQ(4, p.FirmwareMinor);
    EXPECT_EQ(0x1234, p.FirmwareBuild);
    EXPECT_EQ(0, p.BootType);
    EXPECT_EQ(0x44, p.ProductByte);
    EXPECT_EQ(0xA1B2C3D4u, p.ProductWord);
    EXPECT_EQ(0x17FFu, p.Capabilities);
    EXPECT_EQ(0u, p.Features);
    // With boot type 0 the adapter's own firmware is used: nothing is written and no execute
    // request is sent.
    EXPECT_TRUE(a->MemoryWrites().empty());
    EXPECT_FALSE(a->Executed());
}

// Each case breaks one thing and keeps the rest acceptable, so the failure can be put down to it.
// The start gives up before its first memory write, which leaves a refused adapter's contents
// unchanged.
TEST_F(ClassicStartTest, FailuresEndTheStartAndCycleThePort)
{
    struct {
        const char* what;
        bool answers;
        uint8_t bootType;
        uint8_t bootVersion;
        uint8_t mfgVersion;
    } const cases[] = {
        {"unknown boot type", true, 0x42, 2, 2},
        {"boot descriptor of version 3", false, 0xFF, 3, 2},
        {"manufacturing descriptor of version 0", false, 0xFF, 2, 0},
        {"manufacturing descriptor of version 3", false, 0xFF, 2, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Load();
        SimClassicAdapter::Options o;
        o.answersProductInfo = c.answers;
        o.bootType = c.bootType;
        auto a = MakeAdapter(o);
        a->SetBootDescriptor(c.bootVersion, 1, 13, 7);
        std::string d(960, '\0');
        // Byte 770 is the descriptor's version.
        d[770] = char(c.mfgVersion);
        a->SetManufacturingDescriptor(d);
        Plug(a);
        EXPECT_EQ(nullptr, Record("TW1000001"));
        EXPECT_FALSE(Lines(a, "EVENT CYCLE").empty());
        EXPECT_TRUE(a->MemoryWrites().empty());
    }
}

TEST_F(ClassicStartTest, BootType0WithDescriptorsFailsTheEepromUpdate)
{
    Load();
    SimClassicAdapter::Options o;
    o.bootType = 0;
    auto a = MakeAdapter(o);
    Plug(a);
    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
    ASSERT_NE(nullptr, ext);
    // Set by hand after a good start, so the update is reached directly: boot type 0 then ends in
    // an error and not in a write. Once the flag is cleared, both descriptor reads are turned
    // down.
    ext->ProductInfo.Features |= CLASSIC_FEATURE_DESCRIPTORS;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, UpdateClassicBootCode(ext));
    ext->ProductInfo.Features &= ~CLASSIC_FEATURE_DESCRIPTORS;
    UCHAR buffer[960];
    EXPECT_EQ(STATUS_NOT_SUPPORTED, ReadManufacturingDescriptor(ext, buffer));
    EXPECT_EQ(STATUS_NOT_SUPPORTED, ReadBootDescriptor(ext, buffer));
    EXPECT_TRUE(a->MemoryWrites().empty());
}

// An adapter the driver cannot start (no endpoints) asks for a port cycle after each try: the bus
// grants three, then leaves it unstarted. Unplugged and plugged again at the same port, in the
// middle of a cycle too, it gets its three tries again and nothing else comes back in its place.
TEST_F(ClassicStartTest, AnAdapterThatNeverStartsIsRefusedAfterThreeCyclesAndPlugsAgainAtItsPort)
{
    Load();
    SimClassicAdapter::Options o;
    o.bootType = 0;
    auto a = MakeAdapter(o);
    a->Device()->SetInterfaces({testkit::usb::InterfaceSpec()});
    // Polls until n refusals are in the trace, for at most 2000 rounds, then waits for idle once
    // more so that a surplus one is counted too. The trace is not cleared, so n is the total since
    // the test began.
    auto refusals = [&](size_t n) {
        for (int i = 0; i < 2000 && Lines(a, "EVENT REFUSED").size() < n; i++) {
            KtWaitPnpIdle();
            KtSleepMs(5);
        }
        KtWaitPnpIdle();
        return Lines(a, "EVENT REFUSED").size();
    };
    Plug(a);
    EXPECT_EQ(1u, refusals(1));
    EXPECT_EQ(3u, Lines(a, "EVENT CYCLE").size());
    EXPECT_EQ(1, kernel::usb::PortState(0, {1}));

    Unplug(a);
    Plug(a);
    EXPECT_EQ(2u, refusals(2));
    // The limit begins anew with each plug: three more cycles make six.
    EXPECT_EQ(6u, Lines(a, "EVENT CYCLE").size());

    // Gone while a cycle has it away, and back at once: the cycle's re-attach does not follow.
    Unplug(a);
    Plug(a);
    // Six cycles are in the trace already, so the seventh is the first of this round. The short
    // sleep is there to catch it while the device is still away.
    for (int i = 0; i < 2000 && Lines(a, "EVENT CYCLE").size() < 7; i++)
        KtSleepMs(1);
    Unplug(a);
    Plug(a);
    // Three in total: the plug cut short in its first cycle adds no refusal of its own.
    EXPECT_EQ(3u, refusals(3));
    EXPECT_EQ(1, kernel::usb::PortState(0, {1}));
}
