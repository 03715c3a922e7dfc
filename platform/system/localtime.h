/* The local time as Win32 code reads it. Tests fix the clock with SetFixedLocalTime, so that
 * what is stamped with it can be compared whole. */
#ifndef PLATFORM_SYSTEM_LOCALTIME_H
#define PLATFORM_SYSTEM_LOCALTIME_H

#include "platform/common/wintypes.h"

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

#ifdef __cplusplus
extern "C" {
#endif

void GetLocalTime(LPSYSTEMTIME lpSystemTime);

#ifdef __cplusplus
}

namespace platform::system {

// From now on GetLocalTime gives this time in every thread; null puts the real clock back.
void SetFixedLocalTime(const SYSTEMTIME* time);

}  // namespace platform::system
#endif

#endif
