// The Windows version flags of the utility, set at start and tested by every version branch,
// and the utility's registered window messages.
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

// Zero at load.
extern DWORD OsFlags;

// Sets OsFlags from the system's version: 9x (95, or 98 and ME), NT 4, NT 5, NT 6, another
// platform; an NT version other than 4, 5 and 6 leaves the flags as they were.
void DetectOsFlags();

inline bool IsWin9x() { return (OsFlags & OS_WIN9X) != 0; }
inline bool IsNtFamily() { return (OsFlags & OS_NT) != 0; }
inline bool IsNt5Or6() { return (OsFlags & (OS_NT5 | OS_NT6)) != 0; }

// "TarnwickSerialDriverGeneralPagePostInitDlgMsg" and "TarnwickSerialDriverPostInitDlgMsg".
// Registered by RegisterTarnwickMessages, which the application and the pages call before
// they need them (the platform's registration needs the platform root, which is known only
// once the program runs); 0 until then.
extern UINT g_uGeneralPagePostInitMsg;
extern UINT g_uPostInitDlgMsg;
void RegisterTarnwickMessages();
