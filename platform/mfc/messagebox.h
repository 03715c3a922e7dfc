// AfxMessageBox and CWnd::MessageBox: the system's MB_ styles and ID answers over the suite's
// one message-box hook (platform/gui/messagebox.h), so tests script these boxes as any other.
#pragma once

#include "platform/mfc/afxtypes.h"

class CWnd;

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON2 0x00000100L
#define MB_APPLMODAL 0x00000000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

// The toolkit style of MB_ type, and the ID answer of a toolkit answer to a box of that type.
// Retry and Cancel boxes show OK as Retry; Abort, Retry and Ignore boxes show Yes, No and
// Cancel as Abort, Retry and Ignore.
long AfxMessageBoxStyle(UINT type);
int AfxMessageBoxAnswer(UINT type, int toolkitAnswer);

// Shows text (code-page 1252) with caption (the application's title when null).
int AfxShowMessageBox(LPCTSTR text, LPCTSTR caption, UINT type, CWnd* parent);
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
// The text of string id of the program's string table; a missing string fails loudly.
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = (UINT)-1);
