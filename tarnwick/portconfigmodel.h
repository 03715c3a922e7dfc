// CPortConfigModel: what the Configuration dialog shows, checks and stores, without a window.
// The unit's display name and one COM number text per serial port (at most 16, device 0's ports
// first), the numbers as loaded, the COM port database's in-use table, the checks made on OK,
// and the values written under each device's value key.
#pragma once

#include "platform/common/wintypes.h"
#include "platform/mfc/string.h"

#include <vector>

class CPortConfigModel {
public:
    static const int kMaxPorts = 16;
    static const int kMaxDevices = 16;
    static const int kComNumbers = 256;
    // The display name is stored from a 272-byte buffer.
    static const int kMaxDisplayName = 271;

    // Names common to the unit's devices.
    CString m_strSetupValue = "ComSetup";
    CString m_strService = "TarnSer";
    CString m_strPortPrefix = "COM";
    // The display name field and the name as loaded.
    CString m_strDisplayName;
    CString m_strLoadedDisplayName;
    // The number fields, port n at index n-1.
    CString m_strPortText[kMaxPorts];

    // Adds the next device with its ports' COM number texts (port order); ports beyond 16 in
    // the unit are left out, and so are devices beyond 16. The fields take the loaded numbers.
    void AddDevice(const CString& adapterKey, int portCount, const CString* comNumbers);
    // The display name as loaded (at most 271 characters are kept).
    void SetDisplayName(const CString& name);

    int Ports() const { return m_nPorts; }
    int Devices() const { return static_cast<int>(m_adapterKeys.size()); }
    int PortsPerDevice() const { return m_nPortsPerDevice; }
    const CString& AdapterKey(int device) const { return m_adapterKeys[device]; }
    const CString& LoadedNumber(int port) const { return m_strComNumber[port]; }
    // The device of port k (from 0) and its index there; -1 when k has no port.
    int DeviceOfPort(int port, int* index = nullptr) const;

    // The in-use table from the COM port database's usage (one byte per COM number, COM1
    // first, non-zero = claimed), 256 bytes.
    void FillInUse(const BYTE* usage);
    bool InUse(DWORD number) const;

    // A field's text differs from the number loaded (case and leading zeros count).
    bool IsPortChanged(int port) const;
    bool AnyPortChanged() const;
    // The number in a text, read as atoi reads it (an empty field is 0), without overflow;
    // false for a number outside 0-255, however long.
    static bool PortNumber(const CString& text, DWORD& number);
    DWORD GetPortNumber(int port) const;
    // The first port whose number is outside 0-255; -1 when there is none.
    int FirstInvalidPort() const;
    // The warning on changed ports whose new number is claimed in the database; empty when
    // there is none.
    CString DuplicateWarning() const;
    // The field texts of the device's ports joined by ",".
    CString JoinDevicePortNumbers(int device) const;

    // Texts of the dialog.
    CString InstructionText() const;
    CString GroupTitle(bool byUsbPort) const;
    static CString RangeMessage(const CString& prefix);

    // Writes the values of every device (display name when changed, without regard to case;
    // FirstComNum on Windows 9x; the port list). A key that does not open, or a port list that
    // is not written, shows the assignment error; the other devices are still stored.
    void Store(DWORD osFlags) const;
    // The key of a device's values below HKEY_LOCAL_MACHINE.
    CString ValueKey(DWORD osFlags, const CString& adapterKey) const;
    // Whether COM names follow the physical USB port (the driver's ComMappingBasedOnUSBPort).
    static bool ReadComMappingMode(DWORD osFlags);

private:
    static void ShowAssignmentError(LONG error);

    std::vector<CString> m_adapterKeys;
    int m_nPorts = 0;
    int m_nPortsPerDevice = 0;
    std::vector<int> m_devicePorts;  // the ports each device has in the table
    CString m_strComNumber[kMaxPorts];
    bool m_bInUse[kComNumbers] = {};
};
