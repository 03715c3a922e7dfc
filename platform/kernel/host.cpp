// Starting and stopping the layer as a whole, and the leak report over all of its parts.
#include "platform/kernel/host.h"

#include "platform/kernel/iomanager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"

#include <cstdio>
#include <string>

extern "C" {

void KtStop(void)
{
    kernel::Scheduler::Get().Stop();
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
