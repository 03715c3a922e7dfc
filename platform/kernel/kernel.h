/* Everything a driver includes to run on the kernel layer: types, status codes, IRQL, spin locks,
 * dispatcher objects, pool, the I/O manager, Plug and Play and power, registry calls and the
 * string helpers. USB drivers add usb.h. */
#ifndef PLATFORM_KERNEL_KERNEL_H
#define PLATFORM_KERNEL_KERNEL_H

#include "platform/kernel/ex.h"
#include "platform/kernel/io.h"
#include "platform/kernel/ke.h"
#include "platform/kernel/ktypes.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/zw.h"

#endif
