// The Port Flags dialog's model: rows from the devices, columns per system, reading the rows
// back and what Update writes.
#include "platform/registry/registry.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portflagsmodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Model = CPortFlagsModel;

// The tests fill device records by hand, add them to a model and take a copy of its row states,
// the part the dialog would play. They alter that copy and hand it to ReadBack, whose result tells
// whether it brought a change; Save then writes the words to the registry. The outcome is read
// with plain registry calls, so the model is not checked against itself. The registry is shared,
// so the tests use different adapter keys, and a key that Save is to fill must be made before Save
// runs.
const DWORD kXp = OS_NT | OS_NT5;
const DWORD k98 = OS_WIN9X | OS_WIN98;

// The "TarnSer" in this path has to match the service name the tests pass to Save, or StoredWords
// looks in the wrong place.
std::string ValueKey(const char* adapterKey)
{
    return std::string("SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\") + adapterKey;
}

// RegCreateKeyExA also makes missing parent keys and opens a key that already exists, so the order
// of calls doesn't matter. A failed ASSERT here leaves only this helper; the test itself runs on.
void MakeKey(const std::string& path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The stored PortFlags words; empty when there is no value.
std::vector<DWORD> StoredWords(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    // Room for 32 words. A longer value makes the query fail with ERROR_MORE_DATA and so reads as
    // empty.
    BYTE bytes[128];
    DWORD size = sizeof bytes, type = 0;
    LONG rc = RegQueryValueExA(key, "PortFlags", nullptr, &type, bytes, &size);
    RegCloseKey(key);
    std::vector<DWORD> words;
    if (rc != ERROR_SUCCESS)
        return words;
    // Words are stored low byte first: 01 10 00 00 gives 0x1001. The cast keeps the top byte from
    // being shifted into the sign bit of an int, and the bound drops a last group of fewer than
    // four bytes.
    for (DWORD i = 0; i + 4 <= size; i += 4)
        words.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | static_cast<DWORD>(bytes[i + 3]) << 24);
    return words;
}

// The pairs are a port index counted from 0 and its word. The tests count on ports left out having
// the word 0.
Model::Device MakeDevice(const char* key, int ports, std::initializer_list<std::pair<int, DWORD>> words = {})
{
    Model::Device d;
    d.adapterKey = key;
    d.portCount = ports;
    for (auto& w : words)
        d.portFlags[w.first] = w.second;
    return d;
}

// The result is a copy indexed by row: changing it does nothing to the model until it goes through
// ReadBack.
std::vector<Model::RowState> Shown(const Model& m)
{
    std::vector<Model::RowState> rows;
    for (int r = 0; r < m.Rows(); ++r)
        rows.push_back(m.StateOfRow(r));
    return rows;
}

TEST(PortFlagsModel, ARowShowsItsOwnPortsBitsAndSignalMode)
{
    Model m;
    CString numbers[4] = {"3", "4", "5", "6"};
    // 0x41000 is mode 4 from bit 16 up plus 0x1000, FastReads; 0x0B0001 is mode 11 plus bit 0,
    // LowLatency.
    m.AddDevice(MakeDevice("K1", 4, {{2, 0x41000}, {3, 0x0B0001}}), numbers);
    ASSERT_EQ(m.Rows(), 4);
    EXPECT_EQ(m.RowLabel(2), "COM5:");
    for (Model::Column c : Model::kBitColumns)
        EXPECT_EQ(m.Checked(2, c), c == Model::FastReads) << c;
    // TimerLogic has no bit in the word, as the Windows 98 test below shows, so a nonzero word
    // must not tick it.
    EXPECT_FALSE(m.Checked(2, Model::TimerLogic));
    EXPECT_EQ(m.SignalMode(2), 4);
    EXPECT_STREQ(Model::SignalModeText(4), "RS485: Half Duplex, End Unit, No Echo");
    // Mode 11 selects nothing.
    EXPECT_EQ(m.SignalMode(3), -1);
    EXPECT_TRUE(m.Checked(3, Model::LowLatency));
}

TEST(PortFlagsModel, ColumnsFollowTheSystemAndTheAdapter)
{
    // Enabled and visible are separate answers: DisablePnp on XP is enabled yet hidden.
    // IndustrialSettings on XP turns on only with an adapter that has signal modes.
    struct Case {
        DWORD os;
        bool signalModes;
        Model::Column column;
        bool enabled, visible;
    } cases[] = {
        {kXp, false, Model::TimerLogic, false, true},     {kXp, false, Model::IndustrialSettings, false, true},
        {kXp, true, Model::IndustrialSettings, true, true}, {kXp, false, Model::FastReads, true, true},
        {kXp, false, Model::DisablePnp, true, false},     {k98, false, Model::TimerLogic, true, true},
        {k98, false, Model::IgnoreTxPurge, false, true},  {k98, false, Model::FastReads, false, true},
        {k98, false, Model::DelayConfig, false, true},    {k98, false, Model::DisablePnp, false, false},
        {k98, false, Model::LowLatency, true, true},      {OS_NT | OS_NT4, false, Model::DisablePnp, false, false},
    };
    for (const Case& c : cases) {
        Model::ColumnState s = Model::StateOf(c.column, c.os, c.signalModes);
        EXPECT_EQ(s.enabled, c.enabled) << "os " << c.os << " column " << c.column;
        EXPECT_EQ(s.visible, c.visible) << "os " << c.os << " column " << c.column;
    }
}

TEST(PortFlagsModel, UpdateKeepsHiddenAndForeignBitsAndWritesOnlyWhatChanged)
{
    const DWORD foreign = 0xFF00C0FCu;  // bits 2-7, 14-15, 24-31
    MakeKey(ValueKey("K16"));
    Model m;
    Model::Device d = MakeDevice("K16", 16);
    // Odd indexes carry 0x400, and index 5 carries both parts, 0xFF00C4FC, so a lost bit shows up
    // at a known port.
    for (int p = 0; p < 16; ++p)
        d.portFlags[p] = (p % 2 ? 0x400u : 0u) | (p == 5 ? foreign : 0u);
    m.AddDevice(d, nullptr);
    ASSERT_EQ(m.Rows(), 16);

    // Nothing changed: nothing to write.
    std::vector<Model::RowState> rows = Shown(m);
    EXPECT_FALSE(m.ReadBack(rows));

    rows[0].checked[Model::RemapBaud] = true;
    EXPECT_TRUE(m.ReadBack(rows));
    // The callback runs on a failed write, so here any call to it fails the test.
    m.Save(kXp, "TarnSer", [] { ADD_FAILURE() << "write failed"; });
    std::vector<DWORD> words = StoredWords(ValueKey("K16"));
    ASSERT_EQ(words.size(), 16u);
    EXPECT_EQ(words[0], 0x2u);
    for (int p = 1; p < 16; ++p)
        EXPECT_EQ(words[p], d.portFlags[p]) << "port " << p + 1;
}

TEST(PortFlagsModel, AListWithoutSelectionKeepsTheStoredMode)
{
    Model m;
    m.AddDevice(MakeDevice("K", 2, {{0, 0x0B0000}, {1, 0x030000}}), nullptr);
    std::vector<Model::RowState> rows = Shown(m);
    EXPECT_EQ(rows[0].signalMode, -1);
    EXPECT_FALSE(m.ReadBack(rows));
    EXPECT_EQ(m.Word(0), 0x0B0000u);
    // The new mode must replace the old bits. ORing 10 onto the stored 3 would give 11, that is
    // 0x0B0000.
    rows[1].signalMode = 10;
    EXPECT_TRUE(m.ReadBack(rows));
    EXPECT_EQ(m.Word(1), 0x0A0000u);
}

TEST(PortFlagsModel, EachDeviceOfAUnitGetsItsOwnWordsAndAMissingKeyIsPassedOver)
{
    MakeKey(ValueKey("A-1"));
    MakeKey(ValueKey("A-3"));
    // A longer value stored before is replaced by the device's words.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ValueKey("A-1").c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Eight words of old data against a device of four ports: the new value must be cut to four
    // words, not laid over the first half.
    BYTE old[32] = {};
    RegSetValueExA(key, "PortFlags", 0, REG_BINARY, old, sizeof old);
    RegCloseKey(key);

    Model m;
    m.AddDevice(MakeDevice("A-1", 4), nullptr);
    m.AddDevice(MakeDevice("A-2", 4), nullptr);  // no key: not written, no message
    m.AddDevice(MakeDevice("A-3", 4), nullptr);
    std::vector<Model::RowState> rows = Shown(m);
    // Rows run on across the devices, four to each, so rows 1, 5 and 9 are the second port of each
    // device.
    for (int r = 0; r < 12; ++r)
        rows[r].checked[Model::LowLatency] = r % 4 == 1;
    ASSERT_TRUE(m.ReadBack(rows));
    int failures = 0;
    m.Save(kXp, "TarnSer", [&] { ++failures; });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(StoredWords(ValueKey("A-1")), (std::vector<DWORD>{0, 1, 0, 0}));
    EXPECT_TRUE(StoredWords(ValueKey("A-2")).empty());
    EXPECT_EQ(StoredWords(ValueKey("A-3")), (std::vector<DWORD>{0, 1, 0, 0}));
}

TEST(PortFlagsModel, AUnitOfMoreThanSixteenPortsShowsAndStoresItsFirstSixteen)
{
    MakeKey(ValueKey("B-1"));
    MakeKey(ValueKey("B-2"));
    MakeKey(ValueKey("B-3"));
    Model m;
    m.AddDevice(MakeDevice("B-1", 8), nullptr);
    m.AddDevice(MakeDevice("B-2", 8, {{7, 0x1000}}), nullptr);
    m.AddDevice(MakeDevice("B-3", 8, {{0, 0x200}}), nullptr);
    ASSERT_EQ(m.Rows(), 16);
    std::vector<Model::RowState> rows = Shown(m);
    // Row 15 is index 7 of the second device (15 - 8), which already holds 0x1000, hence 0x1001
    // below.
    rows[15].checked[Model::LowLatency] = true;
    ASSERT_TRUE(m.ReadBack(rows));
    m.Save(kXp, "TarnSer", nullptr);
    EXPECT_EQ(StoredWords(ValueKey("B-2")), (std::vector<DWORD>{0, 0, 0, 0, 0, 0, 0, 0x1001}));
    // Nothing changed on B-1, yet its words are written too: one changed row makes Save write the
    // other device that has rows.
    EXPECT_EQ(StoredWords(ValueKey("B-1")).size(), 8u);
    // The third device has no rows: its value is left alone.
    EXPECT_TRUE(StoredWords(ValueKey("B-3")).empty());
}

TEST(PortFlagsModel, OnWindows98TheTimerValuesGoToEachPortsEnumKey)
{
    // Only the device's own key is made here. The "_PORT_0" and "_PORT_1" keys opened below have
    // to come from Save.
    MakeKey("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_C9");
    Model m;
    m.AddDevice(MakeDevice("C9", 2), nullptr);
    std::vector<Model::RowState> rows = Shown(m);
    rows[1].checked[Model::TimerLogic] = true;
    ASSERT_TRUE(m.ReadBack(rows));
    m.Save(k98, "TarnSer", nullptr);
    for (int p = 0; p < 2; ++p) {
        std::string path = "Enum\\FERROVANE\\TARNWICK_4\\DEVICE_C9_PORT_" + std::to_string(p);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        // Starts at 9 so that a read that leaves it untouched can't pass for 0 or 1.
        DWORD value = 9, size = sizeof value;
        EXPECT_EQ(RegQueryValueExA(key, "EnableTimer", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        // Only row 1 was ticked, so the expected value happens to equal the port index: 0 for port
        // 0, 1 for port 1.
        EXPECT_EQ(value, static_cast<DWORD>(p));
        RegCloseKey(key);
    }
    EXPECT_EQ(StoredWords("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_C9"), (std::vector<DWORD>{0, 0}));
}

}  // namespace
