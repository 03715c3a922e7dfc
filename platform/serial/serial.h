/* The Win32 serial port functions on termios.
 *
 * CreateFileA opens "COMn" or "\\.\COMn": the name is looked up in the registry's device map
 * HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, whose values are laid out as on Windows (value
 * name = the device, REG_SZ data = the COM name). Here the value name is a device path: a real
 * port such as "/dev/ttyUSB0" or the slave side of a pseudo-terminal. The first REG_SZ value
 * whose data equals the COM name (case-insensitive) is taken; a COM name without an entry, or an
 * entry whose name is not a path, gives ERROR_FILE_NOT_FOUND. A port is opened exclusively (an
 * advisory lock on the device, so a second open from any process gets ERROR_ACCESS_DENIED) and
 * in raw mode.
 *
 * Handles work synchronously: overlapped I/O is refused with ERROR_INVALID_PARAMETER. A write
 * that returned has handed its bytes to the device, so PurgeComm discards received bytes only
 * (PURGE_RXCLEAR); the transmit and abort flags have nothing left to act on. ReadFile
 * and WriteFile keep the Windows time-out rules of COMMTIMEOUTS, waiting with poll:
 *   read, I = ReadIntervalTimeout, M = ReadTotalTimeoutMultiplier, C = ReadTotalTimeoutConstant,
 *   n = bytes asked for (first matching row):
 *     I = MAXDWORD, M = 0, C = 0          return at once with what has arrived (maybe nothing)
 *     I = MAXDWORD, C = MAXDWORD          wait without a time-out until n bytes are read
 *     I = MAXDWORD, M = MAXDWORD          return what has arrived; with nothing, wait up to C ms
 *                                         for one byte
 *     I = MAXDWORD, other M and C         return as soon as at least one byte was read; at
 *                                         most M x n + C ms
 *     I = 0, M = 0, C = 0                 wait without a time-out until n bytes are read
 *     otherwise                           at most M x n + C ms in all when M or C is not 0, and
 *                                         when I is not 0 at most I ms between two bytes (from
 *                                         the first byte on)
 *   write: at most WriteTotalTimeoutMultiplier x n + WriteTotalTimeoutConstant ms, no limit
 *   when both are 0.
 * A time-out is no failure: the call returns TRUE with the bytes moved so far. A failure of the
 * device (a hang-up, an I/O error) returns FALSE and sets CE_IOE in the port's error word, which
 * ClearCommError reports and clears together with the line errors (break, framing, parity,
 * overrun) that a real port counts.
 *
 * Line settings: rates are the standard termios rates (others give ERROR_INVALID_PARAMETER);
 * 5-8 data bits, the five parities, 1, 1.5 (with 5 bits) or 2 stop bits, RTS/CTS and XON/XOFF
 * flow control. DTR/DSR handshaking, DSR sensitivity, RTS toggling, null stripping and abort on
 * error have no termios form and give ERROR_NOT_SUPPORTED. A setting the device does not take
 * gives ERROR_INVALID_PARAMETER and leaves the old one. A pseudo-terminal keeps its rate (the
 * master side sees it) but always runs 8 bits without parity: there the framing is kept in
 * software.
 *
 * Modem lines: on a real port EscapeCommFunction and GetCommModemStatus drive and read the lines
 * with the tty modem ioctls. A pseudo-terminal has no lines; there the layer keeps them in
 * software and a peer on the master side reads DTR and RTS and sets CTS, DSR, RING and RLSD
 * through the functions of platform/serial/ptylines.h.
 *
 * Names of the driver host (platform/devices): "\\.\NAME" that is no COM name, and a COM name
 * whose SERIALCOMM entry is a kernel device ("\Device\..." rather than a path), open a handle of
 * platform/devices; ReadFile, WriteFile, FlushFileBuffers and CloseHandle pass such a handle
 * on, and the serial functions on it become the driver's serial control codes (baud rate, line
 * control, characters, handshake and flow, time-outs, queue sizes, wait mask, purge, status,
 * modem status, DTR, RTS, XON/XOFF, break), so the driver's own rules hold there.
 *
 * Error codes are those of Windows, read with GetLastError (per thread). */
#ifndef PLATFORM_SERIAL_SERIAL_H
#define PLATFORM_SERIAL_SERIAL_H

#include "platform/common/filehandles.h"
#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#ifndef ERROR_SHARING_VIOLATION
#define ERROR_SHARING_VIOLATION 32L
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif

/* Device-control block. */
typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4

#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define DTR_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2
#define RTS_CONTROL_TOGGLE 3

typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

typedef struct _COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

/* Error word of ClearCommError. */
#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u
#define CE_TXFULL 0x0100u
#define CE_IOE 0x0400u

/* Event mask (stored; this layer has no event waits). */
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

/* EscapeCommFunction. */
#define SETXOFF 1u
#define SETXON 2u
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u
#define SETBREAK 8u
#define CLRBREAK 9u

/* GetCommModemStatus. */
#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

/* CreateFileA, ReadFile, WriteFile and CloseHandle are those of platform/common/filehandles.h;
 * this layer serves the COM names and the driver host's device names there. */
BOOL FlushFileBuffers(HANDLE hFile);

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat);

/* With a name: the target of the driver host's DOS device of that name ("COM5" gives
 * "\Device\TarnSer1") while the host runs and has it, else the device path of a COM port of
 * the table that is no kernel device. Without one: the names of the COM port table's present
 * ports, each ended by a NUL, the list ended by one more. The count of characters written; 0
 * with ERROR_INSUFFICIENT_BUFFER when they do not fit, ERROR_FILE_NOT_FOUND for an unknown
 * name. */
DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax);

#define DDD_RAW_TARGET_PATH 0x00000001u
#define DDD_REMOVE_DEFINITION 0x00000002u
#define DDD_EXACT_MATCH_ON_REMOVE 0x00000004u
#define DDD_NO_BROADCAST_SYSTEM 0x00000008u

/* Defines a DOS device name of the driver host (the ports it serves open through these names):
 * with DDD_RAW_TARGET_PATH, the name leads to the target, a name of the driver's namespace
 * ("\Device\TarnSer1"); with DDD_REMOVE_DEFINITION the name's link is removed (with
 * DDD_EXACT_MATCH_ON_REMOVE only when it leads to lpTargetPath). A name a driver's link holds
 * cannot be defined (ERROR_ALREADY_EXISTS); a program's definition gives way to a driver's own
 * link of that name. FALSE with ERROR_INVALID_PARAMETER for a target that is not raw,
 * ERROR_FILE_NOT_FOUND when no host runs or the name to remove has no link. */
BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath);

#ifdef __cplusplus
}

namespace platform {
// Serves the COM names and the driver host's device names through CreateFileA (filehandles.h).
void RegisterSerialFiles();
inline const bool kSerialFilesRegistered = (RegisterSerialFiles(), true);
}  // namespace platform
#endif

#endif
