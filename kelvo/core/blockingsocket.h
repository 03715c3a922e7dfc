// A blocking IPv4 socket whose every wait is bounded by a time-out in whole seconds. Every
// failure is thrown as a new CBlockingSocketException (the catcher deletes it).
#pragma once

#include "kelvo/core/blockingsocketsys.h"

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

class CBlockingSocket {
public:
    CBlockingSocket() : m_hSocket(0) {}

    // Makes an AF_INET socket of the type, without coalescing of small sends and with a
    // 1,024-byte send buffer. "Create" when no socket could be made (the handle then holds
    // INVALID_SOCKET, so IsValid stays true and Close reports "Close").
    void Create(int nType = SOCK_STREAM);
    // Closes the socket; nothing when there is none. "Close" on failure (the handle is kept).
    void Close();
    // Closes an open socket without reporting.
    void Cleanup();
    bool IsValid() const { return m_hSocket != 0; }
    SOCKET GetHandle() const { return m_hSocket; }

    // Connects with the gateway connection time-out of the settings. The exception's
    // operation text is the whole message of ConnectWithTimeout.
    void Connect(const sockaddr_in& address);
    // Non-blocking connect bounded by seconds; false with the message filled in on failure.
    bool ConnectWithTimeout(const sockaddr_in& address, int seconds, std::string& message);

    // Sends the whole length, calling Send for the rest until it has gone; returns length.
    int Write(const char* data, int length, int seconds);
    // Waits until writable, then one send; returns what it took.
    int Send(const char* data, int length, int seconds);
    // Waits until readable, then one receive of at most size bytes; 0 when the peer closed.
    int Receive(char* buffer, int size, int seconds);

    int SendDatagram(const char* data, int length, const sockaddr_in& to, int seconds);
    int ReceiveDatagram(char* buffer, int size, sockaddr_in* from, int seconds);

    void Bind(const sockaddr_in& address);
    void Listen();
    // Accepts a connection into the other object. False without an exception when the wait
    // was interrupted by a signal.
    bool Accept(CBlockingSocket& connected, sockaddr_in* peer);

    void GetPeerName(sockaddr_in* address);
    void GetSockName(sockaddr_in* address);

    // The first IPv4 address of the host with the port (host byte order in, network order out).
    static sockaddr_in GetHostByName(const char* host, unsigned short port);
    static std::string GetHostByAddr(const sockaddr_in& address);

protected:
    SOCKET m_hSocket;
};
