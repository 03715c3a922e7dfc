/*
 * Keeps one replaceable callback and runs it on request.
 */
#include "kelvo/settings/autotransfertimer.h"

#include <utility>

namespace {

// A function-local static is built on first use, so start-up order does not matter.
std::function<void()>& Restarter()
{
    static std::function<void()> restart;
    return restart;
}

}  // namespace

std::function<void()> SetAutoTransferTimerRestarter(std::function<void()> restart)
{
    std::function<void()> old = std::move(Restarter());
    Restarter() = std::move(restart);
    return old;
}

void RestartAutoTransferTimer()
{
    if (Restarter())
        Restarter()();
}
