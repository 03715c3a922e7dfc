// Every pool allocation the driver makes, failed in turn, across plugging an adapter in, opening
// a port, unplugging the adapter and closing the port: no crash, no hang, nothing leaked.
#include "driver/frame/tests/recordingfamily.h"

namespace {

class AllocationTest : public FrameTest {
protected:
    // Returns the number of driver allocations the run made.
    ULONG Run(ULONG failAt)
    {
        Load();
        auto adapter = MakeAdapter(u"TW000700");
        FailAllocationAfterUsbInstall(failAt ? failAt : ULONG(-1));
        Plug(adapter);
        KtSleepMs(1000);  // a start that failed cycles the port; let the adapter come back
        KtWaitPnpIdle();
        {
            Handle com5("\\\\.\\COM5");
            Handle utility("\\\\.\\USBSERIAL001");
            Unplug(adapter);
            KtDrain();
        }
        KtWaitPnpIdle();
        KtDrain();
        ULONG used = AllocationsSinceUsbInstall();
        KtPoolFailAllocation(0);
        return used;
    }
};

TEST_F(AllocationTest, EachAllocationFailedInTurn)
{
    ULONG total = Run(0);
    ASSERT_GT(total, 20u);
    for (ULONG n = 1; n <= total + 5; n++) {
        TearDown();
        SetUp();
        SCOPED_TRACE("allocation " + std::to_string(n));
        label_ = "allocation " + std::to_string(n);
        Run(n);
    }
}

}  // namespace
