// CPortFlagsModel: what the Port Flags dialog shows and stores, without a window. One row per
// serial port of a unit (the devices of one adapter, in slot order), at most 16: the port's
// PortFlags word, its EnableTimer value and its COM number; which column shows which bit and
// which columns are usable on which system; reading the rows back; writing the words of each
// device back to its PortFlags value.
#pragma once

#include "platform/common/wintypes.h"
#include "platform/mfc/string.h"

#include <functional>
#include <vector>

class CPortFlagsModel {
public:
    static const int kRows = 16;
    static const int kSignalModes = 11;

    enum Column {
        LowLatency,
        RemapBaud,
        IgnoreFlush,
        FastWrites,
        FastReads,
        IgnoreTxPurge,
        TimerLogic,
        DelayConfig,
        IndustrialSettings,
        DisablePnp,
        ColumnCount
    };
    // The columns of check boxes that stand for one bit of the word.
    static const Column kBitColumns[8];

    // The bit of a check-box column; 0 for Timer Logic and Industrial Settings.
    static DWORD ColumnBit(Column column);
    // The text of signal mode n (0-10).
    static const char* SignalModeText(int mode);

    struct ColumnState {
        bool enabled;
        bool visible;
    };
    // How a column shows on a system (the utility's OS flags) for an adapter with or without
    // signal modes.
    static ColumnState StateOf(Column column, DWORD osFlags, bool signalModes);

    // One device of the unit as loaded.
    struct Device {
        CString adapterKey;
        int portCount = 0;               // at most 16
        DWORD portFlags[kRows] = {};     // its own words, port order
        DWORD enableTimer[kRows] = {};
    };

    // Adds the next device of the unit with its ports' COM number texts; its ports become the
    // next rows while there is room (a unit of more than 16 ports shows its first 16).
    void AddDevice(const Device& device, const CString* comNumbers);

    int Rows() const { return m_nRows; }
    int Devices() const { return static_cast<int>(m_devices.size()); }
    DWORD Word(int row) const { return m_PortFlags[row]; }
    DWORD Timer(int row) const { return m_EnableTimer[row]; }
    const CString& ComNumber(int row) const { return m_strComNumber[row]; }
    // "COM%s:" with the row's COM number.
    CString RowLabel(int row) const;
    // Whether the row's box of a bit column is ticked.
    bool Checked(int row, Column column) const;
    // The signal mode of the row's word; -1 when it is above 10 (the list selects nothing).
    int SignalMode(int row) const;

    // What one row's controls show when read back.
    struct RowState {
        bool checked[ColumnCount] = {};  // the bit columns and Timer Logic
        int signalMode = -1;             // the list's selection, -1 for none
    };
    // The row as it is shown now.
    RowState StateOfRow(int row) const;
    // Takes the rows' controls back into the words and timer values: each box's bit follows
    // its box, the other bits stay; a list without a selection keeps the stored mode. True when
    // a word or timer value changed.
    bool ReadBack(const std::vector<RowState>& rows);

    // Writes the words of every device whose ports have rows to its PortFlags value (NT family:
    // the service's parameters key of its adapter key; Windows 9x: its Enum key, after its
    // ports' EnableTimer values). A device whose key does not exist is passed over; a refused
    // write calls onWriteFailed.
    void Save(DWORD osFlags, const CString& service, const std::function<void()>& onWriteFailed) const;

    // The key of a device's values, below HKEY_LOCAL_MACHINE.
    static CString ValueKey(DWORD osFlags, const CString& service, const CString& adapterKey);
    // Opens (creating it) the Windows 9x key of port index i of an adapter and writes its
    // EnableTimer; true when written.
    static bool WriteEnableTimer(const CString& adapterKey, int port, DWORD value);

private:
    std::vector<Device> m_devices;
    std::vector<int> m_firstRow;  // the row of each device's first port
    int m_nRows = 0;
    DWORD m_PortFlags[kRows] = {};
    DWORD m_EnableTimer[kRows] = {};
    CString m_strComNumber[kRows];
};
