#include "driver/host/hostserver.h"

#include "platform/common/acceptbackoff.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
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
    int probe = wire::Connect(path);
    if (probe >= 0) {
        ::close(probe);
        error = "another driver host runs on " + path;
        return false;
    }
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t old = ::umask(0177);
    bool bound = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd_, 64) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    stopping_ = false;
    loop_ = std::thread([this] { Loop(); });
    return true;
}

void HostServer::Wake()
{
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
}

void HostServer::Loop()
{
    platform::AcceptBackoff backoff;
    for (;;) {
        // The listener (left out for a while when accepting fails for want of descriptors or
        // memory: it stays readable and would spin), the wake pipe, and every connection no
        // pool thread serves; a watcher also by its notices.
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {backoff.PauseMs() ? -1 : fd_, POLLIN, 0}};
        std::vector<Client*> polled;
        int timeout = backoff.PauseMs() ? backoff.PauseMs() : 1000;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            auto now = std::chrono::steady_clock::now();
            int silent = 0;
            for (auto it = clients_.begin(); it != clients_.end();) {
                if (it->ended && !it->busy) {
                    it = clients_.erase(it);
                    continue;
                }
                if (!it->busy && !it->asked) {
                    // A connection that says nothing holds a place another client may need.
                    auto due = it->connected + std::chrono::seconds(kSilentSeconds);
                    if (now >= due) {
                        it->session->End();
                        it = clients_.erase(it);
                        ++silent;
                        continue;
                    }
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
                    timeout = std::min<int>(timeout, static_cast<int>(left));
                }
                if (!it->busy) {
                    HostSession& s = *it->session;
                    fds.push_back({s.Fd(), short(POLLIN | (s.NoticesWaiting() ? POLLOUT : 0)), 0});
                    polled.push_back(&*it);
                    if (s.Watching()) {
                        fds.push_back({s.NoticeFd(), POLLIN, 0});
                        polled.push_back(&*it);
                    }
                }
                ++it;
            }
            if (silent)
                log_("closed " + std::to_string(silent) + (silent == 1 ? " connection" : " connections") +
                     " that sent nothing within " + std::to_string(kSilentSeconds) + " s");
            if (clients_.size() < static_cast<size_t>(kMaxClients) / 2)
                refusing_ = false;
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            char scrap[64];
            while (::read(wake_[0], scrap, sizeof scrap) > 0) {
            }
        }
        if (backoff.PauseMs() || (fds[1].revents & POLLIN)) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                int err = errno;
                if (backoff.Shortage(err) && backoff.First())
                    log_(std::string("cannot take a connection: ") + std::strerror(err) + "; waiting");
            } else {
                backoff.Reset();
                ucred peer{};
                socklen_t size = sizeof peer;
                if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                    log_("refused a client of another user");
                    ::close(client);
                } else {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (LiveClients(true) >= static_cast<size_t>(kMaxClients)) {
                        Refuse(client);
                    } else {
                        clients_.emplace_back();
                        clients_.back().session = std::make_shared<HostSession>(client, command_, log_);
                        clients_.back().connected = std::chrono::steady_clock::now();
                    }
                }
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Client& c = *polled[i - 2];
            HostSession& s = *c.session;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (c.ended || c.busy)
                    continue;
                c.asked = true;
            }
            if (!s.Watching()) {
                Serve(c);
                continue;
            }
            // A watcher: what it sends is dropped; the notices go as far as it takes them.
            bool on = fds[i].fd == s.NoticeFd() || s.DrainInput();
            if (on && (fds[i].fd == s.NoticeFd() || (fds[i].revents & POLLOUT)))
                on = s.SendNotices();
            if (!on) {
                s.End();
                std::lock_guard<std::mutex> lock(mutex_);
                c.ended = true;
            }
        }
        // Notices that wait for room are looked at again now and then (a stalled watcher).
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : clients_)
            if (!c.busy && !c.ended && c.session->Watching() && c.session->NoticesWaiting() &&
                !c.session->SendNotices()) {
                c.session->End();
                c.ended = true;
            }
    }
}

size_t HostServer::LiveClients(bool reap)
{
    size_t live = 0;
    for (auto& c : clients_) {
        if (c.ended)
            continue;
        if (reap && clients_.size() >= static_cast<size_t>(kMaxClients)) {
            // Closed by its client with nothing left to read: its place is free now, not once
            // the waiting thread comes round to it.
            char byte;
            ssize_t n = ::recv(c.session->Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            if (closed && !c.busy) {
                c.session->End();
                c.ended = true;
            }
            if (closed)
                continue;  // a pool thread that serves it finds the end itself
        }
        ++live;
    }
    return live;
}

void HostServer::Serve(Client& client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    client.busy = true;
    Client* c = &client;
    tasks_.push_back([this, c] {
        // A client that asks name after name, or one request after another on its file, sends
        // the next at once: it is served on here.
        HostSession& s = *c->session;
        bool on = s.Step();
        // Held only while no other connection waits for a thread; the bytes of a request read
        // already are served in any case (the waiting thread would not see them).
        while (on && !s.Watching() && (s.Unserved() || queued_ == 0)) {
            int next = s.StepNext();
            if (next == 0)
                break;
            on = next > 0;
        }
        if (!on)
            s.End();
        std::lock_guard<std::mutex> l(mutex_);
        c->busy = false;
        c->ended = c->ended || !on;
        Wake();
    });
    if (idle_ == 0 && threads_ < kMaxThreads) {
        try {
            std::thread([this] { Pool(); }).detach();
            ++threads_;
        } catch (const std::system_error&) {
            // The threads there are take it.
        }
    }
    ++queued_;
    cv_.notify_one();
}

void HostServer::Pool()
{
    // A thread that finds nothing to do for a while ends: the pool shrinks back to nothing.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) {
            --threads_;
            cv_.notify_all();
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        --queued_;
        lock.unlock();
        task();
        lock.lock();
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
            if (!c.ended)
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // A command being served (the "stop" itself) still sends its answer.
        for (auto& c : clients_)
            c.session->EndInput();
    }
    Wake();
    loop_.join();
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    // What the pool serves ends at the hang-up; the rest ends here.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.notify_all();
        cv_.wait(lock, [this] { return threads_ == 0; });
    }
    std::list<Client> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients.swap(clients_);
        tasks_.clear();
    }
    for (auto& c : clients)
        if (!c.ended)
            c.session->End();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

}  // namespace driverhost
