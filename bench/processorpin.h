// Pins this process and another (the driver host) to the same two processors for as long as it
// lives, as `taskset -c A,B` would for both: the case where the client and the host share the
// processors they have. Every thread there is now is moved; threads made later inherit it from
// the thread that makes them. The two are the last two processors this process may use.
#pragma once

#include <sched.h>
#include <sys/types.h>
#include <vector>

namespace bench {

class ProcessorPin {
public:
    explicit ProcessorPin(pid_t other);
    ~ProcessorPin();
    ProcessorPin(const ProcessorPin&) = delete;
    ProcessorPin& operator=(const ProcessorPin&) = delete;

    // False when there were not two processors to pin to.
    bool Pinned() const { return pinned_; }

private:
    static void SetAll(pid_t process, const cpu_set_t& set);

    std::vector<pid_t> processes_;
    cpu_set_t before_;
    bool pinned_ = false;
};

}  // namespace bench
