// The Windows serial control codes and records the utility's tools send to a port (the port
// test and the power controller's port): device type 0x1B, buffered, any access.
#pragma once

#include <cstdint>

#ifndef IOCTL_SERIAL_SET_BAUD_RATE
#define IOCTL_SERIAL_SET_BAUD_RATE 0x1B0004u
#define IOCTL_SERIAL_SET_LINE_CONTROL 0x1B000Cu
#define IOCTL_SERIAL_SET_TIMEOUTS 0x1B001Cu
#define IOCTL_SERIAL_SET_CHARS 0x1B005Cu
#define IOCTL_SERIAL_SET_HANDFLOW 0x1B0064u
#endif

// Records as the tools send them (the same layouts as the driver's).
struct SerialLineControl {
    uint8_t stopBits;  // 0: one stop bit
    uint8_t parity;    // 0: none
    uint8_t wordLength;
};

struct SerialChars {
    uint8_t eofChar, errorChar, breakChar, eventChar, xonChar, xoffChar;
};

struct SerialHandflow {
    uint32_t controlHandShake;
    uint32_t flowReplace;
    int32_t xonLimit;
    int32_t xoffLimit;
};

struct SerialTimeouts {
    uint32_t readIntervalTimeout;
    uint32_t readTotalTimeoutMultiplier;
    uint32_t readTotalTimeoutConstant;
    uint32_t writeTotalTimeoutMultiplier;
    uint32_t writeTotalTimeoutConstant;
};
