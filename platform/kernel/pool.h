// The pool: tracked, tagged allocations with failure injection.
#pragma once

#include "platform/kernel/internal.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace kernel {

class Pool {
public:
    static Pool& Get();

    // poolType: the POOL_TYPE value (odd = paged). countsForDriver: the allocation is made for a
    // driver and takes part in failure injection (returns null when it is the one to fail).
    void* Allocate(int poolType, size_t bytes, uint32_t tag, bool countsForDriver);
    void Free(void* p, uint32_t tag, bool checkTag);

    // The nth driver allocation from now fails (0 = off).
    void FailAllocation(uint32_t nth);
    // Counts one driver allocation; true when it is the one to fail.
    bool ShouldFail();
    uint32_t AllocationCount();
    uint32_t LiveCount(size_t* bytes);
    // Live blocks grouped by tag; adds their number to count.
    std::string LeakReport(unsigned& count);
    void Reset();
    void LockSection(int delta);

    static std::string TagText(uint32_t tag);

private:
    Pool() = default;
    struct Block {
        size_t size = 0;
        uint32_t tag = 0;
        bool paged = false;
    };
    std::mutex lock_;
    std::unordered_map<void*, Block> blocks_;
    uint64_t allocations_ = 0;
    uint64_t failAt_ = 0;
    int locked_ = 0;
};

}  // namespace kernel
