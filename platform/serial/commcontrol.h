// The serial communications control that dialogs embed for talking to a modem: a port number,
// a settings text such as "57600,N,8,1" (rate, parity N/O/E/M/S, data bits, stop bits 1, 1.5
// or 2), a handshaking mode, open and close, text out and whatever has arrived in.
//
// Failures the control cannot carry on from (no such port, a busy port, a setting the port
// refuses, a write that fails) raise CommControl::Error, which callers catch, as the control's
// error events are caught by its container. Reading never waits: Input gives what the port
// holds now.
#pragma once

#include "platform/serial/serial.h"

#include <stdexcept>
#include <string>

namespace platform {

class CommControl {
public:
    enum Handshaking { HandshakeNone = 0, HandshakeXonXoff = 1, HandshakeRtsCts = 2 };

    struct Error : std::runtime_error {
        Error(const std::string& what, DWORD code) : std::runtime_error(what), code(code) {}
        DWORD code;  // the Windows error code
    };

    CommControl() = default;
    ~CommControl();
    CommControl(const CommControl&) = delete;
    CommControl& operator=(const CommControl&) = delete;

    // The port "COMn"; refused while the port is open (as the control refuses it).
    void SetCommPort(int port);
    int GetCommPort() const { return port_; }
    // Taken at once when the port is open, else when it opens.
    void SetSettings(const std::string& settings);
    const std::string& GetSettings() const { return settings_; }
    void SetHandshaking(int mode);
    int GetHandshaking() const { return handshaking_; }

    // Opens (true) or closes (false) the port.
    void SetPortOpen(bool open);
    bool GetPortOpen() const { return handle_ != nullptr; }

    // Writes the whole text.
    void Output(const std::string& text);
    // What the port holds now ("" when nothing, or when it is closed).
    std::string Input();
    // The number of bytes waiting.
    DWORD GetInBufferCount();

    // The DCB settings of a settings text; false for a text of another form.
    static bool ParseSettings(const std::string& settings, DCB& dcb);

private:
    void Apply();

    HANDLE handle_ = nullptr;
    int port_ = 1;
    std::string settings_ = "9600,N,8,1";
    int handshaking_ = HandshakeNone;
};

// The control's library, "Mscomm32.ocx", and its private copy "prvmscom.ocx", in the module
// table (platform/common/moduletable.h): each offers DllRegisterServer, which registers the
// control (nothing to record on this system) and returns 0. CommControlRegistrationCount tells tests how
// often it ran.
void RegisterCommControlModules();
int CommControlRegistrationCount();
inline const bool kCommControlModulesRegistered = (RegisterCommControlModules(), true);

}  // namespace platform
