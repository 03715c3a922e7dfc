/* FormatMessageA over the system's message table: the texts of the Win32 error codes the
 * programs meet, each ending in CR LF as the system's texts do. Only messages from the system
 * table are built (FORMAT_MESSAGE_FROM_SYSTEM); inserts are never expanded. */
#ifndef PLATFORM_SYSTEM_FORMATMESSAGE_H
#define PLATFORM_SYSTEM_FORMATMESSAGE_H

#include "platform/common/wintypes.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

typedef void *HLOCAL;

/* Writes the text of dwMessageId into lpBuffer (nSize bytes) and returns its length without
 * the NUL; with FORMAT_MESSAGE_ALLOCATE_BUFFER lpBuffer is a char** that receives a block
 * (at least nSize bytes) to free with LocalFree. 0 for a code without a text, a source other
 * than the system, or a buffer too small. */
DWORD FormatMessageA(DWORD dwFlags, const void *lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list *Arguments);

HLOCAL LocalFree(HLOCAL hMem);

#ifdef __cplusplus
}
#endif

#endif
