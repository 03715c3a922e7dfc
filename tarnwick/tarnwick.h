// CTarnwick: what the utility knows of one adapter device of the driver ("\\.\USBSERIAL%03u",
// or a printer-port device "\\.\UsbParallel%03u" of another driver): what the device reports
// through the driver's private control codes, the values stored for it in the registry, and
// one entry per port (at most 16; a device that reports more keeps its first 16 here).
//
// A unit is the array of the devices of one physical adapter, indexed by m_nUnitIndex; slots
// without a device are null, and the unit owns its devices. Its first device is the one in
// its lowest occupied slot.
#pragma once

#include "platform/mfc/array.h"
#include "platform/mfc/object.h"
#include "platform/mfc/string.h"
#include "platform/registry/registry.h"
#include "platform/setupapi/setupapi.h"

#include <cstdint>
#include <vector>

class CTarnwick;
typedef CArray<CTarnwick*, CTarnwick*> CTarnwickUnit;

#define TARNWICK_TYPE_SERIAL 1u
#define TARNWICK_TYPE_PRINTER 2u
#define TARNWICK_MAX_PORTS 16
#define TARNWICK_MAX_COM_NUMBERS 64

// The answers of an adapter device to the three queries (bytes as returned).
struct TarnwickReplies {
    std::vector<uint8_t> productInfo;  // 40 bytes (serial devices)
    std::vector<uint8_t> descriptor;   // the 18-byte USB device descriptor (serial devices)
    std::vector<uint8_t> idStrings;    // the identification string block, as many bytes as came
};

class CTarnwick : public CObject {
public:
    explicit CTarnwick(UINT type);
    ~CTarnwick() override;

    // Fills the object from device number n; false when the device does not exist or does
    // not answer.
    bool QueryDevice(UINT n);
    // The same from answers already read (QueryDevice reads them from the device).
    bool Fill(UINT n, const TarnwickReplies& replies);

    void ReadFamilyName();
    bool ReadPortNames();
    DWORD GetEnableTimer(int port);
    // "Port%d [%s]" with running + 1 and label port; empty when there is no such label.
    CString FormatPortLabel(int port, int running) const;
    LONG OpenEnumKey();

    // Port names and the COM port database. i is a port's index within the device, n a COM
    // number. The database operations show their own failures in message boxes and return
    // false; the others report nothing.
    bool OpenComDatabase();
    // The database's usage, one byte per COM number (256 bytes); true without doing anything
    // when "msports.dll" cannot be loaded.
    bool GetComPortUsage(BYTE* usage);
    bool ClaimComPort(DWORD n);
    // Releases the port's current number.
    bool ReleaseComPort(int i);
    bool CloseComDatabase();
    // Saves the target of the port's current COM name and removes the name; a name without a
    // link leaves no target.
    bool RemoveComLink(int i);
    // Moves port i to COM n: its DOS name (to the saved target, when there was one), PortName,
    // friendly name, SERIALCOMM entry and WIN.INI entry, then its current number.
    bool DefineComLink(int i, DWORD n);
    bool WritePortName(int i, DWORD n);
    // Writes the port node's friendly name, lending the Administrators group full access to
    // the adapter's enum key for the write and putting the old access list back after it;
    // a Win32 error code.
    DWORD SetFriendlyName(int i, DWORD n);
    bool RenameSerialCommEntry(int i, DWORD n);
    bool RenameWinIniPortEntry(int i, DWORD n);
    // The Windows 9x EnableTimer value of port index i.
    bool SetEnableTimer(int i, DWORD value);

    const CString& GetAdapterKey() const { return m_strAdapterKey; }
    const CString& GetUsbSerial() const { return m_strUsbSerial; }
    const CString& GetDeviceName() const { return m_strDeviceName; }
    const CString& GetDisplayName() const { return m_strDisplayName; }
    // Ports the model holds (the reported count, at most 16; 1 for a printer-port device).
    int GetPortCount() const { return m_nPortCount; }
    // Whether a port has a non-zero PortFlags word or EnableTimer value.
    bool PortHasSettings(int port) const;
    bool AnyPortHasSettings() const;

    // String k (from 1) of an identification string block of size bytes: the k-th
    // NUL-terminated UTF-16LE string after the 2-byte count, each character's low byte; empty
    // when the count is below k. Only the bytes given are read.
    static CString ReadIdString(const uint8_t* block, size_t size, int k);
    // The serial number without a trailing "-n" (key when serial is empty).
    static CString UnitKey(const CString& serial, const CString& key);

    bool m_bCpuRevAbove1 = false;
    bool m_bFlag80 = false;
    bool m_bModem = false;
    bool m_bSensor = false;
    bool m_bPowerMgt = false;
    bool m_bPrinter = false;
    bool m_bNoDescriptors = false;
    CArray<CString, const CString&> m_PortLabels;
    DWORD m_EnableTimer[TARNWICK_MAX_PORTS] = {};
    DWORD m_PortFlags[TARNWICK_MAX_PORTS] = {};
    DWORD m_nDeviceNumber = 0;
    DWORD m_nHardwareType = 0;
    DWORD m_nFirmwareNumber = 0;
    DWORD m_nModelCode = 0;
    DWORD m_nUnitIndex = 0;
    DWORD m_nCpuRevision = 0;
    DWORD m_nType = 0;
    DWORD m_nFirstComNum = 3;
    CString m_strService;
    CString m_strSetupValue;
    CString m_strPortPrefix;
    CString m_strManufacturer;
    CString m_strIdString6;
    CString m_strDeviceName;
    CString m_strAdapterKey;
    CString m_strUsbSerial;
    CString m_strVendorId, m_strProductId;
    CString m_strIdString4;
    CString m_strBootVersion;
    CString m_strFirmwareVersion;
    CString m_strRamSize, m_strRomSize;
    CString m_strPortCount;
    CString m_strCpuRevision, m_strBoardRevision;
    CString m_strFamily;
    CString m_strDisplayName;
    CString m_strPortList;
    CString m_strDosTarget[TARNWICK_MAX_PORTS];
    CString m_strComNumber[TARNWICK_MAX_COM_NUMBERS];
    HKEY m_hEnumKey = nullptr;
    HCOMDB m_hComDb = nullptr;

private:
    void ReadAdapterValues();
    void MakeDisplayName();
    void NumberPorts();
    int m_nPortCount = 0;
};
