/*
 * Keeps the modem lines of a pseudo-terminal in a small locked text file, so that two processes
 * can share them. The exported functions are thin wrappers: changes go through Update and reads
 * through ReadWord, and both use OpenLocked and ReadWords. The exclusive lock taken at open lasts
 * until the descriptor is closed, which makes each read-modify-write one step for the other side.
 * Failures return FALSE with the reason in the last error.
 */
#include "platform/serial/ptylines.h"

#include "platform/common/root.h"
#include "platform/serial/serial.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

const DWORD kControlBits = PTY_LINE_DTR | PTY_LINE_RTS | PTY_LINE_BREAK;
const DWORD kStatusBits = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;

std::string LinesFile(const char* devicePath)
{
    std::string name = devicePath;
    // Leading slashes all go, so the name does not start with '_' and stays relative to the lines
    // directory.
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    for (char& c : name)
        if (c == '/')
            c = '_';
    return platform::RootPath("serial/lines/" + name);
}

// Opens the device's state file, locked exclusively; -1 on failure (error code set).
int OpenLocked(const char* devicePath, bool create)
{
    if (!devicePath || !*devicePath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::string path = LinesFile(devicePath);
    // Only writers create the directory and the file; a reader leaves the disk as it is.
    if (create)
        platform::MakeDirs(path.substr(0, path.find_last_of('/')));
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return -1;
    }
    // The call blocks until the other side closes its descriptor. A signal can interrupt the wait,
    // so EINTR starts it again.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            SetLastError(ERROR_GEN_FAILURE);
            return -1;
        }
    }
    return fd;
}

void ReadWords(int fd, DWORD& control, DWORD& status)
{
    // Reading one byte less than the zeroed buffer holds keeps a terminating NUL for sscanf. An
    // empty file, as one just created is, fails the parse and gives both words as 0.
    char buf[64] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    unsigned c = 0, s = 0;
    if (n > 0 && std::sscanf(buf, "%x %x", &c, &s) == 2) {
        control = c & kControlBits;
        status = s & kStatusBits;
    } else {
        control = 0;
        status = 0;
    }
}

bool WriteWords(int fd, DWORD control, DWORD status)
{
    char buf[64];
    int len = std::snprintf(buf, sizeof buf, "%04x %04x\n", static_cast<unsigned>(control),
                            static_cast<unsigned>(status));
    // DTR and RTS with CTS and DSR give "0003 0030\n", 10 bytes. Truncating to that length removes
    // any longer text left from before.
    if (pwrite(fd, buf, static_cast<size_t>(len), 0) != len || ftruncate(fd, len) != 0) {
        SetLastError(ERROR_CANTWRITE);
        return false;
    }
    return true;
}

// Read-modify-write of the two words under the lock.
BOOL Update(const char* devicePath, DWORD controlClear, DWORD controlSet, DWORD statusClear,
            DWORD statusSet)
{
    int fd = OpenLocked(devicePath, true);
    if (fd < 0)
        return FALSE;
    DWORD control, status;
    ReadWords(fd, control, status);
    // Clearing comes before setting, so a bit in both ends up set: 0x0003 with clear 0x0002 and
    // set 0x0004 becomes 0x0005.
    control = (control & ~controlClear) | (controlSet & kControlBits);
    status = (status & ~statusClear) | (statusSet & kStatusBits);
    bool ok = WriteWords(fd, control, status);
    close(fd);
    return ok ? TRUE : FALSE;
}

// Reads one of the two words (the control word when control, else the status word).
BOOL ReadWord(const char* devicePath, bool control, LPDWORD word)
{
    if (!word) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *word = 0;
    int fd = OpenLocked(devicePath, false);
    // With no file yet, the call succeeds and the word stays at the 0 stored above.
    if (fd < 0)
        return GetLastError() == static_cast<DWORD>(ERROR_FILE_NOT_FOUND) ? TRUE : FALSE;
    DWORD c, s;
    ReadWords(fd, c, s);
    close(fd);
    *word = control ? c : s;
    return TRUE;
}

}  // namespace

extern "C" {

BOOL PtyLinesReset(LPCSTR devicePath)
{
    return Update(devicePath, kControlBits, 0, kStatusBits, 0);
}

BOOL PtyLinesSetStatus(LPCSTR devicePath, DWORD status)
{
    // Clearing all status bits first makes this a replacement, not an addition; the control word
    // is written back as read.
    return Update(devicePath, 0, 0, kStatusBits, status);
}

BOOL PtyLinesGetControl(LPCSTR devicePath, LPDWORD control)
{
    return ReadWord(devicePath, true, control);
}

BOOL PtyLinesChangeControl(LPCSTR devicePath, DWORD set, DWORD clear)
{
    // Update takes the clear mask before the set mask, the opposite of this function's parameters.
    return Update(devicePath, clear, set, 0, 0);
}

BOOL PtyLinesGetStatus(LPCSTR devicePath, LPDWORD status)
{
    return ReadWord(devicePath, false, status);
}

}  // extern "C"
