// Pool tags, the leak report and allocation failure injection.
#include "platform/kernel/ex.h"
#include "platform/kernel/host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { KtStart(KtClockVirtual); }
    void TearDown() override { KtStop(); }

    static std::string Report(ULONG* count = nullptr)
    {
        char buffer[2048];
        ULONG n = KtLeakReport(buffer, sizeof buffer);
        if (count)
            *count = n;
        return buffer;
    }
};

TEST_F(PoolTest, LeakReportGroupsLiveBlocksByTag)
{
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

using PoolDeathTest = PoolTest;

TEST_F(PoolDeathTest, MisusedFreesStopTheTest)
{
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
