/*
 * Plays a USB serial adapter with up to eight ports to a host driver. Commands arrive by the bulk
 * OUT endpoint or by control request 10 and go to TakeCommands, which updates the ports and
 * buffers their data. StartDrain and Drained let that data leave at the line's rate, on timers, to
 * loopback, an attached LineDevice or a pseudo-terminal. Input and status records gather in
 * pending_ until Deliver hands them to the host. lock_ guards the shared state and is not
 * recursive, so calls to devices, terminals and methods that lock are made after it is released.
 */
#include "testkit/usb/simclassicadapter.h"

#include "platform/kernel/host.h"
#include "platform/kernel/usb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace testkit {
namespace usb {

namespace {

const uint8_t kBulkIn = 0x81;
const uint8_t kBulkOut = 0x02;
const uint8_t kInterruptIn = 0x83;
const size_t kEepromSize = 0x8000;
// Both the largest memory transfer of requests 4, 5 and 6 and the EEPROM page a write may not
// cross.
const size_t kPage = 64;
const size_t kMaxBlock = 4095;

// Low byte first, whatever the machine's own order: 0x1234 becomes 34 12.
void Put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Text longer than 95 characters is cut by snprintf. Arguments the format does not use are
// ignored.
std::string Text(const char* format, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char t[96];
    snprintf(t, sizeof t, format, a, b, c);
    return t;
}

}  // namespace

// The layout decides the endpoints: ControlPipe has the interrupt endpoint alone, BulkOnly the
// bulk pair alone, and other layouts have both. Erased EEPROM reads as FF, while RAM starts as
// zeros. Eight port states are made whatever options.ports says, so a port number masked with 7 is
// a valid index.
SimClassicAdapter::SimClassicAdapter(const Options& options)
    : options_(options), eeprom_(kEepromSize, '\xFF'), ram_(0x10000, '\0'), ports_(8)
{
    device_ = std::make_shared<SimDevice>(options.vendorId, options.productId, 0x0100);
    device_->SetStrings(options.manufacturer, options.product, options.serial);
    InterfaceSpec i;
    if (options.layout != Layout::ControlPipe)
        i.endpoints = {{kBulkIn, 2, options.bulkPacket, 0}, {kBulkOut, 2, options.bulkPacket, 0}};
    if (options.layout != Layout::BulkOnly)
        i.endpoints.push_back({kInterruptIn, 3, options.interruptPacket, options.interruptInterval});
    device_->SetInterfaces({i});
    device_->OnControl([this](const kernel::usb::Setup& s, const std::string& data) {
        int32_t status = 0;
        std::string reply = Handle(s, data, status);
        Reply r = status ? Reply::Error(status) : Reply::Data(reply);
        return r;
    });
    device_->OnOut(kBulkOut, [this](const std::string& data) {
        TakeCommands(data);
        return Reply::Ack().After(options_.outAckDelayMs);
    });
    // Going to D3 loses the downloaded firmware unless bootType is 0. Commands are then recorded
    // as faults and ignored until request 7 starts the firmware again.
    device_->onBusEvent = [this](const std::string& event) {
        if (event != "POWER D3")
            return;
        std::lock_guard<std::mutex> g(lock_);
        if (options_.bootType == 0)
            return;
        executed_ = false;
        powerLost_ = true;
        partial_.clear();
        for (Port& p : ports_) {
            p.open = false;
            p.sending.clear();
            p.buffered = 0;
        }
    };
    // Boot descriptor and manufacturing descriptor of a current adapter.
    SetBootDescriptor(2, 1, 13, 7);
}

void SimClassicAdapter::SetOpenReply(bool answer)
{
    std::lock_guard<std::mutex> g(lock_);
    options_.openReply = answer;
}

// Callers hold lock_, so it is not taken here; taking it again would deadlock.
void SimClassicAdapter::Fault(const std::string& text)
{
    faults_.push_back(text);
}

// A nonzero status turns the answer into an error and the returned string is then unused. The
// descriptor write is passed on before lock_ is taken; other requests run under it, and those
// whose type bits are not vendor (0x40) are stalled.
std::string SimClassicAdapter::Handle(const kernel::usb::Setup& s, const std::string& data, int32_t& status)
{
    // The configuration descriptor written back by the host.
    if (s.bmRequestType == 0x00 && s.bRequest == USB_REQUEST_SET_DESCRIPTOR &&
        (s.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        device_->SetConfigDescriptor(data);
        return "";
    }
    std::lock_guard<std::mutex> g(lock_);
    if ((s.bmRequestType & 0x60) != 0x40) {
        status = USBD_STATUS_STALL_PID;
        return "";
    }
    bool in = (s.bmRequestType & 0x80) != 0;
    switch (s.bRequest) {
    case 1: {
        if (!options_.answersProductInfo || !in) {
            status = USBD_STATUS_STALL_PID;
            return "";
        }
        // The reply has 24 bytes: product byte, port count and boot type at 2 to 4, four firmware
        // bytes from 8, and three little-endian words from 12. Bytes not set stay zero.
        std::string r(24, '\0');
        r[2] = char(options_.productByte);
        r[3] = char(options_.ports);
        r[4] = char(options_.bootType);
        for (int k = 0; k < 4; k++)
            r[8 + k] = char(options_.firmware[k]);
        std::string words;
        Put32(words, options_.productWord);
        Put32(words, options_.capabilities);
        Put32(words, options_.features);
        r.replace(12, 12, words);
        return r;
    }
    case 4:
    case 6: {
        bool eeprom = s.bRequest == 6;
        // Logged before the checks, so refused writes show up in MemoryWrites too. A full page to
        // the last EEPROM page reads "06 7FC0 64".
        writes_.push_back(Text("%02X %04X %u", s.bRequest, s.wValue, unsigned(data.size())));
        // An EEPROM write has to stay inside one page: 32 bytes at 7FF0 start at offset 48 and
        // would end at 80, beyond 64. A RAM write is limited in size alone.
        if (in || data.size() > kPage || (eeprom && s.wValue % kPage + data.size() > kPage)) {
            Fault(Text("request %u at %04X with %u bytes", s.bRequest, s.wValue, unsigned(data.size())));
            status = USBD_STATUS_STALL_PID;
            return "";
        }
        // EEPROM addresses wrap at 0x8000, so FFC0 means 7FC0. RAM data is cut at the top of
        // memory, so 32 bytes at FFF0 store 16 and the string keeps its size.
        if (eeprom)
            eeprom_.replace(s.wValue & (kEepromSize - 1), data.size(), data);
        else
            ram_.replace(s.wValue, data.size(), data.substr(0, 0x10000 - s.wValue));
        return "";
    }
    case 5: {
        if (!in || s.wLength > kPage) {
            Fault(Text("request 5 at %04X for %u bytes", s.wValue, s.wLength));
            status = USBD_STATUS_STALL_PID;
            return "";
        }
        std::string r;
        for (unsigned k = 0; k < s.wLength; k++)
            r += eeprom_[(s.wValue + k) & (kEepromSize - 1)];
        return r;
    }
    case 7:
        // A wrong start address is recorded as a fault, but the firmware counts as started all the
        // same.
        if (s.wValue != 0x4000 || s.wIndex != 1)
            Fault(Text("execute with %04X %04X", s.wValue, s.wIndex));
        executed_ = true;
        powerLost_ = false;
        return "";
    case 10:
        if (options_.layout != Layout::ControlPipe) {
            status = USBD_STATUS_STALL_PID;
            return "";
        }
        // TakeCommands locks lock_ itself, so it is let go for the call. It has to be held again
        // on return, because the guard above unlocks it at the end of the scope.
        lock_.unlock();
        TakeCommands(data);
        lock_.lock();
        return "";
    case 11: {
        if (options_.layout != Layout::ControlPipe) {
            status = USBD_STATUS_STALL_PID;
            return "";
        }
        // Hands out at most wLength bytes and keeps the rest for the next request; an empty reply
        // means nothing waits.
        std::string r = outgoing_.substr(0, s.wLength);
        outgoing_.erase(0, r.size());
        return r;
    }
    default:
        Fault(Text("unknown request %u", s.bRequest));
        status = USBD_STATUS_STALL_PID;
        return "";
    }
}

// The first byte has the high bit set, the code in bits 3 to 6 and the port in bits 0 to 2: code
// 10 on port 2 gives D2. Codes from 8 up carry a second value, so v2 is dropped for lower ones.
std::string SimClassicAdapter::Record(int port, int code, uint8_t v1, int v2)
{
    std::string r;
    r += char(0x80 | (code << 3) | (port & 7));
    r += char(v1);
    if (code >= 8)
        r += char(v2);
    return r;
}

// A record covers four ports, so the upper ones use their own record and an index from zero. On an
// eight-port adapter, port 5 sets the second of four words in a record marked for the high ports.
void SimClassicAdapter::ReturnCredit(int port, uint32_t bytes)
{
    std::vector<uint16_t> credits(port < 4 ? std::min<int>(options_.ports, 4) : options_.ports - 4, 0);
    credits[port % 4] = uint16_t(bytes);
    SendInterrupt(InterruptRecord(0, port >= 4, credits));
}

// Parses a stream that may be cut anywhere: an incomplete command is kept in partial_ and put
// before the next bytes. Port state changes under lock_, while effects that lock again or call out
// are collected in lists and carried out after the loop.
void SimClassicAdapter::TakeCommands(const std::string& bytes)
{
    std::vector<std::string> replies;
    std::vector<int> drains, rateChanged, modemChanged, flowChanged;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (powerLost_) {
            Fault("commands while the firmware is lost");
            return;
        }
        std::string s = partial_ + bytes;
        partial_.clear();
        size_t i = 0;
        uint32_t bufferSize = options_.layout == Layout::ControlPipe ? options_.sizeCode * 8u + 8u
                                                                     : (options_.sizeCode + 1u) * 64u;
        while (i < s.size()) {
            uint8_t b = uint8_t(s[i]);
            int port = b & 7;
            Port& p = ports_[port];
            if (!(b & 0x80)) {
                if (i + 2 > s.size()) {
                    partial_ = s.substr(i);
                    break;
                }
                // Data blocks have the high bit clear, four upper length bits in bits 3 to 6 and
                // the low eight in the second byte. 0A 2C is port 2 with 0x12C, that is 300 bytes.
                uint32_t length = (uint32_t((b >> 3) & 0x0F) << 8) | uint8_t(s[i + 1]);
                if (length == 0) {
                    Fault(Text("bad length 0 for port %u", port));
                    i += 2;
                    continue;
                }
                if (i + 2 + length > s.size()) {
                    partial_ = s.substr(i);
                    break;
                }
                p.sending += s.substr(i + 2, length);
                p.buffered += length;
                // Without capability bit 0x800 the host may send just what the buffer has room
                // for, and Drained returns the room as credit. With the bit set, neither is done.
                if (!(options_.capabilities & 0x800) && p.buffered > bufferSize)
                    Fault(Text("credit overrun on port %u: %u bytes in %u", port, p.buffered, bufferSize));
                // One chain of drain steps runs per port. Data that comes while it runs is
                // appended to sending and taken by a later step.
                if (!p.draining) {
                    p.draining = true;
                    drains.push_back(port);
                }
                i += 2 + length;
                continue;
            }
            int reg = (b >> 3) & 0x0F;
            // Register commands take two bytes and extended ones (9) three. An unknown command is
            // skipped as two bytes so that parsing can go on.
            size_t length = reg == 9 ? 3 : 2;
            if (reg != 0 && reg != 1 && reg != 3 && reg != 4 && reg != 9) {
                Fault(Text("unknown command %02X", b));
                i += 2;
                continue;
            }
            if (i + length > s.size()) {
                partial_ = s.substr(i);
                break;
            }
            uint8_t v = uint8_t(s[i + 1]);
            switch (reg) {
            case 0: p.dll = v; rateChanged.push_back(port); break;
            case 1: p.dlm = v; rateChanged.push_back(port); break;
            case 3:
                p.lcr = v;
                rateChanged.push_back(port);
                break;
            case 4:
                // The device on the line is told of changes in the lowest two bits, DTR and RTS,
                // and not of other writes to this register.
                if ((p.mcr ^ v) & 0x03)
                    modemChanged.push_back(port);
                p.mcr = v;
                break;
            default: {
                uint8_t param = uint8_t(s[i + 2]);
                static const char* const names[] = {"open", "close", "drain", "rxflow", "txflow", "xon",
                                                    "xoff", "rxpurge", "breakon", "breakoff", "rxquery", "txpurge"};
                if (v > 11) {
                    Fault(Text("unknown extended command %u on port %u", v, port));
                    break;
                }
                p.extended.push_back(std::string(names[v]) + Text(" %02X", param));
                switch (v) {
                case 0:
                    // An open starts the port afresh: what a former session left in the
                    // transmit buffer is gone, as after the adapter lost power.
                    p.open = true;
                    p.runFlags = param;
                    p.sending.clear();
                    p.buffered = 0;
                    p.scheduled = 0;
                    p.draining = false;
                    p.lineDone = 0;
                    // Timers already running carry the old number, and Drained drops them on the
                    // mismatch.
                    p.session++;
                    if (options_.openReply)
                        replies.push_back(Record(port, 10, p.msr, options_.sizeCode));
                    break;
                case 1: p.open = false; break;
                case 2:
                    if (!options_.drainReply)
                        break;
                    // The answer must not overtake the data, so a busy port puts it off and
                    // Drained sends it after the last byte. An idle port answers at once.
                    if (p.draining)
                        p.drainWanted = true;  // answered once the buffer is empty
                    else
                        replies.push_back(Record(port, 9, 0, 0));
                    break;
                case 3: p.rxFlow = param; break;
                case 4:
                    p.txFlow = param;
                    flowChanged.push_back(port);
                    break;
                case 5: p.xon = param; break;
                case 6: p.xoff = param; break;
                case 7:
                    if (options_.rxPurgeReply)
                        replies.push_back(Record(port, 9, 1, 0));
                    break;
                case 8: p.breakOn = true; break;
                case 9: p.breakOn = false; break;
                case 10: replies.push_back(Record(port, 2, p.rxPending ? 1 : 0, 0)); break;
                case 11:
                    if (options_.txPurgeReply)
                        replies.push_back(Record(port, 11, 0, 0));
                    break;
                }
                break;
            }
            }
            i += length;
        }
        for (auto& r : replies)
            pending_ += r;
    }
    // Register changes are passed on before the drains start, so the terminal has its rate, and
    // the device its DTR and RTS, before new bytes leave.
    for (int port : rateChanged)
        FollowRate(port);
    for (int port : flowChanged) {
        bool cts;
        {
            std::lock_guard<std::mutex> g(lock_);
            cts = (ports_[port].txFlow & 0x01) != 0;
        }
        if (lines_)
            lines_->SetHold(port, cts);
    }
    for (int port : modemChanged) {
        std::shared_ptr<LineDevice> d;
        uint8_t mcr;
        {
            std::lock_guard<std::mutex> g(lock_);
            d = lineDevices_[port];
            mcr = ports_[port].mcr;
        }
        if (d)
            d->ModemControl(mcr & 0x01, mcr & 0x02);
    }
    for (int port : drains)
        StartDrain(port);
    if (!replies.empty())
        Deliver();
}

// Divisor 24 gives 9600 baud, so 96 bytes of 10 bits take 100 ms. Part of a millisecond is rounded
// up, and divisor 0 counts as 9600 baud.
uint32_t SimClassicAdapter::LineTimeMs(int port, size_t bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    const Port& p = ports_[port & 7];
    uint32_t divisor = p.dll | (p.dlm << 8);
    uint32_t baud = divisor ? 230400 / divisor : 9600;
    return uint32_t(std::ceil(double(bytes) * FrameBits(p.lcr) * 1000.0 / baud));
}

// One start bit, 5 to 8 data bits, an optional parity bit and the stop bits. 0x03 gives 10 bits,
// 0x0B gives 11, and 0x04 gives 7.5, since five data bits take one and a half stop bits.
double SimClassicAdapter::FrameBits(uint8_t lcr)
{
    unsigned data = 5 + (lcr & 0x03);
    double stop = !(lcr & 0x04) ? 1.0 : data == 5 ? 1.5 : 2.0;
    return 1 + data + ((lcr & 0x08) ? 1 : 0) + stop;
}

// Takes the next piece, at most creditStep bytes where that is set, and times its end. The bytes
// stay in sending until Drained removes them.
void SimClassicAdapter::StartDrain(int port, bool continuing)
{
    unsigned session;
    uint32_t delay;
    {
        std::lock_guard<std::mutex> g(lock_);
        Port& p = ports_[port];
        size_t bytes = p.sending.size();
        if (options_.creditStep && bytes > options_.creditStep)
            bytes = options_.creditStep;
        p.scheduled = bytes;
        session = p.session;
        // A line that keeps sending runs on from where its last step ended, so that the clock's
        // whole milliseconds do not add up into a slower line.
        uint32_t divisor = p.dll | (p.dlm << 8);
        double baud = divisor ? double(230400 / divisor) : 9600.0;
        double now = double(KtNowMs());
        p.lineDone =
            (continuing ? p.lineDone : std::max(p.lineDone, now)) + double(bytes) * FrameBits(p.lcr) * 1000.0 / baud;
        // At 115200 baud a 64-byte piece takes 5.56 ms. Steps running on from each other wait 6, 6
        // and 5 ms, 17 in all, where rounding each one alone would make 18.
        delay = uint32_t(std::max(1.0, std::ceil(p.lineDone - now)));
    }
    // The timer may fire after the adapter is gone; the weak pointer then turns it into nothing.
    std::weak_ptr<SimClassicAdapter> self = shared_from_this();
    kernel::usb::After(delay, [self, port, session] {
        if (auto a = self.lock())
            a->Drained(port, session);
    });
}

// Ends one step: the scheduled bytes leave, their room is returned as credit and the next step is
// started while data remains. The port's leaving_ lock is held until the bytes are handed on, so
// two steps cannot swap their output.
void SimClassicAdapter::Drained(int port, unsigned session)
{
    uint32_t credit;
    bool more, reply = false;
    std::string looped, sent, out;
    std::shared_ptr<LineDevice> device;
    std::unique_lock<std::mutex> leaving(leaving_[port & 7]);
    // Asked before lock_ is taken, because Holding takes the terminals' own lock.
    bool lineHolds = lines_ && lines_->Holding(port);
    {
        std::lock_guard<std::mutex> g(lock_);
        Port& p = ports_[port];
        // A drain of a session that an open has ended.
        if (p.session != session)
            return;
        // Held off by the far end (CTS with hardware handshake, XOFF with XON/XOFF): the bytes
        // stay in the buffer until it lets them go.
        if (((p.txFlow & 0x01) && lineHolds) || ((p.txFlow & 0x08) && p.xoffed)) {
            // Time spent held off must not count as line time; with the old end, the following
            // pieces would rush out to catch up. The same step is tried again every 5 ms.
            p.lineDone = double(KtNowMs());
            std::weak_ptr<SimClassicAdapter> self = shared_from_this();
            kernel::usb::After(5, [self, port, session] {
                if (auto a = self.lock())
                    a->Drained(port, session);
            });
            return;
        }
        // In loopback the bytes come back as input and do not reach the line, its record or
        // whatever is attached to it.
        if (p.mcr & 0x10) {
            looped = p.sending.substr(0, p.scheduled);
        } else {
            if (lineDevices_[port]) {
                device = lineDevices_[port];
                sent = p.sending.substr(0, p.scheduled);
            }
            if (lines_)
                out = p.sending.substr(0, p.scheduled);
            p.line += p.sending.substr(0, p.scheduled);
        }
        p.sending.erase(0, p.scheduled);
        credit = uint32_t(p.scheduled);
        p.buffered -= credit;
        more = !p.sending.empty();
        // Stays set while data remains, so TakeCommands does not start a second chain beside this
        // one.
        p.draining = more;
        if (!more && p.drainWanted) {
            p.drainWanted = false;
            reply = true;
            pending_ += Record(port, 9, 0, 0);
        }
    }
    // What left the port arrives back before the next piece can leave, so it keeps its order.
    if (!looped.empty()) {
        AddData(port, looped);
        reply = true;
    }
    if (device && !sent.empty())
        device->Sent(sent);
    if (!out.empty())
        lines_->Output(port, out);
    leaving.unlock();
    if (!(options_.capabilities & 0x800) && credit)
        ReturnCredit(port, credit);
    if (more)
        StartDrain(port, true);
    if (reply)
        Deliver();
}

// The device is connected before it is entered in the table, so it can answer the first bytes it
// gets. A null device detaches the present one.
void SimClassicAdapter::AttachLine(int port, const std::shared_ptr<LineDevice>& device)
{
    uint8_t mcr;
    if (device)
        device->ConnectTo(shared_from_this(), port);
    {
        std::lock_guard<std::mutex> g(lock_);
        lineDevices_[port & 7] = device;
        mcr = ports_[port & 7].mcr;
    }
    if (device)
        device->ModemControl(mcr & 0x01, mcr & 0x02);
}

// Resetting the terminals joins their reader thread while the lock and buffers used by LineInput
// still exist.
SimClassicAdapter::~SimClassicAdapter()
{
    device_->onBusEvent = nullptr;  // the device may stay on the bus (and be unplugged) after it
    lines_.reset();                 // its reader calls in here
}

// Null until LinePty was first called. The adapter keeps ownership, so the pointer must not
// outlive it.
LinePtys* SimClassicAdapter::Lines()
{
    std::lock_guard<std::mutex> g(lock_);
    return lines_.get();
}

std::string SimClassicAdapter::LinePty(int port)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!lines_)
            lines_ = std::make_unique<LinePtys>([this](int port, const std::string& bytes) { LineInput(port, bytes); });
    }
    std::string path = lines_->Open(port & 7);
    // The host may have set the rate before the terminal existed, so the current one is applied
    // now.
    if (!path.empty())
        FollowRate(port & 7);
    return path;
}

// The values are copied under lock_ and passed on after it. Without terminals there is nothing to
// do, as the registers are kept and read again by LinePty.
void SimClassicAdapter::FollowRate(int port)
{
    uint32_t baud;
    double bits;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!lines_)
            return;
        const Port& p = ports_[port];
        uint32_t divisor = p.dll | (p.dlm << 8);
        baud = divisor ? 230400 / divisor : 9600;
        bits = FrameBits(p.lcr);
    }
    lines_->SetRate(port, baud, bits);
}

// With XON/XOFF sending enabled, the last such character in the bytes decides whether the port is
// held. They are still passed to the host with the rest of the input, and a waiting drain sees the
// change at its next try.
void SimClassicAdapter::LineInput(int port, const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        Port& p = ports_[port & 7];
        if (p.txFlow & 0x08)
            for (char c : bytes) {
                if (uint8_t(c) == p.xoff)
                    p.xoffed = true;
                else if (uint8_t(c) == p.xon)
                    p.xoffed = false;
            }
    }
    AddData(port, bytes);
    Deliver();
}

void SimClassicAdapter::LineStatus(int port, uint8_t lsr)
{
    AddStatus(port, 0, lsr);
    Deliver();
}

// Code 8 makes a three-byte record, which has room for the character; plain LineStatus uses code 0
// with two bytes.
void SimClassicAdapter::LineStatusWithCharacter(int port, uint8_t lsr, uint8_t character)
{
    AddStatus(port, 8, lsr, character);
    Deliver();
}

// The first word holds a 15-bit byte count and, in its top bit, whether the credits belong to
// ports 4 to 7. Count 0 for the high ports with 64 on port 5 begins 00 80 00 00 40 00.
std::string SimClassicAdapter::InterruptRecord(uint16_t count, bool highPorts, const std::vector<uint16_t>& credits)
{
    std::string r;
    Put16(r, (count & 0x7FFF) | (highPorts ? 0x8000 : 0));
    for (uint16_t c : credits)
        Put16(r, c);
    return r;
}

// A BulkOnly adapter has no interrupt endpoint, so the record is dropped and callers need not
// check the layout.
void SimClassicAdapter::SendInterrupt(const std::string& record)
{
    if (options_.layout != Layout::BulkOnly)
        device_->QueueInPacket(kInterruptIn, record);
}

void SimClassicAdapter::AddData(int port, const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    // A block's length has 12 bits: longer input goes as several blocks.
    for (size_t k = 0; k < bytes.size(); k += kMaxBlock) {
        size_t n = std::min(kMaxBlock, bytes.size() - k);
        pending_ += char(((n >> 8) & 0x0F) << 3 | (port & 7));
        pending_ += char(n & 0xFF);
        pending_.append(bytes, k, n);
    }
}

void SimClassicAdapter::AddStatus(int port, int code, uint8_t value1, uint8_t value2)
{
    std::lock_guard<std::mutex> g(lock_);
    pending_ += Record(port, code, value1, value2);
}

// Adds bytes without a block header, so the caller supplies the framing. They wait for the next
// Deliver.
void SimClassicAdapter::AddRaw(const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    pending_ += bytes;
}

// Takes the whole of pending_ at once and sends it in order. deliver_ keeps two threads from
// mixing their packets and is recursive, so a call that comes back on the same thread does not
// block itself. The cuts are ascending offsets into the stream.
void SimClassicAdapter::Deliver(const std::vector<size_t>& cuts)
{
    std::lock_guard<std::recursive_mutex> order(deliver_);
    std::string stream;
    {
        std::lock_guard<std::mutex> g(lock_);
        stream.swap(pending_);
    }
    if (stream.empty())
        return;
    if (options_.layout == Layout::ControlPipe) {
        {
            std::lock_guard<std::mutex> g(lock_);
            outgoing_ += stream;
        }
    } else {
        std::vector<size_t> at = cuts;
        // Without cuts the stream is split at packet size. With packets of 64, a cut at 100 in 150
        // bytes gives packets of 64, 36 and 50.
        if (at.empty())
            for (size_t k = options_.bulkPacket; k < stream.size(); k += options_.bulkPacket)
                at.push_back(k);
        size_t from = 0;
        at.push_back(stream.size());
        for (size_t to : at) {
            // A piece ends the transfer that takes it: pieces longer than a packet go as
            // packets with a short one at the end.
            std::string piece = stream.substr(from, to - from);
            for (size_t k = 0; k < piece.size(); k += options_.bulkPacket)
                device_->QueueInPacket(kBulkIn, piece.substr(k, options_.bulkPacket));
            from = to;
        }
    }
    // The count follows once the data is in place, so a host that reacts to it finds the bytes. It
    // has 15 bits: 40000 bytes are told as 32767 and 7233, with zero credits.
    std::vector<uint16_t> none(std::min<int>(options_.ports, 4), 0);
    for (size_t k = 0; k < stream.size(); k += 0x7FFF)
        SendInterrupt(InterruptRecord(uint16_t(std::min<size_t>(stream.size() - k, 0x7FFF)), false, none));
}

std::string SimClassicAdapter::Eeprom(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    return eeprom_.substr(address, length);
}

// The address is not wrapped here, unlike in the host's requests. Address and length together have
// to stay within 0x8000, or the string would grow.
void SimClassicAdapter::SetEeprom(uint32_t address, const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    eeprom_.replace(address, bytes.size(), bytes);
}

std::string SimClassicAdapter::Ram(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    return ram_.substr(address, length);
}

// Fills the last 64-byte page of the EEPROM. The build number is stored low byte first, so 7
// becomes 07 00.
void SimClassicAdapter::SetBootDescriptor(uint8_t version, uint8_t major, uint8_t minor, uint16_t build)
{
    std::string d(64, '\0');
    d[2] = char(version);
    d[6] = char(major);
    d[7] = char(minor);
    d[8] = char(build & 0xFF);
    d[9] = char(build >> 8);
    SetEeprom(0x7FC0, d);
}

// 960 bytes from 7C00 end at 7FC0, just before the boot descriptor; longer input would overwrite
// it.
void SimClassicAdapter::SetManufacturingDescriptor(const std::string& bytes960)
{
    SetEeprom(0x7C00, bytes960);
}

std::vector<std::string> SimClassicAdapter::MemoryWrites()
{
    std::lock_guard<std::mutex> g(lock_);
    return writes_;
}

bool SimClassicAdapter::Executed()
{
    std::lock_guard<std::mutex> g(lock_);
    return executed_;
}

// Differs from Executed for boot type 0, which counts as running without request 7 and does not
// lose its firmware in D3.
bool SimClassicAdapter::Running()
{
    std::lock_guard<std::mutex> g(lock_);
    return executed_ || options_.bootType == 0;
}

std::vector<std::string> SimClassicAdapter::Faults()
{
    std::lock_guard<std::mutex> g(lock_);
    return faults_;
}

// Returns a copy, so a test can look at it while timers go on changing the port.
SimClassicAdapter::Port SimClassicAdapter::PortState(int port)
{
    std::lock_guard<std::mutex> g(lock_);
    return ports_[port & 7];
}

void SimClassicAdapter::SetModemStatus(int port, uint8_t msr)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        Port& p = ports_[port & 7];
        // The low four bits report which of the upper four changed, and those passed in msr are
        // ignored. Going from 00 to 30 sends 33; setting 30 again sends 30, so a record goes out
        // even without a change.
        uint8_t changes = ((p.msr ^ msr) >> 4) & 0x0F;
        p.msr = msr & 0xF0;
        pending_ += Record(port, 1, uint8_t(p.msr | changes), 0);
    }
    Deliver();
}

}  // namespace usb
}  // namespace testkit
