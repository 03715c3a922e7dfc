/*
 * Unpacks one 32-bit flags word per port into check box and list states, packs edited states back,
 * and stores the words in the registry. AddDevice appends each device's ports to shared row arrays
 * and notes the first row, which Save uses to cut the rows back into devices. ReadBack changes
 * only the bits that have a control, so other bits of a word survive. It must run before Save,
 * which writes whatever the rows hold at that moment.
 */
#include "tarnwick/portflagsmodel.h"

#include "driver/include/tarnportflags.h"
#include "platform/registry/registry.h"
#include "tarnwick/osflags.h"

#include <cstring>

// The columns backed by a single bit. TimerLogic has its own array and IndustrialSettings is a
// field of several bits, so both are left out and ColumnBit gives 0 for them.
const CPortFlagsModel::Column CPortFlagsModel::kBitColumns[8] = {LowLatency, RemapBaud,     IgnoreFlush, FastWrites,
                                                                 FastReads,  IgnoreTxPurge, DelayConfig, DisablePnp};

DWORD CPortFlagsModel::ColumnBit(Column column)
{
    switch (column) {
    case LowLatency:
        return TARN_PORTFLAG_LOW_LATENCY;
    case RemapBaud:
        return TARN_PORTFLAG_REMAP_BAUD;
    case IgnoreFlush:
        return TARN_PORTFLAG_IGNORE_FLUSH;
    case FastWrites:
        return TARN_PORTFLAG_FAST_WRITES;
    case FastReads:
        return TARN_PORTFLAG_FAST_READS;
    case IgnoreTxPurge:
        return TARN_PORTFLAG_IGNORE_TX_PURGE;
    case DelayConfig:
        return TARN_PORTFLAG_DELAY_CONFIG;
    case DisablePnp:
        return TARN_PORTFLAG_DISABLE_PNP;
    default:
        return 0;
    }
}

const char* CPortFlagsModel::SignalModeText(int mode)
{
    // The index is the mode number held in the flags word, so reordering these texts would make
    // the dialog store a different mode from the one shown.
    static const char* const texts[kSignalModes] = {
        "RS232",
        "RS422: No Terminating Resistor",
        "RS422: Terminating Resistor",
        "RS485: Half Duplex, End Unit, Echo",
        "RS485: Half Duplex, End Unit, No Echo",
        "RS485: Half Duplex, Middle Unit, Echo",
        "RS485: Half Duplex, Middle Unit, No Echo",
        "RS485: Full Duplex, End Unit, Master",
        "RS485: Full Duplex, End Unit, Slave",
        "RS485: Full Duplex, Middle Unit, Master",
        "RS485: Full Duplex, Middle Unit, Slave",
    };
    return mode >= 0 && mode < kSignalModes ? texts[mode] : "";
}

// The first member says whether the column is usable, the second whether it is shown. On Windows
// 9x TimerLogic is usable and IgnoreTxPurge, FastReads and DelayConfig are not; elsewhere it is
// the reverse.
CPortFlagsModel::ColumnState CPortFlagsModel::StateOf(Column column, DWORD osFlags, bool signalModes)
{
    bool win9x = (osFlags & OS_WIN9X) != 0;
    bool nt5or6 = (osFlags & (OS_NT5 | OS_NT6)) != 0;
    switch (column) {
    case TimerLogic:
        return {win9x, true};
    case IgnoreTxPurge:
    case FastReads:
    case DelayConfig:
        return {!win9x, true};
    case DisablePnp:
        // Never shown; its boxes carry the ports' bit either way.
        return {nt5or6, false};
    case IndustrialSettings:
        return {signalModes, true};
    default:
        return {true, true};
    }
}

void CPortFlagsModel::AddDevice(const Device& device, const CString* comNumbers)
{
    m_devices.push_back(device);
    // Noted before the loop raises m_nRows. When the table is already full this is 16, equal to
    // m_nRows, by which Save recognises a device without rows.
    m_firstRow.push_back(m_nRows);
    for (int p = 0; p < device.portCount && p < kRows && m_nRows < kRows; ++p) {
        m_PortFlags[m_nRows] = device.portFlags[p];
        m_EnableTimer[m_nRows] = device.enableTimer[p];
        m_strComNumber[m_nRows] = comNumbers ? comNumbers[p] : CString();
        ++m_nRows;
    }
}

CString CPortFlagsModel::RowLabel(int row) const
{
    CString label;
    label.Format("COM%s:", m_strComNumber[row].GetString());
    return label;
}

bool CPortFlagsModel::Checked(int row, Column column) const
{
    if (column == TimerLogic)
        return m_EnableTimer[row] != 0;
    return (m_PortFlags[row] & ColumnBit(column)) != 0;
}

// A mode above the highest known one becomes -1, so that it is never used as a list position or
// text index.
int CPortFlagsModel::SignalMode(int row) const
{
    DWORD mode = (m_PortFlags[row] & TARN_PORTFLAG_INDUSTRIAL_MASK) >> TARN_PORTFLAG_INDUSTRIAL_SHIFT;
    return mode <= TARN_PORTFLAG_INDUSTRIAL_MAX ? static_cast<int>(mode) : -1;
}

CPortFlagsModel::RowState CPortFlagsModel::StateOfRow(int row) const
{
    RowState state;
    for (Column c : kBitColumns)
        state.checked[c] = Checked(row, c);
    state.checked[TimerLogic] = Checked(row, TimerLogic);
    state.signalMode = SignalMode(row);
    return state;
}

bool CPortFlagsModel::ReadBack(const std::vector<RowState>& rows)
{
    bool changed = false;
    for (int r = 0; r < m_nRows && r < static_cast<int>(rows.size()); ++r) {
        // Starts from the stored word rather than 0, which is what preserves the bits without a
        // column.
        DWORD word = m_PortFlags[r];
        for (Column c : kBitColumns) {
            if (rows[r].checked[c])
                word |= ColumnBit(c);
            else
                word &= ~ColumnBit(c);
        }
        // A list without a selection keeps the stored mode (a value outside 0-10 included).
        if (rows[r].signalMode >= 0 && rows[r].signalMode < kSignalModes)
            word = (word & ~TARN_PORTFLAG_INDUSTRIAL_MASK) |
                   (static_cast<DWORD>(rows[r].signalMode) << TARN_PORTFLAG_INDUSTRIAL_SHIFT);
        // The timer is reduced to 0 or 1, so a stored 2 with its box still checked becomes 1 and
        // counts as a change.
        DWORD timer = rows[r].checked[TimerLogic] ? 1 : 0;
        // Compared before the two assignments below; after them no difference would be left to
        // see.
        changed = changed || word != m_PortFlags[r] || timer != m_EnableTimer[r];
        m_PortFlags[r] = word;
        m_EnableTimer[r] = timer;
    }
    return changed;
}

// The service name matters only on NT; the other branch builds its path from the adapter key
// alone.
CString CPortFlagsModel::ValueKey(DWORD osFlags, const CString& service, const CString& adapterKey)
{
    CString key;
    if (osFlags & OS_NT)
        key.Format("SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters\\%s", service.GetString(),
                   adapterKey.GetString());
    else
        key.Format("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_%s", adapterKey.GetString());
    return key;
}

bool CPortFlagsModel::WriteEnableTimer(const CString& adapterKey, int port, DWORD value)
{
    CString path;
    path.Format("Enum\\FERROVANE\\TARNWICK_4\\DEVICE_%s_PORT_%d", adapterKey.GetString(), port);
    HKEY key = nullptr;
    // Creates the key if the port has none yet, where an open would fail. The port number in the
    // path counts from 0 within the device.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool written = RegSetValueExA(key, "EnableTimer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// Once called, it writes each device that has rows, whether or not that device's own words
// changed.
void CPortFlagsModel::Save(DWORD osFlags, const CString& service, const std::function<void()>& onWriteFailed) const
{
    for (size_t d = 0; d < m_devices.size(); ++d) {
        const Device& device = m_devices[d];
        int first = m_firstRow[d];
        if (first >= m_nRows || device.portCount <= 0)
            continue;  // none of its ports has a row: nothing of it was shown
        int ports = device.portCount < kRows ? device.portCount : kRows;
        // Ports beyond the rows keep the words they had.
        DWORD words[kRows];
        // The value is replaced as a whole, so ports without a row must be included or their words
        // would be lost. For a device of 8 ports starting at row 12, words 0-3 come from rows
        // 12-15 and words 4-7 from the device's own copy.
        for (int p = 0; p < ports; ++p)
            words[p] = first + p < m_nRows ? m_PortFlags[first + p] : device.portFlags[p];
        if (osFlags & OS_WIN9X) {
            for (int p = 0; p < ports && first + p < m_nRows; ++p)
                WriteEnableTimer(device.adapterKey, p, m_EnableTimer[first + p]);
        }
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ValueKey(osFlags, service, device.adapterKey), 0, KEY_ALL_ACCESS,
                          &key) != ERROR_SUCCESS)
            continue;
        BYTE bytes[kRows * 4];
        for (int p = 0; p < ports; ++p) {
            // Stored low byte first whatever the processor's order: 0x00000102 becomes 02 01 00
            // 00. Four ports make a value of 16 bytes.
            bytes[4 * p] = static_cast<BYTE>(words[p]);
            bytes[4 * p + 1] = static_cast<BYTE>(words[p] >> 8);
            bytes[4 * p + 2] = static_cast<BYTE>(words[p] >> 16);
            bytes[4 * p + 3] = static_cast<BYTE>(words[p] >> 24);
        }
        LONG rc = RegSetValueExA(key, TARN_PORTFLAGS_VALUE, 0, REG_BINARY, bytes, static_cast<DWORD>(4 * ports));
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS && onWriteFailed)
            onWriteFailed();
    }
}
