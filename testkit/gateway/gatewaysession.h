// One connection of the gateway simulator: reads the client's command lines and answers them
// against the simulator's state (see gatewaysimulator.h for what each command gets).
#pragma once

#include "testkit/gateway/gatewaysimulator.h"

#include <cstddef>
#include <sys/types.h>
#include <string>
#include <vector>

namespace kelvo::testkit {

class GatewaySession {
public:
    GatewaySession(GatewaySimulator& sim, int fd, int id);
    // Serves the connection until it closes, BYE, a fault or the simulator's stop.
    void Run();

private:
    // One protected command: false when the connection is to end.
    bool Dispatch(const std::string& command, const std::string& line);
    bool Login(const std::string& line);
    bool Xini();
    bool Xsend(const std::string& line);
    bool Xack(const std::string& line);
    bool Xsvrrst();
    bool Xget(const std::string& line);
    bool Ack();
    bool Wp(const std::string& line);
    bool Send(const std::string& line);
    bool Get(const std::string& line);
    bool Register(const std::string& line);
    bool SendGetGroup();

    bool ReadLine(std::string& line);
    // One receive of at most size bytes, waiting in steps that watch for the simulator's stop:
    // the count, 0 when the client closed, -1 on stop or error.
    ssize_t Receive(char* buf, size_t size);
    // Reads count bytes, giving each piece to sink; honours the upload drop fault. False when
    // the connection ended first.
    template <typename Sink>
    bool ReadBytes(size_t count, Sink sink);
    bool SendAll(const std::string& bytes);
    // Raw data of a download; honours the download drop fault.
    bool SendData(const std::string& bytes);
    // The first line padded when the over-long fault names the command, then the second.
    bool Reply(const std::string& command, const std::string& first, const std::string& second);
    bool ReplyLine(const std::string& command, const std::string& first);
    std::string Pad(const std::string& command, const std::string& first) const;
    void Stall(const std::string& command);
    bool UploadReplyAllowed();
    void Event(const std::string& text);

    GatewaySimulator& m_sim;
    int m_fd;
    int m_id;
    std::string m_in;        // bytes read ahead of the current line
    std::string m_user;      // logged-in identity, "" before a login
    int m_wpRemaining = 0;   // "send" files still due in the current "wp" group
    bool m_wpOpen = false;
    // The running "get": compressed messages still to go, in index order, and the group size.
    std::vector<SimMessage> m_getQueue;
    size_t m_getGroup = 0;
    size_t m_getSent = 0;    // messages of the queue's front sent and awaiting "ACK"
};

}  // namespace kelvo::testkit
