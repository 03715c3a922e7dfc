// What programs do with devices (host.h): load drivers, open files, send requests and wait for
// them; and the kernel's own file handles (ZwCreateFile, ZwClose).
#include "platform/kernel/iomanager.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/zw.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace kernel {

// Turns a program's calls into IRPs sent to the top device of a file's stack. Start builds the
// IRP, dispatches it and hands back a request; a callback run at completion copies the result out,
// stores the status and signals the request's event. KtWaitRequest and KtFreeRequest wait on that
// event, and Run chains start, wait and free for the synchronous calls. A started request has to
// be freed by its program, even after its file is closed; g_liveLock keeps close and free from
// meeting on the link between the two. ZwCreateFile and ZwClose bypass requests and work on the
// handle table.
void (*g_closeKey)(void* key) = nullptr;

namespace {
const ULONG kUserBufferTag = POOL_TAG('I', 'o', 'U', 'b');
}

}  // namespace kernel

// Holds the file reference that KtOpenFile obtained and KtCloseFile gives back. The requests in
// the set are not owned: closing the file detaches them, and KtFreeRequest deletes them.
struct _KT_FILE {
    PFILE_OBJECT file;
    std::set<struct _KT_REQUEST*> live;  // requests started on the file and not yet freed (g_liveLock)
};

// Allocated in Start and deleted in KtFreeRequest. The dispatching thread and the completion
// callback both write here, possibly at the same time, so the dispatch and completion results are
// written under the request's own lock. Once the event is set, the status block is final and is
// read without that lock.
struct _KT_REQUEST {
    KEVENT done;
    IO_STATUS_BLOCK iosb;
    PIRP irp = nullptr;
    UCHAR major = 0;
    std::mutex lock;
    bool dispatchReturned = false;
    NTSTATUS dispatchStatus = 0;
    bool completed = false;
    // PendingReturned as it stood when completion reached the callback; CheckPendingAgreement
    // takes it as the proof that the IRP was marked pending.
    bool pendingAtTop = false;
    void* out = nullptr;
    ULONG outMax = 0;
    bool copyBack = false;
    KT_HANDLE owner = nullptr;  // the file it was started on, until that is closed (g_liveLock)
};

// Guards the files' lists of live requests and the requests' owners.
std::mutex g_liveLock;

using kernel::Fail;
using kernel::IoManager;
using kernel::Private;

namespace {

// The dispatch routine's return and the IRP's completion must agree: STATUS_PENDING only when
// the IRP was marked pending; any other status only when the IRP is complete.
// A program's thread takes part in the virtual clock while the driver runs on it: time stands
// still until the driver's work on the request is done or it waits, as on a processor that runs
// the request. A thread outside the clock would otherwise let the clock jump to the next timer
// (a write's time-out) in the middle of the dispatch.
class TakingPart {
public:
    // Joins only when the thread is not yet a participant, and remembers that. Run holds one of
    // these around Start, which makes its own; the inner one finds the thread joined and so does
    // not leave the clock when Start returns, before the wait has begun.
    TakingPart() : joined_(!kernel::Self().participant)
    {
        if (joined_)
            kernel::Scheduler::Get().Join();
    }
    ~TakingPart()
    {
        if (joined_)
            kernel::Scheduler::Get().Leave();
    }
    TakingPart(const TakingPart&) = delete;
    TakingPart& operator=(const TakingPart&) = delete;

private:
    bool joined_;
};

// Called with r->lock held from both sides, the callback and Start, since either may come last.
// While the dispatch routine is still running the check is put off. With STATUS_PENDING returned
// and the IRP not yet complete, nothing can be judged, and the callback's later call decides. With
// STATUS_SUCCESS returned and completed still false, it fails at once.
void CheckPendingAgreement(KT_REQUEST r)
{
    if (!r->dispatchReturned)
        return;
    if (r->dispatchStatus == STATUS_PENDING) {
        if (r->completed && !r->pendingAtTop)
            Fail("dispatch routine for major function 0x%x returned STATUS_PENDING without "
                 "calling IoMarkIrpPending",
                 r->major);
    } else if (!r->completed) {
        Fail("dispatch routine for major function 0x%x returned 0x%X without completing the "
             "IRP (return STATUS_PENDING after IoMarkIrpPending, or complete it first)",
             r->major, unsigned(r->dispatchStatus));
    }
}

// Returns the dispatch routine's status, which may be STATUS_PENDING. *requestOut stays null only
// when no system buffer could be had; a request the driver refuses still yields one that must be
// freed. The caller's output buffer must stay valid until the request is done, because the
// callback or the driver may write to it after this returns.
NTSTATUS Start(KT_HANDLE h, UCHAR major, ULONG code, const void* in, ULONG inLength, void* out,
               ULONG outLength, KT_REQUEST* requestOut, FILE_INFORMATION_CLASS infoClass = FileBasicInformation)
{
    kernel::CheckMayWait("a file request");
    TakingPart part;
    *requestOut = nullptr;
    PFILE_OBJECT file = h->file;
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    // Either device's flag is enough, so a file whose own device asks for buffered I/O gets a
    // system buffer even when the device attached on top lacks the flag.
    bool buffered = (file->DeviceObject->Flags & DO_BUFFERED_IO) || (top->Flags & DO_BUFFERED_IO);
    // The system buffer is made first: a program may ask for more than the pool gives, and the
    // request then fails before it reaches the driver.
    ULONG bufferSize = 0;
    bool needsBuffer = false;
    switch (major) {
    case IRP_MJ_DEVICE_CONTROL:
        // Input and output share one buffer, so it takes the larger length: 16 bytes in and 64 out
        // give 64. With both lengths zero, or with METHOD_NEITHER, none is made.
        bufferSize = inLength > outLength ? inLength : outLength;
        needsBuffer = METHOD_FROM_CTL_CODE(code) != METHOD_NEITHER && bufferSize;
        break;
    case IRP_MJ_READ:
    case IRP_MJ_QUERY_INFORMATION:
        bufferSize = outLength;
        needsBuffer = buffered || major == IRP_MJ_QUERY_INFORMATION;
        break;
    case IRP_MJ_WRITE:
    case IRP_MJ_SET_INFORMATION:
        bufferSize = inLength;
        needsBuffer = buffered || major == IRP_MJ_SET_INFORMATION;
        break;
    default:
        break;
    }
    void* made = nullptr;
    if (needsBuffer) {
        // A zero-length buffered read or write still gets one byte, so a null result here means
        // failure and the driver sees a non-null system buffer.
        made = kernel::Pool::Get().Allocate(NonPagedPool, bufferSize ? bufferSize : 1, kernel::kUserBufferTag, false,
                                            true);
        if (!made)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    // No early return follows. Whatever the driver answers, the IRP and request made from here on
    // reach the caller and are released through KtFreeRequest.
    PIRP irp = IoManager::Get().NewIrp(top->StackSize, kernel::IrpKind::User, false);
    auto* r = new _KT_REQUEST;
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        h->live.insert(r);
        r->owner = h;
    }
    // A notification event stays signalled once set, so polling, repeated waits and the final wait
    // in KtFreeRequest all see the same completion.
    KeInitializeEvent(&r->done, NotificationEvent, FALSE);
    r->irp = irp;
    r->major = major;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = major;
    sp->FileObject = file;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->RequestorMode = UserMode;
    // The status the request ends with if a driver completes the IRP without setting one.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    kernel::IrpPrivate* p = Private(irp);
    // Zeroes the buffer before copying the input, so the driver finds no stale pool contents in
    // it. ownsSystemBuffer is false because the completion callback frees this buffer itself.
    auto buffer = [&](ULONG size, const void* copyIn) {
        void* b = made;
        memset(b, 0, size);
        if (copyIn && size)
            memcpy(b, copyIn, size);
        irp->AssociatedIrp.SystemBuffer = b;
        p->ownsSystemBuffer = false;
        return b;
    };
    void* systemBuffer = nullptr;
    switch (major) {
    case IRP_MJ_DEVICE_CONTROL: {
        sp->Parameters.DeviceIoControl.IoControlCode = code;
        sp->Parameters.DeviceIoControl.InputBufferLength = inLength;
        sp->Parameters.DeviceIoControl.OutputBufferLength = outLength;
        if (METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER) {
            sp->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(in);
            irp->UserBuffer = out;
        } else {
            ULONG size = inLength > outLength ? inLength : outLength;
            if (size) {
                systemBuffer = buffer(size, nullptr);
                // Only inLength bytes are copied; the rest stays zero. With 4 bytes in and 16 out,
                // bytes 4 to 15 are zero when the driver sees them.
                if (in && inLength)
                    memcpy(systemBuffer, in, inLength);
            }
            irp->UserBuffer = out;
            r->copyBack = out && outLength;
        }
        break;
    }
    case IRP_MJ_READ:
        sp->Parameters.Read.Length = outLength;
        if (buffered) {
            systemBuffer = buffer(outLength, nullptr);
            r->copyBack = outLength != 0;
        }
        irp->UserBuffer = out;
        break;
    case IRP_MJ_WRITE:
        sp->Parameters.Write.Length = inLength;
        if (buffered)
            systemBuffer = buffer(inLength, in);
        irp->UserBuffer = const_cast<void*>(in);
        break;
    case IRP_MJ_QUERY_INFORMATION:
        sp->Parameters.QueryFile.Length = outLength;
        sp->Parameters.QueryFile.FileInformationClass = infoClass;
        systemBuffer = buffer(outLength, nullptr);
        r->copyBack = outLength != 0;
        break;
    case IRP_MJ_SET_INFORMATION:
        sp->Parameters.SetFile.Length = inLength;
        sp->Parameters.SetFile.FileInformationClass = infoClass;
        systemBuffer = buffer(inLength, in);
        break;
    default:
        break;
    }
    r->out = out;
    r->outMax = outLength;
    // May run inside IoCallDriver below or after Start has returned, hence the captures by value.
    // The order matters: data is copied out before the buffer is freed, and the results are stored
    // before the event lets a waiter read them.
    p->onTop = [r, systemBuffer](PIRP done) {
        // NT_ERROR rather than !NT_SUCCESS: a warning such as STATUS_BUFFER_OVERFLOW still
        // delivers the part of the data that fitted.
        if (r->copyBack && systemBuffer && !NT_ERROR(done->IoStatus.Status)) {
            ULONG_PTR n = done->IoStatus.Information;
            // Limits the copy to the caller's buffer. If a driver reports 100 bytes for a 64-byte
            // buffer, 64 are copied, while the status block keeps the 100.
            if (n > r->outMax)
                n = r->outMax;
            memcpy(r->out, systemBuffer, n);
        }
        if (systemBuffer)
            kernel::Pool::Get().Free(systemBuffer, kernel::kUserBufferTag, true);
        done->AssociatedIrp.SystemBuffer = nullptr;
        {
            std::lock_guard<std::mutex> g(r->lock);
            r->iosb = done->IoStatus;
            r->completed = true;
            r->pendingAtTop = done->PendingReturned != 0;
            CheckPendingAgreement(r);
        }
        // Set after the lock is released: a woken waiter may go straight on to KtFreeRequest,
        // which deletes the request and the mutex with it.
        KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
    };
    // The IRP may already be complete when this returns. The request is still there, since the
    // caller has not yet been given it and closing the file does not delete requests.
    NTSTATUS status = IoCallDriver(top, irp);
    {
        std::lock_guard<std::mutex> g(r->lock);
        r->dispatchReturned = true;
        r->dispatchStatus = status;
        CheckPendingAgreement(r);
    }
    *requestOut = r;
    return status;
}

NTSTATUS Run(KT_HANDLE h, UCHAR major, ULONG code, const void* in, ULONG inLength, void* out,
             ULONG outLength, ULONG_PTR* information, FILE_INFORMATION_CLASS infoClass = FileBasicInformation)
{
    TakingPart part;  // through the wait as well: no gap between the dispatch and the wait
    KT_REQUEST r;
    NTSTATUS started = Start(h, major, code, in, inLength, out, outLength, &r, infoClass);
    // No request means the system buffer could not be allocated: the driver was not called and
    // there is nothing to wait for or free.
    if (!r) {
        if (information)
            *information = 0;
        return started;
    }
    ULONG_PTR info = 0;
    NTSTATUS status = KtWaitRequest(r, MAXULONG, &info);
    if (information)
        *information = info;
    KtFreeRequest(r);
    return status;
}

}  // namespace

extern "C" {

// Runs the driver's entry routine on the calling thread. On failure the driver object is deleted
// and *driverOut stays null.
NTSTATUS KtLoadDriver(PCSTR name, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* driverOut)
{
    kernel::CheckMayWait("KtLoadDriver");
    *driverOut = nullptr;
    PDRIVER_OBJECT driver = IoManager::Get().CreateDriver(name, false);
    driver->DriverInit = entry;
    NTSTATUS status = entry(driver, &Private(driver)->registryPath);
    // The entry routine must come back at PASSIVE_LEVEL with no spin lock held; this is checked
    // before its status is looked at, so a failing driver is held to it too.
    if (kernel::Self().irql != PASSIVE_LEVEL || kernel::Self().spinLocksHeld)
        Fail("DriverEntry of %s returned at IRQL %d", name, kernel::Self().irql);
    if (!NT_SUCCESS(status)) {
        IoManager::Get().DeleteDriver(driver);
        return status;
    }
    {
        std::lock_guard<std::mutex> lk(IoManager::Get().Lock());
        // Devices made inside the entry routine become ready here, under the I/O manager's lock
        // that guards the walk. A device the driver creates later is not reached by this loop.
        for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice)
            d->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    }
    *driverOut = driver;
    return status;
}

void KtUnloadDriver(PDRIVER_OBJECT driver)
{
    kernel::CheckMayWait("KtUnloadDriver");
    if (driver->DriverUnload)
        driver->DriverUnload(driver);
    // The driver object is deleted only if no device is left on it after the unload routine;
    // otherwise it stays, as the remaining devices still refer to it.
    if (!driver->DeviceObject)
        IoManager::Get().DeleteDriver(driver);
}

NTSTATUS KtOpenFile(PCSTR name, KT_HANDLE* handle)
{
    kernel::CheckMayWait("KtOpenFile");
    TakingPart part;
    *handle = nullptr;
    PFILE_OBJECT file;
    NTSTATUS status = IoManager::Get().OpenFile(name, &file);
    if (!NT_SUCCESS(status))
        return status;
    *handle = new _KT_FILE;
    (*handle)->file = file;
    return status;
}

NTSTATUS KtCloseFile(KT_HANDLE h)
{
    kernel::CheckMayWait("KtCloseFile");
    TakingPart part;
    if (!h)
        return STATUS_INVALID_HANDLE;
    // Every request still pending on the file is cancelled first; what a driver keeps after
    // that its cleanup must end.
    {
        // The lock is held through the cancelling: KtFreeRequest must take it before it frees an
        // IRP, so no IRP in the set can vanish between the check and IoCancelIrp.
        std::lock_guard<std::mutex> g(g_liveLock);
        for (KT_REQUEST r : h->live) {
            // Detaches the request, so that a later KtFreeRequest does not reach into the handle
            // deleted below.
            r->owner = nullptr;
            if (!KtRequestDone(r))
                IoCancelIrp(r->irp);
        }
        h->live.clear();
    }
    IoManager::Get().DereferenceFile(h->file);
    delete h;
    return STATUS_SUCCESS;
}

NTSTATUS KtDeviceIoControl(KT_HANDLE h, ULONG code, const void* in, ULONG inLength, void* out,
                           ULONG outLength, ULONG_PTR* returned)
{
    return Run(h, IRP_MJ_DEVICE_CONTROL, code, in, inLength, out, outLength, returned);
}

NTSTATUS KtReadFile(KT_HANDLE h, void* buffer, ULONG length, ULONG_PTR* read)
{
    return Run(h, IRP_MJ_READ, 0, nullptr, 0, buffer, length, read);
}

NTSTATUS KtWriteFile(KT_HANDLE h, const void* buffer, ULONG length, ULONG_PTR* written)
{
    return Run(h, IRP_MJ_WRITE, 0, buffer, length, nullptr, 0, written);
}

NTSTATUS KtFlushFile(KT_HANDLE h)
{
    return Run(h, IRP_MJ_FLUSH_BUFFERS, 0, nullptr, 0, nullptr, 0, nullptr);
}

NTSTATUS KtQueryInformationFile(KT_HANDLE h, FILE_INFORMATION_CLASS infoClass, void* buffer,
                                ULONG length, ULONG_PTR* returned)
{
    return Run(h, IRP_MJ_QUERY_INFORMATION, 0, nullptr, 0, buffer, length, returned, infoClass);
}

NTSTATUS KtSetInformationFile(KT_HANDLE h, FILE_INFORMATION_CLASS infoClass, const void* buffer,
                              ULONG length)
{
    return Run(h, IRP_MJ_SET_INFORMATION, 0, buffer, length, nullptr, 0, nullptr, infoClass);
}

NTSTATUS KtStartDeviceIoControl(KT_HANDLE h, ULONG code, const void* in, ULONG inLength,
                                void* out, ULONG outLength, KT_REQUEST* request)
{
    return Start(h, IRP_MJ_DEVICE_CONTROL, code, in, inLength, out, outLength, request);
}

NTSTATUS KtStartRead(KT_HANDLE h, void* buffer, ULONG length, KT_REQUEST* request)
{
    return Start(h, IRP_MJ_READ, 0, nullptr, 0, buffer, length, request);
}

NTSTATUS KtStartWrite(KT_HANDLE h, const void* buffer, ULONG length, KT_REQUEST* request)
{
    return Start(h, IRP_MJ_WRITE, 0, buffer, length, nullptr, 0, request);
}

BOOLEAN KtRequestDone(KT_REQUEST r)
{
    return KeReadStateEvent(&r->done) ? TRUE : FALSE;
}

NTSTATUS KtWaitRequest(KT_REQUEST r, ULONG timeoutMs, ULONG_PTR* information)
{
    LARGE_INTEGER timeout;
    // A negative time is relative and counts 100 ns units: 250 ms becomes -2500000. The widening
    // comes before the multiplication, which would overflow 32 bits for long waits. MAXULONG
    // passes no time-out at all.
    timeout.QuadPart = -LONGLONG(timeoutMs) * 10000;
    NTSTATUS s = KeWaitForSingleObject(&r->done, Executive, KernelMode, FALSE,
                                       timeoutMs == MAXULONG ? nullptr : &timeout);
    // The request is still running and *information is left as it was; the caller may wait again
    // or cancel, and still has to free it.
    if (s == STATUS_TIMEOUT)
        return STATUS_TIMEOUT;
    if (information)
        *information = r->iosb.Information;
    return r->iosb.Status;
}

// FALSE means there was nothing to cancel or IoCancelIrp found no cancel routine. TRUE does not
// end the request's life: it must still be waited for and freed.
BOOLEAN KtCancelRequest(KT_REQUEST r)
{
    if (KtRequestDone(r))
        return FALSE;
    return IoCancelIrp(r->irp);
}

void KtFreeRequest(KT_REQUEST r)
{
    if (!r)
        return;
    // Blocks without limit until completion, because the driver and the callback use the IRP and
    // the request until then. A request that may stay pending should be cancelled first.
    KeWaitForSingleObject(&r->done, Executive, KernelMode, FALSE, nullptr);
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        // The owner is null once the file has been closed, and its set is gone with it.
        if (r->owner)
            r->owner->live.erase(r);
    }
    IoManager::Get().FreeIrp(r->irp);
    delete r;
}

PDEVICE_OBJECT KtFindDevice(PCSTR name)
{
    return IoManager::Get().FindDevice(name);
}

BOOLEAN KtSymbolicLinkExists(PCSTR name)
{
    return IoManager::Get().LinkExists(name) ? TRUE : FALSE;
}

NTSTATUS KtDefineDosDevice(PCSTR name, PCSTR target)
{
    if (!name || !target)
        return STATUS_INVALID_PARAMETER;
    return IoManager::Get().DefineDosName(name, target);
}

NTSTATUS KtRemoveDosDevice(PCSTR name)
{
    if (!name)
        return STATUS_INVALID_PARAMETER;
    return IoManager::Get().RemoveDosName(name);
}

NTSTATUS KtQueryDosDevice(PCSTR name, char* target, SIZE_T size)
{
    if (!name)
        return STATUS_INVALID_PARAMETER;
    std::string text;
    NTSTATUS status = IoManager::Get().QueryDosName(name, text);
    if (!NT_SUCCESS(status))
        return status;
    // The size includes the terminating zero: a target of 10 characters needs 11 bytes. A null
    // target gets the same answer as a short one, and neither tells the length needed.
    if (!target || size < text.size() + 1)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(target, text.c_str(), text.size() + 1);
    return STATUS_SUCCESS;
}

ULONG KtErrorLogCount(void)
{
    return ULONG(IoManager::Get().ErrorLog().size());
}

BOOLEAN KtErrorLogGet(ULONG index, KT_ERROR_LOG_ENTRY* entry)
{
    // Works on its own copy of the log, so the bounds check and the read see the same entries.
    // With 3 entries, index 3 gives FALSE and *entry is untouched.
    auto log = IoManager::Get().ErrorLog();
    if (index >= log.size())
        return FALSE;
    *entry = log[index];
    return TRUE;
}

NTSTATUS ZwCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK iosb, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG disposition, ULONG options, PVOID ea, ULONG eaLength)
{
    (void)access;
    (void)allocationSize;
    (void)fileAttributes;
    (void)shareAccess;
    (void)disposition;
    (void)options;
    (void)ea;
    (void)eaLength;
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "ZwCreateFile");
    *handle = nullptr;
    if (!attributes || !attributes->ObjectName)
        return STATUS_OBJECT_NAME_INVALID;
    PFILE_OBJECT file;
    NTSTATUS status = IoManager::Get().OpenFile(kernel::Narrow(attributes->ObjectName), &file);
    // Filled in for a failed open as well, but not when the name is missing, since that returns
    // earlier.
    if (iosb) {
        iosb->Status = status;
        iosb->Information = 0;
    }
    if (!NT_SUCCESS(status))
        return status;
    *handle = IoManager::Get().AddHandle(kernel::HandleKind::File, file);
    return status;
}

NTSTATUS ZwClose(HANDLE handle)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
    kernel::HandleKind kind;
    void* object;
    IoManager& io = IoManager::Get();
    if (!io.FindHandle(handle, kind, object))
        return STATUS_INVALID_HANDLE;
    // The handle is removed before the object is let go, so it no longer resolves while the file's
    // teardown runs, and closing it twice in a row gives STATUS_INVALID_HANDLE.
    io.RemoveHandle(handle);
    // A file handle gives back the reference taken by the open. Other kinds go to the g_closeKey
    // hook; while that is null, removing the handle is all that happens.
    if (kind == kernel::HandleKind::File)
        io.DereferenceFile(static_cast<PFILE_OBJECT>(object));
    else if (kernel::g_closeKey)
        kernel::g_closeKey(object);
    return STATUS_SUCCESS;
}

}  // extern "C"
