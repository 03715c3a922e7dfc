// Pool memory with tags, tracking, failure injection and the leak report (ex.h).
#include "platform/kernel/pool.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/host.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace kernel {

namespace {
// Hands out heap blocks for the kernel calls at the bottom and keeps a record of each live one,
// keyed by its address. The extern "C" functions forward to one shared Pool, whose Allocate checks
// the IRQL, may refuse through injection or the budget, then fills and records the block; Free
// looks the record up, checks the tag and removes it before the memory goes back. One mutex guards
// the map and the counters. It is not recursive, so a method must not call another locking method
// while holding it.
constexpr unsigned char kFreshFill = 0xA5;
constexpr unsigned char kFreedFill = 0xDD;
// Masked off both when a tag is stored and when it is compared, so a block may be allocated with
// the bit set and freed without it, or the other way round.
constexpr uint32_t kProtectedBit = 0x80000000u;
// Blocks up to this size are filled whole on allocation and on free; of a larger block only its
// first and last part are, so a large request does not touch every page of memory it may never use.
constexpr size_t kFillWhole = size_t(1) << 20;
constexpr size_t kFillEdge = 4096;

void Fill(void* p, unsigned char value, size_t bytes)
{
    if (bytes <= kFillWhole) {
        memset(p, value, bytes);
        return;
    }
    memset(p, value, kFillEdge);
    // The edges cannot overlap, since a block that gets here is larger than kFillWhole. For 2 MiB
    // the second fill starts at 2097152 - 4096 = 2093056.
    memset(static_cast<unsigned char*>(p) + bytes - kFillEdge, value, kFillEdge);
}
}  // namespace

Pool::Pool()
{
    const char* mb = getenv("KELVO_POOL_BUDGET_MB");
    if (mb && *mb) {
        char* end = nullptr;
        unsigned long long value = strtoull(mb, &end, 10);
        // Only text that is a number to its end counts: "512" gives 536870912 bytes, while "64MB"
        // stops at the M and leaves the default. "0" removes the bound.
        if (end && !*end)
            budget_ = size_t(value) << 20;
    }
}

Pool& Pool::Get()
{
    static Pool instance;
    return instance;
}

std::string Pool::TagText(uint32_t tag)
{
    std::string text;
    // The lowest byte of the tag is its first character; unprintable bytes show as dots.
    for (int i = 0; i < 4; i++) {
        unsigned char c = (tag >> (8 * i)) & 0xFF;
        text += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    return text;
}

bool Pool::ShouldFail()
{
    std::lock_guard<std::mutex> lk(lock_);
    allocations_++;
    if (failAt_ && allocations_ == failAt_) {
        // Disarmed as it fires, so one request to fail costs exactly one allocation.
        failAt_ = 0;
        return true;
    }
    return false;
}

void* Pool::Allocate(int poolType, size_t bytes, uint32_t tag, bool countsForDriver, bool mayFail)
{
    bool paged = (poolType & 1) != 0;
    if (paged)
        CheckIrqlAtMost(APC_LEVEL, "allocation from paged pool");
    else
        CheckIrqlAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
    // Must come before lock_ is taken, as ShouldFail takes it too. An allocation later refused by
    // the budget has still been counted here.
    if (countsForDriver && ShouldFail())
        return nullptr;
    {
        // The bytes are counted before the block is made, so that allocations running side by
        // side cannot pass the budget together.
        std::lock_guard<std::mutex> lk(lock_);
        // Testing bytes > budget_ first keeps the subtraction from wrapping. With a budget of 100
        // and 70 live, a request for 40 is refused because 70 > 60.
        if (mayFail && budget_ && (bytes > budget_ || live_ > budget_ - bytes))
            return nullptr;
        live_ += bytes;
    }
    // A request for zero bytes still gets an address of its own to serve as the map key; its
    // recorded size stays 0.
    void* p = malloc(bytes ? bytes : 1);
    if (!p) {
        if (!mayFail)
            Fail("out of process memory allocating %zu bytes", bytes);
        std::lock_guard<std::mutex> lk(lock_);
        live_ -= bytes;
        return nullptr;
    }
    Fill(p, kFreshFill, bytes);
    std::lock_guard<std::mutex> lk(lock_);
    blocks_[p] = Block{bytes, tag & ~kProtectedBit, paged};
    return p;
}

void Pool::Free(void* p, uint32_t tag, bool checkTag)
{
    if (!p)
        Fail("ExFreePool called with a null pointer");
    Block block;
    {
        std::lock_guard<std::mutex> lk(lock_);
        auto it = blocks_.find(p);
        if (it == blocks_.end())
            Fail("ExFreePool of %p: not a live pool block (freed twice, or never allocated)", p);
        block = it->second;
        if (checkTag && (tag & ~kProtectedBit) != block.tag)
            Fail("ExFreePoolWithTag of %p with tag '%s'; the block was allocated with tag '%s'",
                 p, TagText(tag).c_str(), TagText(block.tag).c_str());
        // The record goes before free(): afterwards another thread could be given the same
        // address, and its new record would be the one erased.
        blocks_.erase(it);
        live_ -= block.size;
    }
    if (block.paged)
        CheckIrqlAtMost(APC_LEVEL, "freeing paged pool");
    else
        CheckIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
    Fill(p, kFreedFill, block.size);
    free(p);
}

void Pool::FailAllocation(uint32_t nth)
{
    std::lock_guard<std::mutex> lk(lock_);
    // Counted from the present total: after 10 allocations, nth 3 sets 13, so the third one from
    // here fails.
    failAt_ = nth ? allocations_ + nth : 0;
}

uint32_t Pool::AllocationCount()
{
    std::lock_guard<std::mutex> lk(lock_);
    return uint32_t(allocations_);
}

uint32_t Pool::LiveCount(size_t* bytes)
{
    std::lock_guard<std::mutex> lk(lock_);
    size_t total = 0;
    // Summed from the records, because live_ may already include a block that is still being made.
    for (auto& b : blocks_)
        total += b.second.size;
    if (bytes)
        *bytes = total;
    return uint32_t(blocks_.size());
}

std::string Pool::LeakReport(unsigned& count)
{
    std::lock_guard<std::mutex> lk(lock_);
    // An ordered map, so the report lists tags in numeric order whatever the hash order of
    // blocks_.
    std::map<uint32_t, std::pair<unsigned, size_t>> byTag;
    for (auto& b : blocks_) {
        auto& entry = byTag[b.second.tag];
        entry.first++;
        entry.second += b.second.size;
    }
    std::string report;
    for (auto& t : byTag) {
        report += "pool tag '" + TagText(t.first) + "': " + std::to_string(t.second.first) +
                  " block(s), " + std::to_string(t.second.second) + " bytes\n";
        count += t.second.first;
    }
    return report;
}

void Pool::Reset()
{
    // Every pointer handed out so far becomes invalid. The budget is kept.
    std::lock_guard<std::mutex> lk(lock_);
    for (auto& b : blocks_)
        free(b.first);
    blocks_.clear();
    live_ = 0;
    allocations_ = 0;
    failAt_ = 0;
    locked_ = 0;
}

void Pool::LockSection(int delta)
{
    std::lock_guard<std::mutex> lk(lock_);
    locked_ += delta;
}

void Pool::SetBudget(size_t bytes)
{
    std::lock_guard<std::mutex> lk(lock_);
    budget_ = bytes;
}

size_t Pool::Budget()
{
    std::lock_guard<std::mutex> lk(lock_);
    return budget_;
}

}  // namespace kernel

using kernel::Pool;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag)
{
    // The four-argument overload passes countsForDriver on as mayFail, so a driver gets null where
    // the layer's own callers would not return.
    return Pool::Get().Allocate(int(type), bytes, tag, true);
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes)
{
    return Pool::Get().Allocate(int(type), bytes, 0x20656E6F /* "None" */, true);
}

void ExFreePoolWithTag(PVOID p, ULONG tag)
{
    Pool::Get().Free(p, tag, true);
}

void ExFreePool(PVOID p)
{
    Pool::Get().Free(p, 0, false);
}

PVOID MmLockPagableDataSection(PVOID address)
{
    kernel::CheckIrqlAtMost(APC_LEVEL, "MmLockPagableDataSection");
    Pool::Get().LockSection(1);
    return address;
}

void MmUnlockPagableImageSection(PVOID handle)
{
    (void)handle;
    kernel::CheckIrqlAtMost(APC_LEVEL, "MmUnlockPagableImageSection");
    Pool::Get().LockSection(-1);
}

void KtPoolFailAllocation(ULONG nth)
{
    Pool::Get().FailAllocation(nth);
}

ULONG KtPoolAllocationCount(void)
{
    return Pool::Get().AllocationCount();
}

ULONG KtPoolLiveCount(SIZE_T* bytes)
{
    return Pool::Get().LiveCount(bytes);
}

SIZE_T KtPoolSetBudget(SIZE_T bytes)
{
    SIZE_T old = Pool::Get().Budget();
    Pool::Get().SetBudget(bytes);
    // Returned so that the caller can put the earlier budget back.
    return old;
}

}  // extern "C"
