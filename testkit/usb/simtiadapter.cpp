/*
 * Plays a USB serial adapter on top of a SimDevice: control requests arrive in Handle, bulk data
 * in TakeOut or, in boot mode, in TakeDownload, and Tick moves the ports' bytes at their
 * configured line rate. The running_ flag chooses between the two modes; after it changes, Layout
 * has to rebuild the interface before the device re-enumerates. Sent bytes wait in a port's
 * sending buffer, while line input passes from arriving through landed to the bulk-in endpoint.
 * Tick gathers its output under lock_ and hands it on after the release, because line devices may
 * call back into the adapter.
 */
#include "testkit/usb/simtiadapter.h"

#include "platform/kernel/host.h"
#include "platform/kernel/usb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace testkit {
namespace usb {

namespace {

const size_t kEepromSize = 0x4000;
const size_t kPage = 64;
const size_t kTxBuffer = 512;
const size_t kPacket = 64;
const uint32_t kDownloadCode = 0x3E00;
const uint32_t kRecordBlock = 0x3E02;
const uint16_t kUartBase[2] = {0xFFA0, 0xFFB0};
const uint16_t kDmaDescriptor[2] = {0xFF08, 0xFF10};
const uint16_t kStatusByte = 0xFF9E;

// Arguments the format does not use are ignored, and text beyond 95 characters is cut.
std::string Text(const char* format, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char t[96];
    snprintf(t, sizeof t, format, a, b, c);
    return t;
}

// Adds the bytes modulo 256 and stops at the end of the string if length reaches past it.
uint8_t Sum(const std::string& s, size_t from, size_t length)
{
    unsigned sum = 0;
    for (size_t i = 0; i < length && from + i < s.size(); i++)
        sum += uint8_t(s[from + i]);
    return uint8_t(sum);
}

}  // namespace

SimTiAdapter::SimTiAdapter(const Options& options)
    : options_(options), eeprom_(kEepromSize, '\xFF'), ram_(0x10000, '\0'), ports_(4), credit_(4, 0.0)
{
    device_ = std::make_shared<SimDevice>(options.vendorId, options.productId, 0x0100);
    device_->SetStrings(options.manufacturer, options.product, options.serial);
    if (options.image.empty()) {
        BuildEeprom();
    } else {
        eeprom_ = options.image.substr(0, kEepromSize);
        eeprom_.resize(kEepromSize, '\xFF');
        // The ports come from the image's adapter descriptor.
        for (size_t at = 2; at + 4 <= kEepromSize;) {
            // A record is a type byte, a length with the low byte first, a sum byte and then the
            // data, so a 10-byte record at 2 puts the next one at 16. Blank 0xFF bytes read as
            // length 0xFFFF, which carries the walk past the end and stops it.
            size_t length = uint8_t(eeprom_[at + 1]) | (uint8_t(eeprom_[at + 2]) << 8);
            if (eeprom_[at] == 0) {
                for (size_t k = 0; k < 10 && k < length && at + 4 + k < kEepromSize; k++)
                    options_.descriptor[k] = uint8_t(eeprom_[at + 4 + k]);
                break;
            }
            at += 4 + length;
        }
    }
    // Set before Layout, which picks the endpoints by it. The start mode comes from the options
    // alone; the record chain is first consulted at a restart.
    running_ = !options.bootMode;
    Layout();
    // With a non-zero status the reply's data is dropped.
    device_->OnControl([this](const kernel::usb::Setup& s, const std::string& data) {
        int32_t status = 0;
        std::string reply = Handle(s, data, status);
        return status ? Reply::Error(status) : Reply::Data(reply);
    });
    // Endpoint 0x01 carries the firmware download in boot mode and port 0's data otherwise. The
    // flag is copied and the lock released first, because both functions take the lock themselves.
    device_->OnOut(0x01, [this](const std::string& data) {
        bool running;
        {
            std::lock_guard<std::mutex> g(lock_);
            running = running_;
        }
        return running ? TakeOut(0, data) : TakeDownload(data);
    });
    for (int p = 1; p < 4; p++)
        device_->OnOut(BulkOut(p), [this, p](const std::string& data) { return TakeOut(p, data); });
}

// Signature, the firmware record (at offset 2, as long as the download's record), then the
// adapter descriptor record.
void SimTiAdapter::BuildEeprom()
{
    std::string e(kEepromSize, '\xFF');
    e[0] = char(options_.signature);
    e[1] = 0;
    size_t at = 2;
    // A negative record type leaves the firmware out, and the adapter descriptor then starts at
    // offset 2. With firmware it starts at 2 + 4 + 0x3E02 = 0x3E08 and still fits below 0x4000.
    if (options_.firmwareRecord >= 0) {
        std::string data(kRecordBlock, '\xFF');
        data[0] = char(options_.firmwareMajor);
        data[1] = char(options_.firmwareMinor);
        e[at] = char(options_.firmwareRecord);
        e[at + 1] = char(kRecordBlock & 0xFF);
        e[at + 2] = char(kRecordBlock >> 8);
        e[at + 3] = char(Sum(data, 0, data.size()));
        e.replace(at + 4, data.size(), data);
        at += 4 + data.size();
    }
    std::string d(reinterpret_cast<const char*>(options_.descriptor), 10);
    e[at] = 0;
    e[at + 1] = 10;
    e[at + 2] = 0;
    e[at + 3] = char(Sum(d, 0, 10));
    e.replace(at + 4, 10, d);
    eeprom_ = e;
}

// Ports less virtual ports, never below zero: 4 ports with 1 virtual give 3.
int SimTiAdapter::SerialPorts() const
{
    int ports = options_.descriptor[4], virtualPorts = options_.descriptor[5];
    return virtualPorts < ports ? ports - virtualPorts : 0;
}

// The status endpoint follows the last bulk-in address: two pairs use 0x81 and 0x82, so it is
// 0x83. The limit of 8 pairs matches the loop in Layout.
uint8_t SimTiAdapter::StatusEndpoint() const
{
    int pairs = options_.pipePairs >= 0 ? options_.pipePairs : SerialPorts();
    return uint8_t(0x81 + std::min(pairs, 8));
}

// The interface of the current mode.
void SimTiAdapter::Layout()
{
    InterfaceSpec i;
    if (!running_) {
        i.endpoints = {{0x01, 2, 64, 0}};
    } else {
        // A negative pipePairs means one pair for each serial port; otherwise the pipes can differ
        // in number from the ports.
        int pairs = options_.pipePairs >= 0 ? options_.pipePairs : SerialPorts();
        for (int p = 0; p < pairs && p < 8; p++) {
            i.endpoints.push_back({uint8_t(0x81 + p), 2, 64, 0});
            i.endpoints.push_back({uint8_t(0x01 + p), 2, 64, 0});
        }
        i.endpoints.push_back({StatusEndpoint(), 3, 16, 1});
    }
    device_->SetInterfaces({i});
}

void SimTiAdapter::SetUnits(const std::vector<std::shared_ptr<SimTiAdapter>>& units)
{
    std::lock_guard<std::mutex> g(lock_);
    units_.clear();
    // Held as weak references, so adapters that list each other do not keep each other alive.
    for (auto& u : units)
        units_.push_back(u);
}

bool SimTiAdapter::Running()
{
    std::lock_guard<std::mutex> g(lock_);
    return running_;
}

std::string SimTiAdapter::Eeprom(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    // A length past the end is cut short; an address beyond 0x4000 throws std::out_of_range.
    return eeprom_.substr(address, length);
}

void SimTiAdapter::SetEeprom(uint32_t address, const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    // Both sides are cut at the end of the memory so that its size stays 0x4000. Stuck bytes are
    // changed here too, as this is not a write by the host.
    eeprom_.replace(address, std::min(bytes.size(), kEepromSize - address), bytes.substr(0, kEepromSize - address));
}

std::vector<std::string> SimTiAdapter::Downloads()
{
    std::lock_guard<std::mutex> g(lock_);
    return downloads_;
}

int SimTiAdapter::Restarts()
{
    std::lock_guard<std::mutex> g(lock_);
    return restarts_;
}

std::vector<std::string> SimTiAdapter::Faults()
{
    std::lock_guard<std::mutex> g(lock_);
    return faults_;
}

SimTiAdapter::Port SimTiAdapter::PortState(int port)
{
    std::lock_guard<std::mutex> g(lock_);
    return ports_[port & 3];
}

void SimTiAdapter::SetModemStatus(int port, uint8_t msr)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        ports_[port & 3].msr = msr;
    }
    // The high half of the first byte is the port plus 3 and the low half is the kind, 4 for modem
    // status: port 0 gives 0x34, port 1 gives 0x44. Sent after the lock is released.
    Notify(uint8_t((((port & 3) + 3) << 4) | 4), msr);
}

void SimTiAdapter::LineStatus(int port, uint8_t value)
{
    // Kind 3 is line status, so port 0 gives 0x33. The value is passed on without being stored.
    Notify(uint8_t((((port & 3) + 3) << 4) | 3), value);
}

void SimTiAdapter::SetStuckBusy(int port, bool busy)
{
    std::lock_guard<std::mutex> g(lock_);
    ports_[port & 3].stuckBusy = busy;
}

void SimTiAdapter::Notify(uint8_t byte0, uint8_t byte1)
{
    std::string n;
    n += char(byte0);
    n += char(byte1);
    device_->QueueInPacket(StatusEndpoint(), n);
}

void SimTiAdapter::SetStatusByte(uint8_t value)
{
    std::lock_guard<std::mutex> g(lock_);
    statusByte_ = value;
}

std::vector<std::pair<uint8_t, uint16_t>> SimTiAdapter::Outputs()
{
    std::lock_guard<std::mutex> g(lock_);
    return outputs_;
}

uint32_t SimTiAdapter::Baud(int port)
{
    std::lock_guard<std::mutex> g(lock_);
    return BaudOf(port);
}

// The caller holds lock_. The divisor is the configuration's first two bytes, high byte first: 48
// gives 461550 / 48, rounded to 9616. A port not yet configured, or with divisor 0, runs at 9600.
uint32_t SimTiAdapter::BaudOf(int port)
{
    const std::string& c = ports_[port & 3].config;
    if (c.size() < 2)
        return 9600;
    uint32_t divisor = (uint8_t(c[0]) << 8) | uint8_t(c[1]);
    if (divisor == 10155)
        return 45;
    return divisor ? uint32_t(std::lround(461550.0 / divisor)) : 9600;
}

// Counts the start bit, data bits, parity bit and stop bits, with the caller holding lock_. Eight
// data bits without parity and one stop bit give 10; seven with parity and two stop bits give 11.
double SimTiAdapter::FrameBitsOf(int port)
{
    const std::string& c = ports_[port & 3].config;
    if (c.size() < 7)
        return 10;
    unsigned data = 5 + (uint8_t(c[4]) & 3);
    double stop = c[6] == 0 ? 1.0 : c[6] == 1 ? 1.5 : 2.0;
    return 1 + data + (c[5] ? 1 : 0) + stop;
}

void SimTiAdapter::LineInput(int port, const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        Port& p = ports_[port & 3];
        // With XON/XOFF sending (configuration flag 0x40), the far end's XOFF stops the line.
        if (p.config.size() == 10 && (uint8_t(p.config[3]) & 0x40))
            for (char c : bytes) {
                // Byte 8 of the configuration is the XOFF character and byte 7 the XON character.
                // The last one in the input decides, and both stay in the data passed to the host.
                if (c == p.config[8])
                    p.xoffed = true;
                else if (c == p.config[7])
                    p.xoffed = false;
            }
        p.arriving += bytes;
    }
    // Outside the lock, since StartTicking takes it again.
    StartTicking();
}

// A valid firmware record (type 2, or 7 on processor revision 3 boards) in the record chain.
bool SimTiAdapter::ValidRecord()
{
    // The caller holds lock_. A type 0 record ends the search, so firmware behind the adapter
    // descriptor is not found. Type 0xF2 is stepped over like any other record, so a restart then
    // comes up in boot mode unless request 0x82 has turned it back into 2.
    for (size_t at = 2; at + 4 <= eeprom_.size();) {
        uint8_t type = uint8_t(eeprom_[at]);
        if (type == 2 || type == 7)
            return true;
        if (type == 0)
            return false;
        at += 4 + (uint8_t(eeprom_[at + 1]) | (uint8_t(eeprom_[at + 2]) << 8));
    }
    return false;
}

namespace {

// Appends in the same layout the chain walks read: type, length low byte first, sum, data.
void AddRecord(std::string& image, uint8_t type, const std::string& data)
{
    image += char(type);
    image += char(data.size() & 0xFF);
    image += char(data.size() >> 8);
    image += char(Sum(data, 0, data.size()));
    image += data;
}

}  // namespace

// Makes an image for the image option. The firmware needs at least 2 bytes, for its version, and
// everything together has to fit in 0x4000 bytes: the final resize would otherwise cut the adapter
// descriptor, which comes last.
std::string SimTiAdapter::SensorImage(uint8_t modelCode, uint8_t cpuRevision, uint8_t major, uint8_t minor,
                                      uint8_t ports, uint8_t virtualPorts, const std::u16string& deviceType,
                                      uint16_t firmwareSize)
{
    std::string image = "R";
    image += char(0);
    std::string product(8, '\0');
    product[5] = char(modelCode);
    AddRecord(image, 1, product);
    // Items, each beginning with its length: a device descriptor, a language list, the name.
    std::string items;
    std::string device(18, '\0');
    device[0] = 18;
    device[1] = 1;
    items += device;
    items += std::string("\x04\x03\x09\x04", 4);
    std::string name;
    // The length counts its own two header bytes and two per character, so "AB" gives 6. It is a
    // single byte, which limits the name to 126 characters.
    name += char(2 + deviceType.size() * 2);
    name += char(3);
    for (char16_t c : deviceType) {
        name += char(c & 0xFF);
        name += char(c >> 8);
    }
    items += name;
    AddRecord(image, 5, items);
    std::string firmware(firmwareSize, '\0');
    // The filling depends on the major version, so images of different major versions differ
    // throughout and not just in their first byte.
    for (size_t i = 0; i < firmware.size(); i++)
        firmware[i] = char((i * 31 + major) & 0xFF);
    firmware[0] = char(major);
    firmware[1] = char(minor);
    if (cpuRevision == 3) {
        AddRecord(image, 7, firmware);
        AddRecord(image, 0x15, std::string{char(major), char(minor), 0, 0});
    } else {
        AddRecord(image, 2, firmware);
    }
    // Bit 0x80 of the first byte makes ScheduleRestart treat the unit as master. The revision sits
    // in the high half of byte 3 (revision 3 gives 0x32), and bytes 4 and 5 are the counts
    // SerialPorts subtracts.
    uint8_t descriptor[10] = {0x80, 0x10, 0x00, uint8_t((cpuRevision << 4) | 2), ports, virtualPorts, 0, 0, ports, 0};
    AddRecord(image, 0, std::string(reinterpret_cast<const char*>(descriptor), 10));
    image.resize(kEepromSize, '\xFF');
    return image;
}

void SimTiAdapter::SetStuckMemory(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    // The range excludes its end. WriteMemory leaves these bytes as they were and still reports
    // success, so the host notices only by reading back.
    stuckFrom_ = address;
    stuckTo_ = uint32_t(address + length);
}

void SimTiAdapter::AttachLine(int port, const std::shared_ptr<LineDevice>& device)
{
    bool dtr, rts;
    // The device is connected before it is stored, so Tick cannot hand it bytes while it has no
    // adapter. A null device detaches the present one.
    if (device)
        device->ConnectTo(shared_from_this(), port);
    {
        std::lock_guard<std::mutex> g(lock_);
        lineDevices_[port & 3] = device;
        dtr = ports_[port & 3].dtr;
        rts = ports_[port & 3].rts;
    }
    // Tells the new device the DTR and RTS state set before it was attached. The lock is free by
    // now, so the device may answer through SetModemStatus.
    if (device)
        device->ModemControl(dtr, rts);
}

void SimTiAdapter::Restart()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        restarts_++;
        // The EEPROM decides the mode, so firmware that was merely downloaded does not survive a
        // restart.
        running_ = ValidRecord();
        download_.clear();
        // The ports are closed and stopped, but their configuration and buffers are kept.
        for (auto& p : ports_)
            p.open = p.started = false;
    }
    // The new interface has to be in place before the host enumerates the device again.
    Layout();
    device_->Reenumerate(options_.restartMs);
}

// After the request's answer: the restart re-enumerates the device.
void SimTiAdapter::ScheduleRestart()
{
    std::vector<std::shared_ptr<SimTiAdapter>> all;
    // A master restarts its whole list of units; any other unit restarts just itself.
    bool master = (options_.descriptor[0] & 0x80) != 0;
    if (master)
        for (auto& w : units_)
            if (auto u = w.lock())
                all.push_back(u);
    // The list may or may not contain this adapter; the check makes it restart once either way.
    if (std::find(all.begin(), all.end(), shared_from_this()) == all.end())
        all.push_back(shared_from_this());
    // The delay lets the request be answered first, and the strong references keep the units alive
    // until then.
    kernel::usb::After(1, [all] {
        for (auto& u : all)
            u->Restart();
    });
}

// Called from Handle with lock_ held.
std::string SimTiAdapter::ReadMemory(uint8_t type, uint32_t address, size_t length, int32_t& status)
{
    std::string r;
    if (type == options_.memoryType) {
        if (address + length > kEepromSize) {
            faults_.push_back(Text("EEPROM read of %u bytes at %04X", unsigned(length), address));
            status = USBD_STATUS_STALL_PID;
            return r;
        }
        return eeprom_.substr(address, length);
    }
    // Type 3 reads the RAM, which is available only while the firmware runs.
    if (type != 3 || !running_) {
        status = USBD_STATUS_STALL_PID;
        return r;
    }
    for (size_t i = 0; i < length; i++) {
        uint32_t a = (address + uint32_t(i)) & 0xFFFF;
        char byte = ram_[a];
        // For the first two ports these bytes are worked out at the read and not taken from ram_.
        // An idle port 0 reads 0x20 at 0xFFA5 and 0x00 at 0xFF0A; a busy one reads 0x00 and 0x80.
        for (int p = 0; p < 2; p++) {
            if (a == kUartBase[p] + 5u)
                byte = char(TxBusy(p) ? 0x00 : 0x20);
            if (a == kDmaDescriptor[p] + 2u)
                byte = char(TxBusy(p) ? 0x80 : 0x00);
        }
        if (a == kStatusByte)
            byte = char(statusByte_);
        r += byte;
    }
    return r;
}

void SimTiAdapter::WriteMemory(uint8_t type, uint32_t address, const std::string& data, int32_t& status)
{
    // A write must stay within one 64-byte page: 16 bytes at 0x30 just fit, 17 are refused and
    // noted as a fault.
    if (data.size() > kPage || (address % kPage) + data.size() > kPage) {
        faults_.push_back(Text("write of %u bytes at %04X crosses a page", unsigned(data.size()), address));
        status = USBD_STATUS_STALL_PID;
        return;
    }
    if (type == options_.memoryType && address + data.size() <= kEepromSize) {
        for (size_t i = 0; i < data.size(); i++)
            if (address + i < stuckFrom_ || address + i >= stuckTo_)
                eeprom_[address + i] = data[i];
    }
    else if (type == 3)
        ram_.replace(address & 0xFFFF, data.size(), data.substr(0, 0x10000 - (address & 0xFFFF)));
    else
        status = USBD_STATUS_STALL_PID;
}

std::string SimTiAdapter::Handle(const kernel::usb::Setup& s, const std::string& data, int32_t& status)
{
    // Accepts vendor requests alone; class and other types stall.
    if ((s.bmRequestType & 0x60) != 0x40) {
        status = USBD_STATUS_STALL_PID;
        return "";
    }
    bool in = (s.bmRequestType & 0x80) != 0;
    bool restart = false;
    int flush = -1;
    std::string reply;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The running firmware takes the address high byte first, so wIndex 0x1234 means 0x3412.
        // Boot mode uses wIndex as it is.
        uint32_t swapped = ((s.wIndex & 0xFF) << 8) | (s.wIndex >> 8);
        switch (s.bRequest) {
        case 0x92:
            if (!in || s.wLength > kPage) {
                faults_.push_back(Text("read request of %u bytes", s.wLength));
                status = USBD_STATUS_STALL_PID;
                break;
            }
            reply = ReadMemory(uint8_t(s.wValue), running_ ? swapped : s.wIndex, s.wLength, status);
            break;
        case 0x93:
            if (!running_) {
                // Boot mode writes a single byte per request: the value is in wValue, the address
                // in wIndex, and there is no data stage.
                if (!data.empty() || s.wIndex >= kEepromSize) {
                    faults_.push_back(Text("boot write with %u bytes at %04X", unsigned(data.size()), s.wIndex));
                    status = USBD_STATUS_STALL_PID;
                    break;
                }
                eeprom_[s.wIndex] = char(s.wValue & 0xFF);
                break;
            }
            WriteMemory(uint8_t(s.wValue), swapped, data, status);
            break;
        case 0x81:
            // Just noted here; the restart is scheduled once the lock is released.
            restart = true;
            break;
        case 0x82:
            // The downloaded firmware becomes the EEPROM's record again.
            if (uint8_t(eeprom_[2]) == 0xF2)
                eeprom_[2] = 2;
            break;
        case 0x83:
        case 0xB1:
        case 0xB2:
            break;
        case 0x84:
            reply = std::string(1, ram_[0xFF00 | (s.wIndex & 0xFF)]);
            break;
        case 0xC0:
        case 0xC1:
        case 0xC2:
            if (in || s.wIndex != 0 || !running_) {
                faults_.push_back(Text("output request %02X for index %u", s.bRequest, s.wIndex));
                status = USBD_STATUS_STALL_PID;
                break;
            }
            outputs_.emplace_back(s.bRequest, s.wValue);
            break;
        case 0x80: {
            // Ports are numbered from 3 in requests, so 3 is port 0.
            int port = int(s.wValue) - 3;
            if (port < 0 || port >= 4) {
                status = USBD_STATUS_STALL_PID;
                break;
            }
            flush = port;
            break;
        }
        default:
            reply = PortCommand(s, data, status);
            break;
        }
    }
    if (restart)
        ScheduleRestart();
    // The line device is told of a DTR or RTS change without the lock, because it may call
    // SetModemStatus from within ModemControl, and that takes the lock.
    if ((s.bRequest == 0x85 || s.bRequest == 0x86) && !status) {
        int port = int(s.wIndex) - 3;
        std::shared_ptr<LineDevice> d;
        bool dtr = false, rts = false;
        if (port >= 0 && port < 4) {
            std::lock_guard<std::mutex> g(lock_);
            d = lineDevices_[port];
            dtr = ports_[port].dtr;
            rts = ports_[port].rts;
        }
        if (d)
            d->ModemControl(dtr, rts);
    }
    // The receive flush ends a waiting transfer with what the port holds: nothing.
    if (flush >= 0 && device_->PendingIn(BulkIn(flush)))
        device_->QueueInPacket(BulkIn(flush), "");
    // Ticking does not go on for input on a port that is not started, so starting the port has to
    // set the clock going for what already arrived.
    if (s.bRequest == 8)
        StartTicking();
    return reply;
}

std::string SimTiAdapter::PortCommand(const kernel::usb::Setup& s, const std::string& data, int32_t& status)
{
    int port = int(s.wIndex) - 3;
    // The caller holds lock_. The port has to exist both in the adapter descriptor and among the
    // four simulated ones.
    if (!running_ || port < 0 || port >= SerialPorts() || port >= 4) {
        faults_.push_back(Text("request %02X for port index %u", s.bRequest, s.wIndex));
        status = USBD_STATUS_STALL_PID;
        return "";
    }
    Port& p = ports_[port];
    switch (s.bRequest) {
    case 5:
        // Ten bytes are required because the rate, frame and handshake code reads fields up to
        // byte 8.
        if (data.size() != 10) {
            faults_.push_back(Text("configuration of %u bytes", unsigned(data.size())));
            status = USBD_STATUS_STALL_PID;
            break;
        }
        p.config = data;
        // Without XON/XOFF sending no XON would be looked for, so a port stopped earlier would
        // stay stopped.
        if (!(uint8_t(data[3]) & 0x40))
            p.xoffed = false;
        // Exists once LinePty has been called; LinePty itself applies the rate of a port
        // configured before that.
        if (lines_) {
            lines_->SetRate(int(port), BaudOf(int(port)), FrameBitsOf(int(port)));
            lines_->SetHold(int(port), (uint8_t(data[3]) & 0x20) != 0);
        }
        break;
    case 6:
        // Opens are counted only with this option set: each port's first open stalls and later
        // ones succeed.
        if (options_.stallFirstOpen && p.opens++ == 0) {
            status = USBD_STATUS_STALL_PID;
            break;
        }
        p.open = true;
        break;
    case 7:
        p.open = p.started = false;
        break;
    case 8:
        p.started = true;
        break;
    case 11:
        p.purges.push_back(s.wValue);
        // Bit 0 drops unsent output, bit 1 drops input not yet passed to the host; a value of 3
        // does both.
        if (s.wValue & 1)
            p.sending.clear();
        if (s.wValue & 2) {
            p.arriving.clear();
            p.landed.clear();
        }
        break;
    case 0x85: p.dtr = s.wValue != 0; break;
    case 0x86: p.rts = s.wValue != 0; break;
    case 0x87: p.loopback = s.wValue != 0; break;
    case 0x88: p.breakOn = s.wValue != 0; break;
    case 0x89: return std::string(1, char(p.msr));
    default:
        faults_.push_back(Text("unknown request %02X", s.bRequest));
        status = USBD_STATUS_STALL_PID;
        break;
    }
    return "";
}

Reply SimTiAdapter::TakeDownload(const std::string& data)
{
    bool done = false, good = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        download_ += data;
        // The download starts with its length, low byte first, and a sum byte, and may be spread
        // over several transfers. A length of 0x3E00 is complete at 0x3E03 bytes.
        if (download_.size() >= 3) {
            uint32_t length = uint8_t(download_[0]) | (uint8_t(download_[1]) << 8);
            if (download_.size() >= 3 + size_t(length)) {
                done = true;
                // The length must be exactly right, nothing may follow the data, and the sum must
                // match.
                good = length == kDownloadCode && download_.size() == 3 + size_t(length) &&
                       Sum(download_, 3, length) == uint8_t(download_[2]);
                downloads_.push_back(download_);
                if (!good)
                    faults_.push_back(Text("download of %u bytes refused", unsigned(download_.size())));
                // Cleared after a refusal too, so the host can start a new download from its first
                // byte.
                download_.clear();
                if (good)
                    running_ = true;
            }
        }
    }
    if (!done)
        return Reply::Ack();
    if (!good)
        return Reply::Stall();
    // The running layout is set first, and the re-enumeration waits a millisecond so that this
    // transfer can still be answered.
    Layout();
    kernel::usb::After(1, [self = shared_from_this()] { self->device_->Reenumerate(self->options_.restartMs); });
    return Reply::Ack();
}

bool SimTiAdapter::TxBusy(int port)
{
    // The caller holds lock_. A stuck port stays busy even with an empty buffer.
    return ports_[port].stuckBusy || !ports_[port].sending.empty();
}

// Bytes written to a port go into its transmit buffer; the transfer is answered once they fit.
Reply SimTiAdapter::TakeOut(int port, const std::string& data)
{
    uint32_t delay = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        Port& p = ports_[port];
        // Looped data also goes through the transmit buffer, so it keeps the port busy as long as
        // real output would.
        if (p.loopback)
            p.arriving += data;
        p.sending += data;
        // All the bytes are queued at once; just the answer waits for the excess to drain. At 9600
        // baud and 10 bits a byte, 0.96 bytes leave per millisecond, so 522 queued bytes are 10
        // too many and delay the answer by 11 ms.
        if (p.sending.size() > kTxBuffer) {
            double perMs = double(BaudOf(port)) / (FrameBitsOf(port) * 1000.0);
            delay = uint32_t(std::ceil(double(p.sending.size() - kTxBuffer) / perMs));
        }
    }
    StartTicking();
    Reply r = Reply::Ack();
    return delay ? r.After(delay) : r;
}

void SimTiAdapter::StartTicking()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Keeps a single chain of ticks; a second one would run alongside the first. Call this
        // without holding lock_.
        if (ticking_)
            return;
        ticking_ = true;
    }
    // A weak reference, so a pending tick does not keep the adapter alive.
    std::weak_ptr<SimTiAdapter> self = shared_from_this();
    kernel::usb::After(1, [self] {
        if (auto a = self.lock())
            a->Tick();
    });
}

// One millisecond of every line: bytes leave the transmit buffers and line input arrives.
LinePtys* SimTiAdapter::Lines()
{
    // Null until LinePty is first called; the adapter keeps ownership.
    std::lock_guard<std::mutex> g(lock_);
    return lines_.get();
}

std::string SimTiAdapter::LinePty(int port)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!lines_) {
            std::weak_ptr<SimTiAdapter> self = shared_from_this();
            lines_ = std::make_unique<LinePtys>([self](int port, const std::string& bytes) {
                if (auto a = self.lock())
                    a->LineInput(port, bytes);
            });
        }
    }
    std::string path = lines_->Open(port);
    std::lock_guard<std::mutex> g(lock_);
    // The range check matters because BaudOf wraps the port number and would return another port's
    // rate.
    if (!path.empty() && port >= 0 && port < 4)
        lines_->SetRate(port, BaudOf(port), FrameBitsOf(port));
    return path;
}

void SimTiAdapter::Tick()
{
    std::vector<std::pair<int, std::string>> arrived, sent;
    std::vector<std::pair<int, std::string>> left;
    bool more = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The lines run by the clock, not by the ticks: a tick that comes late carries the
        // bytes of the time that passed.
        double now = double(KtNowMs());
        // The first tick after a pause counts as 1 ms, as lastTick_ is then negative.
        double elapsed = lastTick_ < 0 ? 1.0 : std::max(0.0, now - lastTick_);
        lastTick_ = now;
        for (int i = 0; i < 4; i++) {
            Port& p = ports_[i];
            if (p.sending.empty() && p.arriving.empty()) {
                // An idle line saves up no credit, so new bytes do not leave in a burst.
                credit_[i] = 0;
                continue;
            }
            // Credit carries the fraction of a byte between ticks: at 0.96 bytes per ms the first
            // tick moves nothing and the second, at 1.92, moves one byte and keeps 0.92.
            credit_[i] += double(BaudOf(i)) / (FrameBitsOf(i) * 1000.0) * elapsed;
            size_t n = size_t(credit_[i]);
            credit_[i] -= double(n);
            // Held off by the far end: CTS with hardware handshake (flag 0x20) while it does not
            // read the line, XOFF with XON/XOFF sending.
            bool cts = p.config.size() == 10 && (uint8_t(p.config[3]) & 0x20);
            bool held = (cts && lines_ && lines_->Holding(i)) || p.xoffed;
            // A held port sends nothing, yet its credit is already spent, so the held time is not
            // made up for on release.
            size_t out = held ? 0 : std::min(n, p.sending.size());
            if (out && lineDevices_[i] && !p.loopback)
                sent.emplace_back(i, p.sending.substr(0, out));
            // Records all output, looped output included, which the line device and the pty do not
            // get.
            p.line += p.sending.substr(0, out);
            if (lines_ && out && !p.loopback)
                left.emplace_back(i, p.sending.substr(0, out));
            p.sending.erase(0, out);
            if (running_ && p.started) {
                // Input goes to the host a packet at a time, or once the line has nothing more.
                size_t got = std::min(n, p.arriving.size());
                p.landed += p.arriving.substr(0, got);
                p.arriving.erase(0, got);
                // Five bytes of input are handed over together when the last has arrived; a longer
                // run goes out as soon as 64 or more have landed.
                if (!p.landed.empty() && (p.landed.size() >= kPacket || p.arriving.empty())) {
                    arrived.emplace_back(i, p.landed);
                    p.landed.clear();
                }
            }
            more = more || !p.sending.empty() || (!p.arriving.empty() && p.started);
        }
        // Changed under the same lock as the buffers, so bytes added later find it false and start
        // a new chain.
        ticking_ = more;
        if (!more)
            lastTick_ = -1;
    }
    // No zero-length packet is added, since the serial stream has no transfer end to mark.
    for (auto& a : arrived)
        device_->QueueIn(BulkIn(a.first), a.second, false);
    for (auto& s : sent) {
        std::shared_ptr<LineDevice> d;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Looked up again because the device may have been detached or replaced since the lock
            // was released.
            d = lineDevices_[s.first];
        }
        if (d)
            d->Sent(s.second);
    }
    // Has entries only if lines_ existed during the pass above.
    for (auto& l : left)
        lines_->Output(l.first, l.second);
    if (more) {
        std::weak_ptr<SimTiAdapter> self = shared_from_this();
        kernel::usb::After(1, [self] {
            if (auto a = self.lock())
                a->Tick();
        });
    }
}

}  // namespace usb
}  // namespace testkit
