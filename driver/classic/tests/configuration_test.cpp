// Configuration selection of classic adapters: the interrupt endpoints rewritten when the
// adapter keeps its descriptors in EEPROM, the pipes taken, and the transport mode.
#include "driver/classic/tests/classicfixture.h"

using testkit::usb::EndpointSpec;
using testkit::usb::InterfaceSpec;
using testkit::usb::SimClassicAdapter;

class ClassicConfigurationTest : public ClassicTest {};

// Each row describes an adapter and the outcome expected from its start, so a new situation needs
// only a new row.
TEST_F(ClassicConfigurationTest, EndpointsPipesAndTransportMode)
{
    using L = SimClassicAdapter::Layout;
    struct {
        const char* what;
        bool descriptors;  // no product information: the descriptor-present bit is set
        DWORD interval;    // InterruptInterval; 0: not set (2)
        L layout;
        uint8_t epInterval;
        uint16_t epPacket;
        uint16_t bulkPacket;
        // Most rows use 0x3FFF without 0x800, which is 0x37FF. The two bulk-only rows differ in
        // that bit alone, and only the one that has it starts without an interrupt pipe.
        uint32_t capabilities;
        std::vector<EndpointSpec> endpoints;  // in place of the layout's, when given
        bool rewritten;
        // In wire order: 07 05 83 03 20 00 02 is a 7-byte endpoint descriptor for interrupt IN
        // endpoint 3, with packets of 0x0020 = 32 bytes and interval 2. Empty when the layout has
        // no such endpoint.
        std::string newEndpoint;  // the interrupt endpoint descriptor afterwards
        bool started;
        bool controlPipe;
        bool interrupt;
    } const cases[] = {
        {"interval differs", true, 0, L::BulkWithInterrupt, 8, 32, 64, 0x3FFF & ~0x800u, {}, true,
         "07 05 83 03 20 00 02", true, false, true},
        {"packet size differs", true, 5, L::BulkWithInterrupt, 5, 16, 64, 0x3FFF & ~0x800u, {}, true,
         "07 05 83 03 20 00 05", true, false, true},
        {"already right", true, 0, L::BulkWithInterrupt, 2, 32, 64, 0x3FFF & ~0x800u, {}, false,
         "07 05 83 03 20 00 02", true, false, true},
        {"no descriptors: left alone", false, 0, L::BulkWithInterrupt, 8, 16, 64, 0x3FFF & ~0x800u, {}, false,
         "07 05 83 03 10 00 08", true, false, true},
        {"control-pipe mode", false, 0, L::ControlPipe, 2, 32, 64, 0x3FFF & ~0x800u, {}, false,
         "07 05 83 03 20 00 02", true, true, true},
        {"512-byte bulk pipes are not used", false, 0, L::BulkWithInterrupt, 2, 32, 512, 0x3FFF & ~0x800u, {},
         false, "07 05 83 03 20 00 02", true, true, true},
        {"bulk only with 0x800", false, 0, L::BulkOnly, 2, 32, 64, 0x3FFF, {}, false, "", true, false, false},
        {"bulk only without 0x800", false, 0, L::BulkOnly, 2, 32, 64, 0x3FFF & ~0x800u, {}, false, "", false,
         false, false},
        {"bulk in without bulk out", false, 0, L::BulkWithInterrupt, 2, 32, 64, 0x3FFF & ~0x800u,
         {{0x81, 2, 64, 0}, {0x83, 3, 32, 2}}, false, "07 05 83 03 20 00 02", false, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The test framework sets up the fixture once for the whole test, so each row ends the
        // previous driver and begins again by hand. The last SetUp is matched by the framework's
        // own TearDown.
        TearDown();
        SetUp();
        // Must come before Load, which reads the service values.
        SetServiceValue("InterruptInterval", c.interval ? c.interval : 2);
        Load();
        SimClassicAdapter::Options o;
        // With BootType 0 no firmware is downloaded, which keeps these rows to the configuration
        // alone.
        o.bootType = 0;
        o.layout = c.layout;
        o.interruptInterval = c.epInterval;
        o.interruptPacket = c.epPacket;
        o.bulkPacket = c.bulkPacket;
        o.capabilities = c.capabilities;
        // Without an answer the driver goes through ProductInfoFromDescriptors, which sets all
        // feature bits. BootType then follows from product id 0x0001, giving 0xFF, and the value
        // set above plays no part.
        if (c.descriptors) {
            o.answersProductInfo = false;
            o.productId = 0x0001;
        }
        auto a = MakeAdapter(o);
        // Has to replace the interfaces before the plug, when the driver reads them.
        if (!c.endpoints.empty()) {
            InterfaceSpec i;
            i.endpoints = c.endpoints;
            a->Device()->SetInterfaces({i});
        }
        Plug(a);
        // 00 07 with value 0200 is the standard SET_DESCRIPTOR request for the configuration, the
        // trace left by a rewrite.
        EXPECT_EQ(c.rewritten, !Lines(a, "CTRL 00 07 0200 0000").empty());
        std::string config = testkit::usb::UsbTrace::Hex(a->Device()->ConfigDescriptor());
        if (!c.newEndpoint.empty()) {
            EXPECT_NE(std::string::npos, config.find(c.newEndpoint)) << config;
        }
        EXPECT_EQ(c.started, Record("TW1000001") != nullptr);
        // A failed start shows as a cycled port, so exactly one of the record and the cycle is
        // expected.
        EXPECT_EQ(!c.started, !Lines(a, "EVENT CYCLE").empty());
        PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
        if (c.started) {
            ASSERT_NE(nullptr, ext);
            EXPECT_EQ(c.controlPipe, !!ext->ControlPipeMode);
            // In control-pipe mode no bulk pipe is held, even where the adapter offers 512-byte
            // ones.
            EXPECT_EQ(c.controlPipe, ext->BulkIn[0] == nullptr);
            EXPECT_EQ(c.interrupt, ext->InterruptIn != nullptr);
            if (c.interrupt) {
                // Adapters with descriptors end at 32 bytes, including the one that began with 16;
                // the others keep their own size, so the row left alone stays at 16.
                EXPECT_EQ(c.descriptors ? 32 : c.epPacket, ext->InterruptPacketSize);
            }
        }
    }
}

// Configurations that do not fit the first 265-byte read, or whose descriptors lie about their
// lengths: the whole configuration is read (as long as it says, up to a bound) and no walk goes
// past what came back.
TEST_F(ClassicConfigurationTest, LongAndMalformedConfigurations)
{
    // Takes ints because values above 127, such as 0x81, could not stand in a braced list of
    // signed chars.
    auto bytes = [](std::initializer_list<int> list) {
        std::string s;
        for (int b : list)
            s += char(b);
        return s;
    };
    // wTotalLength is split low byte first: 275 is 0x0113 and becomes 13 01.
    auto header = [&](size_t total, int interfaces) {
        return bytes({9, 2, int(total & 0xFF), int(total >> 8), interfaces, 1, 0, 0x80, 0x32});
    };
    auto interface = [&](int number, int alternate, int endpoints) {
        return bytes({9, 4, number, alternate, endpoints, 0xFF, 0, 0, 0});
    };
    // Bulk IN 1, bulk OUT 2 and interrupt IN 3, 7 bytes each, so the first 14 bytes are the two
    // bulk endpoints.
    const std::string endpoints = bytes({7, 5, 0x81, 2, 64, 0, 0}) + bytes({7, 5, 0x02, 2, 64, 0, 0}) +
                                  bytes({7, 5, 0x83, 3, 32, 0, 2});
    // bLength is a single byte, so a block holds at most 255 bytes and longer runs take several. A
    // length below 2 would wrap the fill count.
    auto classBlock = [&](size_t length) {  // one class-specific descriptor
        return bytes({int(length), 0x24}) + std::string(length - 2, '\0');
    };
    // A claimed length of 0 means the true one. The first row's body is 9 + 247 + 10 = 266 bytes,
    // which with the 9-byte header makes 275.
    auto whole = [&](const std::string& body, int interfaces, size_t claimed = 0) {
        return header(claimed ? claimed : body.size() + 9, interfaces) + body;
    };
    // Each setting takes 9 + 21 = 30 bytes, so 40 of them and the header come to 1209.
    std::string alternates = interface(0, 0, 3) + endpoints;
    for (int alt = 1; alt < 40; alt++)
        alternates += interface(0, alt, 3) + endpoints;
    // The malformed rows aim at a descriptor walk: a zero bLength gives it no way forward, and the
    // cut endpoint claims 7 bytes where 5 remain. Wrong totals or endpoint counts alone do not
    // prevent a start when the endpoints are whole.
    struct {
        const char* what;
        std::string config;
        bool started;
    } const cases[] = {
        {"275 bytes, class descriptors and no endpoints",
         whole(interface(0, 0, 3) + classBlock(247) + classBlock(10), 1), false},
        {"endpoints after 300 bytes of class descriptors", whole(interface(0, 0, 3) + classBlock(250) +
                                                                     classBlock(50) + endpoints, 1),
         true},
        {"40 alternate settings", whole(alternates, 1), true},
        {"wTotalLength past what the device sends", whole(interface(0, 0, 3) + endpoints, 1, 0xFFFF), true},
        {"a zero bLength before the endpoints", whole(interface(0, 0, 3) + bytes({0, 0x24}) + endpoints, 1),
         false},
        {"an endpoint running past the end", whole(interface(0, 0, 3) + endpoints.substr(0, 14) +
                                                       bytes({7, 5, 0x83, 3, 32}), 1),
         false},
        {"bNumEndpoints says 30", whole(interface(0, 0, 30) + endpoints, 1), true},
        {"an interface descriptor of 2 bytes", whole(bytes({2, 4}) + endpoints, 1), false},
        {"no interfaces", whole("", 0), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Load();
        SimClassicAdapter::Options o;
        o.bootType = 0;
        auto a = MakeAdapter(o);
        // Replaces the raw bytes, so the lengths in them can disagree with what the device really
        // sends.
        a->Device()->SetConfigDescriptor(c.config);
        Plug(a);
        EXPECT_EQ(c.started, Record("TW1000001") != nullptr);
        // Uses the real size, not the claimed one. The 0xFFFF row is really 39 bytes and so skips
        // the check; the rows of 275, 339 and 1209 bytes must show a GET_DESCRIPTOR request for
        // exactly that length.
        size_t total = std::min<size_t>(c.config.size(), 4096);
        if (total > 265) {
            char read[64];
            snprintf(read, sizeof read, "CTRL 80 06 0200 0000 %zu", total);
            EXPECT_FALSE(Lines(a, read).empty()) << read;
        }
    }
}
