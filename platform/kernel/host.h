/* The host side of the kernel layer: what the driver host program and the tests use to start the
 * layer, drive its clock, load a driver, reach its devices as a program would (open, control,
 * read, write, close), inject allocation failures and read the leak report and the error log.
 * Drivers never call these. */
#ifndef PLATFORM_KERNEL_HOST_H
#define PLATFORM_KERNEL_HOST_H

#include "platform/kernel/ktypes.h"
#include "platform/kernel/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _KT_CLOCK_MODE {
    /* Virtual time: it stands still while any taking-part thread runs and jumps to the next
     * deadline (timer, timed wait, delay) once every taking-part thread is blocked in the layer.
     * Taking part: the thread that called KtStart, the layer's own threads (DPC, work items,
     * Plug and Play) and threads that called KtJoinClock; a thread that waits in the layer
     * takes part for the length of that wait. */
    KtClockVirtual = 0,
    /* Wall-clock time, for the driver host. */
    KtClockReal = 1
} KT_CLOCK_MODE;

/* Starts the layer with fresh state; the calling thread takes part in the clock. Stops the
 * process when the layer runs already. */
void KtStart(KT_CLOCK_MODE Mode);
/* Stops the layer's threads (every DPC and work item queued so far runs first) and forgets all
 * state: objects, names, timers, pool tracking. The caller unloads drivers first. */
void KtStop(void);
BOOLEAN KtIsRunning(void);

/* Makes the calling thread take part in the virtual clock, or stop taking part. */
void KtJoinClock(void);
void KtLeaveClock(void);

/* Sleeps the calling thread on the layer's clock. */
void KtSleepMs(ULONG Milliseconds);
/* Interrupt time in milliseconds since KtStart. */
ULONGLONG KtNowMs(void);

/* Waits until no DPC or work item is queued or running (PASSIVE_LEVEL). */
void KtDrain(void);

/* Pool accounting. KtPoolFailAllocation(n): the n-th pool allocation made by a driver from now on
 * fails (1 = the next one); 0 turns it off. Counts cover ExAllocatePool*, IoAllocateIrp,
 * IoBuildDeviceIoControlRequest, IoAllocateWorkItem, IoAllocateErrorLogEntry and the USB
 * helpers' allocations. */
void KtPoolFailAllocation(ULONG Nth);
ULONG KtPoolAllocationCount(void);
/* Number and bytes of live pool allocations. */
ULONG KtPoolLiveCount(SIZE_T *Bytes);

/* Writes the leak report (live pool blocks by tag, live driver-made IRPs and work items, device
 * objects and symbolic links) into Buffer (always terminated); returns the number of leaked
 * items (0 = clean). */
ULONG KtLeakReport(char *Buffer, SIZE_T Size);

#ifdef __cplusplus
}
#endif

#endif
