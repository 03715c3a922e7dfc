// Identification strings and adapter keys: serial numbers cut to 12 characters and cleaned,
// location ids from the walk of the USB tree, the manufacturing descriptor's string slots, and
// single-device naming with its admission.
#include "driver/classic/tests/classicfixture.h"

using testkit::usb::SimClassicAdapter;

namespace {

// BootType 0 keeps the firmware download out of the naming tests.
SimClassicAdapter::Options WithSerial(const std::u16string& serial)
{
    SimClassicAdapter::Options o;
    o.bootType = 0;
    o.serial = serial;
    return o;
}

// Right for ASCII only, since each 16-bit unit is cut to one char.
std::string Narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

}  // namespace

class ClassicNamingTest : public ClassicTest {};

TEST_F(ClassicNamingTest, KeysFromSerialNumbersAndLocations)
{
    // A location text is the controller's number counted from 1, then the port at each level:
    // controller 1 with path {1, 3} gives 213, and the key Port-213. String 7 is the serial number
    // cut to length but not cleaned, so it keeps the slash and comma that the key replaces with
    // underscores.
    struct {
        const char* what;
        std::u16string serial;
        bool byLocation;
        int controller;
        std::vector<int> hub;  // a hub at this path, with 4 ports
        std::vector<int> path;
        const char* key;       // string 3 and the record's key
        const char* serial7;   // string 7
        const char* location;  // the location text of the control code
    } const cases[] = {
        {"19-character serial", u"ABCDEFGHIJKLMNOPQRS", false, 0, {}, {1}, "ABCDEFGHIJKL", "ABCDEFGHIJKL", "11"},
        {"no serial number", u"", false, 0, {}, {2}, "Port-12", "", "12"},
        {"by location behind a hub", u"TW1000001", true, 1, {1}, {1, 3}, "Port-213", "TW1000001", "213"},
        {"serial with a slash and a comma", u"TW/10,01", false, 0, {}, {1}, "TW_10_01", "TW/10,01", "11"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SetServiceValue("ComMappingBasedOnUSBPort", c.byLocation ? 1 : 0);
        Load();
        // The hub has to exist before an adapter can be plugged in behind it.
        if (!c.hub.empty())
            kernel::usb::AddHub(c.controller, c.hub, 4);
        auto a = MakeAdapter(WithSerial(c.serial));
        Plug(a, c.controller, c.path);
        auto strings = IdStrings(1);
        ASSERT_EQ(7u, strings.size());
        EXPECT_EQ("Tarnwick", Narrow(strings[0]));
        EXPECT_EQ("USB Serial Adapter", Narrow(strings[1]));
        EXPECT_EQ(c.key, Narrow(strings[2]));
        EXPECT_EQ(c.serial7, Narrow(strings[6]));
        EXPECT_NE(nullptr, Record(c.key));
        char text[16];
        ULONG length = 0;
        EXPECT_EQ(STATUS_SUCCESS, GetUsbLocationText(AdapterNumber(1), text, sizeof text, &length));
        EXPECT_EQ(std::string(c.location), text);
        EXPECT_EQ(strlen(c.location), length);
        // Room for the longest key, 12 characters, and its terminator.
        char block13[13];
        PVOID block;
        ULONG blockLength;
        ASSERT_EQ(STATUS_SUCCESS, ClassicGetIdString(AdapterNumber(1), &block, &blockLength));
        // IdBlockString counts strings from 1, so 3 is the key found at strings[2] above.
        IdBlockString(block13, static_cast<const UCHAR*>(block), blockLength, 3);
        EXPECT_EQ(std::string(c.key), block13);
        ExFreePool(block);
    }
}

// Ports 16 and 17 behind root port 4 both give the location 14Z, so two adapters with different
// serial numbers arrive at one key.
TEST_F(ClassicNamingTest, HubPortsAbove15ShareTheLetterZ)
{
    SetServiceValue("ComMappingBasedOnUSBPort", 1);
    Load();
    kernel::usb::AddHub(0, {4}, 17);
    auto a = MakeAdapter(WithSerial(u"TW1"));
    auto b = MakeAdapter(WithSerial(u"TW2"));
    Plug(a, 0, {4, 16});
    Plug(b, 0, {4, 17});
    EXPECT_EQ("Port-14Z", Narrow(IdStrings(1)[2]));
    EXPECT_EQ("Port-14Z", Narrow(IdStrings(2)[2]));
    // The first keeps the key; the second runs without ports of its own.
    PADAPTER_RECORD r = Record("Port-14Z");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(AdapterNumber(1), r->AdapterExtension);
}

TEST_F(ClassicNamingTest, TooDeepAChainOfHubsHasNoLocation)
{
    SetServiceValue("ComMappingBasedOnUSBPort", 1);
    Load();
    // Root port and six hubs: one level more than USB allows, and more than the text holds.
    std::vector<int> path = {1};
    // Each round puts a hub at the current path and then steps to its port 1, leaving a path of
    // seven ports for the adapter.
    for (int level = 0; level < 6; level++) {
        kernel::usb::AddHub(0, path, 2);
        path.push_back(1);
    }
    auto a = MakeAdapter(WithSerial(u"TW1"));
    Plug(a, 0, path);
    // The product information request proves that the start was reached; without it the missing
    // records below would prove nothing.
    ASSERT_FALSE(Lines(a, "CTRL C0 01").empty()) << "the adapter was started";
    // The full location would be eight ones. Neither of these shortened forms may turn up as a key
    // in its place.
    EXPECT_EQ(nullptr, Record("Port-1111111"));
    EXPECT_EQ(nullptr, Record("Port-111111"));
    EXPECT_FALSE(Lines(a, "EVENT CYCLE").empty()) << "a failed location walk fails the start";
}

TEST_F(ClassicNamingTest, StringSlotsOfTheManufacturingDescriptor)
{
    Load();
    SimClassicAdapter::Options o = WithSerial(u"TW1000001");
    // Sends the driver to the descriptors, whose slots this test fills.
    o.answersProductInfo = false;
    o.productId = 0x0001;
    auto a = MakeAdapter(o);
    std::string d(960, '\0');
    d[770] = 2;
    // Lays out a USB string descriptor: length, type 3, then UTF-16 characters whose high bytes
    // are the zeros already in d. The length is passed separately from the text so that the two
    // can disagree.
    auto slot = [&](size_t at, uint8_t length, const std::string& text) {
        d[at] = char(length);
        d[at + 1] = 3;
        for (size_t i = 0; i < text.size(); i++)
            d[at + 2 + 2 * i] = text[i];
    };
    slot(806, 12, "RS-23");       // 5 characters
    // The header takes 2 of the 9 bytes, and the 7 left hold three characters and a stray byte.
    slot(836, 9, "ABCD");          // odd: 3 whole characters
    // The length counts as 30 at most, and (30 - 2) / 2 = 14 characters.
    slot(866, 40, "0123456789ABCDEFGH");  // over 30 bytes: 14 characters
    // Replaces the descriptor that MakeAdapter installed, so version 2 had to be set again above.
    a->SetManufacturingDescriptor(d);
    Plug(a);
    auto strings = IdStrings(1);
    ASSERT_EQ(7u, strings.size());
    EXPECT_EQ("RS-23", Narrow(strings[3]));
    EXPECT_EQ("ABC", Narrow(strings[4]));
    EXPECT_EQ("0123456789ABCD", Narrow(strings[5]));
}

// The order of the steps matters: the first unit's serial prefix becomes the admitted one, and
// later steps are judged against it.
TEST_F(ClassicNamingTest, SingleDeviceNamingAdmitsOneProduct)
{
    SetServiceValue("ComMappingBasedOnUSBPort", 1);
    SetServiceValue("ComMappingSingleDevice", 1);
    Load();
    struct Step {
        const char* what;
        bool plug;  // false: unplug
        std::u16string serial;
        int controller, port;
        const char* key;  // the record made; null: refused
    };
    std::vector<Step> steps = {
        {"first unit", true, u"ABCDEFGHI-1", 0, 1, "TW_SINGLE-1"},
        {"second unit", true, u"ABCDEFGHI-2", 0, 2, "TW_SINGLE-2"},
        {"another product", true, u"ZYXWVUTSR-1", 0, 3, nullptr},
        {"a short serial is admitted", true, u"SHORT1", 0, 4, "Port-14"},
    };
    // Keeps the adapters by serial number so that they can be unplugged after the loop.
    std::map<std::u16string, std::shared_ptr<SimClassicAdapter>> plugged;
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        auto a = MakeAdapter(WithSerial(s.serial));
        plugged[s.serial] = a;
        Plug(a, s.controller, {s.port});
        if (s.key)
            EXPECT_NE(nullptr, Record(s.key));
        else
            EXPECT_TRUE(Lines(a, "EVENT CYCLE").empty()) << "a refused adapter is not cycled";
    }
    // The admitted product leaves; the other one is admitted at its next start.
    Unplug(plugged[u"ABCDEFGHI-1"]);
    Unplug(plugged[u"ABCDEFGHI-2"]);
    auto other = plugged[u"ZYXWVUTSR-1"];
    Unplug(other);
    // Unplugged and plugged again because admission is decided at a start; the same adapter was
    // refused earlier.
    Plug(other, 1, {1});
    EXPECT_NE(nullptr, Record("TW_SINGLE-1"));
    // The key is the one the first unit had, so the serial number shows that the record now
    // belongs to the other product.
    EXPECT_EQ(Record("TW_SINGLE-1")->SerialNumber, std::string("ZYXWVUTSR-1"));
}

TEST(SingleDeviceIndex, SlotsOfTheAdmittedPrefix)
{
    // Without an admitted product every serial of the long form gets 0 unless it names its unit.
    EXPECT_EQ(3u, SingleDeviceIndex("ABCDEFGHI-3"));
    EXPECT_EQ(0u, SingleDeviceIndex("ABCDEFGHIJ01"));
}

// These serials carry no unit number after a dash, so the index comes from the order of arrival: 0
// to 3 for the first four. The fifth falls back to 0 and shares the first one's key.
TEST_F(ClassicNamingTest, AFifthSerialOfTheAdmittedPrefixGetsIndex0)
{
    SetServiceValue("ComMappingBasedOnUSBPort", 1);
    SetServiceValue("ComMappingSingleDevice", 1);
    Load();
    const char16_t* serials[] = {u"ABCDEFGHIJ01", u"ABCDEFGHIJ02", u"ABCDEFGHIJ03", u"ABCDEFGHIJ04", u"ABCDEFGHIJ05"};
    const char* keys[] = {"TW_SINGLE-0", "TW_SINGLE-1", "TW_SINGLE-2", "TW_SINGLE-3", "TW_SINGLE-0"};
    for (int i = 0; i < 5; i++) {
        auto a = MakeAdapter(WithSerial(serials[i]));
        // A controller has four root ports, so i = 4 goes to port 1 of controller 1.
        Plug(a, i / 4, {i % 4 + 1});
        // Adapter numbers start at 1 and follow the order of plugging.
        EXPECT_EQ(keys[i], Narrow(IdStrings(i + 1)[2])) << i;
    }
    for (int i = 0; i < 4; i++)
        EXPECT_NE(nullptr, Record(keys[i]));
}
