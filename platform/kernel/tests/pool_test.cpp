// Pool tags, the leak report and allocation failure injection.
#include "platform/kernel/ex.h"
#include "platform/kernel/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Each test body runs between its own KtStart and KtStop. The exact block counts expected below
// hold only if no other block is live when the body begins.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { KtStart(KtClockVirtual); }
    void TearDown() override { KtStop(); }

    // Returns the report as text and, when asked, the count from KtLeakReport. The copy ends at
    // the first NUL, so an empty report gives "".
    static std::string Report(ULONG* count = nullptr)
    {
        char buffer[2048];
        ULONG n = KtLeakReport(buffer, sizeof buffer);
        if (count)
            *count = n;
        return buffer;
    }

    // Takes the second field of /proc/self/statm, the resident page count, times the page size. If
    // the file can't be opened or parsed, the result is 0.
    static long ResidentBytes()
    {
        long size = 0, resident = 0;
        FILE* f = std::fopen("/proc/self/statm", "r");
        if (f) {
            if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
                resident = 0;
            std::fclose(f);
        }
        return resident * sysconf(_SC_PAGESIZE);
    }
};

TEST_F(PoolTest, LeakReportGroupsLiveBlocksByTag)
{
    // The two TARN blocks come from different pool types yet share one report line: 100 + 28 = 128
    // bytes. With the 5 bytes of USBD the total is 133.
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, POOL_TAG('T', 'A', 'R', 'N'));
    void* b = ExAllocatePoolWithTag(PagedPool, 28, POOL_TAG('T', 'A', 'R', 'N'));
    void* c = ExAllocatePoolWithTag(NonPagedPool, 5, POOL_TAG('U', 'S', 'B', 'D'));
    ULONG count = 0;
    std::string report = Report(&count);
    EXPECT_EQ(3u, count);
    EXPECT_NE(std::string::npos, report.find("pool tag 'TARN': 2 block(s), 128 bytes"));
    EXPECT_NE(std::string::npos, report.find("pool tag 'USBD': 1 block(s), 5 bytes"));
    SIZE_T bytes = 0;
    EXPECT_EQ(3u, KtPoolLiveCount(&bytes));
    EXPECT_EQ(133u, bytes);

    ExFreePoolWithTag(a, POOL_TAG('T', 'A', 'R', 'N'));
    ExFreePool(b);
    ExFreePoolWithTag(c, POOL_TAG('U', 'S', 'B', 'D'));
    EXPECT_EQ("", Report(&count));
    EXPECT_EQ(0u, count);
}

TEST_F(PoolTest, NthAllocationFailsOnce)
{
    // Each round arms the failure anew, then allocates four times. For nth 2 the block at i = 1 is
    // null and those at 0, 2 and 3 are not, so the failure fires once.
    for (ULONG nth : {1u, 2u, 3u}) {
        KtPoolFailAllocation(nth);
        void* blocks[4];
        for (ULONG i = 0; i < 4; i++) {
            blocks[i] = ExAllocatePoolWithTag(NonPagedPool, 8, POOL_TAG('T', 'e', 's', 't'));
            EXPECT_EQ(i + 1 == nth, blocks[i] == nullptr) << "nth " << nth << " allocation " << i;
        }
        for (void* p : blocks)
            if (p)
                ExFreePool(p);
    }
    KtPoolFailAllocation(0);
    void* p = ExAllocatePoolWithTag(NonPagedPool, 8, POOL_TAG('T', 'e', 's', 't'));
    EXPECT_NE(nullptr, p);
    ExFreePool(p);
}

TEST_F(PoolTest, NewMemoryIsNotZeroed)
{
    auto* p = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 16, POOL_TAG('T', 'e', 's', 't')));
    EXPECT_NE(0, p[0]);
    ExFreePool(p);
}

TEST_F(PoolTest, AllocationsPastTheBudgetOrThePlatformFailWithNull)
{
    const ULONG tag = POOL_TAG('T', 'e', 's', 't');
    // The budget drops to 1024 KiB and the call hands back the former 256 MiB, which is restored
    // later. Two blocks of 600 KiB would need 1200, so the second fails, while 600 + 400 = 1000
    // fits.
    SIZE_T old = KtPoolSetBudget(1 << 20);
    EXPECT_EQ(SIZE_T(256) << 20, old);
    void* a = ExAllocatePoolWithTag(NonPagedPool, 600 << 10, tag);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(NonPagedPool, 600 << 10, tag)) << "past the budget";
    void* b = ExAllocatePoolWithTag(NonPagedPool, 400 << 10, tag);
    EXPECT_NE(nullptr, b) << "what the budget still holds";
    ExFreePool(a);
    a = ExAllocatePoolWithTag(NonPagedPool, 600 << 10, tag);
    EXPECT_NE(nullptr, a) << "a freed block's bytes count again";
    ExFreePool(a);
    ExFreePool(b);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // the sanitizers end the process on such a request
    // Without a budget, a size no process gets fails too, and nothing is counted for it.
    KtPoolSetBudget(0);
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(NonPagedPool, ~SIZE_T(0) >> 1, tag));
    EXPECT_EQ(nullptr, ExAllocatePool(PagedPool, ~SIZE_T(0) - 4096));
#endif
    KtPoolSetBudget(old);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    SIZE_T bytes = 1;
    EXPECT_EQ(0u, KtPoolLiveCount(&bytes));
    EXPECT_EQ(0u, bytes);
    // A large block comes at once: its pages are not all written to fill it.
    long before = ResidentBytes();
    // 200 MiB fits the restored budget. Growth under 50 MiB rules out a fill that touches each
    // page, though the first byte must still be non-zero.
    void* big = ExAllocatePoolWithTag(NonPagedPool, 200 << 20, tag);
    ASSERT_NE(nullptr, big);
    EXPECT_NE(0, static_cast<unsigned char*>(big)[0]);
    EXPECT_LT(ResidentBytes() - before, 50l << 20);
    ExFreePool(big);
}

using PoolDeathTest = PoolTest;

TEST_F(PoolDeathTest, MisusedFreesStopTheTest)
{
    // This style runs the test binary again for each death check instead of going on in a bare
    // fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            void* p = ExAllocatePoolWithTag(NonPagedPool, 8, POOL_TAG('T', 'A', 'R', 'N'));
            ExFreePoolWithTag(p, POOL_TAG('U', 'S', 'B', 'D'));
        },
        "allocated with tag 'TARN'");
    EXPECT_DEATH(
        {
            void* p = ExAllocatePoolWithTag(NonPagedPool, 8, POOL_TAG('T', 'A', 'R', 'N'));
            ExFreePool(p);
            ExFreePool(p);
        },
        "not a live pool block");
    int local = 0;
    EXPECT_DEATH(ExFreePool(&local), "not a live pool block");
}

}  // namespace
