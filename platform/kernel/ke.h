/* Interrupt request levels, spin locks, dispatcher objects (events and timers), deferred
 * procedure calls, waits and time.
 *
 * Every thread carries its IRQL. Spin locks raise it to DISPATCH_LEVEL; DPCs run at
 * DISPATCH_LEVEL on the layer's DPC thread; work items and Plug and Play run at PASSIVE_LEVEL.
 * A wait or delay at raised IRQL (or while a spin lock is held) stops the process with a message
 * that names the call, as the system's verifier would.
 *
 * One clock drives waits, delays, timers and the system time. Under test it is virtual: it stands
 * still while any taking-part thread runs and jumps to the next deadline once all of them are
 * blocked in this layer (see host.h). */
#ifndef PLATFORM_KERNEL_KE_H
#define PLATFORM_KERNEL_KE_H

#include "platform/kernel/ktypes.h"
#include "platform/kernel/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

#define KernelMode 0
#define UserMode 1

typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 6, Suspended = 5 } KWAIT_REASON;

typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;

/* Common head of the objects a thread can wait on. */
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Initialized;
    UCHAR Reserved[2];
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

struct _KDPC;
typedef void KDEFERRED_ROUTINE(struct _KDPC *Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE *PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    UCHAR Inserted;
    UCHAR Reserved;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
} KDPC, *PKDPC, *PRKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime; /* interrupt time of the next expiry while inserted */
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    LONG Period; /* milliseconds, 0 for a one-shot timer */
    BOOLEAN Inserted;
    ULONGLONG Sequence;
} KTIMER, *PKTIMER, *PRKTIMER;

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK *PKSPIN_LOCK;

/* IRQL */
KIRQL KeGetCurrentIrql(void);
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel(void);

/* Spin locks. Acquiring raises to DISPATCH_LEVEL; acquiring a lock the thread already holds, or
 * releasing one it does not hold, stops the process. */
void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

/* Events */
void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
void KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

/* Waits on an event or a timer. Timeout: NULL waits without limit, negative values are relative
 * (100 ns units), positive ones absolute system times, zero only tests the state (allowed at
 * DISPATCH_LEVEL). Returns STATUS_SUCCESS or STATUS_TIMEOUT. */
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);

/* Sleeps for Interval (negative: relative, 100 ns units). PASSIVE_LEVEL or APC_LEVEL only. */
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);

/* Timers. A DPC given to KeSetTimer(Ex) is queued at every expiry. Setting a timer that is
 * already set replaces its expiry; both return TRUE when the timer was set before. */
void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

/* Deferred procedure calls, run one at a time at DISPATCH_LEVEL in the order queued. */
void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
/* Waits until every DPC queued so far has run. PASSIVE_LEVEL only. */
void KeFlushQueuedDpcs(void);

/* Time: system time in 100 ns units since 1601-01-01 UTC; interrupt time in 100 ns units since
 * the layer started; the tick count in units of KeQueryTimeIncrement(). */
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONGLONG KeQueryInterruptTime(void);
void KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement(void);

/* Stops the process with the code and parameters, like a system crash. */
void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4)
    __attribute__((noreturn));

/* Debug output, shown when KELVO_KERNEL_DEBUG is set. */
ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));

/* Checks that stop the process with a message naming the place. */
void KtAssertFailed(const char *Expression, const char *File, int Line) __attribute__((noreturn));
void KtCheckPagedCode(const char *Function);
#define ASSERT(e) ((e) ? (void)0 : KtAssertFailed(#e, __FILE__, __LINE__))
#define PAGED_CODE() KtCheckPagedCode(__func__)

#ifdef __cplusplus
}
#endif

#endif
