// Tests: the tools' devices reached in a driver that runs in the test's own process on the
// kernel layer (testkit/drivertest), with the utility's clock on the layer's virtual clock.
#pragma once

#include "tarnwick/devicelink.h"

// Installs the opener and the clock; Remove puts the previous opener and the real clock back.
void UseKernelDevices();
void StopUsingKernelDevices();
