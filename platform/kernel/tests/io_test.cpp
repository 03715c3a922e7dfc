// The I/O manager with the toy driver: names and opens, buffered I/O, completion order and
// pending propagation, cancellation (also racing completion), timers and work items completing
// requests, driver-built IRPs, error-log entries and the leak report.
#include "platform/kernel/tests/toydriver.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/zw.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

class IoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KtStart(KtClockVirtual);
        ToyLogClear();
        ASSERT_EQ(STATUS_SUCCESS, KtLoadDriver("Toy", ToyDriverEntry, &driver_));
        ASSERT_EQ(STATUS_SUCCESS, KtOpenFile("\\\\.\\TOY0", &file_));
    }
    void TearDown() override
    {
        if (file_)
            KtCloseFile(file_);
        ToyRemoveDevices(driver_);
        KtUnloadDriver(driver_);
        char report[1024];
        EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << report;
        KtStop();
    }

    NTSTATUS Control(ULONG code, ULONG in, ULONG* out = nullptr)
    {
        ULONG result = 0;
        ULONG_PTR n = 0;
        NTSTATUS s = KtDeviceIoControl(file_, code, &in, sizeof in, &result, sizeof result, &n);
        if (out)
            *out = result;
        return s;
    }

    PDRIVER_OBJECT driver_ = nullptr;
    KT_HANDLE file_ = nullptr;
};

TEST_F(IoTest, ProgramsDefineAndRemoveDosNamesAndADriversLinkTakesADefinedNameOver)
{
    char target[64];
    // The driver's own link: queried, not defined over, removed.
    ASSERT_EQ(STATUS_SUCCESS, KtQueryDosDevice("toy0", target, sizeof target));
    EXPECT_STREQ("\\Device\\ToyLower", target);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, KtQueryDosDevice("TOY0", target, 4));
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, KtDefineDosDevice("TOY0", "\\Device\\Other"));

    // A program's name leads to the device at once; a later definition replaces it.
    ASSERT_EQ(STATUS_SUCCESS, KtDefineDosDevice("COM9", "\\Device\\Nowhere"));
    ASSERT_EQ(STATUS_SUCCESS, KtDefineDosDevice("COM9", "\\Device\\ToyUpper"));
    EXPECT_EQ(ToyUpper(), KtFindDevice("\\\\.\\COM9"));
    EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, KtDefineDosDevice("A\\B", "\\Device\\ToyUpper"));

    // A driver's link of the name takes it over.
    UNICODE_STRING link, device;
    RtlInitUnicodeString(&link, u"\\DosDevices\\COM9");
    RtlInitUnicodeString(&device, u"\\Device\\ToyUpper");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateSymbolicLink(&link, &device));
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, KtDefineDosDevice("COM9", "\\Device\\ToyUpper"));
    EXPECT_EQ(STATUS_SUCCESS, KtRemoveDosDevice("COM9"));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, KtQueryDosDevice("COM9", target, sizeof target));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, KtRemoveDosDevice("COM9"));

    // A name a program left defined is no leak of the driver's.
    ASSERT_EQ(STATUS_SUCCESS, KtDefineDosDevice("COM12", "\\Device\\ToyUpper"));
}

TEST_F(IoTest, NamesLeadThroughLinksToTheTopOfTheStack)
{
    EXPECT_EQ(ToyLower(), KtFindDevice("\\DosDevices\\TOY0"));
    EXPECT_EQ(ToyLower(), KtFindDevice("\\??\\toy0"));
    EXPECT_EQ(ToyUpper(), KtFindDevice("\\Device\\ToyUpper"));
    EXPECT_EQ(nullptr, KtFindDevice("\\DosDevices\\TOY1"));
    EXPECT_EQ(2, ToyUpper()->StackSize);
    EXPECT_EQ(ToyUpper(), ToyLower()->AttachedDevice);

    // The lower device is exclusive: one open file at a time.
    KT_HANDLE second;
    EXPECT_EQ(STATUS_ACCESS_DENIED, KtOpenFile("\\\\.\\TOY0", &second));
    KtCloseFile(file_);
    EXPECT_EQ(STATUS_SUCCESS, KtOpenFile("\\\\.\\TOY0", &file_));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, KtOpenFile("\\\\.\\NOPE", &second));

    PDEVICE_OBJECT dup;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\TOYLOWER");
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, IoCreateDevice(driver_, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &dup));

    // A request passes the upper device first and comes back through its completion routine.
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_ECHO, 7));
    std::vector<std::string> expected = {"lower:dispatch", "lower:complete", "upper:completion"};
    EXPECT_EQ(expected, ToyLogEvents());
}

TEST_F(IoTest, BufferedControlCopiesOnlyTheBytesReturned)
{
    char in[8] = "abcdefg";
    char out[16];
    memset(out, '#', sizeof out);
    ULONG_PTR n = 0;
    // ECHO returns min(in, out) = 8 bytes; the rest of the caller's buffer stays untouched.
    EXPECT_EQ(STATUS_SUCCESS, KtDeviceIoControl(file_, TOY_IOCTL_ECHO, in, sizeof in, out, sizeof out, &n));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(0, memcmp(out, in, 8));
    EXPECT_EQ('#', out[8]);

    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, KtDeviceIoControl(file_, TOY_IOCTL(99), nullptr, 0, nullptr, 0, &n));
}

TEST_F(IoTest, PendingRequestCompletesLaterThroughTheCompletionRoutines)
{
    KT_REQUEST pending;
    ULONG in = 0;
    EXPECT_EQ(STATUS_PENDING, KtStartDeviceIoControl(file_, TOY_IOCTL_PEND, &in, sizeof in, nullptr, 0, &pending));
    EXPECT_FALSE(KtRequestDone(pending));
    EXPECT_EQ(STATUS_TIMEOUT, KtWaitRequest(pending, 1000, nullptr));

    ULONG completed = 0;
    ToyLogClear();
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_COMPLETE_QUEUED, 0, &completed));
    EXPECT_EQ(1u, completed);
    EXPECT_TRUE(KtRequestDone(pending));
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(pending, 0, nullptr));
    KtFreeRequest(pending);
    // The queued request's completion runs (inside the second request) before the second
    // request's own.
    std::vector<std::string> expected = {"lower:dispatch", "lower:complete", "upper:completion",
                                         "upper:completion"};
    EXPECT_EQ(expected, ToyLogEvents());
}

TEST_F(IoTest, CancelCompletesAQueuedRequestOnce)
{
    KT_REQUEST pending;
    ULONG in = 0;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(file_, TOY_IOCTL_PEND, &in, sizeof in, nullptr, 0, &pending));
    EXPECT_TRUE(KtCancelRequest(pending));
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(pending, 0, nullptr));
    EXPECT_FALSE(KtCancelRequest(pending));
    KtFreeRequest(pending);
    ULONG completed = 99;
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_COMPLETE_QUEUED, 0, &completed));
    EXPECT_EQ(0u, completed);
}

TEST_F(IoTest, ClosingTheFileCancelsEveryRequestStillPendingOnIt)
{
    KT_REQUEST pending[3];
    ULONG in = 0;
    for (KT_REQUEST& r : pending)
        ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(file_, TOY_IOCTL_PEND, &in, sizeof in, nullptr, 0, &r));
    KT_REQUEST done;
    ASSERT_EQ(STATUS_SUCCESS, KtStartDeviceIoControl(file_, TOY_IOCTL_ECHO, &in, sizeof in, nullptr, 0, &done));
    KtFreeRequest(done);
    EXPECT_EQ(STATUS_SUCCESS, KtCloseFile(file_));
    file_ = nullptr;
    for (KT_REQUEST r : pending) {
        EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(r, 0, nullptr));
        KtFreeRequest(r);
    }
    ASSERT_EQ(STATUS_SUCCESS, KtOpenFile("\\\\.\\TOY0", &file_));
    ULONG completed = 99;
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_COMPLETE_QUEUED, 0, &completed));
    EXPECT_EQ(0u, completed);
}

TEST_F(IoTest, CancelRacingCompletionCompletesEveryRequestExactlyOnce)
{
    // Three threads per round: one queues requests, one cancels them, one completes the queue.
    // The layer stops the process on a double completion or a completion with a cancel routine
    // still set; ThreadSanitizer (check-tsan) watches the locking.
    const int rounds = 150;
    const int perRound = 4;
    int cancelled = 0, succeeded = 0;
    for (int round = 0; round < rounds; round++) {
        KT_REQUEST requests[perRound];
        ULONG in = 0;
        for (auto& r : requests)
            ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(file_, TOY_IOCTL_PEND, &in, sizeof in, nullptr, 0, &r));
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = perRound - 1; i >= 0; i--)
                KtCancelRequest(requests[i]);
        });
        std::thread completer([&] {
            while (!go)
                std::this_thread::yield();
            ULONG c = 0, out = 0;
            ULONG_PTR n;
            KtDeviceIoControl(file_, TOY_IOCTL_COMPLETE_QUEUED, &c, sizeof c, &out, sizeof out, &n);
        });
        go = true;
        KtLeaveClock();
        canceller.join();
        completer.join();
        KtJoinClock();
        for (auto& r : requests) {
            NTSTATUS s = KtWaitRequest(r, MAXULONG, nullptr);
            ASSERT_TRUE(s == STATUS_SUCCESS || s == STATUS_CANCELLED) << std::hex << s;
            (s == STATUS_SUCCESS ? succeeded : cancelled)++;
            KtFreeRequest(r);
        }
    }
    EXPECT_EQ(rounds * perRound, succeeded + cancelled);
    ULONG left = 99;
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_COMPLETE_QUEUED, 0, &left));
    EXPECT_EQ(0u, left);
}

TEST_F(IoTest, TimerDpcAndWorkItemCompleteRequestsOnTheVirtualClock)
{
    ULONG start = ULONG(KtNowMs());
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_DELAYED, 5000));
    EXPECT_EQ(start + 5000, KtNowMs());

    ULONG irql = 99;
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_WORKITEM, 0, &irql));
    EXPECT_EQ(ULONG(PASSIVE_LEVEL), irql);

    // A periodic timer every 250 ms, four times: completes at 250, 500, 750, 1000 ms from now.
    ULONG in[2] = {250, 4};
    ULONG times[4] = {};
    ULONG_PTR n = 0;
    ULONG t0 = ULONG(KtNowMs());
    EXPECT_EQ(STATUS_SUCCESS, KtDeviceIoControl(file_, TOY_IOCTL_PERIODIC, in, sizeof in, times, sizeof times, &n));
    ASSERT_EQ(sizeof times, n);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(t0 + 250 * (i + 1), times[i]);

    // Forwarding synchronously waits for the lower device's timer.
    ToyLogClear();
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_FORWARD_SYNC, 20));
    std::vector<std::string> expected = {"lower:dispatch", "lower:timer", "upper:after-forward"};
    EXPECT_EQ(expected, ToyLogEvents());
}

TEST_F(IoTest, TheVirtualClockStandsStillWhileAProgramThreadRunsTheDriver)
{
    // A program's thread outside the clock runs a dispatch that takes real time; meanwhile the
    // test's thread sleeps on the virtual clock in short steps, as a program's poll loop does.
    std::atomic<bool> done{false};
    ULONG passed = 99;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::thread program([&] {
        ULONG in = 50;
        ULONG_PTR n = 0;
        status = KtDeviceIoControl(file_, TOY_IOCTL_BUSY, &in, sizeof in, &passed, sizeof passed, &n);
        done = true;
    });
    while (!done)
        KtSleepMs(10);
    program.join();
    EXPECT_EQ(STATUS_SUCCESS, status);
    // The driver saw no time pass that it did not wait for: a time-out of its own could not
    // expire in the middle of its work.
    EXPECT_EQ(0u, passed);
}

TEST_F(IoTest, DriverBuiltRequestsAndAllocationFailures)
{
    ULONG out = 0;
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_BUILD_INTERNAL, 21, &out));
    EXPECT_EQ(42u, out);
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_ALLOC_IRP, 50, &out));
    EXPECT_EQ(100u, out);

    KtPoolFailAllocation(1);
    EXPECT_EQ(STATUS_NO_MEMORY, Control(TOY_IOCTL_BUILD_INTERNAL, 1));
    KtPoolFailAllocation(1);
    EXPECT_EQ(STATUS_NO_MEMORY, Control(TOY_IOCTL_ALLOC_IRP, 1));
    KtPoolFailAllocation(1);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Control(TOY_IOCTL_WORKITEM, 0));
    EXPECT_EQ(STATUS_SUCCESS, Control(TOY_IOCTL_ALLOC_IRP, 2, &out));
    EXPECT_EQ(4u, out);
}

TEST_F(IoTest, ErrorLogEntriesKeepTheirInsertionString)
{
    const char text[] = "Toy SN[1234]";
    ULONG_PTR n;
    EXPECT_EQ(STATUS_SUCCESS, KtDeviceIoControl(file_, TOY_IOCTL_LOG_ERROR, text, ULONG(strlen(text)), nullptr, 0, &n));
    ASSERT_EQ(1u, KtErrorLogCount());
    KT_ERROR_LOG_ENTRY e;
    ASSERT_TRUE(KtErrorLogGet(0, &e));
    EXPECT_STREQ("\\Device\\ToyLower", e.Source);
    EXPECT_EQ(NTSTATUS(0x40060001), e.ErrorCode);
    EXPECT_EQ(1, e.NumberOfStrings);
    EXPECT_STREQ("Toy SN[1234]\n", e.Strings);
    EXPECT_EQ(nullptr, IoAllocateErrorLogEntry(ToyLower(), ERROR_LOG_MAXIMUM_SIZE + 1));
}

TEST_F(IoTest, LeakReportNamesWhatTheDriverLeftBehind)
{
    ULONG_PTR n;
    KtDeviceIoControl(file_, TOY_IOCTL_LEAK, nullptr, 0, nullptr, 0, &n);
    char report[2048];
    // The leaked block and link, plus what the driver has not removed yet: its two devices and
    // the TOY0 link.
    EXPECT_EQ(5u, KtLeakReport(report, sizeof report));
    EXPECT_NE(nullptr, strstr(report, "\\Device\\ToyUpper of \\Driver\\Toy was not deleted"));
    EXPECT_NE(nullptr, strstr(report, "symbolic link \\DosDevices\\TOYLEAK -> \\Device\\ToyLower"));
    EXPECT_NE(nullptr, strstr(report, "pool tag 'Toy ': 1 block(s), 10 bytes"));
    // Devices still present count as well.
    EXPECT_EQ(STATUS_SUCCESS, KtCloseFile(file_));
    file_ = nullptr;
    ToyRemoveDevices(driver_);
    PDEVICE_OBJECT extra;
    IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &extra);
    char report2[2048];
    KtLeakReport(report2, sizeof report2);
    EXPECT_NE(nullptr, strstr(report2, "(unnamed) of \\Driver\\Toy was not deleted"));
    IoDeleteDevice(extra);
    // Start afresh so that TearDown finds a clean layer.
    KtStop();
    KtStart(KtClockVirtual);
    ASSERT_EQ(STATUS_SUCCESS, KtLoadDriver("Toy", ToyDriverEntry, &driver_));
}

TEST_F(IoTest, DeletionIsDeferredWhileAFileIsOpen)
{
    // The toy's devices go away while TOY0 is open; the lower device object stays valid until
    // the file is closed.
    ToyRemoveDevices(driver_);
    EXPECT_EQ(nullptr, KtFindDevice("\\Device\\ToyLower"));
    char report[1024];
    EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << report;
    // The stack is gone: close goes to the (deleted) lower device itself.
    KtCloseFile(file_);
    file_ = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, ToyDriverEntry(driver_, nullptr));
}

TEST_F(IoTest, KernelFileHandlesReachDevicesByName)
{
    KtCloseFile(file_);
    file_ = nullptr;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\DosDevices\\TOY0");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE h;
    IO_STATUS_BLOCK iosb;
    ASSERT_EQ(STATUS_SUCCESS, ZwCreateFile(&h, GENERIC_READ, &oa, &iosb, NULL, 0, 0, FILE_OPEN, 0, NULL, 0));
    PFILE_OBJECT file;
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(h, 0, *IoFileObjectType, KernelMode, (PVOID*)&file, NULL));
    EXPECT_EQ(ToyUpper(), IoGetRelatedDeviceObject(file));
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(h));
    EXPECT_EQ(STATUS_INVALID_HANDLE, ZwClose(h));
    // Still referenced: the file stays open (the exclusive device refuses another open).
    KT_HANDLE other;
    EXPECT_EQ(STATUS_ACCESS_DENIED, KtOpenFile("\\\\.\\TOY0", &other));
    ObDereferenceObject(file);
    EXPECT_EQ(STATUS_SUCCESS, KtOpenFile("\\\\.\\TOY0", &file_));

    PVOID object;
    RtlInitUnicodeString(&name, u"\\Driver\\Toy");
    EXPECT_EQ(STATUS_SUCCESS, ObReferenceObjectByName(&name, OBJ_CASE_INSENSITIVE, NULL, 0, *IoDriverObjectType, KernelMode, NULL, &object));
    EXPECT_EQ(driver_, object);
}

// Faults a driver can make, caught with a message.
using IoDeathTest = IoTest;

TEST_F(IoDeathTest, BrokenPendingAndCompletionRulesStopTheTest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ULONG in = 0;
    KT_REQUEST r;
    EXPECT_DEATH(
        {
            g_toyFaults.upperForgetsPendingMark = true;
            KtStartDeviceIoControl(file_, TOY_IOCTL_PEND, &in, sizeof in, nullptr, 0, &r);
            Control(TOY_IOCTL_COMPLETE_QUEUED, 0);
        },
        "without calling IoMarkIrpPending although the driver below returned STATUS_PENDING");
    EXPECT_DEATH(
        {
            g_toyFaults.lowerForgetsPendingMark = true;
            KtStartDeviceIoControl(file_, TOY_IOCTL_PEND, &in, sizeof in, nullptr, 0, &r);
            Control(TOY_IOCTL_COMPLETE_QUEUED, 0);
        },
        "returned STATUS_PENDING without calling IoMarkIrpPending");
    EXPECT_DEATH(
        {
            g_toyFaults.lowerReturnsWithoutCompleting = true;
            KtStartDeviceIoControl(file_, TOY_IOCTL_PEND, &in, sizeof in, nullptr, 0, &r);
        },
        "returned 0x0 without completing the IRP");
}

TEST_F(IoDeathTest, StackOverrunAndDoubleCompletionStopTheTest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PIRP irp = IoAllocateIrp(1, FALSE);
            PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
            sp->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            sp->Parameters.DeviceIoControl.IoControlCode = TOY_INTERNAL_NO_STACK;
            IoCallDriver(ToyUpper(), irp);
        },
        "has no stack location left");
    EXPECT_DEATH(
        {
            IO_STATUS_BLOCK iosb;
            PIRP irp = IoBuildDeviceIoControlRequest(TOY_IOCTL_ECHO, ToyLower(), NULL, 0, NULL, 0,
                                                     FALSE, NULL, &iosb);
            IoSetNextIrpStackLocation(irp);
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        },
        "completed twice");
    EXPECT_DEATH(
        {
            PIRP irp = IoAllocateIrp(1, FALSE);
            IoSetNextIrpStackLocation(irp);
            IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP) {});
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        },
        "still has the cancel routine");
    EXPECT_DEATH(IoDeleteDevice(ToyUpper()), "while it is still attached to .* .call IoDetachDevice first.");
}

}  // namespace
