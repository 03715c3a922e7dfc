// The device list against a real driver host with simulated adapters: units, slots, names and
// port numbers from the registry values, plugging and unplugging, and the host's notices.
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devicenotices.h"
#include "platform/registry/registry.h"
#include "platform/system/version.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tarnwicklist.h"
#include "tarnwick/tests/testregistry.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using hosttest::HostProcess;

namespace {

// The tests append an adapter key directly to this path, so it has to end with the separator.
const std::string kParams = AdapterParamsPath("");

// Copies the labels into plain strings, so a whole list can be compared at once and is printed in
// full on a failure.
std::vector<std::string> Labels(const CTarnwick& d)
{
    std::vector<std::string> out;
    for (int i = 0; i < d.m_PortLabels.GetSize(); ++i)
        out.push_back(d.m_PortLabels[i].str());
    return out;
}

// The unit whose first device has this adapter key, or null.
CTarnwickUnit* UnitOf(const CTarnwickList& list, const char* serialBase)
{
    // The list ends at the first index for which GetUnit gives null.
    for (int u = 0; CTarnwickUnit* unit = list.GetUnit(u); ++u) {
        CTarnwick* first = CTarnwickList::FirstDevice(unit);
        // The key leaves off the device suffix: K12345678-1 is found as "K12345678", while
        // TW1000004, which has none, is found by its full serial.
        if (CTarnwick::UnitKey(first->m_strUsbSerial, first->m_strAdapterKey) == serialBase)
            return unit;
    }
    return nullptr;
}

// Each test starts its own driver host, and the lists scan what that host offers. Profile 7 is the
// starting point; the first test changes it midway, because the source of the port names depends
// on the system version.
class HostScanTest : public ::testing::Test {
protected:
    void SetUp() override { UseProfile("7"); }
    static void UseProfile(const char* name)
    {
        ASSERT_TRUE(platform::system::SetVersionProfile(name));
        OsFlags = 0;
        DetectOsFlags();
    }
};

TEST_F(HostScanTest, AdaptersAndAMultiUnitProductBecomeUnitsWithTheirPortNames)
{
    // The host has to stay in scope for the whole test, since later refreshes ask it again.
    HostProcess host;
    // Four adapters make three units, because the two K12345678 devices share one.
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=V12345678-1,ports=4", "--adapter",
                            "ti:serial=K12345678-1,ports=2", "--adapter", "ti:serial=K12345678-2,ports=2",
                            "--adapter", "classic:serial=TW1000004,ports=4"}))
        << host.Log();
    // Written before the first scan, so the name is already there when the display name is read.
    SetRegText(kParams + "TW1000004", "EasyName", "Lab Bench 3");

    CTarnwickList list;
    ASSERT_TRUE(list.Refresh());
    ASSERT_EQ(3, list.GetCount());

    CTarnwickUnit* v = list.GetUnit(0);
    CTarnwick* classic = CTarnwickList::FirstDevice(v);
    EXPECT_EQ(1u, classic->m_nDeviceNumber);
    EXPECT_EQ("V12345678", classic->m_strDisplayName);
    EXPECT_EQ("4", classic->m_strPortCount);
    EXPECT_EQ("0x3B29", classic->m_strVendorId);
    EXPECT_EQ("0x0101", classic->m_strProductId);
    // The Ports class gave the ports the lowest free numbers as PortName.
    EXPECT_EQ((std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}), Labels(*classic));

    CTarnwickUnit* k = UnitOf(list, "K12345678");
    ASSERT_NE(nullptr, k);
    // A device sits in the slot its serial's suffix gives. Suffixes 1 and 2 need three slots, and
    // slot 0 stays null.
    ASSERT_EQ(3, k->GetSize());
    EXPECT_EQ(nullptr, k->GetAt(0));
    ASSERT_NE(nullptr, k->GetAt(1));
    ASSERT_NE(nullptr, k->GetAt(2));
    EXPECT_EQ("K12345678-1", k->GetAt(1)->m_strUsbSerial);
    EXPECT_EQ("K12345678-2", k->GetAt(2)->m_strUsbSerial);
    EXPECT_EQ(1u, k->GetAt(1)->m_nHardwareType);
    // The numbers run on over the adapters: the first took COM1 to COM4, this device gets COM5 and
    // COM6, and the second of the unit COM7 and COM8.
    EXPECT_EQ((std::vector<std::string>{"COM5", "COM6"}), Labels(*k->GetAt(1)));
    EXPECT_EQ((std::vector<std::string>{"COM7", "COM8"}), Labels(*k->GetAt(2)));

    CTarnwick* bench = CTarnwickList::FirstDevice(UnitOf(list, "TW1000004"));
    ASSERT_NE(nullptr, bench);
    EXPECT_EQ("Lab Bench 3", bench->m_strDisplayName);

    // A port renamed COM0 is disabled; one PortName missing on NT 5 gives the list from
    // FirstComNum to every port of that adapter.
    SetRegText(PortParamsPath("V12345678-1", 1), "PortName", "COM0");
    // With four ports the list from 10 is COM10 to COM13. It also replaces the names of the ports
    // whose own PortName is still there.
    SetRegDword(kParams + "TW1000004", "FirstComNum", 10);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, PortParamsPath("TW1000004", 2).c_str()));
    UseProfile("xp");
    // The scan builds the units anew, so they are looked up again below instead of using v, k or
    // bench from the scan before.
    ASSERT_TRUE(list.Refresh());
    EXPECT_EQ((std::vector<std::string>{"COM1", "<Disabled>", "COM3", "COM4"}),
              Labels(*CTarnwickList::FirstDevice(list.GetUnit(0))));
    EXPECT_EQ((std::vector<std::string>{"COM10", "COM11", "COM12", "COM13"}),
              Labels(*CTarnwickList::FirstDevice(UnitOf(list, "TW1000004"))));

    // On 9x the stored list counts: "5" for every port.
    UseProfile("98");
    // FirstComNum is still 10 from the step above, so COM5 on each port shows that this profile
    // doesn't go by it.
    SetRegText("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_TW1000004", "ComSetup", "5");
    ASSERT_TRUE(list.Refresh());
    EXPECT_EQ((std::vector<std::string>{"COM5", "COM5", "COM5", "COM5"}),
              Labels(*CTarnwickList::FirstDevice(UnitOf(list, "TW1000004"))));
}

TEST_F(HostScanTest, UnitsWhoseDevicesSitInSlotsEightAndNine)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "ti:serial=K77777777-8,ports=1", "--adapter",
                            "ti:serial=K77777777-9,ports=1"}))
        << host.Log();
    CTarnwickList list;
    ASSERT_TRUE(list.Refresh());
    ASSERT_EQ(1, list.GetCount());
    CTarnwickUnit* unit = list.GetUnit(0);
    // The highest suffix sets the size: slot 9 makes ten. Slots without a device stay in the
    // array, and FirstDevice has to pass over them to reach slot 8.
    ASSERT_EQ(10, unit->GetSize());
    ASSERT_NE(nullptr, unit->GetAt(8));
    ASSERT_NE(nullptr, unit->GetAt(9));
    EXPECT_EQ(unit->GetAt(8), CTarnwickList::FirstDevice(unit));
}

TEST_F(HostScanTest, TheListFollowsPluggingAndUnpluggingAndTheHostTellsWatchers)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=4"})) << host.Log();

    // The notices come in on the watcher's side while the test waits, so the vector is touched
    // under this mutex.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<DWORD, std::string>> notices;
    // Declared after the mutex, the condition and the vector its callback uses, and so destroyed
    // before them.
    platform::devices::DeviceNotices watch;
    watch.Start([&](DWORD event, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        notices.emplace_back(event, name);
        cv.notify_all();
    });
    // The count is the total since the start, not the number of new notices. The condition is
    // checked before sleeping, so a notice that came early is not missed.
    auto waitFor = [&](size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return notices.size() >= count; });
    };
    // The watcher has to be connected before the first plug, or that notice could be lost and the
    // counts below would not be reached.
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return watch.Watching(); }, 30000));

    CTarnwickList list;
    ASSERT_TRUE(list.Refresh());
    EXPECT_EQ(1, list.GetCount());

    std::string out;
    ASSERT_EQ(0, hosttest::HostCommand({"plug", "ti:serial=K12345678-1,ports=2"}, &out)) << out;
    // Waiting for the notice first makes sure the host has carried out the change before the list
    // is read.
    ASSERT_TRUE(waitFor(1));
    ASSERT_TRUE(list.Refresh());
    EXPECT_EQ(2, list.GetCount());

    ASSERT_EQ(0, hosttest::HostCommand({"unplug", "TW1000001"}, &out)) << out;
    ASSERT_TRUE(waitFor(2));
    ASSERT_TRUE(list.Refresh());
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ("K12345678-1", CTarnwickList::FirstDevice(list.GetUnit(0))->m_strUsbSerial);

    ASSERT_EQ(0, hosttest::HostCommand({"replug", "K12345678-1"}, &out)) << out;
    // A replug sends two notices, a removal and then an arrival, so the total goes from 2 to 4.
    ASSERT_TRUE(waitFor(4));
    ASSERT_EQ(0, hosttest::HostCommand({"unplug", "K12345678-1"}, &out)) << out;
    ASSERT_TRUE(waitFor(5));
    // A scan that finds no device returns false and leaves the list empty, even with the host
    // running.
    EXPECT_FALSE(list.Refresh());
    EXPECT_EQ(0, list.GetCount());

    // The watcher is still running, so the final comparison needs the lock as well.
    std::lock_guard<std::mutex> lock(mutex);
    const std::vector<std::pair<DWORD, std::string>> expected = {
        {DBT_DEVICEARRIVAL, "K12345678-1"},       {DBT_DEVICEREMOVECOMPLETE, "TW1000001"},
        {DBT_DEVICEREMOVECOMPLETE, "K12345678-1"}, {DBT_DEVICEARRIVAL, "K12345678-1"},
        {DBT_DEVICEREMOVECOMPLETE, "K12345678-1"}};
    EXPECT_EQ(expected, notices);
}

TEST_F(HostScanTest, WithoutAHostNoDeviceIsFoundAndTheWatcherWaitsForOne)
{
    CTarnwickList list;
    EXPECT_FALSE(list.Refresh());
    platform::devices::DeviceNotices watch;
    // Starting without a host is allowed: the watcher keeps trying and connects when one appears.
    watch.Start([](DWORD, const std::string&) {});
    EXPECT_FALSE(watch.Watching());
    HostProcess host;
    // A host with no adapters is enough for watching; it depends on the host, not on a device.
    ASSERT_TRUE(host.Start({})) << host.Log();
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return watch.Watching(); }, 30000));
    watch.Stop();
    EXPECT_FALSE(watch.Watching());
}

}  // namespace
