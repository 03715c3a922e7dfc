// The debug level dialog's work without its window: the driver's 32-bit debug-zone mask of an
// adapter, read and set through the adapter device, its 21 zones (one check box each) and the
// level text.
#pragma once

#include <cstdint>
#include <string>

class DeviceLink;

class DebugZones {
public:
    struct Zone {
        uint32_t mask;
        int id;  // the zone's check box
        const char* name;
    };
    static const Zone kZones[21];

    // The mask of the ticked zones (ticked[i] for kZones[i]); every other bit 0.
    static uint32_t MaskOf(const bool ticked[21]);
    // Whether zone i's bit is set in mask.
    static bool Ticks(uint32_t mask, int i) { return (mask & kZones[i].mask) != 0; }
    // "Current Tarn Debug Level: " and the mask in lower-case hexadecimal, 8 figures.
    static std::string LevelText(uint32_t mask);

    // The driver's answers: false when it refuses the code.
    static bool Get(DeviceLink& adapter, uint32_t& mask);
    // Sets mask; on success mask becomes what the buffer holds after the call (the driver's
    // answer, or the mask itself when it returns no data).
    static bool Set(DeviceLink& adapter, uint32_t& mask);
};
