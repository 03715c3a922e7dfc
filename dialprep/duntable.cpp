/*
 * Keeps one process-wide table of modem records plus the names last chosen. Lookups are linear,
 * the first match wins, and results are returned as copies, so callers hold nothing that a later
 * change could alter. One mutex guards the table, and it is not recursive: a method holding it
 * must not call another that takes it. SetChosenNames changes rows, Reset restores them.
 */
#include "dialprep/duntable.h"

#include <mutex>
#include <vector>

namespace {

// Order matters where keys repeat: three rows share "MSAT", so GetModemName("MSAT") gives the
// first one's modem, "QTK MSAT".
const DunRecord kInitial[CDunTable::kRows] = {
    {"Globalstar1700", "QTKMODEM_GSP1700", "\\GSTARDATA-17.INF", "Globalstar GSP-1700 Modem",
     "Globalstar Packet Modem", "GLOBALSTAR", 1, 60, 60},
    {"Globalstar1600", "QTKMODEM_GSP1600", "\\GSTARDATA-MOB.INF", "Globalstar GSP-1600 Modem",
     "Globalstar Packet Modem", "GLOBALSTAR", 1, 60, 60},
    {"GlobalstarFixed", "QTKMODEM_GSP2900", "\\GSTARDATA-STA.INF", "Globalstar GSP-2900 Modem",
     "Globalstar Packet Modem", "GLOBALSTAR", 1, 60, 60},
    {"Iridium", "QTKMODEM_IRIDIUM", "\\QTK-QIRIDIUM.INF", "QTK Iridium Direct Connect",
     "QTK Iridium Direct Connect", "IRIDIUM", 2, 60, 60},
    {"Matys", "MATYSMODEM", "\\MATYS-QIRI.INF", "Matys Direct Connect", "Matys Direct Connect",
     "MATYS", 7, 60, 60},
    {"Pactor", "SCSMODEM", "\\QTK-SCSPTC.INF", "SCS Pactor Modem", "Pactor Vosk", "PACTOR", 9, 180,
     180},
    {"Thuraya", "QTKMODEM_THURAYA", "\\QTK-THURAYA.INF", "QTK Thuraya Direct Connect",
     "QTK Thuraya Direct Connect", "THURAYA", 4, 60, 60},
    {"MSAT", "QTKMODEM_MSAT", "\\QTK.INF", "QTK MSAT", "QTK MSAT", "MSAT", 16, 60, 60},
    {"MSAT", "QTKMODEM_MSAT", "\\QTK.INF", "StratosNet MSAT Modem", "StratosNet MSAT", "MSAT", 16,
     60, 60},
    {"MSAT", "QTKMODEM_MSAT", "\\QTK.INF", "STS MSAT Modem", "STS MSAT", "MSAT", 16, 60, 60},
    {"Telit", "UNIMODEMEFBE9331", "\\DT550-600.INF", "Telit DT550-600 Data Modem",
     "Globalstar Telit DT550-600", "TELIT", 1, 60, 60},
};

// The lock guards every other member. The rows are a working copy, because entry names change at
// run time while kInitial stays fixed.
struct Table {
    std::mutex lock;
    std::vector<DunRecord> rows{kInitial, kInitial + CDunTable::kRows};
    std::string chosenModem, chosenEntry;
};

Table& TheTable()
{
    // Built on first use, which C++ makes thread-safe, so other static objects may call in during
    // startup.
    static Table table;
    return table;
}

}  // namespace

// Compares exactly, including case, and gives -1 for an unknown name.
int CDunTable::FindByModemName(const std::string& modem)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    for (size_t i = 0; i < t.rows.size(); ++i)
        if (t.rows[i].modemName == modem)
            return static_cast<int>(i);
    return -1;
}

DunRecord CDunTable::GetDunRecord(const std::string& modem)
{
    // Finishes and releases the lock before it is taken again below; holding it across this call
    // would deadlock.
    int i = FindByModemName(modem);
    if (i < 0)
        return DunRecord();
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    // The index is still valid after the gap between the locks, since Reset puts back the same
    // number of rows and nothing else resizes them.
    return t.rows[i];
}

std::string CDunTable::GetModemName(const std::string& typeKey)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    for (const DunRecord& r : t.rows)
        if (r.typeKey == typeKey)
            return r.modemName;
    return std::string();
}

std::string CDunTable::GetEntryName(const std::string& modem)
{
    // An unknown modem yields the field of a default record, not an error; the next two getters do
    // the same.
    return GetDunRecord(modem).entryName;
}

std::string CDunTable::GetInfFile(const std::string& modem)
{
    return GetDunRecord(modem).infFile;
}

std::string CDunTable::GetHardwareId(const std::string& modem)
{
    return GetDunRecord(modem).hardwareId;
}

// The names are recorded even when no row matches the modem. A matching row also takes the new
// entry name, so GetEntryName(modem) returns it until Reset.
void CDunTable::SetChosenNames(const std::string& modem, const std::string& entry)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    t.chosenModem = modem;
    t.chosenEntry = entry;
    for (DunRecord& r : t.rows)
        if (r.modemName == modem)
            r.entryName = entry;
}

std::string CDunTable::GetChosenModemName()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    // The copy is made before the guard lets go, so a concurrent SetChosenNames cannot change it
    // halfway.
    return t.chosenModem;
}

std::string CDunTable::GetChosenEntryName()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.chosenEntry;
}

void CDunTable::Reset()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> hold(t.lock);
    // Also undoes the entry names that SetChosenNames wrote into the rows.
    t.rows.assign(kInitial, kInitial + kRows);
    t.chosenModem.clear();
    t.chosenEntry.clear();
}
