/*
 * Drives a serial port through the Win32 communication calls. handle_ is null while the port is
 * closed, and the methods branch on it: settings and handshaking are checked and stored at any
 * time, but reach the port through Apply only when it is open or being opened. Opening creates the
 * handle, sets the timeouts, then applies the stored values, and closes again if the port refuses
 * them. Failed changes, opens and writes throw Error, while the reading methods return an empty
 * result.
 */
#include "platform/serial/commcontrol.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

std::string PortName(int port) { return "\\\\.\\COM" + std::to_string(port); }

// Keeps empty parts, so "9600,,8,1" still gives four and a trailing comma adds an empty one; the
// caller can rely on the count.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

bool AllDigits(const std::string& s)
{
    // Nine digits at most keep the value within a 32-bit int for atoi and atol.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

CommControl::~CommControl()
{
    if (handle_)
        CloseHandle(handle_);
}

// Writes to dcb only after every part has passed, so a refused text leaves it unchanged.
// "57600,e,7,1" gives BaudRate 57600, Parity 2 (even), fParity 1, ByteSize 7 and ONESTOPBIT.
bool CommControl::ParseSettings(const std::string& settings, DCB& dcb)
{
    std::vector<std::string> p = Split(settings);
    if (p.size() != 4 || !AllDigits(p[0]) || !AllDigits(p[2]) || p[1].size() != 1)
        return false;
    // The order matches the Win32 values NOPARITY 0 to SPACEPARITY 4, since the index is stored as
    // Parity.
    static const char kParities[] = "NOEMS";
    const char* parity = std::strchr(kParities, std::toupper(static_cast<unsigned char>(p[1][0])));
    // strchr also finds the terminating NUL, so a NUL as parity character has to be refused
    // separately.
    if (!parity || !*parity)
        return false;
    int bits = std::atoi(p[2].c_str());
    if (bits < 4 || bits > 8)
        return false;
    BYTE stop;
    if (p[3] == "1")
        stop = ONESTOPBIT;
    else if (p[3] == "1.5")
        stop = ONE5STOPBITS;
    else if (p[3] == "2")
        stop = TWOSTOPBITS;
    else
        return false;
    dcb.BaudRate = static_cast<DWORD>(std::atol(p[0].c_str()));
    dcb.Parity = static_cast<BYTE>(parity - kParities);
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.ByteSize = static_cast<BYTE>(bits);
    dcb.StopBits = stop;
    return true;
}

void CommControl::SetCommPort(int port)
{
    if (handle_)
        throw Error("Port already open", ERROR_ACCESS_DENIED);
    if (port < 1 || port > 255)
        throw Error("Invalid port number", ERROR_INVALID_PARAMETER);
    port_ = port;
}

void CommControl::SetSettings(const std::string& settings)
{
    // Parsed into a scratch DCB first, so a malformed text throws before settings_ changes.
    DCB dcb{};
    if (!ParseSettings(settings, dcb))
        throw Error("Invalid port settings \"" + settings + "\"", ERROR_INVALID_PARAMETER);
    settings_ = settings;
    if (handle_)
        Apply();
}

void CommControl::SetHandshaking(int mode)
{
    // Mode 3 has no name in the enum; Apply turns on both RTS/CTS and XON/XOFF for it.
    if (mode < HandshakeNone || mode > 3)
        throw Error("Invalid handshaking", ERROR_INVALID_PARAMETER);
    handshaking_ = mode;
    if (handle_)
        Apply();
}

void CommControl::Apply()
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starting from the port's current state keeps the fields that are not set below.
    if (!GetCommState(handle_, &dcb))
        throw Error("Cannot read the port settings", GetLastError());
    // The result needs no check: settings_ holds either the valid default or a text that
    // SetSettings has parsed.
    ParseSettings(settings_, dcb);
    dcb.fBinary = 1;
    const bool rtsCts = handshaking_ == HandshakeRtsCts || handshaking_ == 3;
    const bool xonXoff = handshaking_ == HandshakeXonXoff || handshaking_ == 3;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    if (!SetCommState(handle_, &dcb))
        throw Error("The port refuses the settings \"" + settings_ + "\"", GetLastError());
}

void CommControl::SetPortOpen(bool open)
{
    if (!open) {
        if (handle_) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
        return;
    }
    if (handle_)
        throw Error("Port already open", ERROR_ACCESS_DENIED);
    HANDLE h = CreateFileA(PortName(port_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) {
        DWORD code = GetLastError();
        throw Error(code == ERROR_ACCESS_DENIED ? "Port already open" : "Invalid port number",
                    code);
    }
    handle_ = h;
    // The zeroed fields matter too: reads return at once only when both total read timeouts are 0,
    // and zero write timeouts mean that writes do not time out.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;  // reads return at once with what has arrived
    SetCommTimeouts(handle_, &t);
    try {
        Apply();
    } catch (...) {
        // Leaves the object closed, so the caller can change the settings and open again.
        CloseHandle(handle_);
        handle_ = nullptr;
        throw;
    }
}

void CommControl::Output(const std::string& text)
{
    if (!handle_)
        throw Error("Operation valid only when the port is open", ERROR_INVALID_HANDLE);
    DWORD done = 0;
    if (!WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
        done != text.size())
        throw Error("Write to the port failed", GetLastError());
}

std::string CommControl::Input()
{
    if (!handle_)
        return "";
    // One call takes at most 4096 bytes; whatever is beyond that stays queued for the next call.
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr))
        return "";
    return std::string(buffer, got);
}

DWORD CommControl::GetInBufferCount()
{
    if (!handle_)
        return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &errors, &stat))
        return 0;
    return stat.cbInQue;
}

}  // namespace platform
