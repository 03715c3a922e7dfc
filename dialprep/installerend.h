// The end of the installer after a fatal message: the process ends (exit code 0, which no
// caller reads). Tests install a hook that ends only the step under test, by throwing.
#pragma once

#include <functional>

[[noreturn]] void EndInstaller();
// Installs hook for later ends (an empty one puts the process end back). The hook must not
// return; when it does, the process ends anyway.
void SetInstallerEndHook(std::function<void()> hook);
