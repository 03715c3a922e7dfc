// A simulated TI adapter: the hardware's side of the TI family's USB protocol. In boot mode it
// has one bulk-out endpoint that takes a firmware download (length word, checksum, code) and
// comes back running when the download holds; its I2C EEPROM (0x4000 bytes at memory type 0x82
// or 0x83) is read byte by byte and written one byte per request. Running, it has a bulk pair per
// serial port and an interrupt-in status pipe, reads and writes the EEPROM in pages with
// big-endian addresses, answers RAM and register reads at memory type 3 (UART line status,
// transmit DMA descriptors, status byte 0xFF9E), takes the port commands (configuration record,
// open, close, start, purge, DTR, RTS, loopback, break), sends status notifications, and ends a
// waiting bulk-in transfer on the receive flush request. Request 0x81 restarts it (into boot mode
// once its firmware record is invalidated; a unit master restarts every unit of its product);
// request 0x82 makes the firmware record valid again. Virtual ports read their inputs from the
// status byte and drive outputs with requests 0xC0-0xC2 (wIndex 0). Each port's line runs at the configured
// rate: written bytes leave through a small transmit buffer, and line input arrives paced.
#pragma once

#include "testkit/usb/linedevice.h"
#include "testkit/usb/lineptys.h"
#include "testkit/usb/simdevice.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testkit {
namespace usb {

class SimTiAdapter : public std::enable_shared_from_this<SimTiAdapter> {
public:
    struct Options {
        uint16_t vendorId = 0x3B29;
        uint16_t productId = 0x0201;
        std::u16string manufacturer = u"Tarnwick";
        std::u16string product = u"USB Serial Adapter";
        std::u16string serial = u"TI0000001";  // empty: no serial-number string
        bool bootMode = false;                  // starts in boot mode
        uint8_t memoryType = 0x82;              // the EEPROM answers at this type only
        // The EEPROM image built at construction (tests may rewrite it with SetEeprom).
        uint8_t signature = 0x52;
        int firmwareRecord = 2;                 // type of the firmware record; -1: none
        uint8_t firmwareMajor = 5;
        uint8_t firmwareMinor = 30;
        uint8_t descriptor[10] = {0x80, 0x00, 0x00, 0x20, 4, 0, 0, 0, 4, 0};
        int pipePairs = -1;                     // bulk pairs when running; -1: serial ports
        uint32_t restartMs = 100;               // re-enumeration after a restart or download
        bool stallFirstOpen = false;            // the first open command of each port stalls
        // The whole EEPROM image (padded with 0xFF to 16 KB), in place of the one built from the
        // values above: a sensor adapter keeps its firmware as records in it (SensorImage).
        std::string image;
    };

    // The 16 KB memory of a sensor adapter: signature "R", then the records product id (type 1,
    // the model code in data byte 5), device descriptors (type 5, the device type name in its
    // third item), the firmware (type 2 with the version in data bytes 0 and 1; for processor
    // revision 3 type 7 and the version record type 0x15) and the adapter descriptor (type 0:
    // sensor bit, the processor revision and board type 2, the ports). Checksums in byte 3 of
    // each record. ports counts the virtual ports too (the last virtualPorts of them);
    // firmwareSize: the data length of the firmware record.
    static std::string SensorImage(uint8_t modelCode, uint8_t cpuRevision, uint8_t major, uint8_t minor,
                                   uint8_t ports = 4, uint8_t virtualPorts = 0,
                                   const std::u16string& deviceType = u"Lookhaven",
                                   uint16_t firmwareSize = 0x2000);

    explicit SimTiAdapter(const Options& options);

    std::shared_ptr<SimDevice> Device() { return device_; }
    const Options& Settings() const { return options_; }

    // The product's units: a master's restart restarts every one of them.
    void SetUnits(const std::vector<std::shared_ptr<SimTiAdapter>>& units);

    bool Running();
    std::string Eeprom(uint32_t address, size_t length);
    void SetEeprom(uint32_t address, const std::string& bytes);
    // Memory that takes writes without keeping them (a worn-out part of the EEPROM).
    void SetStuckMemory(uint32_t address, size_t length);
    // Downloads taken (each the whole buffer the host sent), restarts asked for, and protocol
    // faults seen.
    std::vector<std::string> Downloads();
    int Restarts();
    std::vector<std::string> Faults();

    struct Port {
        std::string config;        // the last configuration record
        bool open = false, started = false, dtr = false, rts = false, loopback = false, breakOn = false;
        uint8_t msr = 0x30;
        std::string line;          // bytes that have left on the line
        std::string sending;       // in the transmit buffer
        std::string arriving;      // line input not yet delivered
        std::string landed;        // line input that has come off the line, for the next packet
        bool stuckBusy = false;    // the transmitter reports busy for ever
        bool xoffed = false;       // the far end sent XOFF (sending with XON/XOFF stops)
        uint32_t opens = 0;
        std::vector<uint16_t> purges;
    };
    Port PortState(int port);
    // The port's line as a test peer: bytes arriving (paced at the port's rate), modem lines
    // (MSR layout, sent as a modem status notification), line errors and breaks (a line status
    // notification: 0x01 overrun, 0x02 parity, 0x04 framing, 0x08 break).
    void LineInput(int port, const std::string& bytes);
    void SetModemStatus(int port, uint8_t msr);
    void LineStatus(int port, uint8_t value);
    void Break(int port) { LineStatus(port, 0x08); }
    void SetStuckBusy(int port, bool busy);
    // A device on the port's line (a loopback plug, a power controller); null takes it away. With
    // the port's loopback on, what the port sends stays inside the adapter.
    void AttachLine(int port, const std::shared_ptr<LineDevice>& device);
    // The port's line as a pseudo-terminal (lineptys.h): returns the path of the side the peer
    // opens ("" when no terminal could be made).
    std::string LinePty(int port);
    // The ports' line terminals (their counts); null before the first LinePty.
    LinePtys* Lines();
    // A status notification as the firmware sends it.
    void Notify(uint8_t byte0, uint8_t byte1);
    // Virtual ports: the input status byte at RAM 0xFF9E (0x01 until set), and the output
    // requests 0xC0 (pulse), 0xC1 (DTR of virtual port 2) and 0xC2 (byte) taken, as
    // (request, wValue) in order.
    void SetStatusByte(uint8_t value);
    std::vector<std::pair<uint8_t, uint16_t>> Outputs();
    // The port's rate from its configuration record (9600 before one came).
    uint32_t Baud(int port);
    uint8_t BulkIn(int port) const { return uint8_t(0x81 + port); }
    uint8_t BulkOut(int port) const { return uint8_t(0x01 + port); }
    uint8_t StatusEndpoint() const;

private:
    std::string Handle(const kernel::usb::Setup& s, const std::string& data, int32_t& status);
    std::string PortCommand(const kernel::usb::Setup& s, const std::string& data, int32_t& status);
    std::string ReadMemory(uint8_t type, uint32_t address, size_t length, int32_t& status);
    void WriteMemory(uint8_t type, uint32_t address, const std::string& data, int32_t& status);
    Reply TakeOut(int port, const std::string& data);
    Reply TakeDownload(const std::string& data);
    void Layout();
    void Restart();
    void ScheduleRestart();
    bool ValidRecord();
    bool TxBusy(int port);
    uint32_t BaudOf(int port);
    // Bits of a frame on the port's line: start bit, data bits, parity bit when set, 1, 1.5 or 2
    // stop bits (the configuration's bytes 4-6).
    double FrameBitsOf(int port);
    void Tick();
    void StartTicking();
    void BuildEeprom();
    int SerialPorts() const;

    Options options_;
    std::shared_ptr<SimDevice> device_;
    std::mutex lock_;
    bool running_ = false;
    std::string eeprom_;
    std::string ram_;
    std::string download_;
    std::vector<std::string> downloads_;
    std::vector<std::string> faults_;
    int restarts_ = 0;
    std::vector<Port> ports_;
    std::vector<double> credit_;
    bool ticking_ = false;
    double lastTick_ = -1;  // the layer's ms of the last tick; -1: the lines were idle
    std::vector<std::weak_ptr<SimTiAdapter>> units_;
    std::shared_ptr<LineDevice> lineDevices_[4];
    uint32_t stuckFrom_ = 0, stuckTo_ = 0;
    uint8_t statusByte_ = 0x01;
    std::vector<std::pair<uint8_t, uint16_t>> outputs_;
    std::unique_ptr<LinePtys> lines_;  // made by the first LinePty
};

}  // namespace usb
}  // namespace testkit
