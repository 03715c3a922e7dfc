#include "tarnwick/adapterdevice.h"

bool ReadAdapterDevice(UINT type, UINT n, TarnwickReplies& replies)
{
    // The device layer comes with the driver host; without it no device exists.
    (void)type;
    (void)n;
    (void)replies;
    return false;
}
