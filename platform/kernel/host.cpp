// Starting and stopping the layer as a whole, and the leak report over all of its parts.
#include "platform/kernel/host.h"

#include "platform/kernel/iomanager.h"
#include "platform/kernel/pnpmanager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"

#include <cstdio>
#include <string>

namespace kernel {
void ResetInterfaces();
namespace usb {
void StartBus();
void ResetBus();
}  // namespace usb
}  // namespace kernel

extern "C" {

void KtStart(KT_CLOCK_MODE mode)
{
    kernel::Scheduler::Get().Start(mode == KtClockVirtual);
    kernel::PnpManager::Get().Start();
    kernel::usb::StartBus();
}

void KtStop(void)
{
    kernel::PnpManager::Get().Stop();
    kernel::Scheduler::Get().Stop();
    kernel::PnpManager::Get().Reset();
    kernel::usb::ResetBus();
    kernel::ResetInterfaces();
    kernel::IoManager::Get().Reset();
    kernel::Pool::Get().Reset();
}

ULONG KtLeakReport(char* buffer, SIZE_T size)
{
    unsigned count = 0;
    std::string report = kernel::IoManager::Get().LeakReport(count);
    report += kernel::Pool::Get().LeakReport(count);
    if (buffer && size) {
        snprintf(buffer, size, "%s", report.c_str());
    }
    return count;
}

}  // extern "C"
