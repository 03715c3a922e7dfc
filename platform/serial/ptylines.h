/* Modem lines of pseudo-terminal ports.
 *
 * A pseudo-terminal has no modem lines, so for a port on one the serial layer keeps them in a
 * small state file under the platform root, one per device:
 *     <platform root>/serial/lines/<device path without its leading '/', '/' as '_'>
 * (for "/dev/pts/7": "serial/lines/dev_pts_7"). The file holds one text line of two hexadecimal
 * words, "<control> <status>\n":
 *   control  the lines the port drives: PTY_LINE_DTR, PTY_LINE_RTS, PTY_LINE_BREAK. Written by
 *            the port (raised at open, lowered at close, changed by EscapeCommFunction and by
 *            SetCommState's DTR and RTS control modes).
 *   status   the lines the peer drives, as the bits of GetCommModemStatus: MS_CTS_ON, MS_DSR_ON,
 *            MS_RING_ON, MS_RLSD_ON. Written by the peer, read by GetCommModemStatus.
 * Each side changes only its own word, read-modify-write under an exclusive flock of the file,
 * so the two sides can be two processes (they must share the platform root). A missing file
 * reads as all lines low.
 *
 * The peer is whatever holds the master side: the simulated devices of the tests. It calls
 * PtyLinesReset when it creates the pseudo-terminal (the slave name may have been used before)
 * and then sets and reads the lines with the functions below. */
#ifndef PLATFORM_SERIAL_PTYLINES_H
#define PLATFORM_SERIAL_PTYLINES_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PTY_LINE_DTR 0x0001u
#define PTY_LINE_RTS 0x0002u
#define PTY_LINE_BREAK 0x0004u

/* Sets both words to 0 (all lines low). */
BOOL PtyLinesReset(LPCSTR devicePath);

/* Peer side: sets the status word (MS_*_ON bits; other bits are dropped). */
BOOL PtyLinesSetStatus(LPCSTR devicePath, DWORD status);

/* Peer side: reads the control word (PTY_LINE_* bits). */
BOOL PtyLinesGetControl(LPCSTR devicePath, LPDWORD control);

/* Port side: sets or clears control bits (set wins over clear for a bit in both). */
BOOL PtyLinesChangeControl(LPCSTR devicePath, DWORD set, DWORD clear);

/* Port side: reads the status word. */
BOOL PtyLinesGetStatus(LPCSTR devicePath, LPDWORD status);

#ifdef __cplusplus
}
#endif

#endif
