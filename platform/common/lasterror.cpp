// The calling thread's last error code, as GetLastError reports it.
#include "platform/common/lasterror.h"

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
