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
    // Null too when the block would take the pool past its budget or the process has no memory
    // for it, as a driver's allocation may fail at any time; mayFail false (the layer's own
    // small blocks, whose callers cannot go on without them): such a failure ends the process.
    void* Allocate(int poolType, size_t bytes, uint32_t tag, bool countsForDriver, bool mayFail);
    void* Allocate(int poolType, size_t bytes, uint32_t tag, bool countsForDriver)
    {
        return Allocate(poolType, bytes, tag, countsForDriver, countsForDriver);
    }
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
    // The most bytes the live blocks may hold together (0: no bound).
    void SetBudget(size_t bytes);
    size_t Budget();

    // The budget a process starts with, unless KELVO_POOL_BUDGET_MB names another.
    static const size_t kDefaultBudget = size_t(256) << 20;

    static std::string TagText(uint32_t tag);

private:
    Pool();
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
    size_t live_ = 0;  // bytes in blocks_
    size_t budget_ = kDefaultBudget;
};

}  // namespace kernel
