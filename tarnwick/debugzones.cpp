/*
 * Converts between ticked zones and a driver mask, and exchanges that mask with the driver.
 * Everything rests on kZones: entry i there belongs to entry i of the tick array. Its order may
 * change freely, but its length of 21 is also written into the loops that walk it.
 */
#include "tarnwick/debugzones.h"

#include "driver/frame/usbserialioctl.h"
#include "tarnwick/devicelink.h"

#include <cstdio>

// The first 18 zones take bits 0 to 17 and the last three bits 29 to 31; bits 18 to 28 have no
// zone.
const DebugZones::Zone DebugZones::kZones[21] = {
    {0x00000001, 1140, "TS_DIAG1"},      {0x00000002, 1141, "TS_DIAG2"},     {0x00000004, 1142, "TS_DIAG3"},
    {0x00000008, 1143, "TS_DIAG4"},      {0x00000010, 1144, "TS_DIAG5"},     {0x00000020, 1145, "TS_IRPPATH"},
    {0x00000040, 1146, "TS_INITCODE"},   {0x00000080, 1147, "TS_TRACECALLS"}, {0x00000100, 1126, "TS_PNPPOWER"},
    {0x00000200, 1127, "TS_ROOT_FILTER"}, {0x00000400, 1128, "TS_TARN_BUS"}, {0x00000800, 1129, "TS_FSM"},
    {0x00001000, 1130, "TS_OZSP_CMD"},   {0x00002000, 1131, "TS_REACQUIRE"}, {0x00004000, 1132, "TS_INIT_EP"},
    {0x00008000, 1133, "TS_IOCTL"},      {0x00010000, 1134, "TS_ENUM"},      {0x00020000, 1135, "TS_ALLOC"},
    {0x20000000, 1136, "TS_FLOW"},       {0x40000000, 1137, "TS_ERRORS"},    {0x80000000, 1138, "TS_BUGCHECK"},
};

uint32_t DebugZones::MaskOf(const bool ticked[21])
{
    // Ticks at 0 and 8 give 0x00000001 | 0x00000100 = 0x00000101.
    uint32_t mask = 0;
    for (int i = 0; i < 21; i++)
        if (ticked[i])
            mask |= kZones[i].mask;
    return mask;
}

std::string DebugZones::LevelText(uint32_t mask)
{
    char text[64];
    snprintf(text, sizeof text, "Current Tarn Debug Level: %08x", mask);
    return text;
}

bool DebugZones::Get(DeviceLink& adapter, uint32_t& mask)
{
    uint32_t buffer = 0, bytes = 0;
    if (!adapter.Control(IOCTL_USBSERIAL_GET_DEBUG_ZONES, &buffer, sizeof buffer, &buffer, sizeof buffer, &bytes))
        return false;
    // Reached only on success, so a refused call leaves the caller's mask alone.
    mask = buffer;
    return true;
}

bool DebugZones::Set(DeviceLink& adapter, uint32_t& mask)
{
    uint32_t buffer = mask, bytes = 0;
    if (!adapter.Control(IOCTL_USBSERIAL_SET_DEBUG_ZONES, &buffer, sizeof buffer, &buffer, sizeof buffer, &bytes))
        return false;
    mask = buffer;
    return true;
}
