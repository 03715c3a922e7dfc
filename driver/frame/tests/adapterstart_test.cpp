// The adapter's start: service values, the URB time limit, port cycling after failures and by
// CyclePortInterval, the event log, keys and adapter numbers.
#include "driver/frame/tests/recordingfamily.h"

#include "platform/registry/registry.h"

namespace {

using testkit::usb::Reply;

class AdapterStartTest : public FrameTest {
protected:
    size_t Cycles(const std::shared_ptr<testkit::usb::SimDevice>& d)
    {
        return d->Trace().Lines("EVENT CYCLE").size();
    }
    // Lets a cycled adapter come back and start.
    void Settle()
    {
        KtSleepMs(1000);
        KtWaitPnpIdle();
    }
};

void SetRaw(const char* name, DWORD type, const std::string& data)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    RegSetValueExA(h, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
    RegCloseKey(h);
}

TEST_F(AdapterStartTest, ServiceValuesTakeTheirDefaultsWhenMissingAndTheFirstFourBytesOtherwise)
{
    struct Case {
        const char* what;
        const char* name;
        DWORD type;
        std::string data;
        ULONG USBSERIAL_GLOBALS::*field;
        ULONG expected;
    };
    const Case cases[] = {
        {"missing ControlSize", nullptr, 0, "", &USBSERIAL_GLOBALS::ControlSize, 64},
        {"missing MSHighSpeedHubFix", nullptr, 0, "", &USBSERIAL_GLOBALS::MSHighSpeedHubFix, 1},
        {"missing InterruptInterval", nullptr, 0, "", &USBSERIAL_GLOBALS::InterruptInterval, 2},
        {"missing CyclePortInterval", nullptr, 0, "", &USBSERIAL_GLOBALS::CyclePortInterval, 0},
        {"dword", "ControlSize", REG_DWORD, std::string("\x20\0\0\0", 4), &USBSERIAL_GLOBALS::ControlSize, 32},
        {"binary, type ignored", "CyclePortInterval", REG_BINARY, std::string("\x1e\0\0\0", 4),
         &USBSERIAL_GLOBALS::CyclePortInterval, 30},
        {"short value, rest zero", "InterruptInterval", REG_BINARY, std::string("\x05\x01", 2),
         &USBSERIAL_GLOBALS::InterruptInterval, 0x105},
        {"eight bytes, first four", "TarnEventLogLevel", REG_BINARY, std::string("\x03\0\0\0\xff\xff\xff\xff", 8),
         &USBSERIAL_GLOBALS::TarnEventLogLevel, 3},
        {"longer than it can read", "MSHighSpeedHubFix", REG_BINARY, std::string(64, '\x07'),
         &USBSERIAL_GLOBALS::MSHighSpeedHubFix, 1},
        {"DMA time-out 0", "TI_DMA_Timeout_MS", REG_DWORD, std::string("\0\0\0\0", 4),
         &USBSERIAL_GLOBALS::TI_DMA_Timeout_MS, 2},
        {"DMA time-out 31", "TI_DMA_Timeout_MS", REG_DWORD, std::string("\x1f\0\0\0", 4),
         &USBSERIAL_GLOBALS::TI_DMA_Timeout_MS, 31},
        {"DMA time-out 32", "TI_DMA_Timeout_MS", REG_DWORD, std::string("\x20\0\0\0", 4),
         &USBSERIAL_GLOBALS::TI_DMA_Timeout_MS, 2},
        {"DMA time-out missing", nullptr, 0, "", &USBSERIAL_GLOBALS::TI_DMA_Timeout_MS, 2},
    };
    for (const Case& c : cases) {
        if (c.name)
            SetRaw(c.name, c.type, c.data);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TarnSer");
        ReadServiceParameters(&path);
        EXPECT_EQ(c.expected, UsbSerial.*(c.field)) << c.what;
        if (c.name) {
            HKEY h;
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0, KEY_ALL_ACCESS, &h);
            RegDeleteValueA(h, c.name);
            RegCloseKey(h);
        }
    }
}

TEST_F(AdapterStartTest, AnUnansweredRequestEndsCancelledAfterTenSecondsAndTheAdapterIsCycled)
{
    Load();
    auto adapter = MakeAdapter(u"TW000200");
    adapter->OnControl([](const kernel::usb::Setup&, const std::string&) { return Reply::Never(); });
    recording::Settings().probeNeverAnswered = true;
    ULONGLONG t0 = KtNowMs();
    Plug(adapter);
    EXPECT_EQ(1u, adapter->Trace().Lines("CTRL C0 42").size());
    EXPECT_EQ((std::vector<std::string>{"probe C0000120"}), recording::CallsStarting("probe"));
    EXPECT_GE(KtNowMs(), t0 + 10000);
    EXPECT_LT(KtNowMs(), t0 + 11000);
    Settle();
    EXPECT_EQ(1u, Cycles(adapter));
    // The cycled adapter starts again, under the lowest free number.
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    ASSERT_NE(nullptr, Record("TW000200"));
    EXPECT_EQ(RecordRunning, Record("TW000200")->State);
}

TEST_F(AdapterStartTest, FailedStartsCycleThePortWhereTheyShould)
{
    struct Case {
        const char* what;
        NTSTATUS recording::Config::*field;
        size_t cycles;
        bool ports;  // once settled
    };
    const Case cases[] = {
        {"family start", &recording::Config::startStatus, 1, true},
        {"product information", &recording::Config::productInfoStatus, 1, true},
        {"id strings", &recording::Config::idStringStatus, 1, true},
        {"configuration", &recording::Config::selectStatus, 1, true},
        {"adapter traffic of a new record", &recording::Config::startIoStatus, 0, false},
    };
    Load();
    int port = 1;
    for (const Case& c : cases) {
        recording::Reset();
        recording::Settings().*(c.field) = STATUS_DEVICE_DATA_ERROR;
        std::u16string serial = u"TWFAIL0" + std::u16string(1, char16_t(u'0' + port));
        auto adapter = MakeAdapter(serial);
        Plug(adapter, 1);
        Settle();
        EXPECT_EQ(c.cycles, Cycles(adapter)) << c.what;
        std::string key(serial.begin(), serial.end());
        EXPECT_EQ(c.ports, Record(key.c_str()) != nullptr) << c.what;
        Unplug(adapter);
        port++;
    }
}

TEST_F(AdapterStartTest, CyclePortIntervalResetsTheAdapterAfterEachStart)
{
    SetServiceValue("CyclePortInterval", 30);
    Load();
    auto adapter = MakeAdapter(u"TW000300");
    Plug(adapter);
    KtSleepMs(29000);
    EXPECT_EQ(0u, Cycles(adapter));
    KtSleepMs(1500);
    KtWaitPnpIdle();
    EXPECT_EQ(1u, Cycles(adapter));
    KtSleepMs(30000);
    KtWaitPnpIdle();
    EXPECT_EQ(2u, Cycles(adapter));
    EXPECT_NE(nullptr, Record("TW000300"));
}

TEST_F(AdapterStartTest, AnAdapterUnpluggedBeforeItsCycleIsNotCycled)
{
    SetServiceValue("CyclePortInterval", 30);
    Load();
    auto adapter = MakeAdapter(u"TW000301");
    Plug(adapter);
    KtSleepMs(10000);
    Unplug(adapter);
    KtSleepMs(40000);
    KtDrain();
    EXPECT_EQ(0u, Cycles(adapter));
    // Its successor on the same port keeps its own timer.
    Plug(adapter);
    KtSleepMs(31000);
    KtWaitPnpIdle();
    EXPECT_EQ(1u, Cycles(adapter));
}

TEST_F(AdapterStartTest, EventLogEntriesFollowTheLevel)
{
    struct Case {
        DWORD level;
        std::u16string product;
        ULONG entries;
        const char* text;
    };
    const Case cases[] = {
        {1, u"Tarnwick USB 4", 2, "Tarnwick USB 4 SN[TW000400]\n"},
        {3, u"A product name of forty characters long", 2, "A product name of forty charact\n"},
        {2, u"Tarnwick USB 4", 0, ""},
        {0, u"Tarnwick USB 4", 0, ""},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        SetServiceValue("TarnEventLogLevel", c.level);
        Load();
        recording::Settings().productName = c.product;
        auto adapter = MakeAdapter(u"TW000400");
        Plug(adapter);
        Unplug(adapter);
        ASSERT_EQ(c.entries, KtErrorLogCount()) << c.level;
        for (ULONG i = 0; i < c.entries; i++) {
            KT_ERROR_LOG_ENTRY e;
            ASSERT_TRUE(KtErrorLogGet(i, &e));
            EXPECT_EQ(i == 0 ? 0x40060001 : 0x40060002, e.ErrorCode);
            EXPECT_EQ(1, e.NumberOfStrings);
            EXPECT_STREQ(c.text, e.Strings);
            EXPECT_STREQ("\\Device\\USBSERIAL001", e.Source);
        }
    }
}

TEST_F(AdapterStartTest, AdapterNumbersAreTheLowestFree)
{
    Load();
    auto a = MakeAdapter(u"TWNUM001"), b = MakeAdapter(u"TWNUM002"), c = MakeAdapter(u"TWNUM003");
    Plug(a, 1);
    Plug(b, 2);
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL002"));
    Unplug(a);
    EXPECT_FALSE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    Plug(c, 3);
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    EXPECT_EQ(DeviceExt(Record("TWNUM003")->AdapterDevice)->DeviceNumber, 1u);
}

TEST_F(AdapterStartTest, AKeyServedByAPresentAdapterIsNotTakenOver)
{
    Load();
    auto first = MakeAdapter(u"TWSAME01"), twin = MakeAdapter(u"TWSAME01");
    Plug(first, 1);
    PADAPTER_RECORD record = Record("TWSAME01");
    ASSERT_NE(nullptr, record);
    PDEVICE_OBJECT served = record->AdapterDevice;
    Plug(twin, 2);
    Settle();
    EXPECT_EQ(served, record->AdapterDevice);
    EXPECT_EQ(0u, Cycles(twin));
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL002"));
    EXPECT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), nullptr, 0));
    Handle com5("\\\\.\\COM5");
    EXPECT_EQ(STATUS_SUCCESS, com5.status);
    Unplug(twin);
    EXPECT_EQ(served, record->AdapterDevice);
    EXPECT_EQ("1 0 0 0", States(record));
}

TEST_F(AdapterStartTest, KeysAreMadeSafeAndPortsClippedToEight)
{
    Load();
    recording::Settings().ports = 10;
    auto adapter = MakeAdapter(u"A\\B/C,D\u00e9");
    Plug(adapter);
    PADAPTER_RECORD record = Record("A_B_C_D_");
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(8u, record->PortCount);
    EXPECT_EQ(8u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), nullptr, 0));
    EXPECT_NE(nullptr, KtFindDeviceByInstancePath("TarnSer\\A_B_C_D_\\PORT_7"));
}

}  // namespace
