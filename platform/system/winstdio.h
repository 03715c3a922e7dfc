/* File streams as C code on Windows opens them: WinFopen takes a drive path (or a host path,
 * see folders.h) and keeps Windows text mode. Without "b" in the mode a file opened for reading
 * gives each CRLF as one "\n" (a lone CR stays), and "\n" written to a file opened for writing
 * or appending reaches the file as CRLF. With "b" the bytes pass unchanged. A text-mode stream
 * opened for reading is read whole at the open, so it seeks and tells in the characters it
 * gives; text mode with "+" is not supported (EINVAL). */
#ifndef PLATFORM_SYSTEM_WINSTDIO_H
#define PLATFORM_SYSTEM_WINSTDIO_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

FILE *WinFopen(const char *path, const char *mode);

#ifdef __cplusplus
}
#endif

#endif
