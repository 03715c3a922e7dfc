// Configuration selection of classic adapters: the interrupt endpoints rewritten when the
// adapter keeps its descriptors in EEPROM, the pipes taken, and the transport mode.
#include "driver/classic/tests/classicfixture.h"

using testkit::usb::EndpointSpec;
using testkit::usb::InterfaceSpec;
using testkit::usb::SimClassicAdapter;

class ClassicConfigurationTest : public ClassicTest {};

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
        uint32_t capabilities;
        std::vector<EndpointSpec> endpoints;  // in place of the layout's, when given
        bool rewritten;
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
        TearDown();
        SetUp();
        SetServiceValue("InterruptInterval", c.interval ? c.interval : 2);
        Load();
        SimClassicAdapter::Options o;
        o.bootType = 0;
        o.layout = c.layout;
        o.interruptInterval = c.epInterval;
        o.interruptPacket = c.epPacket;
        o.bulkPacket = c.bulkPacket;
        o.capabilities = c.capabilities;
        if (c.descriptors) {
            o.answersProductInfo = false;
            o.productId = 0x0001;
        }
        auto a = MakeAdapter(o);
        if (!c.endpoints.empty()) {
            InterfaceSpec i;
            i.endpoints = c.endpoints;
            a->Device()->SetInterfaces({i});
        }
        Plug(a);
        EXPECT_EQ(c.rewritten, !Lines(a, "CTRL 00 07 0200 0000").empty());
        std::string config = testkit::usb::UsbTrace::Hex(a->Device()->ConfigDescriptor());
        if (!c.newEndpoint.empty()) {
            EXPECT_NE(std::string::npos, config.find(c.newEndpoint)) << config;
        }
        EXPECT_EQ(c.started, Record("TW1000001") != nullptr);
        EXPECT_EQ(!c.started, !Lines(a, "EVENT CYCLE").empty());
        PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
        if (c.started) {
            ASSERT_NE(nullptr, ext);
            EXPECT_EQ(c.controlPipe, !!ext->ControlPipeMode);
            EXPECT_EQ(c.controlPipe, ext->BulkIn[0] == nullptr);
            EXPECT_EQ(c.interrupt, ext->InterruptIn != nullptr);
            if (c.interrupt) {
                EXPECT_EQ(c.descriptors ? 32 : c.epPacket, ext->InterruptPacketSize);
            }
        }
    }
}
