/* The calling thread's last error code, shared by every part of the platform layer that
 * reports one (serial ports, setup, security, process start). */
#ifndef PLATFORM_COMMON_LASTERROR_H
#define PLATFORM_COMMON_LASTERROR_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

#ifdef __cplusplus
}
#endif

#endif
