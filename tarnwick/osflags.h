// The Windows version flags of the utility, set at start and tested by every version branch.
#pragma once

#include "platform/common/wintypes.h"

#define OS_WIN9X 0x01u
#define OS_WIN95 0x02u
#define OS_WIN98 0x04u
#define OS_OTHER 0x08u
#define OS_NT 0x10u
#define OS_NT4 0x20u
#define OS_NT5 0x40u
#define OS_NT6 0x80u
