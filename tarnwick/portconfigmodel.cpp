/*
 * Keeps the unit's ports in flat arrays, one device after another, with each loaded number beside
 * the text being edited, so that a change is a plain difference between two strings. AddDevice
 * lays the ports out and records how many each device received; DeviceOfPort and
 * JoinDevicePortNumbers find a device's slice again by summing those counts. The range and
 * duplicate checks parse the texts through PortNumber and only report what they find. Store writes
 * the texts to the registry as they stand, so a caller that wants valid numbers has to ask
 * FirstInvalidPort before it.
 */
#include "tarnwick/portconfigmodel.h"

#include "platform/mfc/messagebox.h"
#include "platform/registry/registry.h"
#include "platform/system/formatmessage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portflagsmodel.h"

#include <cctype>
#include <cstdarg>

void CPortConfigModel::AddDevice(const CString& adapterKey, int portCount, const CString* comNumbers)
{
    if (Devices() >= kMaxDevices)
        return;
    m_adapterKeys.push_back(adapterKey);
    // Takes the count as passed, not as cut by the table: a device of 8 ports added when 12 are
    // taken gets 4 entries but still raises this to 8.
    if (portCount > m_nPortsPerDevice)
        m_nPortsPerDevice = portCount;
    int added = 0;
    for (int p = 0; p < portCount && m_nPorts < kMaxPorts; ++p, ++added) {
        m_strComNumber[m_nPorts] = comNumbers ? comNumbers[p] : CString();
        m_strPortText[m_nPorts] = m_strComNumber[m_nPorts];
        ++m_nPorts;
    }
    // Pushed even when it is 0, because m_devicePorts and m_adapterKeys are read with the same
    // device index.
    m_devicePorts.push_back(added);
}

void CPortConfigModel::SetDisplayName(const CString& name)
{
    // Both copies take the shortened name, so an overlong name does not look edited when Store
    // compares them.
    m_strLoadedDisplayName = name.GetLength() > kMaxDisplayName ? name.Left(kMaxDisplayName) : name;
    m_strDisplayName = m_strLoadedDisplayName;
}

// Walks the devices with a running first port. With counts 4 and 4, port 5 misses 0-3, then falls
// in 4-7 and gives device 1, index 1. A device with no entries matches nothing, and *index is left
// untouched when the result is -1.
int CPortConfigModel::DeviceOfPort(int port, int* index) const
{
    int first = 0;
    for (int d = 0; d < Devices(); ++d) {
        if (port >= first && port < first + m_devicePorts[d]) {
            if (index)
                *index = port - first;
            return d;
        }
        first += m_devicePorts[d];
    }
    return -1;
}

void CPortConfigModel::FillInUse(const BYTE* usage)
{
    for (int n = 0; n < kComNumbers; ++n)
        m_bInUse[n] = usage[n] != 0;
}

bool CPortConfigModel::InUse(DWORD number) const
{
    // COM n sits at entry n - 1. The bounds test comes first, so 0 from an empty field, or a
    // number above 256, counts as free instead of reading outside the table.
    return number >= 1 && number <= kComNumbers && m_bInUse[number - 1];
}

bool CPortConfigModel::IsPortChanged(int port) const
{
    return port >= 0 && port < m_nPorts && m_strPortText[port] != m_strComNumber[port];
}

bool CPortConfigModel::AnyPortChanged() const
{
    for (int k = 0; k < m_nPorts; ++k)
        if (IsPortChanged(k))
            return true;
    return false;
}

// Parsing stops at the first character that is no digit, so "12ab" gives 12 and "abc" gives 0,
// both accepted. "-0" is accepted too, while "-5" sets number to 5 and returns false.
bool CPortConfigModel::PortNumber(const CString& text, DWORD& number)
{
    const char* p = text.GetString();
    // The cast matters for characters above 127: a negative char passed to isspace or isdigit is
    // undefined behaviour.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    DWORD value = 0;
    bool tooLarge = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + static_cast<DWORD>(*p - '0');
        // Clamping at each digit keeps the next product at 2569 or less, so DWORD cannot wrap back
        // into range. "3000" reaches 300, becomes 256, then 2560, and ends as 256 with false.
        if (value > 255) {
            tooLarge = true;
            value = 256;  // stays above the range however many digits follow
        }
    }
    number = value;
    return !tooLarge && !(negative && value != 0);
}

// Drops the verdict of PortNumber: a text that is too large comes back as 256, which a caller
// cannot tell from a real number without FirstInvalidPort.
DWORD CPortConfigModel::GetPortNumber(int port) const
{
    DWORD number = 0;
    PortNumber(m_strPortText[port], number);
    return number;
}

int CPortConfigModel::FirstInvalidPort() const
{
    for (int k = 0; k < m_nPorts; ++k) {
        DWORD number = 0;
        if (!PortNumber(m_strPortText[k], number))
            return k;
    }
    return -1;
}

CString CPortConfigModel::DuplicateWarning() const
{
    CString list;
    for (int k = 0; k < m_nPorts; ++k) {
        // An unchanged port is skipped because its own number is normally claimed in the table
        // already and would raise a warning against itself.
        if (IsPortChanged(k) && InUse(GetPortNumber(k)))
            list += " " + m_strPortText[k] + ",";
    }
    if (list.IsEmpty())
        return CString();
    // Each entry ends in a comma, so the last one is cut: " 5, 7," is shown as " 5, 7".
    return "Warning! COM number(s):" + list.Left(list.GetLength() - 1) +
           " already assigned to another device such as another\nCOM port or modem.\n\nUsing duplicate names can "
           "lead to inaccessible devices and changed settings.\n\nIf you would like to avoid this risk, please click "
           "the 'Cancel' button and then select\ndifferent COM number(s) for this device.\n\nOtherwise click the 'Ok' "
           "button to continue with your current number assignment.";
}

// The device index must be valid, as it is not checked. Texts are joined unparsed, so "03" stays
// "03", and a device without entries gives an empty string.
CString CPortConfigModel::JoinDevicePortNumbers(int device) const
{
    int first = 0;
    for (int d = 0; d < device; ++d)
        first += m_devicePorts[d];
    CString joined;
    for (int p = 0; p < m_devicePorts[device]; ++p) {
        if (p)
            joined += ",";
        joined += m_strPortText[first + p];
    }
    return joined;
}

CString CPortConfigModel::InstructionText() const
{
    CString text;
    text.Format("To assign a new %s number to one of the ports, type the new number in the field next to the port "
                "number.",
                m_strPortPrefix.GetString());
    return text;
}

CString CPortConfigModel::GroupTitle(bool byUsbPort) const
{
    CString text;
    text.Format(byUsbPort ? "%s ports based on physical USB ports" : "%s ports based on converter serial number",
                m_strPortPrefix.GetString());
    return text;
}

CString CPortConfigModel::RangeMessage(const CString& prefix)
{
    CString text;
    text.Format("ERROR! %s port numbers must be between 1 and 255.", prefix.GetString());
    return text;
}

CString CPortConfigModel::ValueKey(DWORD osFlags, const CString& adapterKey) const
{
    return CPortFlagsModel::ValueKey(osFlags, m_strService, adapterKey);
}

bool CPortConfigModel::ReadComMappingMode(DWORD osFlags)
{
    const char* path = (osFlags & OS_NT) ? "System\\CurrentControlSet\\Services\\TarnSer" : "Enum\\FERROVANE\\TARNWICK_4";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, type = 0, size = sizeof value;
    // A missing value, another type or data longer than four bytes all count as off, like a key
    // that does not open.
    bool on = RegQueryValueExA(key, "ComMappingBasedOnUSBPort", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                               &size) == ERROR_SUCCESS &&
              type == REG_DWORD && value != 0;
    RegCloseKey(key);
    return on;
}

void CPortConfigModel::ShowAssignmentError(LONG error)
{
    char text[512] = "";
    // No insert arguments are passed, so inserts must be ignored. If no text is found, the buffer
    // stays empty and the message shows the number alone.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error),
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    CString message;
    message.Format("An error occured during attempt to assign COM Port numbers.\n\nError #%d - %s",
                   static_cast<int>(error), text);
    AfxShowMessageBox(message, "COM Port Assignment", MB_ICONINFORMATION, nullptr);
}

void CPortConfigModel::Store(DWORD osFlags) const
{
    for (int d = 0; d < Devices(); ++d) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ValueKey(osFlags, m_adapterKeys[d]), 0, KEY_ALL_ACCESS, &key);
        if (rc != ERROR_SUCCESS) {
            ShowAssignmentError(rc);
            continue;
        }
        if (m_strDisplayName.CompareNoCase(m_strLoadedDisplayName) != 0) {
            // Cut again here, since the field may have been edited after SetDisplayName limited
            // it.
            CString name = m_strDisplayName.GetLength() > kMaxDisplayName ? m_strDisplayName.Left(kMaxDisplayName)
                                                                           : m_strDisplayName;
            RegSetValueExA(key, "EasyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.GetString()),
                           static_cast<DWORD>(name.GetLength() + 1));
        }
        if (osFlags & OS_WIN9X) {
            DWORD first = m_nPorts ? GetPortNumber(0) : 0;
            RegSetValueExA(key, "FirstComNum", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&first), sizeof first);
        }
        CString joined = JoinDevicePortNumbers(d);
        // The length includes the terminating zero, which REG_SZ data is expected to carry.
        rc = RegSetValueExA(key, m_strSetupValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(joined.GetString()),
                            static_cast<DWORD>(joined.GetLength() + 1));
        if (rc != ERROR_SUCCESS)
            ShowAssignmentError(rc);
        RegCloseKey(key);
    }
}
