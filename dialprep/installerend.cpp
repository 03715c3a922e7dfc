/*
 * Runs the installed hook, if there is one, before ending the process; a hook that throws leaves
 * EndInstaller before the exit.
 */
#include "dialprep/installerend.h"

#include <cstdlib>
#include <utility>

namespace {

std::function<void()>& Hook()
{
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void EndInstaller()
{
    if (Hook())
        Hook()();
    std::exit(0);
}

void SetInstallerEndHook(std::function<void()> hook)
{
    Hook() = std::move(hook);
}
