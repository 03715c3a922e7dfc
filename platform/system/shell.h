/* Shell open: ShellExecuteA hands a document or a web address to the desktop's own handler
 * (xdg-open), started without a shell, with the file as its only argument (a drive path, as
 * "C:\WINDOWS\help.chm", names the file below the platform root, see folders.h). The call does not
 * wait for the handler. Like on Windows, a result above 32 means it started.
 *
 * Two programs are known by name, with the parameters naming what they open:
 * "notepad.exe" FILE opens the file in the desktop's plain-text handler (never runs it, whatever
 * the file holds), and "explorer.exe" FOLDER opens the folder in the file manager. */
#ifndef PLATFORM_SYSTEM_SHELL_H
#define PLATFORM_SYSTEM_SHELL_H

#include "platform/common/wintypes.h"

#include <stdint.h>

typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;

#define SW_HIDE 0
#define SW_SHOWNORMAL 1

#define SE_ERR_FNF 2
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#ifdef __cplusplus
extern "C" {
#endif

/* Only the default verb (null or "open") is known; parameters are not supported for a
 * document and give SE_ERR_ACCESSDENIED. A missing local file gives SE_ERR_FNF; no handler
 * program gives SE_ERR_NOASSOC. The working folder, when given, is the handler's. For
 * "notepad.exe" and "explorer.exe" (any letter case, with or without a folder) the parameters
 * are one path: a regular file, or a folder, respectively; anything else gives SE_ERR_FNF. */
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, int nShowCmd);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

/* The program that opens documents for the desktop ("xdg-open" along PATH). Tests replace it
 * with a stand-in; an empty name puts the default back. */
void SetDesktopOpener(const std::string& program);

/* The program that shows plain-text files: the desktop's handler of "text/plain" (its open
 * command from the MIME database), else the desktop opener. Tests replace it with a stand-in,
 * which gets the file as its only argument; an empty name puts the default back. */
void SetPlainTextViewer(const std::string& program);

}  // namespace platform::system
#endif

#endif
