// The UDP notifier: companion programs learn that a dial-up is starting (1) and that a gateway
// session has ended (2) from a 4-byte datagram, a signed 32-bit integer in little-endian byte
// order, sent to 127.0.0.1 port 3021. The socket is process-wide: the main window opens it at
// its creation and closes it at its end; while it is closed, notices are not sent. Sends are
// fire-and-forget: nobody inside the program listens, and a failed send is not reported.
#pragma once

#include <cstdint>
#include <string>

class CStatusNotifier {
public:
    static constexpr int NoticePort = 3021;
    static constexpr int32_t DialStarting = 1;
    static constexpr int32_t SessionEnded = 2;

    // Creates the UDP socket; notices then go to 127.0.0.1:port. False when no socket could be
    // made. Opening again replaces the port.
    static bool Open(int port = NoticePort);
    static void Close();
    static bool IsOpen();

    // One notice datagram; nothing when the notifier is closed.
    static void Send(int32_t value);

    // The datagram's 4 bytes.
    static std::string Encode(int32_t value);
};
