// The driver host's socket: "tarnser-host.sock" in the platform root, mode 0600, taking
// connections only from processes of the host's own user. One thread waits on every connection
// (and sends watchers their notices); a connection with a request to read is served by a thread
// of a small shared pool, so no client's request holds up another's and an idle connection
// holds no thread. The thread that served a request waits a moment (HostSession::kHoldMs) on
// the connection for the next one and serves it too, unless another connection waits for a
// thread: a client that asks one thing after another is answered without a round through the
// waiting thread. Past kMaxClients connections a new one is refused with a reply that says so;
// a connection that sends no request within kSilentSeconds is closed.
#pragma once

#include "driver/host/hostsession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // Sends an arrival or removal notice to every watching client; never waits on one.
    void Notify(uint32_t event, const std::string& name);
    // Hangs up the clients that have a file of the driver open and waits (up to 10 s) until
    // their files are closed: a restart of the driver closes every file, as Windows does.
    void HangupFiles();

    static constexpr int kMaxClients = 128;
    static constexpr int kMaxThreads = 32;  // the pool that serves requests
    static constexpr int kSilentSeconds = HostSession::kStallSeconds;  // to a connection's first request

private:
    struct Client {
        std::shared_ptr<HostSession> session;
        bool busy = false;   // a pool thread serves it
        bool ended = false;  // its end is done: it goes from the list
        bool asked = false;  // it has sent something
        std::chrono::steady_clock::time_point connected;
    };
    void Loop();
    void Refuse(int client);
    // The connections still counted against kMaxClients; at the bound, those whose clients
    // have closed them are ended first (mutex_ held).
    size_t LiveClients(bool reap);
    // Hands a connection with bytes to read to the pool.
    void Serve(Client& client);
    void Pool();
    void Wake();

    HostSession::Command command_;
    HostSession::Log log_;
    std::string path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread loop_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable cv_;
    std::list<Client> clients_;
    bool refusing_ = false;  // logged once until the connections fall back
    std::deque<std::function<void()>> tasks_;
    std::atomic<int> queued_{0};  // tasks_ waiting: a pool thread then holds no connection on
    int threads_ = 0;  // of the pool (detached; Stop waits for their end)
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace driverhost
