/*
 * Sets processor affinity thread by thread through /proc, and on destruction gives both processes
 * the mask this process had at construction. With fewer than two processors the process list stays
 * empty, so nothing is changed or restored.
 */
#include "bench/processorpin.h"

#include <dirent.h>
#include <string>
#include <unistd.h>

namespace bench {

ProcessorPin::ProcessorPin(pid_t other)
{
    CPU_ZERO(&before_);
    if (sched_getaffinity(0, sizeof before_, &before_) != 0 || CPU_COUNT(&before_) < 2)
        return;
    cpu_set_t two;
    CPU_ZERO(&two);
    // Counts down from the highest number: a mask of 0-7 yields 7 and 6.
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 2; --cpu)
        if (CPU_ISSET(cpu, &before_)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    processes_ = {getpid(), other};
    for (pid_t p : processes_)
        SetAll(p, two);
    pinned_ = true;
}

ProcessorPin::~ProcessorPin()
{
    for (pid_t p : processes_)
        SetAll(p, before_);
}

void ProcessorPin::SetAll(pid_t process, const cpu_set_t& set)
{
    DIR* tasks = opendir(("/proc/" + std::to_string(process) + "/task").c_str());
    if (!tasks)
        return;
    // Skips "." and "..", on which std::stol would throw.
    while (dirent* e = readdir(tasks))
        if (e->d_name[0] != '.')
            sched_setaffinity(static_cast<pid_t>(std::stol(e->d_name)), sizeof set, &set);
    closedir(tasks);
}

}  // namespace bench
