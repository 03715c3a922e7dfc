// Starting the driver host (tarnser-host) for a bench: the program with its arguments, its
// standard error thrown away, waited for until it prints "ready".
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// The host's process id once it printed "ready"; -1 when it did not start, ended first or
// stayed silent for a minute.
pid_t StartDriverHost(const std::string& program, const std::vector<std::string>& arguments = {});

}  // namespace bench
