// Answers of an adapter device as the driver gives them, built for the model's tests.
#pragma once

#include "tarnwick/tarnwick.h"

#include <string>
#include <vector>

struct ReplyPlan {
    unsigned modelCode = 0x0201;
    unsigned ports = 4;
    unsigned flags = 0;
    unsigned features = 1;  // EEPROM descriptors present
    unsigned romKb = 32, ramKb = 16, cpuRev = 2, boardRev = 3;
    unsigned bootMajor = 1, bootMinor = 13, bootBuild = 7;
    unsigned fwMajor = 2, fwMinor = 0, fwBuild = 6;
    unsigned hardwareType = 0;
    unsigned vendorId = 0x0A2D, productId = 0x0201;
    // Identification strings 1..n (the count is their number).
    std::vector<std::string> strings = {"Tarnwick Ltd", "USB-4COM", "V12345678-1", "PN-4000",
                                        "", "2024-03-01", "V12345678-1"};
};

TarnwickReplies MakeReplies(const ReplyPlan& desc);
// The identification string block of strings (count, then UTF-16LE strings with their NULs).
std::vector<uint8_t> IdStringBlock(const std::vector<std::string>& strings);
