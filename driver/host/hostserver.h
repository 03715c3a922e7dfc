// The driver host's socket: "tarnser-host.sock" in the platform root, mode 0600, taking
// connections only from processes of the host's own user. Each connection is a HostSession on
// a thread of its own, so no client's request holds up another's; past kMaxClients connections
// a new one is refused with a reply that says so.
#pragma once

#include "driver/host/hostsession.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace driverhost {

class HostServer {
public:
    HostServer(HostSession::Command command, HostSession::Log log);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Binds and listens at path; false with a message when the path is taken by a running host
    // or cannot be bound. A stale socket file (no one answers) is replaced.
    bool Listen(const std::string& path, std::string& error);
    // Stops taking connections, hangs up every client (their files are closed) and waits for
    // the sessions to end; removes the socket file.
    void Stop();
    // Sends an arrival or removal notice to every watching client.
    void Notify(uint32_t event, const std::string& name);
    // Hangs up the clients that have a file of the driver open and waits (up to 10 s) until
    // their files are closed: a restart of the driver closes every file, as Windows does.
    void HangupFiles();

    static constexpr int kMaxClients = 128;

private:
    struct Client {
        std::shared_ptr<HostSession> session;
        std::thread thread;
        bool done = false;
    };
    void Accept();
    void Reap();
    void Refuse(int client);

    HostSession::Command command_;
    HostSession::Log log_;
    std::string path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Client> clients_;
    bool refusing_ = false;  // logged once until the connections fall back
};

}  // namespace driverhost
