#include "tarnwick/adapterdevice.h"

namespace {

AdapterDeviceReader g_reader = nullptr;

bool ReadFromDevice(UINT type, UINT n, TarnwickReplies& replies)
{
    // The device layer comes with the driver host; without it no device exists.
    (void)type;
    (void)n;
    (void)replies;
    return false;
}

}  // namespace

void SetAdapterDeviceReader(AdapterDeviceReader reader)
{
    g_reader = reader;
}

bool ReadAdapterDevice(UINT type, UINT n, TarnwickReplies& replies)
{
    return g_reader ? g_reader(type, n, replies) : ReadFromDevice(type, n, replies);
}
