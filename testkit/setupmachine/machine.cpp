/*
 * Sets up and reads back the registry and disk state that setup tests work on. Device nodes are
 * written as keys under the Enum branch, Install then runs the device installation on one of them
 * by its instance ID, and the reading helpers return the resulting values, files and COM numbers
 * for comparison. Nothing is cached here: the functions share only the registry, the COM port
 * database and the files behind HostPath, so the order of calls decides what a reader sees.
 * Failures in the building steps are mostly reported through gtest, while the readers return
 * marker strings or empty results.
 */
#include "testkit/setupmachine/machine.h"

#include "platform/common/root.h"
#include "platform/ipc/process.h"
#include "platform/system/folders.h"
#include "setup/package/packageinstall.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace setuptest {

// AddPortNode writes this class into port nodes; AddAdapterNode writes the one below into adapter
// nodes.
const char* const kPortsClass = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
const char* const kMultiPortClass = "{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}";

// Opens the key if it already exists and creates it otherwise, so the setters below can use it to
// change one value of an existing node. The caller must close the returned handle.
HKEY CreateKey(const std::string& path)
{
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        << path;
    return key;
}

bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string ReadString(const std::string& path, const char* name, bool textOnly)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[512];
    DWORD size = sizeof data, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && (!textOnly || type == REG_SZ) && size > 0 ? std::string(data, size - 1) : "<none>";
}

std::string UtilityLog()
{
    std::string data;
    platform::ReadFile(platform::system::HostPath("C:\\WINDOWS\\Tarnwick.log"), data);
    return data;
}

// Empty lines in the middle are kept but a final CR LF adds none: "a\r\n\r\nb\r\n" gives "a", ""
// and "b". A last line without CR LF still counts.
std::vector<std::string> CrlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        // After an unterminated last line this goes two past the end of the text, which simply
        // ends the loop.
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> UtilityLogLines()
{
    return CrlfLines(UtilityLog());
}

namespace {

// Stores exactly the bytes in data and adds no terminator, so text must come through Sz.
void Set(HKEY key, const char* name, DWORD type, const std::string& data)
{
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())));
}

void SetDword(HKEY key, const char* name, DWORD value)
{
    Set(key, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value));
}

// The added null counts in the string's length and is therefore stored with the value. A
// REG_MULTI_SZ is built from Sz pieces plus one more '\0' that closes the list.
std::string Sz(const std::string& text)
{
    return text + '\0';
}

std::string Node(const std::string& instanceId)
{
    return "System\\CurrentControlSet\\Enum\\" + instanceId;
}

}  // namespace

// A failed ASSERT returns from this function only; the calling test goes on unless it checks for
// the failure itself.
void InstallPackage()
{
    const char* build = std::getenv("KELVO_BINARY_DIR");
    ASSERT_NE(nullptr, build);
    std::string error;
    ASSERT_TRUE(setup::InstallSetupPackage(std::string(build) + "/setup/modules", error)) << error;
}

// With crlf, each LF gets a CR before it, so text should be given with bare LFs: "a\nb" is written
// as "a\r\nb".
void WriteIni(const std::string& text, bool crlf)
{
    std::string data;
    for (char c : text) {
        if (c == '\n' && crlf)
            data += '\r';
        data += c;
    }
    kelvo::test::WriteFile(platform::system::HostPath("C:\\WINDOWS\\system32\\ozvport.ini"), data);
}

std::string Log()
{
    std::string data;
    platform::ReadFile(platform::system::HostPath("C:\\WINDOWS\\system32\\ozvport.log"), data);
    return data;
}

// An explicit instance wins; otherwise the index names it, so adapterKey "K1" with index 0 gives
// "TarnSer\K1\PORT_0".
std::string Port::InstanceId() const
{
    return "TarnSer\\" + adapterKey + "\\" + (instance.empty() ? "PORT_" + std::to_string(index) : instance);
}

void AddPortNode(const Port& port)
{
    HKEY node = CreateKey(Node(port.InstanceId()));
    std::string description = port.description;
    // The index counts from 0 but the text from 1: index 0 gives "Port_1". The trailing space is
    // part of the stored value.
    if (description.empty())
        description = "Tarnwick Serial Port_" + std::to_string(port.index + 1) + " [" + port.adapterKey + "] ";
    Set(node, "HardwareID", REG_MULTI_SZ, Sz("TARNWICK_SERIAL_PORT") + '\0');
    Set(node, "CompatibleIDs", REG_MULTI_SZ, Sz("TarnSer\\" + port.serial) + '\0');
    Set(node, "DeviceDesc", REG_SZ, Sz(description));
    Set(node, "Service", REG_SZ, Sz("TarnSer"));
    Set(node, "ClassGUID", REG_SZ, Sz(kPortsClass));
    RegCloseKey(node);
    HKEY params = CreateKey(Node(port.InstanceId()) + "\\Device Parameters");
    Set(params, "ParentID", REG_DWORD, std::string(8, '\x11'));
    SetDword(params, "NumPorts", port.numPorts);
    SetDword(params, "TotalPorts", port.numPorts);
    SetDword(params, "DeviceVid", port.vid);
    SetDword(params, "DevicePid", port.pid);
    Set(params, "OrigSerialNumber", REG_SZ, Sz(port.serial));
    RegCloseKey(params);
}

std::string AddAdapterNode(const std::string& serial, DWORD pid)
{
    char device[64];
    // The product ID is padded to four upper-case hex digits, so 0x1A becomes "PID_001A".
    std::snprintf(device, sizeof device, "VID_3B29&PID_%04X", static_cast<unsigned>(pid));
    std::string id = std::string("USB\\") + device + "\\" + serial;
    HKEY node = CreateKey(Node(id));
    // Two IDs in one list, the more specific one with the revision first, then the closing null.
    std::string ids = Sz(std::string("USB\\") + device + "&REV_0105") + Sz(std::string("USB\\") + device) + '\0';
    Set(node, "HardwareID", REG_MULTI_SZ, ids);
    Set(node, "CompatibleIDs", REG_MULTI_SZ, Sz("USB\\Class_FF") + '\0');
    Set(node, "DeviceDesc", REG_SZ, Sz("Tarnwick USB Serial Adapter"));
    Set(node, "Mfg", REG_SZ, Sz("Tarnwick"));
    Set(node, "LocationInformation", REG_SZ, Sz("Port_#0001.Hub_#0001"));
    Set(node, "Service", REG_SZ, Sz("TarnSer"));
    Set(node, "ClassGUID", REG_SZ, Sz(kMultiPortClass));
    RegCloseKey(node);
    return id;
}

// Returns what InstallDevice gives for the node. The callback handed to it plays the part of
// giving the port a name.
DWORD Install(const std::string& instanceId, const std::string& installFolder)
{
    return platform::setupapi::InstallDevice(instanceId, installFolder, [](HDEVINFO set, PSP_DEVINFO_DATA device) {
        HKEY key = SetupDiCreateDevRegKeyA(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE))
            return GetLastError();
        DWORD size = 0;
        // Only the value's presence is asked for. A name already there is kept, so installing a
        // node again claims no second COM number.
        if (RegQueryValueExA(key, "PortName", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
            HCOMDB db;
            DWORD number = 0;
            if (ComDBOpen(&db) == ERROR_SUCCESS) {
                // Claiming marks the number as used in the database, so the next port gets another
                // one and ClaimedComNumbers reports it.
                ComDBClaimNextFreePort(db, &number);
                ComDBClose(db);
            }
            std::string name = "COM" + std::to_string(number);
            RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                           static_cast<DWORD>(name.size() + 1));
        }
        RegCloseKey(key);
        // The cast gives both returns of the lambda the same type, which its deduced return type
        // requires.
        return static_cast<DWORD>(NO_ERROR);
    });
}

// The adapter is installed before its ports. The ports argument is how many nodes are made, while
// numPorts is only the count written into each of them, so the two may differ. The first failed
// installation stops the rest.
void InstallAdapterWithPorts(const std::string& serial, int ports, DWORD numPorts,
                             const std::function<void(const Port& port)>& beforeInstall)
{
    std::string adapter = AddAdapterNode(serial);
    ASSERT_EQ(Install(adapter), static_cast<DWORD>(NO_ERROR));
    for (int i = 0; i < ports; ++i) {
        Port port;
        port.adapterKey = port.serial = serial;
        port.index = i;
        port.numPorts = numPorts;
        AddPortNode(port);
        // The port's node exists but is not installed yet, so a PortName set here with SetPortName
        // is the one Install keeps.
        if (beforeInstall)
            beforeInstall(port);
        ASSERT_EQ(Install(port.InstanceId()), static_cast<DWORD>(NO_ERROR));
    }
}

bool NodeExists(const std::string& instanceId)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Node(instanceId).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Unlike ReadString, this has no length limit and returns other types as raw bytes, loses a single
// terminator only for REG_SZ, and gives "<missing>" for an absent key or value alike.
std::string Value(const std::string& path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    DWORD size = 0, type = 0;
    std::string data = "<missing>";
    // The first query gets the size, the second fills a buffer of that size.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.assign(size, '\0');
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
        if (type == REG_SZ && !data.empty() && data.back() == '\0')
            data.pop_back();
    }
    RegCloseKey(key);
    return data;
}

std::string PortName(const std::string& instanceId)
{
    return Value(Node(instanceId) + "\\Device Parameters", "PortName");
}

std::string FriendlyName(const std::string& instanceId)
{
    return Value(Node(instanceId), "FriendlyName");
}

std::string PortFlags(const std::string& adapterKey)
{
    return Value("SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\" + adapterKey, "PortFlags");
}

void SetPortFlags(const std::string& adapterKey, const std::string& bytes)
{
    HKEY key = CreateKey("SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\" + adapterKey);
    Set(key, "PortFlags", REG_BINARY, bytes);
    RegCloseKey(key);
}

void SetPortName(const std::string& instanceId, const std::string& name)
{
    HKEY key = CreateKey(Node(instanceId) + "\\Device Parameters");
    Set(key, "PortName", REG_SZ, Sz(name));
    RegCloseKey(key);
}

// Reads in the host's byte order and ignores an incomplete word at the end: 10 bytes give 2 words.
// WordsBytes is the reverse.
std::vector<uint32_t> Words(const std::string& bytes)
{
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + i, 4);
        words.push_back(w);
    }
    return words;
}

std::string WordsBytes(const std::vector<uint32_t>& words)
{
    std::string bytes;
    for (uint32_t w : words)
        bytes.append(reinterpret_cast<const char*>(&w), 4);
    return bytes;
}

void PutFile(const std::string& drivePath, const std::string& data, unsigned mode)
{
    std::string host = platform::system::HostPath(drivePath);
    ASSERT_TRUE(platform::MakeDirs(host.substr(0, host.find_last_of('/'))));
    kelvo::test::WriteFile(host, data);
    // Set after the write, so that a mode without write permission does not hinder it and the
    // umask does not alter it.
    ASSERT_EQ(::chmod(host.c_str(), mode), 0);
}

bool FileExists(const std::string& drivePath)
{
    struct stat st;
    return ::stat(platform::system::HostPath(drivePath).c_str(), &st) == 0;
}

std::vector<std::string> ValueNames(const std::string& path)
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // The call replaces size with the name's length, so the full buffer size must be set again
        // each round.
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

// Builds the lines from the values present now, so it must be called before those values are
// deleted.
std::vector<std::string> PackageRegistrationRemovals()
{
    const std::string packages = "System\\CurrentControlSet\\Control\\DevicePackages";
    std::vector<std::string> lines;
    for (const std::string& name : ValueNames(packages))
        lines.push_back("Deleting registy value HKLM\\" + packages + "\\" + name + "...");
    return lines;
}

std::vector<DWORD> ClaimedComNumbers()
{
    std::vector<DWORD> numbers;
    HCOMDB db = nullptr;
    if (ComDBOpen(&db) != ERROR_SUCCESS)
        return numbers;
    BYTE usage[256] = {};
    DWORD reported = 0;
    ComDBGetCurrentPortUsage(db, usage, sizeof(usage), CDB_REPORT_BYTES, &reported);
    ComDBClose(db);
    // Byte i stands for COM(i + 1), so a nonzero usage[2] yields 3. The second bound matters
    // because the reported count may exceed the buffer.
    for (DWORD i = 0; i < reported && i < sizeof(usage); ++i)
        if (usage[i])
            numbers.push_back(i + 1);
    return numbers;
}

int RunUtility(const std::vector<std::string>& words)
{
    const char* build = std::getenv("KELVO_BINARY_DIR");
    EXPECT_NE(build, nullptr);
    // EXPECT_NE does not stop the function, so a null build still needs a fallback here.
    std::vector<std::string> argv = {std::string(build ? build : ".") + "/tarnwick/tarnwick64"};
    argv.insert(argv.end(), words.begin(), words.end());
    platform::ipc::ProcessHandle program = platform::ipc::Spawn(argv);
    EXPECT_TRUE(program.IsValid());
    EXPECT_TRUE(program.WaitForExit(120000));
    // Starts at -1 so that an exit code that was never filled in does not look like success.
    int code = -1;
    program.ExitCode(code);
    return code;
}

}  // namespace setuptest
