// An adapter on the simulated bus becomes "\\.\USBSERIAL001" and gives each port a COM name,
// link, SERIALCOMM entry and COM-port interface; ports are children of the software
// enumerator and an open port survives its adapter's unplugging and return.
#include "driver/frame/tests/recordingfamily.h"

#include "platform/registry/registry.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

// The system's COM-port interface class; the lower-case GUID in the link text checked below is
// this same value.
DEFINE_GUID(ComPortInterface, 0x86E0D1E0, 0x8089, 0x11D0, 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73);

// Looks up the COM name that SERIALCOMM holds for a kernel device name. A missing key or value
// gives "", so the caller's comparison is what fails. One byte of the buffer is kept back so that
// registry data without a terminating null still ends in a zero.
std::string SerialComm(const std::string& deviceName)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "";
    char value[64] = {0};
    DWORD size = sizeof value - 1, type = 0;
    LONG r = RegQueryValueExA(h, deviceName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? std::string(value) : "";
}

class PortsTest : public FrameTest {};

TEST_F(PortsTest, AFourPortAdapterGetsItsDeviceAndFourComPorts)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);

    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    PADAPTER_RECORD record = Record("TW000123");
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(RecordRunning, record->State);
    EXPECT_EQ(4u, record->PortCount);

    PDEVICE_OBJECT children[8];
    ASSERT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), children, 8));
    for (int i = 0; i < 4; i++) {
        std::string path = "TarnSer\\TW000123\\PORT_" + std::to_string(i);
        PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath(path.c_str());
        ASSERT_NE(nullptr, pdo) << path;
        EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo));
        // SetUp resets the numbering to 5 and the installer names the ports in index order, so
        // PORT_0 gets COM5 and PORT_3 gets COM8.
        std::string com = "COM" + std::to_string(5 + i);
        EXPECT_EQ(com, PortName(path));
        EXPECT_TRUE(KtSymbolicLinkExists(("\\DosDevices\\" + com).c_str())) << com;
        PUSBSERIAL_DEVICE_EXTENSION fdo = record->PortFdos[i];
        ASSERT_NE(nullptr, fdo);
        EXPECT_EQ(ULONG(5 + i), fdo->ComNumber);
        char name[32];
        snprintf(name, sizeof name, "\\Device\\TarnSer%lu", (unsigned long)(fdo->DeviceNumber ? fdo->DeviceNumber : 0));
        std::string deviceName;
        // SERIALCOMM is keyed by this device name. Cutting each WCHAR down to a char keeps the
        // text intact only because the name is plain ASCII.
        for (const WCHAR* w = fdo->DeviceName; *w; w++)
            deviceName += char(*w);
        EXPECT_EQ(com, SerialComm(deviceName)) << deviceName;
    }
    char links[2048];
    EXPECT_EQ(4u, KtGetDeviceInterfaces(&ComPortInterface, links, sizeof links));
    EXPECT_NE(nullptr, strstr(links, "TarnSer#TW000123#PORT_0#{86e0d1e0-8089-11d0-9ce4-08003e301f73}")) << links;

    Handle com5("\\\\.\\COM5");
    EXPECT_EQ(STATUS_SUCCESS, com5.status);
    Handle utility("\\\\.\\USBSERIAL001");
    EXPECT_EQ(STATUS_SUCCESS, utility.status);
}

// Runs fn on a thread that takes part in the layer's clock, while the caller blocks in the layer.
class Aside {
public:
    // Starts the thread and holds the caller until it has joined the clock. Without that wait the
    // caller could enter a blocking call first, and virtual time might run past the moment in
    // which the thread was meant to act.
    explicit Aside(std::function<void()> fn)
        : thread_([this, fn] {
              KtJoinClock();
              joined_ = true;
              fn();
              KtLeaveClock();
          })
    {
        while (!joined_)
            std::this_thread::yield();
    }
    ~Aside() { Join(); }
    void Join()
    {
        if (!thread_.joinable())
            return;
        // thread_.join() blocks outside the layer, where the clock cannot see that the caller is
        // waiting. The caller therefore leaves the clock first, so that a sleep on the worker can
        // still run out, and takes part again afterwards. A second Join finds nothing joinable and
        // returns, which keeps leaving and joining paired.
        KtLeaveClock();
        thread_.join();
        KtJoinClock();
    }

private:
    // Declared before thread_ because members are initialized in this order, and the thread writes
    // joined_ as soon as it runs.
    std::atomic<bool> joined_{false};
    std::thread thread_;
};

// Makes one read of at most 64 bytes. The recording family's read completes at once with what the
// ring holds, so an empty ring gives "", while a failed read gives "<failed>", which matches no
// test data.
std::string ReadAll(KT_HANDLE h)
{
    char buffer[64];
    ULONG_PTR n = 0;
    if (KtReadFile(h, buffer, sizeof buffer, &n) != STATUS_SUCCESS)
        return "<failed>";
    return std::string(buffer, n);
}

NTSTATUS Write(KT_HANDLE h, const std::string& data)
{
    ULONG_PTR n = 0;
    return KtWriteFile(h, data.data(), ULONG(data.size()), &n);
}

TEST_F(PortsTest, AnOpenPortSurvivesItsAdaptersUnplugAndReturn)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    PDEVICE_OBJECT before[8];
    ASSERT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), before, 8));
    PADAPTER_RECORD record = Record("TW000123");

    Handle com5("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com5.status);
    EXPECT_EQ(STATUS_SUCCESS, Write(com5.h, "abc"));
    EXPECT_EQ("abc", ReadAll(com5.h));
    EXPECT_EQ(1, record->OpenPorts);

    Unplug(adapter);
    // The open handle keeps the record alive: it is the same object, now orphaned, with port 0 in
    // state 2 and the ports that were never opened in state 0.
    EXPECT_EQ(record, Record("TW000123"));
    EXPECT_EQ(RecordOrphaned, record->State);
    EXPECT_EQ("2 0 0 0", States(record));
    EXPECT_EQ(nullptr, record->AdapterDevice);
    EXPECT_FALSE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    // The ports' device nodes and COM names stay; the handle is still good, the data has nowhere to go.
    PDEVICE_OBJECT during[8];
    ASSERT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), during, 8));
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\COM5"));
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, Write(com5.h, "lost"));
    ASSERT_NE(nullptr, record->Contexts[0]);
    EXPECT_TRUE(record->Contexts[0]->AdapterGone);
    EXPECT_EQ(0, record->Contexts[0]->ModemStatus & (SERIAL_MSR_CTS | SERIAL_MSR_DSR | SERIAL_MSR_DCD));
    // The family's reception of the departed adapter ran continuously; the returning adapter's
    // restore must find that mark cleared so that it starts reception again.
    record->ContinuousReception = TRUE;

    Plug(adapter);
    EXPECT_EQ(record, Record("TW000123"));
    EXPECT_EQ(RecordRunning, record->State);
    EXPECT_EQ("1 0 0 0", States(record));
    EXPECT_FALSE(record->ContinuousReception);
    // RecRestorePort adds one to OpenPorts, so a value of 1 also shows that the unplug had taken
    // the port out of the count; otherwise it would be 2.
    EXPECT_EQ(1, record->OpenPorts);
    std::vector<std::string> port0;
    for (auto& c : recording::Calls())
        if (c.find("port 0") != std::string::npos || c.compare(0, 6, "slot 2") == 0)
            port0.push_back(c);
    // Each text holds the state at the time of the call. Port 0 is opened in state 5, then written
    // and read in state 1; slot 14 runs while the state is still 1, and the lost write meets state
    // 2. The return starts I/O with state 3, and slot 13 follows in state 1, without the suffix "
    // receiving" because the mark was cleared before it.
    std::vector<std::string> expected = {"slot 2 states 0 0 0 0", "slot 4 port 0 state 5",  "slot 10 port 0 state 1",
                                         "slot 9 port 0 state 1",  "slot 14 port 0 state 1", "slot 10 port 0 state 2",
                                         "slot 2 states 3 0 0 0", "slot 13 port 0 state 1"};
    EXPECT_EQ(expected, port0);
    PDEVICE_OBJECT after[8];
    ASSERT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), after, 8));
    EXPECT_TRUE(std::equal(before, before + 4, after)) << "no new device node";
    EXPECT_EQ(STATUS_SUCCESS, Write(com5.h, "xyz"));
    EXPECT_EQ("xyz", ReadAll(com5.h));

    com5.Close();
    EXPECT_EQ(RecordRunning, record->State);
    EXPECT_EQ("0 0 0 0", States(record));
}

TEST_F(PortsTest, TheRecordGoesWithTheLastOrphansCloseOnly)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    Handle com5("\\\\.\\COM5"), com7("\\\\.\\COM7");
    ASSERT_EQ(STATUS_SUCCESS, com5.status);
    ASSERT_EQ(STATUS_SUCCESS, com7.status);
    Unplug(adapter);
    PADAPTER_RECORD record = Record("TW000123");
    ASSERT_NE(nullptr, record);
    // COM5 and COM7 are ports 0 and 2, counting from COM5, hence the two orphans. Either one is
    // enough to hold the record and, with it, the device nodes of all four ports.
    EXPECT_EQ("2 0 2 0", States(record));

    com5.Close();
    KtWaitPnpIdle();
    EXPECT_EQ(record, Record("TW000123"));
    EXPECT_EQ(RecordOrphaned, record->State);
    EXPECT_EQ("0 0 2 0", States(record));
    EXPECT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), nullptr, 0));

    com7.Close();
    KtWaitPnpIdle();
    EXPECT_EQ(nullptr, Record("TW000123"));
    EXPECT_EQ(0u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), nullptr, 0));
    EXPECT_FALSE(KtSymbolicLinkExists("\\DosDevices\\COM7"));
    // The COM names stay in the device nodes: the adapter's return finds them again.
    EXPECT_EQ("COM7", PortName("TarnSer\\TW000123\\PORT_2"));
    Plug(adapter);
    EXPECT_EQ("COM8", PortName("TarnSer\\TW000123\\PORT_3"));
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\COM5"));
    EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\COM8"));
    // After the first plug the next number to give out is 9, so COM9 would exist if the return had
    // named the nodes anew instead of reusing COM5 to COM8.
    EXPECT_FALSE(KtSymbolicLinkExists("\\DosDevices\\COM9"));
}

TEST_F(PortsTest, OpensFollowThePortAndAdapterState)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    {
        Handle first("\\\\.\\COM6");
        ASSERT_EQ(STATUS_SUCCESS, first.status);
        // The layer refuses a second open of an exclusive device before the driver sees it.
        Handle second("\\\\.\\COM6");
        EXPECT_EQ(STATUS_ACCESS_DENIED, second.status);
        // n starts at 7 so that the zero checked afterwards must have come from the write; an
        // empty write counts as a success.
        ULONG_PTR n = 7;
        EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(first.h, "", 0, &n));
        EXPECT_EQ(0u, n);
    }
    Handle again("\\\\.\\COM6");
    EXPECT_EQ(STATUS_SUCCESS, again.status);
    again.Close();

    // A failed open leaves the port closed and without a context: the next open succeeds.
    recording::Settings().openStatus = STATUS_DEVICE_DATA_ERROR;
    Handle failed("\\\\.\\COM5");
    EXPECT_EQ(STATUS_DEVICE_DATA_ERROR, failed.status);
    PADAPTER_RECORD record = Record("TW000123");
    EXPECT_EQ("0 0 0 0", States(record));
    EXPECT_EQ(nullptr, record->Contexts[0]);
    // RecOpenPort reads openStatus without using it up, unlike the settings answered through Once,
    // so the failure would repeat until it is set back here.
    recording::Settings().openStatus = STATUS_SUCCESS;
    Handle retried("\\\\.\\COM5");
    EXPECT_EQ(STATUS_SUCCESS, retried.status);
    retried.Close();

    // An adapter re-enumerating after a firmware download admits no open.
    record->AbsentMark = TRUE;
    Handle absent("\\\\.\\COM5");
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, absent.status);
    record->AbsentMark = FALSE;

    // Query-information: the record's size or more, else too small.
    Handle port("\\\\.\\COM5");
    char info[24];
    ULONG_PTR n = 0;
    // The 0x55 fill makes the comparison with 24 zero bytes prove that the driver wrote the whole
    // record. A length of 23 is one byte short of that record and must be refused.
    memset(info, 0x55, sizeof info);
    EXPECT_EQ(STATUS_SUCCESS, KtQueryInformationFile(port.h, FileStandardInformation, info, 24, &n));
    EXPECT_EQ(24u, n);
    EXPECT_EQ(std::string(24, '\0'), std::string(info, 24));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, KtQueryInformationFile(port.h, FileStandardInformation, info, 23, &n));
    EXPECT_EQ(STATUS_SUCCESS, KtQueryInformationFile(port.h, FilePositionInformation, info, 8, &n));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, KtQueryInformationFile(port.h, FileBasicInformation, info, 24, &n));
    EXPECT_EQ(STATUS_SUCCESS, KtSetInformationFile(port.h, FileEndOfFileInformation, info, 8));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, KtSetInformationFile(port.h, FileBasicInformation, info, 8));
}

TEST_F(PortsTest, QueryRemoveNotifiesTheUtilityAndWaitsForItsClose)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    PDEVICE_OBJECT usbPdo = KtFindDeviceByInstancePath("USB\\VID_3B29&PID_0101\\TW000123");
    ASSERT_NE(nullptr, usbPdo);

    // The utility keeps the port open: after 5 s the removal is refused.
    Handle com5("\\\\.\\COM5");
    KT_REQUEST notify = nullptr;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &notify));
    KT_REQUEST second = nullptr;
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &second));
    KtFreeRequest(second);
    ULONGLONG t0 = KtNowMs();
    EXPECT_EQ(STATUS_DEVICE_BUSY, KtQueryRemoveDevice(usbPdo));
    // The test can ask for exactly 5000 ms because SetUp runs the layer on a virtual clock; real
    // time would add scheduling delays.
    EXPECT_EQ(t0 + 5000, KtNowMs());
    // STATUS_TIMEOUT is the status with which the driver completes the notify request, its signal
    // that the port should be closed. info starts at 1 so that the zero is known to have been
    // written.
    ULONG_PTR info = 1;
    EXPECT_EQ(STATUS_TIMEOUT, KtWaitRequest(notify, 0, &info));
    EXPECT_EQ(0u, info);
    KtFreeRequest(notify);
    EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(usbPdo));

    // Now it closes the port when told: the removal goes on.
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &notify));
    NTSTATUS told = STATUS_PENDING;
    {
        // KtQueryRemoveDevice blocks this thread until the port is closed, so the close has to
        // come from another one. The 200 ms pause lies well inside the 5000 ms allowed and shows
        // that the query waits rather than looking once.
        Aside utility([&] {
            told = KtWaitRequest(notify, MAXULONG, nullptr);
            KtSleepMs(200);
            com5.Close();
        });
        EXPECT_EQ(STATUS_SUCCESS, KtQueryRemoveDevice(usbPdo));
    }
    // The Aside has gone out of scope and joined its thread, so told has its final value and can
    // be read without a race.
    EXPECT_EQ(STATUS_TIMEOUT, told);
    KtFreeRequest(notify);
    KtWaitPnpIdle();
    EXPECT_FALSE(KtSymbolicLinkExists("\\DosDevices\\USBSERIAL001"));
    EXPECT_EQ(nullptr, Record("TW000123"));
    EXPECT_EQ(0u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), nullptr, 0));
}

TEST_F(PortsTest, QueryStopIsRefusedWhileTheAdapterDeviceIsOpen)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    PDEVICE_OBJECT usbPdo = KtFindDeviceByInstancePath("USB\\VID_3B29&PID_0101\\TW000123");
    {
        Handle utility("\\\\.\\USBSERIAL001");
        ASSERT_EQ(STATUS_SUCCESS, utility.status);
        EXPECT_EQ(STATUS_DEVICE_BUSY, KtQueryStopDevice(usbPdo));
        EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(usbPdo));
    }
    {
        Handle com6("\\\\.\\COM6");
        // An open port counts as use of the adapter just as an open adapter device does. Both
        // handles close with their blocks, so the third query finds nothing open.
        EXPECT_EQ(STATUS_DEVICE_BUSY, KtQueryStopDevice(usbPdo));
    }
    // Drops the calls of the first start, so that the list below covers the stop and restart
    // alone. Reset also forgets the records saved for open ports, so it belongs at a point where
    // no port is open, as here.
    recording::Reset();
    EXPECT_EQ(STATUS_SUCCESS, KtQueryStopDevice(usbPdo));
    // The later start only restarts the adapter's traffic.
    EXPECT_EQ((std::vector<std::string>{"start classic", "slot 3", "slot 2 states 0 0 0 0"}), recording::Calls());
    EXPECT_EQ(RecordRunning, Record("TW000123")->State);
    Handle com6("\\\\.\\COM6");
    EXPECT_EQ(STATUS_SUCCESS, com6.status);
}

TEST_F(PortsTest, PortStatusOfTheAdapterDevice)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    Handle utility("\\\\.\\USBSERIAL001");
    Handle com8("\\\\.\\COM8");
    ASSERT_EQ(STATUS_SUCCESS, Write(com8.h, "12345"));
    USBSERIAL_PORT_STATUS status;
    // The 0x77 fill lets the check of Reserved9 prove that the driver cleared those seven bytes.
    // The same structure is input and output, so PortIndex has to be set after the fill.
    memset(&status, 0x77, sizeof status);
    status.PortIndex = 3;
    ULONG_PTR n = 0;
    ASSERT_EQ(STATUS_SUCCESS, KtDeviceIoControl(utility.h, IOCTL_USBSERIAL_GET_PORT_STATUS, &status, sizeof status,
                                                &status, sizeof status, &n));
    EXPECT_EQ(sizeof status, n);
    EXPECT_EQ(3u, status.PortIndex);
    EXPECT_EQ(8u, status.ComNumber);
    EXPECT_EQ(1, status.Open);
    EXPECT_EQ(5u, status.BytesSent);
    EXPECT_EQ(std::string(7, '\0'), std::string(reinterpret_cast<char*>(status.Reserved9), 7));
    status.PortIndex = 4;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, KtDeviceIoControl(utility.h, IOCTL_USBSERIAL_GET_PORT_STATUS, &status,
                                                          sizeof status, &status, sizeof status, &n));
    status.PortIndex = 1;
    ASSERT_EQ(STATUS_SUCCESS, KtDeviceIoControl(utility.h, IOCTL_USBSERIAL_GET_PORT_STATUS, &status, sizeof status,
                                                &status, sizeof status, &n));
    EXPECT_EQ(6u, status.ComNumber);
    EXPECT_EQ(0, status.Open);
    EXPECT_EQ(0u, status.BytesSent);
}

TEST_F(PortsTest, AReturnThatFailsToStartLeavesThePortOrphanedForTheNextOne)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    Handle com6("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com6.status);
    Unplug(adapter);
    PADAPTER_RECORD record = Record("TW000123");
    EXPECT_EQ("0 2 0 0", States(record));

    // The returning adapter's traffic does not start: the start fails, the port waits again as
    // an orphan (the record stays), and the cycled adapter's next start restores it.
    recording::Settings().startIoStatus = STATUS_DEVICE_DATA_ERROR;
    adapter->Plug(0, {1});
    KtWaitPnpIdle();
    // The sleep gives the port cycle that follows the failed start time to take place; waiting for
    // idle alone could return before the device is back.
    KtSleepMs(1000);
    KtWaitPnpIdle();
    EXPECT_EQ(1u, adapter->Trace().Lines("EVENT CYCLE").size());
    EXPECT_EQ(record, Record("TW000123"));
    EXPECT_EQ("0 1 0 0", States(record));
    EXPECT_EQ(RecordRunning, record->State);
    std::vector<std::string> starts = recording::CallsStarting("slot 2");
    // The three starts are the first plug, the failed return and the cycled one. Both later ones
    // see state 3 for port 1, which shows that the failure put the port back among the orphans
    // before the next attempt.
    ASSERT_EQ(3u, starts.size());
    EXPECT_EQ("slot 2 states 0 3 0 0", starts[1]);
    EXPECT_EQ("slot 2 states 0 3 0 0", starts[2]);
    EXPECT_EQ(STATUS_SUCCESS, Write(com6.h, "back"));
    EXPECT_EQ("back", ReadAll(com6.h));
}

TEST_F(PortsTest, AQueryRemoveOfAPortIsRefusedWhenTheNotifiedUtilityKeepsItOpen)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath("TarnSer\\TW000123\\PORT_0");
    ASSERT_NE(nullptr, pdo);
    Handle com5("\\\\.\\COM5");
    KT_REQUEST notify = nullptr;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &notify));
    ULONGLONG t0 = KtNowMs();
    EXPECT_EQ(STATUS_DEVICE_BUSY, KtQueryRemoveDevice(pdo));
    EXPECT_LE(KtNowMs(), t0 + 10000);
    EXPECT_EQ(STATUS_TIMEOUT, KtWaitRequest(notify, 0, nullptr));
    KtFreeRequest(notify);
    EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo));
    EXPECT_EQ(STATUS_SUCCESS, Write(com5.h, "still"));
    EXPECT_EQ("still", ReadAll(com5.h));
}

// The SERIALCOMM entries of the map, and the COM-port interfaces enabled now.
int SerialCommEntries()
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &h) != ERROR_SUCCESS)
        return 0;
    int n = 0;
    char name[128];
    // RegEnumValueA replaces size with the length of the name it returned, so it must be set back
    // to 128 before the next call. Otherwise a 16-character name would leave 16, too little for
    // another such name with its terminating null, and the count would stop early.
    for (DWORD size = sizeof name; RegEnumValueA(h, DWORD(n), name, &size, nullptr, nullptr, nullptr, nullptr) ==
                                   ERROR_SUCCESS;
         size = sizeof name)
        n++;
    RegCloseKey(h);
    return n;
}

ULONG ComInterfaces()
{
    char links[2048];
    return KtGetDeviceInterfaces(&ComPortInterface, links, sizeof links);
}

TEST_F(PortsTest, APortStoppedAndStartedAgainKeepsOneLinkEntryAndInterface)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath("TarnSer\\TW000123\\PORT_1");
    ASSERT_NE(nullptr, pdo);
    ASSERT_EQ(4, SerialCommEntries());
    // KtQueryStopDevice stops the port and starts it again. Three entries afterwards would mean
    // that the restart lost one, five that the stop left the old one behind. The second round
    // shows that what a restart made can itself be stopped.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(STATUS_SUCCESS, KtQueryStopDevice(pdo)) << round;
        EXPECT_EQ(KtDeviceStarted, KtGetDeviceState(pdo));
        EXPECT_TRUE(KtSymbolicLinkExists("\\DosDevices\\COM6")) << round;
        EXPECT_EQ(4, SerialCommEntries()) << round;
        EXPECT_EQ(4u, ComInterfaces()) << round;
    }
    Handle com6("\\\\.\\COM6");
    EXPECT_EQ(STATUS_SUCCESS, com6.status);
    com6.Close();
    // The unplug takes down what the restarted port made: nothing is left for the leak report.
    Unplug(adapter);
    EXPECT_FALSE(KtSymbolicLinkExists("\\DosDevices\\COM6"));
    EXPECT_EQ(0, SerialCommEntries());
    EXPECT_EQ(0u, ComInterfaces());
}

TEST_F(PortsTest, PortsRemovedWhileTheAdapterStaysAreFreedWhenItIsUnplugged)
{
    Load();
    auto adapter = MakeAdapter(u"TW000123");
    Plug(adapter);
    for (const char* path : {"TarnSer\\TW000123\\PORT_0", "TarnSer\\TW000123\\PORT_2"}) {
        PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath(path);
        ASSERT_NE(nullptr, pdo) << path;
        ASSERT_EQ(STATUS_SUCCESS, KtQueryRemoveDevice(pdo)) << path;
        EXPECT_EQ(KtDeviceRemoved, KtGetDeviceState(pdo)) << path;
    }
    EXPECT_FALSE(KtSymbolicLinkExists("\\DosDevices\\COM5"));
    // Two of the four entries went with the removed ports. The child count stays at 4 because the
    // device nodes remain as long as the adapter does, even where the device is removed.
    EXPECT_EQ(2, SerialCommEntries());
    EXPECT_EQ(4u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), nullptr, 0));
    // Unplugged: the port devices, removed or not, go with their record, and the filter with them
    // (the leak report at the end names anything left).
    Unplug(adapter);
    EXPECT_EQ(nullptr, Record("TW000123"));
    EXPECT_EQ(0u, KtGetChildDevices(KtSoftwareEnumeratorPdo(), nullptr, 0));
    EXPECT_EQ(0, SerialCommEntries());
}

}  // namespace
