// The power management dialog's work without its window: the power controller of the
// power-switched sensor adapters behind the adapter's first port. The port is opened and set
// (115200 baud, 8 data bits, no parity, 1 stop bit, DTR on with CTS handshake, RTS on, reads that
// return at once); "s\r" asks which ports are powered, "e" or "d" with a port's mask switch it.
// Products "0x0312" have eight switchable ports and two-figure masks, all others four ports and
// one figure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class DeviceLink;

class PowerControl {
public:
    explicit PowerControl(const std::string& productId);
    ~PowerControl();

    int Ports() const { return m_eightPorts ? 8 : 4; }

    // The controller's port: "\\.\COM%d" with comNumber on the NT family, else
    // "\\.\USBSERIAL%03u\%0u" with the device number and 0. False when it cannot be opened;
    // the set-up stops at its first failing step (its result is not used).
    bool Open(bool ntFamily, int comNumber, uint32_t deviceNumber);
    bool IsOpen() const { return m_port != nullptr; }
    void Close();

    // Asks the controller and returns the report (bit n-1 for port n); no answer within 10
    // tries of 100 ms: 0, every port off.
    uint8_t Refresh();
    // Switches port (1-8) on or off and waits for the answer (up to 20 tries of 100 ms), which
    // is not examined.
    void Switch(int port, bool on);

    // "e2\r", "d02\r", ...
    std::string Command(int port, bool on) const;
    // The report in an answer of length bytes: cut at the first carriage return, read as a
    // hexadecimal number from its start (no number: 0), the low 8 bits. Only the bytes received
    // are read.
    static uint8_t ParseAnswer(const char* answer, size_t length);

private:
    std::string ReadAnswer(int tries);
    void Send(const std::string& command);

    bool m_eightPorts;
    std::unique_ptr<DeviceLink> m_port;
};
