/*
 * Exchanges short text commands with a power controller over a serial link, one command and then
 * one wait for its answer. Open has to succeed first: Refresh and Switch do nothing without a
 * link, and Send and ReadAnswer rely on that check. Command builds the switching text, and
 * ParseAnswer turns a report into one bit per port.
 */
#include "tarnwick/powercontrol.h"

#include "tarnwick/devicelink.h"
#include "platform/devices/serialcontrol.h"
#include "tarnwick/tarnclock.h"

#include <cstdio>

PowerControl::PowerControl(const std::string& productId) : m_eightPorts(productId == "0x0312") {}

PowerControl::~PowerControl() = default;

bool PowerControl::Open(bool ntFamily, int comNumber, uint32_t deviceNumber)
{
    char name[48];
    if (ntFamily)
        snprintf(name, sizeof name, "\\\\.\\COM%d", comNumber);
    else
        snprintf(name, sizeof name, "\\\\.\\USBSERIAL%03u\\%0u", deviceNumber, 0u);
    m_port = DeviceLink::Open(name);
    if (!m_port)
        return false;
    uint32_t bytes = 0;
    uint32_t baud = 115200;
    SERIAL_LINE_CONTROL line = {0, 0, 8};
    SERIAL_HANDFLOW flow = {0x09, 0x80, 0, 0};
    SERIAL_TIMEOUTS timeouts = {0xFFFFFFFFu, 0, 0, 0, 1000};
    m_port->Control(IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof baud, nullptr, 0, &bytes) &&
        m_port->Control(IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof line, nullptr, 0, &bytes) &&
        m_port->Control(IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow, nullptr, 0, &bytes) &&
        m_port->Control(IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts, nullptr, 0, &bytes);
    return true;
}

void PowerControl::Close()
{
    m_port.reset();
}

void PowerControl::Send(const std::string& command)
{
    uint32_t put = 0;
    m_port->Write(command.data(), uint32_t(command.size()), &put);
}

// Up to tries reads of up to 20 bytes, each after 100 ms; the first that returns bytes.
std::string PowerControl::ReadAnswer(int tries)
{
    for (int i = 0; i < tries; i++) {
        // Reads return at once with what has arrived, so the wait has to come before each of them.
        TarnClock::SleepMs(100);
        char buffer[20] = {};
        uint32_t got = 0;
        if (m_port->Read(buffer, sizeof buffer, &got) && got > 0)
            return std::string(buffer, got > sizeof buffer ? sizeof buffer : got);
    }
    return "";
}

uint8_t PowerControl::Refresh()
{
    if (!m_port)
        return 0;
    Send("s\r");
    std::string answer = ReadAnswer(10);
    return ParseAnswer(answer.data(), answer.size());
}

void PowerControl::Switch(int port, bool on)
{
    if (!m_port || port < 1 || port > Ports())
        return;
    Send(Command(port, on));
    // Reading the answer takes it off the link, so that the next Refresh does not mistake it for a
    // report.
    ReadAnswer(20);
}

std::string PowerControl::Command(int port, bool on) const
{
    char text[8];
    // Port 3 gives mask 4, sent as "e4\r" or, with eight ports, "e04\r"; port 8 gives "e80\r".
    // Switch has checked the range, so the shift is never negative.
    unsigned mask = 1u << (port - 1);
    snprintf(text, sizeof text, m_eightPorts ? "%c%02X\r" : "%c%X\r", on ? 'e' : 'd', mask);
    return text;
}

uint8_t PowerControl::ParseAnswer(const char* answer, size_t length)
{
    size_t at = 0;
    while (at < length && (answer[at] == ' ' || answer[at] == '\t'))
        at++;
    uint32_t value = 0;
    for (; at < length && answer[at] != '\r'; at++) {
        char c = answer[at];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            break;
        // " 0a\r" gives 10, bits 1 and 3, so ports 2 and 4 are on. A character that is no
        // hexadecimal digit ends the number: "5x" gives 5.
        value = value * 16 + uint32_t(digit);
    }
    return uint8_t(value & 0xFF);
}
