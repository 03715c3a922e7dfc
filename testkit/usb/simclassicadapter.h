// A simulated classic adapter: the hardware's side of the maker's USB protocol. Before its
// firmware runs it answers the product-information request (or stalls it when the product
// keeps its descriptors in EEPROM), holds a 32 KB EEPROM of 64-byte pages and RAM written and
// read by vendor requests, and starts the downloaded firmware on the execute request. The
// firmware then takes commands and data packets per port (16550 registers, extended commands
// with their replies), keeps a transmit buffer per port that drains onto the port's line and
// returns credit in interrupt records, and sends its receive stream of data blocks and status
// records, announced in interrupt records and cut where the test chooses. Protocol faults
// (credit overrun, unknown command, bad length, bad memory request) are recorded. Suspended by
// its driver (bus event "POWER D3") it loses the downloaded firmware and its ports' state, and
// takes no commands until the firmware is downloaded and executed again.
#pragma once

#include "testkit/usb/linedevice.h"
#include "testkit/usb/lineptys.h"
#include "testkit/usb/simdevice.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {
namespace usb {

class SimClassicAdapter : public std::enable_shared_from_this<SimClassicAdapter> {
public:
    enum class Layout {
        BulkWithInterrupt,  // bulk-in 0x81, bulk-out 0x02, interrupt-in 0x83
        ControlPipe,        // interrupt-in 0x83 only: data through requests 10 and 11
        BulkOnly,           // bulk-in and bulk-out, no interrupt pipe (capability 0x800)
    };
    struct Options {
        uint16_t vendorId = 0x3B29;
        uint16_t productId = 0x0101;
        std::u16string manufacturer = u"Tarnwick";
        std::u16string product = u"USB Serial Adapter";
        std::u16string serial = u"TW1000001";  // empty: no serial-number string
        Layout layout = Layout::BulkWithInterrupt;
        uint8_t ports = 4;
        bool answersProductInfo = true;  // false: request 1 stalls (the descriptors are in EEPROM)
        uint8_t bootType = 0xFF;
        uint8_t productByte = 0x21;
        uint8_t firmware[4] = {0, 0, 0, 0};  // major, minor, build low, build high in the reply
        uint32_t productWord = 0x00010203;
        uint32_t capabilities = 0x3FFF & ~0x800u;
        uint32_t features = 0;  // bit 0 in the reply: no product information (ask the EEPROM)
        uint8_t interruptInterval = 2;
        uint16_t interruptPacket = 32;
        uint16_t bulkPacket = 64;
        uint8_t sizeCode = 3;  // transmit buffer size code of the open reply
        bool openReply = true;
        bool drainReply = true;
        bool rxPurgeReply = true;  // false: a receive purge waits for the answer the test adds
        bool txPurgeReply = true;  // false: transmit purges go unanswered
        uint32_t creditStep = 0;   // the transmit buffer drains in steps of this many bytes, each
                                   // giving its credit back (0: all it holds at once)
        uint32_t outAckDelayMs = 0;  // bulk-out transfers are answered this long after the adapter took them
    };

    explicit SimClassicAdapter(const Options& options);

    std::shared_ptr<SimDevice> Device() { return device_; }
    // Whether the firmware answers open commands from now on.
    void SetOpenReply(bool answer);
    const Options& Settings() const { return options_; }

    // Memory.
    std::string Eeprom(uint32_t address, size_t length);
    void SetEeprom(uint32_t address, const std::string& bytes);
    std::string Ram(uint32_t address, size_t length);
    // A boot descriptor of the given version and boot code version; a manufacturing descriptor.
    void SetBootDescriptor(uint8_t version, uint8_t major, uint8_t minor, uint16_t build);
    void SetManufacturingDescriptor(const std::string& bytes960);
    // Memory writes as "04 1F40 64" (request, address, length), in order.
    std::vector<std::string> MemoryWrites();
    bool Executed();
    bool Running();

    // Protocol faults seen, as text.
    std::vector<std::string> Faults();

    // Port state kept by the firmware.
    struct Port {
        uint8_t dll = 0, dlm = 0, lcr = 0, mcr = 0;
        bool open = false;
        bool breakOn = false;
        uint8_t runFlags = 0, rxFlow = 0, txFlow = 0, xon = 0x11, xoff = 0x13;
        std::string line;                  // bytes sent onto the line
        std::string sending;               // in the transmit buffer, going onto the line
        bool draining = false;
        size_t scheduled = 0;              // bytes of sending the running drain takes
        bool drainWanted = false;          // a drain command waits for the buffer to empty
        std::vector<std::string> extended;  // "open 05", "drain", ...
        uint32_t buffered = 0;             // bytes in the transmit buffer, not yet credited back
        uint8_t msr = 0x30;
        bool rxPending = false;
        unsigned session = 0;              // counts opens: a drain of an earlier one is void
        double lineDone = 0;               // virtual ms at which the line has sent what it got
        bool xoffed = false;               // the far end sent XOFF (sending with XON/XOFF stops)
    };
    Port PortState(int port);
    // The port's line as a test peer: modem lines (status record 1 with the change bits), bytes
    // arriving (a data block), line errors and breaks (status record 0, or 8 with the character).
    void SetModemStatus(int port, uint8_t msr);
    void LineInput(int port, const std::string& bytes);
    void LineStatus(int port, uint8_t lsr);
    void LineStatusWithCharacter(int port, uint8_t lsr, uint8_t character);
    void Break(int port) { LineStatus(port, 0x10); }
    // Milliseconds the port's line takes for n bytes at its divisor and framing.
    uint32_t LineTimeMs(int port, size_t bytes);
    // Bits of a frame on the line with the line control register lcr: start bit, data bits,
    // parity bit when set, 1, 1.5 or 2 stop bits.
    static double FrameBits(uint8_t lcr);
    // The port's line as a pseudo-terminal: what drains onto the line is written to it, what the
    // peer writes on its other side arrives as the port's data, and its rate follows the port's
    // divisor. Returns the path of the side the peer opens ("" when no terminal could be made).
    std::string LinePty(int port);
    // The ports' line terminals (their counts); null before the first LinePty.
    LinePtys* Lines();

    // A device on the port's line (a loopback plug, a power controller); null takes it away.
    // With the loop bit of the port's modem control register (0x10) set, what the port sends
    // comes back to it inside the adapter and never reaches the line.
    void AttachLine(int port, const std::shared_ptr<LineDevice>& device);

    ~SimClassicAdapter();

    // The receive stream: what the test adds is kept until Deliver, which queues it cut at the
    // given offsets (none: in pieces of the bulk packet size) and announces it in interrupt
    // records of at most 32767 bytes each. Data goes in blocks of at most 4095 bytes.
    void AddData(int port, const std::string& bytes);
    void AddStatus(int port, int code, uint8_t value1, uint8_t value2 = 0);
    void AddRaw(const std::string& bytes);
    void Deliver(const std::vector<size_t>& cuts = {});
    // An interrupt record as the firmware sends it.
    static std::string InterruptRecord(uint16_t count, bool highPorts, const std::vector<uint16_t>& credits);
    void SendInterrupt(const std::string& record);

private:
    std::string Handle(const kernel::usb::Setup& s, const std::string& data, int32_t& status);
    void TakeCommands(const std::string& bytes);
    void Fault(const std::string& text);
    std::string Record(int port, int code, uint8_t v1, int v2);
    uint8_t InterruptEndpoint() const { return 0x83; }
    void ReturnCredit(int port, uint32_t bytes);
    // The transmit buffer drains onto the line at the port's rate; its credit goes back then.
    void StartDrain(int port, bool continuing = false);
    void Drained(int port, unsigned session);

    Options options_;
    std::shared_ptr<SimDevice> device_;
    std::mutex lock_;
    std::string eeprom_;
    std::string ram_;
    std::vector<std::string> writes_;
    std::vector<std::string> faults_;
    bool executed_ = false;
    bool powerLost_ = false;  // the RAM firmware went with the power: commands are faults
    std::vector<Port> ports_;
    std::string pending_;    // stream added and not yet delivered
    std::string outgoing_;   // control-pipe mode: delivered, waiting for request 11
    std::string partial_;    // a command or packet cut between transfers
    // The ports' lines as pseudo-terminals, made by the first LinePty.
    std::unique_ptr<LinePtys> lines_;
    std::shared_ptr<LineDevice> lineDevices_[8];
    // Held from taking the stream to queuing it, so that two deliveries never cross.
    std::recursive_mutex deliver_;
    // Per port, held while a drained piece leaves (onto the line, a line device or back into the
    // port), so that pieces leave in the order they drained.
    std::mutex leaving_[8];
    void FollowRate(int port);
};

}  // namespace usb
}  // namespace testkit
