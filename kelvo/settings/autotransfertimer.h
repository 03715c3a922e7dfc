// How the settings pages reach the application's automatic-transfer timer: the application
// installs its restart at start-up (the settings library sits below it); without one, a restart
// does nothing.
#pragma once

#include <functional>

// Installs the restart (an empty function removes it) and returns the one it replaces.
std::function<void()> SetAutoTransferTimerRestarter(std::function<void()> restart);

// Restarts the timer from the stored automatic-transfer switch and interval.
void RestartAutoTransferTimer();
