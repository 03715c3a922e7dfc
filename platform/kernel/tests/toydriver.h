// A toy driver written the way a kernel-mode driver is written, used by the layer's tests: a
// lower device that completes, queues (cancellable), delays, or hands requests to a work item,
// and an upper filter attached on top of it that passes requests down with completion routines.
#pragma once

#include "platform/kernel/host.h"
#include "platform/kernel/io.h"

#include <string>
#include <vector>

#define TOY_IOCTL(n) CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800 + (n), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define TOY_IOCTL_ECHO TOY_IOCTL(0)            // output = input
#define TOY_IOCTL_PEND TOY_IOCTL(1)            // queued until COMPLETE_QUEUED or cancelled
#define TOY_IOCTL_COMPLETE_QUEUED TOY_IOCTL(2) // completes every queued request; output: count
#define TOY_IOCTL_DELAYED TOY_IOCTL(3)         // input: ULONG ms; completed by a timer DPC
#define TOY_IOCTL_WORKITEM TOY_IOCTL(4)        // completed by a work item; output: its IRQL
#define TOY_IOCTL_FORWARD_SYNC TOY_IOCTL(5)    // upper forwards synchronously, then completes
#define TOY_IOCTL_BUILD_INTERNAL TOY_IOCTL(6)  // upper asks lower with IoBuildDeviceIoControlRequest
#define TOY_IOCTL_ALLOC_IRP TOY_IOCTL(7)       // upper asks lower with an IoAllocateIrp IRP
#define TOY_IOCTL_LOG_ERROR TOY_IOCTL(8)       // input: text; writes an error-log entry
#define TOY_IOCTL_LEAK TOY_IOCTL(9)            // leaves a pool block and a link behind
#define TOY_IOCTL_PERIODIC TOY_IOCTL(10)       // input: ULONG period ms, ULONG count; output: times
#define TOY_IOCTL_BUSY TOY_IOCTL(11)           // input: ULONG real ms it runs without waiting;
                                               // output: ULONG virtual ms that passed meanwhile
#define TOY_INTERNAL_DOUBLE TOY_IOCTL(20)      // internal: output ULONG = 2 x input ULONG
#define TOY_INTERNAL_NO_STACK TOY_IOCTL(21)    // internal, to upper: passes down without a location

// Faults the tests switch on.
struct ToyFaults {
    bool upperForgetsPendingMark = false; // upper completion routine skips IoMarkIrpPending
    bool lowerForgetsPendingMark = false; // lower returns STATUS_PENDING without marking
    bool lowerReturnsWithoutCompleting = false;
};

extern ToyFaults g_toyFaults;

// The order of events seen by the toy ("lower:complete", "upper:completion", ...).
void ToyLogClear();
void ToyLog(const std::string& event);
std::vector<std::string> ToyLogEvents();

NTSTATUS ToyDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
// Deletes the toy's devices and links.
void ToyRemoveDevices(PDRIVER_OBJECT driver);
// The upper and lower devices.
PDEVICE_OBJECT ToyUpper();
PDEVICE_OBJECT ToyLower();
