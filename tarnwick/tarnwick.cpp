/*
 * Gathers what the utility knows about one adapter and moves its ports to other COM numbers.
 * QueryDevice fetches the driver's replies and Fill decodes them, then completes them from the
 * registry; the adapter key found in the replies names the registry keys used from there on. The
 * later methods work on the system's COM database, whose handle m_hComDb is held from
 * OpenComDatabase to CloseComDatabase, and on the places where Windows records a port's name. For
 * a renumbering, RemoveComLink has to run before DefineComLink, which uses the device target saved
 * by it.
 */
#include "tarnwick/tarnwick.h"

#include "driver/frame/usbserialioctl.h"
#include "platform/common/moduletable.h"
#include "platform/mfc/messagebox.h"
#include "platform/serial/serial.h"
#include "platform/system/profile.h"
#include "tarnwick/adapterdevice.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portflagsmodel.h"
#include "tarnwick/runtimefunctions.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const char kFamilyKey9x[] = "Enum\\FERROVANE\\TARNWICK_4";
const char kFamilyKeyNt[] = "SYSTEM\\CurrentControlSet\\Services\\TarnSer";
const char kDefaultFamily[] = "USB Serial Ports";

// Product ids whose "Port..." display names lose their last character.
const char* const kPortNameProducts[] = {
    "0x0012", "0x0018", "0x0019", "0x1A01", "0x0A01", "0x0201", "0x0202", "0x0206",
    "0x0208", "0x020C", "0x020D", "0x020F", "0x0211", "0x0212", "0x0214", "0x0217",
    "0x0218", "0x0219", "0x021A", "0x021C", "0x021D", "0x021E", "0x021F", "0x0242",
    "0x0243", "0x0244", "0x0245", "0x0246", "0x0247"};

// Little-endian: the bytes 0x34, 0x12 give 0x1234. The caller makes sure that at + 1 lies inside
// b.
uint16_t U16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Reads a REG_SZ (or any value) of at most limit bytes as text; false when it cannot be read.
bool QueryText(HKEY key, const char* name, DWORD limit, CString& text)
{
    // One byte more than the query may fill, so a value stored without its NUL still ends in one.
    // A value longer than limit makes the query fail, and text then keeps what it held before.
    std::vector<char> data(limit + 1, 0);
    DWORD type = 0, size = limit;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    text = CString(data.data(), static_cast<int>(strnlen(data.data(), size)));
    return true;
}

// An adapter key names a registry key below the driver's parameters: one key, never a path.
bool UsableAsKeyName(const CString& key)
{
    return !key.IsEmpty() && key.Find('\\') < 0;
}

}  // namespace

CTarnwick::CTarnwick(UINT type) : m_nType(type)
{
    // Any other type counts as serial. The service name becomes part of a registry path and the
    // setup value names the stored port list, both in ReadAdapterValues; the prefix goes into the
    // labels of NumberPorts. A printer's port count is fixed here because Fill decodes no product
    // information for it.
    if (type == TARNWICK_TYPE_PRINTER) {
        m_strService = "UsbPrint";
        m_strSetupValue = "LptSetup";
        m_strPortPrefix = "LPT";
        m_strPortCount = "1";
        m_bPrinter = true;
    } else {
        m_strService = "TarnSer";
        m_strSetupValue = "ComSetup";
        m_strPortPrefix = "COM";
    }
}

CTarnwick::~CTarnwick()
{
    if (m_hEnumKey)
        RegCloseKey(m_hEnumKey);
}

// The block is a 16-bit count followed by strings of 16-bit characters, low byte first, each ended
// by a zero character; k counts from 1. In 02 00 41 00 00 00 42 00 00 00 the search for k = 2
// moves at from 2 to 4, then past the NUL to 6, and returns "B". A null block, a k outside the
// count or a block that ends before string k gives an empty string; a string cut off by the end of
// the block is returned as far as it goes.
CString CTarnwick::ReadIdString(const uint8_t* block, size_t size, int k)
{
    if (!block || size < 2 || k < 1)
        return CString();
    int count = block[0] | (block[1] << 8);
    if (count < k)
        return CString();
    size_t at = 2;
    for (int i = 1; i < k; ++i) {
        // Past the i-th string and its NUL.
        while (at + 1 < size && (block[at] | block[at + 1]) != 0)
            at += 2;
        at += 2;
        if (at >= size)
            return CString();
    }
    std::string text;
    while (at + 1 < size) {
        // The character's low byte; a character whose low byte is 0 ends the string.
        uint8_t low = block[at];
        if (low == 0)
            break;
        text += static_cast<char>(low);
        at += 2;
    }
    return CString(text);
}

// Serial numbers that differ only in the character after the dash give one key: "AB12-1" and
// "AB12-2" both become "AB12". The key passed in is used unchanged, and only when there is no
// serial number.
CString CTarnwick::UnitKey(const CString& serial, const CString& key)
{
    if (serial.IsEmpty())
        return key;
    int n = serial.GetLength();
    if (n >= 2 && serial[n - 2] == '-')
        return serial.Left(n - 2);
    return serial;
}

bool CTarnwick::QueryDevice(UINT n)
{
    TarnwickReplies replies;
    if (!ReadAdapterDevice(m_nType, n, replies))
        return false;
    return Fill(n, replies);
}

bool CTarnwick::Fill(UINT n, const TarnwickReplies& replies)
{
    if (m_nType != TARNWICK_TYPE_PRINTER) {
        const std::vector<uint8_t>& p = replies.productInfo;
        const std::vector<uint8_t>& d = replies.descriptor;
        // The decoding below uses fixed offsets, so short replies are refused before a member
        // changes. 18 bytes is the length of a USB device descriptor, which holds the vendor id at
        // 8 and the product id at 10.
        if (p.size() < sizeof(USBSERIAL_PRODUCT_INFO) || d.size() < 18)
            return false;
        m_nModelCode = U16(p, 0);
        int ports = p[2];
        // The capped count bounds the loops over the per-port arrays, while m_strPortCount keeps
        // the number the device reported.
        m_nPortCount = ports > TARNWICK_MAX_PORTS ? TARNWICK_MAX_PORTS : ports;
        m_strPortCount.Format("%d", ports);
        m_strRomSize.Format("%dKB", p[8]);
        m_strRamSize.Format("%dKB", p[9]);
        m_nCpuRevision = p[10];
        m_strCpuRevision.Format("%d", p[10]);
        m_strBoardRevision.Format("%d", p[11]);
        m_strBootVersion.Format("%d.%02d.%d", p[12], p[13], U16(p, 14));
        m_strFirmwareVersion.Format("%d.%02d.%d", p[16], p[17], U16(p, 18));
        // Puts the first two version parts into one number that compares in version order: 1.05
        // gives 1 * 256 + 5 = 261, below the 512 of 2.00.
        m_nFirmwareNumber = p[16] * 256u + p[17];
        m_nHardwareType = p[23];
        m_strVendorId.Format("0x%04X", U16(d, 8));
        m_strProductId.Format("0x%04X", U16(d, 10));

        DWORD flags = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<DWORD>(p[7]) << 24);
        DWORD features = p[36] | (p[37] << 8) | (p[38] << 16) | (static_cast<DWORD>(p[39]) << 24);
        m_bCpuRevAbove1 = p[10] > 1;
        // The first test that holds decides, so the order counts: a product with both the per-port
        // and the sensor flag sets m_bFlag80 and not m_bSensor. Model code 3 is looked at only
        // when the three tests before it have failed.
        if (flags & USBSERIAL_PRODUCT_PER_PORT_INTERFACE) {
            m_bFlag80 = true;
        } else if (!(features & USBSERIAL_FEATURE_DESCRIPTORS)) {
            m_bNoDescriptors = true;
        } else if (flags & USBSERIAL_PRODUCT_SENSOR) {
            m_bSensor = true;
            m_bPowerMgt = m_nModelCode == 0x0C || m_nModelCode == 0x0E || m_nModelCode == 0x12;
        } else if (m_nModelCode == 3) {
            m_bModem = true;
        }
    } else {
        m_nPortCount = 1;
    }

    const uint8_t* block = replies.idStrings.data();
    size_t size = replies.idStrings.size();
    // The product values are already stored at this point, so a false result does not mean that
    // the object is unchanged.
    if (size < 2)
        return false;
    int count = block[0] | (block[1] << 8);
    m_strManufacturer = ReadIdString(block, size, 1);
    m_strIdString6 = ReadIdString(block, size, 6);
    m_strDeviceName = ReadIdString(block, size, USBSERIAL_ID_PRODUCT_NAME);
    if (m_strDeviceName.IsEmpty() && m_nType == TARNWICK_TYPE_PRINTER)
        m_strDeviceName = "Printer Port";
    m_strAdapterKey = ReadIdString(block, size, USBSERIAL_ID_KEY);
    // A block with fewer than seven strings gives its key string as the serial number too.
    m_strUsbSerial = ReadIdString(block, size, count < 7 ? USBSERIAL_ID_KEY : USBSERIAL_ID_SERIAL_NUMBER);
    m_strIdString4 = ReadIdString(block, size, 4);

    // The unit index: a digit after a "-" that stands second to last.
    m_nUnitIndex = 0;
    int len = m_strUsbSerial.GetLength();
    // "AB12-3" gives unit 3, but "AB12-10" gives 0, because its dash stands third to last. The
    // cast is needed since isdigit is undefined for a negative char.
    if (len >= 2 && m_strUsbSerial[len - 2] == '-' &&
        std::isdigit(static_cast<unsigned char>(m_strUsbSerial[len - 1])))
        m_nUnitIndex = static_cast<DWORD>(m_strUsbSerial[len - 1] - '0');

    // These steps build on each other: MakeDisplayName shortens the name read by
    // ReadAdapterValues, and ReadPortNames may replace the port list, which NumberPorts then
    // splits. A failed ReadPortNames is no error, as the list from ReadAdapterValues then stands.
    ReadAdapterValues();
    MakeDisplayName();
    if (IsNt5Or6())
        ReadPortNames();
    NumberPorts();
    for (int i = 0; i < m_nPortCount; ++i)
        m_EnableTimer[i] = GetEnableTimer(i);
    m_nDeviceNumber = n;
    ReadFamilyName();
    return true;
}

void CTarnwick::ReadAdapterValues()
{
    std::memset(m_PortFlags, 0, sizeof m_PortFlags);
    if (!UsableAsKeyName(m_strAdapterKey)) {
        // Numbering starts at 3 without a usable key, the same default as for a FirstComNum that
        // is missing or not a DWORD.
        m_nFirstComNum = 3;
    } else {
        CString path = IsNtFamily() ? "SYSTEM\\CurrentControlSet\\Services\\" + m_strService +
                                          "\\Parameters\\" + m_strAdapterKey
                                    : CString(kFamilyKey9x) + "\\DEVICE_" + m_strAdapterKey;
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            DWORD value = 0, type = 0, size = sizeof value;
            if (RegQueryValueExA(key, "FirstComNum", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size) == ERROR_SUCCESS &&
                type == REG_DWORD && size == sizeof value)
                m_nFirstComNum = value;
            else
                m_nFirstComNum = 3;
            // The query before left its own byte count in size, so the room is stated anew. A
            // stored value shorter than the array leaves the remaining ports at the zeros set on
            // entry.
            size = sizeof m_PortFlags;
            if (RegQueryValueExA(key, "PortFlags", nullptr, &type,
                                 reinterpret_cast<BYTE*>(m_PortFlags), &size) != ERROR_SUCCESS)
                std::memset(m_PortFlags, 0, sizeof m_PortFlags);
            // On NT 5 and 6 the numbers come from the ports' own PortName values, which Fill reads
            // later through ReadPortNames.
            if (!IsNt5Or6())
                QueryText(key, m_strSetupValue, 260, m_strPortList);
            QueryText(key, "EasyName", 260, m_strDisplayName);
            RegCloseKey(key);
        }
    }
    if (m_strPortList.IsEmpty()) {
        // Counts up from the first number: 3 with four ports gives "3,4,5,6".
        for (int i = 0; i < m_nPortCount; ++i) {
            if (i)
                m_strPortList += ",";
            m_strPortList.AppendFormat("%u", m_nFirstComNum + i);
        }
    }
}

// Falls back to the adapter key, then shortens by one of two rules. For a listed product "Port12"
// becomes "Port1"; "V123-1" becomes "V123". Both can't apply to one name, since the second needs a
// first letter out of "VWAIS". A name of fewer than two characters stays as it is.
void CTarnwick::MakeDisplayName()
{
    if (m_strDisplayName.IsEmpty())
        m_strDisplayName = m_strAdapterKey;
    int n = m_strDisplayName.GetLength();
    if (n < 2)
        return;
    if (m_strDisplayName.Left(4) == "Port") {
        for (const char* id : kPortNameProducts)
            if (m_strProductId == id) {
                m_strDisplayName = m_strDisplayName.Left(n - 1);
                n -= 1;
                break;
            }
    }
    if (n >= 2 && std::strchr("VWAIS", m_strDisplayName[0]) && m_strDisplayName[n - 2] == '-')
        m_strDisplayName = m_strDisplayName.Left(n - 2);
}

void CTarnwick::NumberPorts()
{
    // Splits the list by hand, as strtol stops at the comma and a run of commas and blanks counts
    // as one separator. "5, 6,0" for three COM ports gives the labels "COM5", "COM6" and
    // "<Disabled>", 0 being the mark for a port without a number.
    const std::string list = m_strPortList.str();
    size_t at = 0;
    long number = m_nFirstComNum;
    m_PortLabels.RemoveAll();
    for (int i = 0; i < m_nPortCount; ++i) {
        if (at < list.size()) {
            number = std::strtol(list.c_str() + at, nullptr, 10);
            size_t comma = list.find(',', at);
            at = comma == std::string::npos ? list.size() : comma + 1;
            while (at < list.size() && (list[at] == ',' || list[at] == ' '))
                ++at;
        }
        m_strComNumber[i].Format("%ld", number);
        if (m_strComNumber[i].IsEmpty() || m_strComNumber[i] == "0")
            m_PortLabels.Add("<Disabled>");
        else
            m_PortLabels.Add(m_strPortPrefix + m_strComNumber[i]);
    }
}

bool CTarnwick::ReadPortNames()
{
    if (OpenEnumKey() != ERROR_SUCCESS)
        return false;
    // The names are collected aside and replace m_strPortList only when each port had one: "COM5"
    // and "COM12" give "5,12". If one is missing, the earlier list stays whole, because a partial
    // list would no longer match the ports by position.
    CString collected;
    bool all = true;
    for (int i = 0; i < m_nPortCount; ++i) {
        CString sub;
        sub.Format("PORT_%d\\Device Parameters", i);
        HKEY key = nullptr;
        if (RegOpenKeyExA(m_hEnumKey, sub, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            all = false;
            break;
        }
        CString name;
        bool read = QueryText(key, "PortName", 20, name);
        RegCloseKey(key);
        // A name shorter than "COM" and a digit holds no number.
        if (!read || name.GetLength() <= 3) {
            all = false;
            break;
        }
        collected += name.Mid(3);
        if (i + 1 < m_nPortCount)
            collected += ",";
    }
    RegCloseKey(m_hEnumKey);
    m_hEnumKey = nullptr;
    if (all)
        m_strPortList = collected;
    return all;
}

DWORD CTarnwick::GetEnableTimer(int port)
{
    if (!UsableAsKeyName(m_strAdapterKey))
        return 0;
    CString path;
    path.Format("%s\\DEVICE_%s_PORT_%d", kFamilyKey9x, m_strAdapterKey.GetString(), port);
    HKEY key = nullptr;
    // Creates the key when it is absent, so even a read can leave an empty key behind. Failure, a
    // missing value and a value that is not a DWORD are all reported as 0.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, "EnableTimer", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        value = 0;
    RegCloseKey(key);
    return value;
}

void CTarnwick::ReadFamilyName()
{
    const char* path = IsWin9x() ? kFamilyKey9x
                       : (OsFlags & (OS_NT4 | OS_NT5 | OS_NT6)) ? kFamilyKeyNt
                                                                 : nullptr;
    // QueryText leaves its target alone on failure, so an earlier family name has to go first for
    // the default below to take effect.
    m_strFamily.Empty();
    HKEY key = nullptr;
    if (path && RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        QueryText(key, "Family", 64, m_strFamily);
        RegCloseKey(key);
    }
    if (m_strFamily.IsEmpty())
        m_strFamily = kDefaultFamily;
}

// Both numbers count from 0, but port picks the label and running the number shown: port 1
// labelled "COM6" with running 4 gives "Port5 [COM6]".
CString CTarnwick::FormatPortLabel(int port, int running) const
{
    if (port < 0 || port >= m_PortLabels.GetSize())
        return CString();
    CString label;
    label.Format("Port%d [%s]", running + 1, m_PortLabels[port].GetString());
    return label;
}

// Leaves the key open in m_hEnumKey for the caller, who closes it and sets it to null; a handle
// still held is closed here before it is replaced. An unusable adapter key is reported like a key
// that does not exist.
LONG CTarnwick::OpenEnumKey()
{
    if (!UsableAsKeyName(m_strAdapterKey))
        return ERROR_FILE_NOT_FOUND;
    if (m_hEnumKey) {
        RegCloseKey(m_hEnumKey);
        m_hEnumKey = nullptr;
    }
    CString path = "System\\CurrentControlSet\\Enum\\TarnSer\\" + m_strAdapterKey;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &m_hEnumKey);
}

bool CTarnwick::PortHasSettings(int port) const
{
    if (port < 0 || port >= TARNWICK_MAX_PORTS)
        return false;
    // Both values are 0 when the registry holds none, so only a stored nonzero value counts as a
    // setting.
    return m_PortFlags[port] != 0 || m_EnableTimer[port] != 0;
}

bool CTarnwick::AnyPortHasSettings() const
{
    for (int i = 0; i < m_nPortCount; ++i)
        if (PortHasSettings(i))
            return true;
    return false;
}

namespace {

const LONG kProcNotFound = 127;  // ERROR_PROC_NOT_FOUND

const char kDatabaseAdvice[] = "Please check your system device manager \"Ports (COM & LPT)\" settings.";

void ErrorBox(const CString& text, const char* caption)
{
    AfxShowMessageBox(text, caption, MB_ICONERROR, nullptr);
}

// Going through a number makes spellings agree: "07" and "7" both give "COM7". Text without a
// number gives "COM0".
CString ComName(const CString& number)
{
    CString name;
    name.Format("COM%d", std::atoi(number));
    return name;
}

CString ComName(DWORD number)
{
    CString name;
    name.Format("COM%lu", static_cast<unsigned long>(number));
    return name;
}

}  // namespace

bool CTarnwick::OpenComDatabase()
{
    LONG rc = ComDbOpen(&m_hComDb);
    if (rc == ERROR_SUCCESS)
        return true;
    CString text;
    text.Format("Unable to open the COM Database!\n\nThe COM Database returned error code: %d.\n%s",
                static_cast<int>(rc), kDatabaseAdvice);
    ErrorBox(text, "Open COM Database");
    return false;
}

// usage needs room for 256 bytes, because CDB_REPORT_BYTES asks for one byte per port, with COM1
// at index 0. Without msports.dll the result is true and usage keeps what the caller put there.
bool CTarnwick::GetComPortUsage(BYTE* usage)
{
    HMODULE msports = LoadLibraryA("msports.dll");
    if (!msports)
        return true;
    typedef LONG (*PFN_Usage)(HCOMDB, PBYTE, DWORD, ULONG, LPDWORD);
    auto usageOf = reinterpret_cast<PFN_Usage>(GetProcAddress(msports, "ComDBGetCurrentPortUsage"));
    bool ok = false;
    if (!usageOf) {
        CString text;
        text.Format("Failed to create a handle to ComDBGetCurrentPortUsage function.\nReturned Error #%d",
                    static_cast<int>(kProcNotFound));
        ErrorBox(text, "Retrieve COM Port Usage");
    } else {
        LONG rc = usageOf(m_hComDb, usage, 256, CDB_REPORT_BYTES, nullptr);
        ok = rc == ERROR_SUCCESS;
        if (!ok) {
            CString text;
            text.Format("Unable to retrieve the current state of COM port usage, will not be able\nto validate the "
                        "current selection of ports you are attempting to assign.\n\nThe COM Database returned error "
                        "code: %d.\n%s",
                        static_cast<int>(rc), kDatabaseAdvice);
            ErrorBox(text, "Retrieve COM Port Usage");
        }
    }
    FreeLibrary(msports);
    return ok;
}

bool CTarnwick::ClaimComPort(DWORD n)
{
    LONG rc = ComDbClaimPort(m_hComDb, n);
    if (rc == ERROR_SUCCESS)
        return true;
    CString text;
    // A number already taken gets its own text, since the user can solve that by choosing another;
    // other errors show the code.
    if (rc == ERROR_SHARING_VIOLATION)
        text.Format("Unable to claim COM%lu!\n\nThis COM name is being used by another device (such as another COM "
                    "port or modem).\nUsing duplicate names can lead to inaccessible devices and changed settings.\nTo "
                    "avoid this risk, please select a different COM name for this port.",
                    static_cast<unsigned long>(n));
    else
        text.Format("Unable to claim COM%lu!\n\nThe COM Database returned error code: %d.\n%s",
                    static_cast<unsigned long>(n), static_cast<int>(rc), kDatabaseAdvice);
    ErrorBox(text, "Claim COM Port");
    return false;
}

// Gives back the number in m_strComNumber[i], so it has to run before DefineComLink stores the new
// one there.
bool CTarnwick::ReleaseComPort(int i)
{
    int number = std::atoi(m_strComNumber[i]);
    LONG rc = ComDbReleasePort(m_hComDb, static_cast<DWORD>(number));
    if (rc == ERROR_SUCCESS)
        return true;
    CString text;
    text.Format("Unable to release COM%d!\n\nThe COM Database returned error code: %d.\n%s", number,
                static_cast<int>(rc), kDatabaseAdvice);
    ErrorBox(text, "Release COM Port");
    return false;
}

bool CTarnwick::CloseComDatabase()
{
    ComDbClose(m_hComDb);
    m_hComDb = nullptr;
    return true;
}

bool CTarnwick::RemoveComLink(int i)
{
    CString name = ComName(m_strComNumber[i]);
    char target[501] = "";
    // Emptied first, so a target from an earlier call can't be linked again. It stays empty when
    // the name has no link, and DefineComLink reads that as nothing to restore.
    m_strDosTarget[i] = "";
    if (QueryDosDeviceA(name, target, 500)) {
        m_strDosTarget[i] = target;
        DefineDosDeviceA(DDD_REMOVE_DEFINITION, name, nullptr);
    }
    return true;
}

bool CTarnwick::DefineComLink(int i, DWORD n)
{
    // Without a link before, the port gets none now: the driver makes it at the port's next
    // start, which a link to nothing would make fail.
    if (!m_strDosTarget[i].IsEmpty())
        DefineDosDeviceA(DDD_RAW_TARGET_PATH, ComName(n), m_strDosTarget[i]);
    WritePortName(i, n);
    SetFriendlyName(i, n);
    RenameSerialCommEntry(i, n);
    RenameWinIniPortEntry(i, n);
    // Stays behind the two rename calls, which find their old entries by the number in this field;
    // set earlier, it would make them search for the new name.
    m_strComNumber[i].Format("%lu", static_cast<unsigned long>(n));
    return true;
}

bool CTarnwick::WritePortName(int i, DWORD n)
{
    // A failure here or below is not reported: the result is true in any case, and DefineComLink
    // carries on with the other records.
    if (OpenEnumKey() != ERROR_SUCCESS)
        return true;
    CString sub;
    sub.Format("PORT_%d\\Device Parameters", i);
    HKEY key = nullptr;
    if (RegOpenKeyExA(m_hEnumKey, sub, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        CString name = ComName(n);
        // The size of a REG_SZ value includes its NUL, hence the + 1: "COM12" is written as 6
        // bytes.
        RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.GetString()),
                       static_cast<DWORD>(name.GetLength() + 1));
        RegCloseKey(key);
    }
    RegCloseKey(m_hEnumKey);
    m_hEnumKey = nullptr;
    return true;
}

DWORD CTarnwick::SetFriendlyName(int i, DWORD n)
{
    CString text;
    text.Format("TarnWick [%s] Serial Port - %d (COM%lu)", m_strAdapterKey.GetString(), i + 1,
                static_cast<unsigned long>(n));
    CString path = "System\\CurrentControlSet\\Enum\\TarnSer\\" + m_strAdapterKey;
    if (m_hEnumKey) {
        RegCloseKey(m_hEnumKey);
        m_hEnumKey = nullptr;
    }
    // Not opened through OpenEnumKey, which asks for KEY_READ alone: reading the access list takes
    // READ_CONTROL and replacing it WRITE_DAC.
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | READ_CONTROL | WRITE_DAC, &m_hEnumKey);
    if (opened != ERROR_SUCCESS) {
        m_hEnumKey = nullptr;
        UnloadAclFunctions();
        return static_cast<DWORD>(opened);
    }
    PACL oldDacl = nullptr, newDacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    HKEY portKey = nullptr;
    // From here a step runs only if the one before succeeded: read the list, merge a grant for the
    // administrators into a copy, set the copy. When one fails, the name is not written and its
    // error code is returned.
    DWORD result = AclGetSecurityInfo(m_hEnumKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &oldDacl, nullptr, &descriptor);
    if (result == ERROR_SUCCESS)
        result = GrantAdministrators(0x1FFFFF, oldDacl, &newDacl, &AclSetEntriesInAcl);
    if (result == ERROR_SUCCESS)
        result = AclSetSecurityInfo(m_hEnumKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, newDacl,
                                    nullptr);
    if (result == ERROR_SUCCESS) {
        CString sub;
        sub.Format("PORT_%d", i);
        // Rights are checked when a key is opened, so the port's key can be opened for writing
        // only after the new list is in place.
        DWORD written = static_cast<DWORD>(RegOpenKeyExA(m_hEnumKey, sub, 0, KEY_SET_VALUE, &portKey));
        if (written == ERROR_SUCCESS)
            written = static_cast<DWORD>(RegSetValueExA(portKey, "FriendlyName", 0, REG_SZ,
                                                        reinterpret_cast<const BYTE*>(text.GetString()),
                                                        static_cast<DWORD>(text.GetLength() + 1)));
        // The old list goes back whenever the new one was set, also after a failed write, so the
        // key never stays open to the group.
        DWORD restored = AclSetSecurityInfo(m_hEnumKey, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            oldDacl, nullptr);
        // A failed write outranks a failed restore; the restore's error is returned only when the
        // name was written.
        result = written != ERROR_SUCCESS ? written : restored;
    }
    // oldDacl points into this descriptor, so it must not be freed before the restore above has
    // used it. newDacl is an allocation of its own.
    if (descriptor)
        LocalFree(descriptor);
    if (newDacl)
        LocalFree(newDacl);
    if (portKey)
        RegCloseKey(portKey);
    RegCloseKey(m_hEnumKey);
    m_hEnumKey = nullptr;
    UnloadAclFunctions();
    return result;
}

bool CTarnwick::RenameSerialCommEntry(int i, DWORD n)
{
    CString oldName = ComName(m_strComNumber[i]);
    CString newName = ComName(n);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return true;
    // The port name is in the data of these values, not in their names, so they are gone through
    // until one matches. The loop ends at the first match, so the change does not disturb the
    // enumeration.
    for (DWORD index = 0;; ++index) {
        char name[100], data[100];
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        LONG rc = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        // A value too long for the buffers is passed over; it does not mean the end of the list.
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        if (type == REG_SZ && dataSize > 0 && std::strlen(data) + 1 == dataSize && oldName == data) {
            RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(newName.GetString()),
                           static_cast<DWORD>(newName.GetLength() + 1));
            break;
        }
    }
    RegCloseKey(key);
    return true;
}

bool CTarnwick::RenameWinIniPortEntry(int i, DWORD n)
{
    CString oldEntry = ComName(m_strComNumber[i]) + ":";
    CString newEntry = ComName(n) + ":";
    char settings[51] = "";
    GetProfileStringA("Ports", oldEntry, "", settings, 50);
    // The settings move along with the port: "COM3:" with "19200,e,7,1" becomes "COM5:" with the
    // same text. A missing or empty entry gives the new one the default text.
    WriteProfileStringA("Ports", newEntry, settings[0] ? settings : "9600,n,8,1");
    // A port that keeps its number (a field that changed only in its spelling) keeps its entry.
    if (oldEntry.CompareNoCase(newEntry) != 0)
        WriteProfileStringA("Ports", oldEntry, nullptr);
    return true;
}

// m_EnableTimer[i] is not changed here, so PortHasSettings goes on answering from the value that
// Fill read.
bool CTarnwick::SetEnableTimer(int i, DWORD value)
{
    return CPortFlagsModel::WriteEnableTimer(m_strAdapterKey, i, value);
}
