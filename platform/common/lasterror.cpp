// The calling thread's last error code, as GetLastError reports it.
#include "platform/common/wintypes.h"

extern "C" {
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);
}

namespace {
thread_local DWORD t_lastError = 0;
}

extern "C" {

DWORD GetLastError(void)
{
    return t_lastError;
}

void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

}  // extern "C"
