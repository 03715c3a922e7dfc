/* Pool memory. Every allocation carries a four-character tag and is tracked: freeing with the
 * wrong tag, freeing twice or freeing memory that is not pool stops the process; what is left at
 * the driver's unload is listed in the leak report (host.h). Paged pool may only be allocated or
 * freed below DISPATCH_LEVEL. New memory is not zeroed (it is filled with a pattern). */
#ifndef PLATFORM_KERNEL_EX_H
#define PLATFORM_KERNEL_EX_H

#include "platform/kernel/ktypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512
} POOL_TYPE;

/* A pool tag from its four characters in reading order: POOL_TAG('T','A','R','N') shows as
 * "TARN" in the leak report. */
#define POOL_TAG(a, b, c, d) \
    ((ULONG)(UCHAR)(a) | ((ULONG)(UCHAR)(b) << 8) | ((ULONG)(UCHAR)(c) << 16) | \
     ((ULONG)(UCHAR)(d) << 24))

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);

/* Locking a pageable section keeps it resident; here it only checks the IRQL and counts. */
PVOID MmLockPagableDataSection(PVOID AddressWithinSection);
void MmUnlockPagableImageSection(PVOID ImageSectionHandle);

#ifdef __cplusplus
}
#endif

#endif
