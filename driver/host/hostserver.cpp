#include "driver/host/hostserver.h"

#include "platform/common/acceptbackoff.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <system_error>
#include <sys/un.h>
#include <unistd.h>

namespace driverhost {

namespace wire = platform::devices::wire;

HostServer::HostServer(HostSession::Command command, HostSession::Log log)
    : command_(std::move(command)), log_(std::move(log))
{
}

HostServer::~HostServer()
{
    Stop();
}

bool HostServer::Listen(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::close(probe);
        error = "another driver host runs on " + path;
        return false;
    }
    if (probe >= 0)
        ::close(probe);
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old = ::umask(0177);
    bool bound = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd_, 64) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    acceptor_ = std::thread([this] { Accept(); });
    return true;
}

void HostServer::Reap()
{
    std::list<Client> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (clients_.size() < static_cast<size_t>(kMaxClients) / 2)
            refusing_ = false;
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->done) {
                auto next = std::next(it);
                finished.splice(finished.end(), clients_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished)
        c.thread.join();
}

void HostServer::Accept()
{
    platform::AcceptBackoff backoff;
    for (;;) {
        // While accepting fails for want of descriptors or memory, the listener is left out of
        // the wait for a while (it stays readable and would spin).
        pollfd fds[2] = {{backoff.PauseMs() ? -1 : fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, backoff.PauseMs() ? backoff.PauseMs() : 1000);
        if (ready < 0 && errno != EINTR)
            return;
        Reap();
        if (fds[1].revents)
            return;
        if (!backoff.PauseMs() && !(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            int err = errno;
            if (backoff.Shortage(err) && backoff.First())
                log_(std::string("cannot take a connection: ") + std::strerror(err) + "; waiting");
            continue;
        }
        backoff.Reset();
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            log_("refused a client of another user");
            ::close(client);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (clients_.size() >= static_cast<size_t>(kMaxClients)) {
            Refuse(client);
            continue;
        }
        clients_.emplace_back();
        Client& c = clients_.back();
        c.session = std::make_shared<HostSession>(client, command_, log_);
        auto session = c.session;
        Client* entry = &c;
        try {
            c.thread = std::thread([this, session, entry] {
                session->Run();
                std::lock_guard<std::mutex> l(mutex_);
                entry->done = true;
            });
        } catch (const std::system_error&) {
            clients_.pop_back();  // closes the connection
            log_("refused a client: no thread for it");
        }
    }
}

void HostServer::Refuse(int client)
{
    if (!refusing_)
        log_("refused a client: " + std::to_string(kMaxClients) + " connections are served");
    refusing_ = true;
    wire::Message refusal;
    refusal.op = wire::kStatusInsufficientResources;
    refusal.payload = "too many connections";
    timeval brief = {0, 100 * 1000};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief);
    wire::Send(client, refusal);
    ::close(client);
}

void HostServer::Notify(uint32_t event, const std::string& name)
{
    std::vector<std::shared_ptr<HostSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : clients_)
            if (!c.done)
                sessions.push_back(c.session);
    }
    for (auto& s : sessions)
        s->Notice(event, name);
}

void HostServer::HangupFiles()
{
    std::vector<std::shared_ptr<HostSession>> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : clients_)
            if (c.session->HasFile())
                open.push_back(c.session);
    }
    for (auto& session : open)
        session->Hangup();
    for (int waited = 0; waited < 1000; ++waited) {
        bool closed = true;
        for (auto& session : open)
            closed = closed && !session->HasFile();
        if (closed)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    log_("restart: files still open after 10 s");
}

void HostServer::Stop()
{
    if (fd_ < 0)
        return;
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    acceptor_.join();
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    std::list<Client> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : clients_)
            c.session->Hangup();
        clients.swap(clients_);
    }
    for (auto& c : clients)
        c.thread.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

}  // namespace driverhost
