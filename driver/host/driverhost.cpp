/*
 * Runs a simulated machine with the serial driver loaded and adapters that come and go on its USB
 * ports. Start brings up the kernel layer, the driver and the class-install callback; Plug, Unplug
 * and Replug then change the adapter list under mutex_, release it, and let the device arrive or
 * leave while they wait for the layer to settle. Stop takes everything down in reverse, and
 * Restart is Stop and Start with the plugged adapters remembered in between. The layer is global
 * to the process, so one host can run at a time.
 */
#include "driver/host/driverhost.h"

#include "driver/frame/usbserial.h"
#include "driver/host/classinstall.h"
#include "platform/kernel/host.h"
#include "platform/kernel/usbbus.h"
#include "platform/registry/registry.h"
#include "platform/serial/comportmap.h"
#include "testkit/usb/simclassicadapter.h"
#include "testkit/usb/simloopbackplug.h"
#include "testkit/usb/simpowercontroller.h"
#include "testkit/usb/simtiadapter.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <cstdio>
#include <cstring>

namespace driverhost {
namespace {

// Bind registers USB ids under this class. The port ids below go under kPortsClassGuid instead,
// the class for which InstallDeviceNode assigns COM names.
const char kUsbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";
// The ids the driver gives its port devices.
const char* const kPortIds[] = {
    "TARNWICK_SERIAL_PORT",   "GENERIC_SERIAL_PORT",  "TARNWICK_ZARK_PORT",    "GENERIC_ZARK_PORT",
    "TARNWICK_QUICK_PORT",    "TARNWICK_VIRTUAL_PORT", "GENERIC_VIRTUAL_PORT", "TARNWICK_LOOKHAVEN_PORT",
    "GENERIC_SENSOR_PORT",    "VRENK_SERIAL_PORT",    "DUNMARROW_SERIAL_PORT", "KORBISH_SERIAL_PORT",
    "VASK_SERIAL_PORT",       "VASK_DIAG_PORT",       "VASK_BOOT_PORT"};

DriverHost* g_installing = nullptr;  // the host whose class-install step runs (one per process)
DriverHost::Log g_installLog;

// A plain function, as the layer takes a function pointer; it therefore finds the host's log
// through g_installLog. Null strings become empty ones, because a std::string must not be made
// from null.
void ClassInstaller(PDEVICE_OBJECT, PCSTR instancePath, PCSTR classGuid, PVOID)
{
    InstallDeviceNode(instancePath ? instancePath : "", classGuid ? classGuid : "", g_installLog);
}

// Turns each char into one UTF-16 unit without decoding, which is right for ASCII text.
std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The message text of an event-log entry: the driver's message table, %1 the device, %2 the
// entry's insertion string.
std::string MessageText(const KT_ERROR_LOG_ENTRY& e)
{
    // Only the first insertion string counts: with "X\nY", event 0x40060001 gives "X has been
    // connected." Other events print their codes, with that string added when there is one.
    std::string insertion(e.Strings);
    size_t nl = insertion.find('\n');
    if (nl != std::string::npos)
        insertion.resize(nl);
    switch (static_cast<uint32_t>(e.ErrorCode)) {
    case 0x40060001u: return insertion + " has been connected.";
    case 0x40060002u: return insertion + " has been removed.";
    default: {
        char text[160];
        std::snprintf(text, sizeof text, "event 0x%08X, unique value %lu, final status 0x%08X%s%s",
                      static_cast<unsigned>(e.ErrorCode), static_cast<unsigned long>(e.UniqueErrorValue),
                      static_cast<unsigned>(e.FinalStatus), insertion.empty() ? "" : ": ", insertion.c_str());
        return text;
    }
    }
}

}  // namespace

// Build sets exactly one of the two pointers and Release clears both, so this needs a built
// adapter. A plugged adapter is always built.
std::shared_ptr<testkit::usb::SimDevice> DriverHost::Adapter::Device() const
{
    return classic ? classic->Device() : ti->Device();
}

DriverHost::DriverHost(Log log) : log_(std::move(log)) {}

// After an explicit Stop the second one finds started_ false and leaves the layer alone.
DriverHost::~DriverHost()
{
    Stop();
}

void DriverHost::DropKernelSerialComm()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, platform::ComPortMap::kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    // Names are gathered first and deleted afterwards, since deleting during the enumeration would
    // shift the indexes and skip entries.
    std::vector<std::string> drop;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameLen = sizeof name;
        LONG rc = RegEnumValueA(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS && platform::ComPortMap::IsKernelDevice(std::string(name, nameLen)))
            drop.emplace_back(name, nameLen);
    }
    for (const std::string& name : drop) {
        RegDeleteValueA(key, name.c_str());
        log_("dropped SERIALCOMM entry " + name);
    }
    RegCloseKey(key);
}

bool DriverHost::Start(std::string& error)
{
    return Start(true, error);
}

// The log callback runs with mutex_ held here, in LogEvents and in the last part of Stop, so it
// must not call a method of the host that takes this mutex; std::mutex is not recursive.
bool DriverHost::Start(bool loadDriver, std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A running host stays as it is, whatever loadDriver says.
    if (started_)
        return true;
    if (g_installing) {
        error = "a driver host runs in this process already";
        return false;
    }
    // This comes before any port is installed: ClaimComName passes over mapped names, so entries
    // left by an earlier run would push new ports to higher numbers.
    DropKernelSerialComm();
    KtStart(KtClockReal);
    // These are controllers 0 and 1 with root ports 1 to 4, the same bounds that FreeRootPort
    // searches.
    kernel::usb::AddHostController(4);
    kernel::usb::AddHostController(4);
    if (loadDriver) {
        PDRIVER_OBJECT driver = nullptr;
        NTSTATUS status = KtLoadDriver("TarnSer", DriverEntry, &driver);
        if (!NT_SUCCESS(status)) {
            // The layer is stopped again and neither started_ nor g_installing has been set, so a
            // later Start can try afresh.
            KtStop();
            char text[64];
            std::snprintf(text, sizeof text, "the driver did not load: status 0x%08X", static_cast<unsigned>(status));
            error = text;
            return false;
        }
        driver_ = driver;
        for (const char* id : kPortIds)
            KtRegisterDeviceDriver(id, driver, kPortsClassGuid);
    }
    // Set only once nothing can fail any more; from here until Stop another host in this process
    // is refused.
    g_installing = this;
    g_installLog = log_;
    KtSetClassInstaller(ClassInstaller, nullptr);
    started_ = true;
    log_(loadDriver ? "driver TarnSer loaded" : "driver TarnSer is not installed: not loaded");
    return true;
}

namespace {

// Every key below HKEY_LOCAL_MACHINE\path (full paths, in upper case).
void EnumKeys(const std::string& path, std::set<std::string>& keys)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::string child = path + "\\" + name;
        std::string upper = child;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        keys.insert(upper);
        EnumKeys(child, keys);
    }
    RegCloseKey(key);
}

// In upper case to match the parents cut from the keys that EnumKeys collects.
const char* const kEnumKey = "SYSTEM\\CURRENTCONTROLSET\\ENUM";

}  // namespace

// Stop empties the adapter list, so the descriptions are copied out first. Only plugged adapters
// are copied; one that was unplugged is no longer known after the restart.
bool DriverHost::Restart(std::string& answer)
{
    std::vector<AdapterConfig> plugged;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& a : adapters_)
            if (a->plugged)
                plugged.push_back(a->desc);
    }
    // The driver's departure writes into the device keys of its devices; on Windows the device
    // nodes that setup removed stay removed, so keys made during the stop go again.
    std::set<std::string> before, after;
    EnumKeys(kEnumKey, before);
    Stop();
    EnumKeys(kEnumKey, after);
    // Only the topmost new key needs deleting, as SHDeleteKeyA takes its subtree along. If A
    // existed and A\B and A\B\C are new, A\B passes the test and C goes with it. The root is
    // compared separately because EnumKeys does not list it.
    for (const std::string& key : after) {
        std::string parent = key.substr(0, key.rfind('\\'));
        if (!before.count(key) && (before.count(parent) || parent == kEnumKey))
            SHDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
    }
    // As Windows starts: the driver loads only while its service is installed.
    HKEY key = nullptr;
    bool installed = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0, KEY_READ,
                                   &key) == ERROR_SUCCESS;
    if (installed)
        RegCloseKey(key);
    UsbAttachment usb = usbWanted_;
    // If this fails, answer holds the reason and the host stays stopped without its adapters.
    if (!Start(installed, answer))
        return false;
    if (usb.on && !AttachUsb(usb.location, usb.detach, answer))
        return false;
    // Each description has the serial and root port that Plug filled in, so an adapter returns
    // under its old name and in its old place. One that cannot return is logged, and the restart
    // still succeeds.
    for (const AdapterConfig& desc : plugged) {
        std::string plugAnswer;
        if (!Plug(desc, plugAnswer))
            log_("after the restart: " + plugAnswer);
    }
    answer = installed ? "restarted" : "restarted without driver TarnSer (not installed)";
    return true;
}

// Needs mutex_ held. Each USB id is registered once per loaded driver, however many adapters share
// it; without a driver there is nothing to bind.
void DriverHost::Bind(const AdapterConfig& desc)
{
    std::string id = desc.UsbId();
    if (!driver_ || std::find(boundIds_.begin(), boundIds_.end(), id) != boundIds_.end())
        return;
    KtRegisterDeviceDriver(id.c_str(), static_cast<PDRIVER_OBJECT>(driver_), kUsbClass);
    boundIds_.push_back(id);
}

// Tries 0-1 to 0-4, then 1-1 to 1-4, and leaves the arguments alone when all eight are taken. The
// caller holds mutex_, so the port stays free until the adapter is in the list.
bool DriverHost::FreeRootPort(int& controller, std::vector<int>& path)
{
    for (int c = 0; c < 2; ++c)
        for (int p = 1; p <= 4; ++p) {
            bool used = false;
            for (auto& a : adapters_)
                used = used || (a->plugged && a->desc.controller == c && a->desc.path == std::vector<int>{p});
            used = used || kernel::usb::PortState(c, {p}) != 0;  // a real adapter may sit there
            if (!used) {
                controller = c;
                path = {p};
                return true;
            }
        }
    return false;
}

// Needs mutex_ held. The match is exact, including case. The pointer outlives additions to the
// list, since the adapters are held by unique_ptr, but not the clearing in Stop, so callers look
// again after they have released the lock.
DriverHost::Adapter* DriverHost::Find(const std::string& name)
{
    for (auto& a : adapters_)
        if (a->desc.serial == name)
            return a.get();
    return nullptr;
}

// Waits for a notice that is running, so once this returns the old callback is no longer in use.
void DriverHost::SetNotice(Notice notice)
{
    std::lock_guard<std::mutex> lock(noticeMutex_);
    notice_ = std::move(notice);
}

// The callback runs under noticeMutex_ and must not call SetNotice. Plug, Unplug, Replug and
// RemoveDevice call this without mutex_, so a notice may ask for List or ComNames.
void DriverHost::Tell(uint32_t event, const std::string& name)
{
    std::lock_guard<std::mutex> lock(noticeMutex_);
    if (notice_)
        notice_(event, name);
}

// Makes the simulated adapter of a description, with its lines and the plugs on them.
void DriverHost::Build(Adapter& adapter)
{
    const AdapterConfig& desc = adapter.desc;
    adapter.lines.clear();
    if (desc.family == AdapterConfig::Family::Classic) {
        testkit::usb::SimClassicAdapter::Options o;
        o.vendorId = desc.vid;
        o.productId = desc.pid;
        o.serial = Widen(desc.serial);
        o.ports = static_cast<uint8_t>(desc.ports);
        o.bootType = 0;
        // As the hardware does: transmit buffers of 1024 bytes whose credit goes back as
        // the bytes leave, so a port keeps its line busy.
        o.sizeCode = 15;
        o.creditStep = 64;
        adapter.classic = std::make_shared<testkit::usb::SimClassicAdapter>(o);
        // The descriptor carries the port count too, so it has to agree with o.ports.
        std::string descriptor(960, '\0');
        descriptor[770] = 2;
        descriptor[776] = static_cast<char>(desc.ports);
        adapter.classic->SetManufacturingDescriptor(descriptor);
        for (int i = 0; i < desc.ports; ++i)
            adapter.lines.push_back(adapter.classic->LinePty(i));
    } else {
        testkit::usb::SimTiAdapter::Options o;
        o.vendorId = desc.vid;
        o.productId = desc.pid;
        o.serial = Widen(desc.serial);
        // Both bytes carry the port count, and the lines below are made for the same number.
        o.descriptor[4] = static_cast<uint8_t>(desc.ports);
        o.descriptor[8] = static_cast<uint8_t>(desc.ports);
        if (desc.sensor) {
            o.product = u"Lookhaven";
            o.image = testkit::usb::SimTiAdapter::SensorImage(static_cast<uint8_t>(desc.pid & 0xFF),
                                                              static_cast<uint8_t>(desc.sensor), 1, 4,
                                                              static_cast<uint8_t>(desc.ports));
        }
        adapter.ti = std::make_shared<testkit::usb::SimTiAdapter>(o);
        for (int i = 0; i < desc.ports; ++i)
            adapter.lines.push_back(adapter.ti->LinePty(i));
        if (desc.power)
            adapter.ti->AttachLine(0, std::make_shared<testkit::usb::SimPowerController>(desc.pid == 0x0312 ? 8 : 4));
    }
    // An empty wiring means open lines; otherwise each port gets a plug of its own, so ports are
    // not joined to each other.
    std::string wiring = AdapterConfig::PlugWiring(desc.plug);
    if (!wiring.empty())
        for (int i = 0; i < desc.ports; ++i) {
            auto plug = std::make_shared<testkit::usb::SimLoopbackPlug>(testkit::usb::SimLoopbackPlug::Named(wiring));
            if (adapter.classic)
                adapter.classic->AttachLine(i, plug);
            else
                adapter.ti->AttachLine(i, plug);
        }
}

// An unplugged adapter gives back its lines, their descriptors and its threads; it is made
// anew when it comes back.
void DriverHost::Release(Adapter& adapter)
{
    // The description stays, which lets ComNames still answer and Replug build the adapter again.
    // With lines empty, LinePath returns "" and List shows no line fields.
    adapter.classic.reset();
    adapter.ti.reset();
    adapter.lines.clear();
}

// The checks, the choice of port and the entry in the list happen under one lock, so two threads
// cannot get the same serial or root port. A refused adapter changes neither the list nor the
// counts.
bool DriverHost::Plug(AdapterConfig desc, std::string& answer)
{
    std::shared_ptr<testkit::usb::SimDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            answer = "the host is not running";
            return false;
        }
        bool classic = desc.family == AdapterConfig::Family::Classic;
        if (desc.serial.empty()) {
            char serial[16];
            // The count rises for each accepted adapter of the family, also for one with a serial
            // of its own: after a single classic adapter named by the user, the next default is
            // TW0000002.
            std::snprintf(serial, sizeof serial, classic ? "TW%07d" : "TI%07d",
                          1 + (classic ? classicCount_ : tiCount_));
            desc.serial = serial;
        }
        if (Find(desc.serial)) {
            answer = "an adapter " + desc.serial + " exists already (replug it, or give another serial)";
            return false;
        }
        if (desc.controller < 0) {
            if (!FreeRootPort(desc.controller, desc.path)) {
                answer = "no free root port";
                return false;
            }
        } else {
            for (auto& a : adapters_)
                if (a->plugged && a->desc.controller == desc.controller && a->desc.path == desc.path) {
                    answer = "root port taken by " + a->desc.serial;
                    return false;
                }
            // The list knows only simulated adapters; the bus itself is asked about the others.
            if (kernel::usb::PortState(desc.controller, desc.path) != 0) {
                answer = "root port taken by an adapter on the machine's USB bus";
                return false;
            }
        }
        (classic ? classicCount_ : tiCount_)++;
        auto adapter = std::make_unique<Adapter>();
        adapter->desc = desc;
        Build(*adapter);
        // The id is bound before the device arrives, so the layer already knows the driver when it
        // looks for one.
        Bind(desc);
        // Set before the arrival, so that other threads see the root port as taken once the lock
        // is released.
        adapter->plugged = true;
        device = adapter->Device();
        adapters_.push_back(std::move(adapter));
    }
    // Runs without mutex_, as the arrival and its class install are waited for; the shared pointer
    // keeps the device alive meanwhile.
    device->Plug(desc.controller, desc.path);
    KtWaitPnpIdle();
    answer = "plugged " + desc.Describe();
    log_(answer);
    Tell(0x8000u, desc.serial);
    return true;
}

bool DriverHost::Unplug(const std::string& name, std::string& answer)
{
    std::shared_ptr<testkit::usb::SimDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Adapter* a = Find(name);
        if (!a) {
            answer = "no adapter " + name;
            return false;
        }
        if (!a->plugged) {
            answer = name + " is unplugged already";
            return false;
        }
        // Cleared before the departure, so a second Unplug at the same time is refused instead of
        // removing the device twice.
        a->plugged = false;
        device = a->Device();
    }
    device->Unplug();
    KtWaitPnpIdle();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock was released during the wait. The adapter may be gone, or plugged again by a
        // Replug, and then its device must not be released.
        Adapter* a = Find(name);
        if (a && !a->plugged)
            Release(*a);
    }
    answer = "unplugged " + name;
    log_(answer);
    Tell(0x8004u, name);
    return true;
}

// Works on any device node, not just an adapter's, and leaves the adapter list alone: a simulated
// adapter whose node is removed still counts as plugged. The notice carries the instance path in
// place of an adapter name.
bool DriverHost::RemoveDevice(const std::string& instancePath, std::string& answer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            answer = "the host is not running";
            return false;
        }
    }
    PDEVICE_OBJECT pdo = KtFindDeviceByInstancePath(instancePath.c_str());
    if (!pdo) {
        answer = "no device " + instancePath;
        return false;
    }
    NTSTATUS status = KtQueryRemoveDevice(pdo);
    // Waited for after a refusal as well, so that the device tree is settled when the answer is
    // given.
    KtWaitPnpIdle();
    if (!NT_SUCCESS(status)) {
        char text[64];
        std::snprintf(text, sizeof text, ": status 0x%08X", static_cast<unsigned>(status));
        answer = "the removal of " + instancePath + " was refused" + text;
        return false;
    }
    log_("removed " + instancePath);
    Tell(0x8004u, instancePath);
    answer = "removed " + instancePath;
    return true;
}

// A plugged adapter keeps its device object and with it its lines, so a peer's pseudo-terminal
// path stays the same. An unplugged one was released and is built anew. Either way the notices are
// a departure followed by an arrival.
bool DriverHost::Replug(const std::string& name, std::string& answer)
{
    std::shared_ptr<testkit::usb::SimDevice> device;
    AdapterConfig desc;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Adapter* a = Find(name);
        if (!a) {
            answer = "no adapter " + name;
            return false;
        }
        desc = a->desc;
        if (a->plugged) {
            a->plugged = false;
        } else {
            // While this adapter was away its root port was free for others, so it may be taken by
            // now.
            for (auto& other : adapters_)
                if (other->plugged && other->desc.controller == desc.controller && other->desc.path == desc.path) {
                    answer = "root port taken by " + other->desc.serial;
                    return false;
                }
            if (!a->classic && !a->ti)
                Build(*a);  // an unplugged adapter comes back with fresh lines
        }
        device = a->Device();
    }
    device->Unplug();
    KtWaitPnpIdle();
    Tell(0x8004u, name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Adapter* a = Find(name);
        a->plugged = true;
    }
    device->Plug(desc.controller, desc.path);
    KtWaitPnpIdle();
    Tell(0x8000u, name);
    answer = "replugged " + name;
    log_(answer);
    return true;
}

std::string DriverHost::List()
{
    std::string usbText = UsbList();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (auto& a : adapters_) {
        text += a->desc.Describe() + (a->plugged ? " plugged" : " unplugged");
        for (size_t i = 0; i < a->lines.size(); ++i) {
            std::string n = std::to_string(i);
            std::string com = PortComName(a->desc.serial, static_cast<int>(i));
            text += " line" + n + "=" + (a->lines[i].empty() ? "-" : a->lines[i]) + " com" + n + "=" +
                    (com.empty() ? "-" : com) + " rate" + n + "=" + std::to_string(a->LineRate(static_cast<int>(i))) +
                    " in" + n + "=" + std::to_string(a->LineCarried(static_cast<int>(i))) + " out" + n + "=" +
                    std::to_string(a->LineSent(static_cast<int>(i)));
        }
        text += "\n";
    }
    return text + usbText;
}

// Needs a built adapter. List meets this by looping over lines, which Release empties together
// with the device pointers.
unsigned long long DriverHost::Adapter::LineCarried(int port) const
{
    testkit::usb::LinePtys* lines = ti ? ti->Lines() : classic->Lines();
    return lines ? lines->Carried(port) : 0;
}

unsigned long long DriverHost::Adapter::LineSent(int port) const
{
    testkit::usb::LinePtys* lines = ti ? ti->Lines() : classic->Lines();
    return lines ? lines->Sent(port) : 0;
}

// A TI adapter reports its rate directly. For a classic one it follows from the port's 16-bit
// divisor: dll 2 and dlm 0 give 230400 / 2 = 115200, and dll 128 with dlm 1 gives divisor 384 and
// 600. A divisor of zero, which cannot be divided by, shows as 9600.
unsigned long DriverHost::Adapter::LineRate(int port) const
{
    if (ti)
        return ti->Baud(port);
    testkit::usb::SimClassicAdapter::Port p = classic->PortState(port);
    unsigned divisor = p.dll | (p.dlm << 8);
    return divisor ? 230400 / divisor : 9600;
}

std::string DriverHost::PortComName(const std::string& name, int port)
{
    // The driver keeps a port's name in its device key, under the adapter's key (its serial
    // number).
    std::string path = "System\\CurrentControlSet\\Enum\\TarnSer\\" + name + "\\PORT_" + std::to_string(port) +
                       "\\Device Parameters";
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    // The zeroed buffer and the byte held back keep the name terminated. A failed read or another
    // value type gives "", which List shows as "-".
    char value[64] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : "";
}

std::vector<std::string> DriverHost::ComNames(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    Adapter* a = Find(name);
    // By its port count, not its lines: an unplugged adapter has given its lines back.
    for (int i = 0; a && i < a->desc.ports; ++i)
        names.push_back(PortComName(name, i));
    return names;
}

// Gives "" for an unknown adapter, a port out of range and an unplugged adapter, whose lines are
// gone.
std::string DriverHost::LinePath(const std::string& name, int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Adapter* a = Find(name);
    if (!a || port < 0 || port >= static_cast<int>(a->lines.size()))
        return "";
    return a->lines[port];
}

void DriverHost::LogEvents()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_)
        return;
    ULONG count = KtErrorLogCount();
    // eventsLogged_ remembers the position between calls, so an entry is logged once. An entry
    // that cannot be fetched is passed over and not tried again.
    for (; eventsLogged_ < count; ++eventsLogged_) {
        KT_ERROR_LOG_ENTRY e;
        if (KtErrorLogGet(eventsLogged_, &e))
            log_(std::string("event log: ") + e.Source + ": " + MessageText(e));
    }
}

void DriverHost::Stop()
{
    // Before mutex_ is taken, and also when the host is not started.
    StopUsb();
    std::vector<std::shared_ptr<testkit::usb::SimDevice>> plugged;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_)
            return;
        for (auto& a : adapters_)
            if (a->plugged) {
                // The devices are collected under the lock and unplugged after it, so that the
                // wait for their departure does not block other threads.
                plugged.push_back(a->Device());
                a->plugged = false;
            }
    }
    for (auto& d : plugged)
        d->Unplug();
    // The departures must be finished before the driver is unloaded, as its code still handles
    // them.
    KtWaitPnpIdle();
    KtDrain();
    KtWaitPnpIdle();
    // Here because LogEvents takes mutex_ itself and logs only while started_ is true; this also
    // catches what the driver wrote during the departures.
    LogEvents();
    std::lock_guard<std::mutex> lock(mutex_);
    KtSetClassInstaller(nullptr, nullptr);
    if (driver_)
        KtUnloadDriver(static_cast<PDRIVER_OBJECT>(driver_));
    driver_ = nullptr;
    // The next Start loads a new driver object, for which Bind has to register the ids again.
    boundIds_.clear();
    std::vector<char> report(65536);
    // Taken after the unload, so that what the driver frees there is not counted, and before
    // KtStop ends the layer that keeps the count.
    ULONG leaks = KtLeakReport(report.data(), report.size());
    if (leaks)
        log_("leak report: " + std::to_string(leaks) + " items\n" + report.data());
    else
        log_("leak report: clean");
    KtStop();
    started_ = false;
    // Lets another host start in this process.
    g_installing = nullptr;
    adapters_.clear();
    DropKernelSerialComm();
    log_("driver TarnSer unloaded");
}

}  // namespace driverhost
