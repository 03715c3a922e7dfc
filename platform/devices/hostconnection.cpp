/*
 * Lets several threads share one socket without a thread of its own for reading. Call numbers the
 * request under mutex_, writes it whole under sendMutex_, then loops: it takes its reply from
 * replies_, reads one message itself, or sleeps on cv_ until another thread has read one. A
 * message with id 0 is a refusal, which is kept and answers later calls waiting here. Once broken_
 * is set it stays set, and new calls fail at once.
 */
#include "platform/devices/hostconnection.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::devices {

std::shared_ptr<HostConnection> HostConnection::Connect(const std::string& socketPath)
{
    int fd = wire::Connect(socketPath);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<HostConnection>(new HostConnection(fd));
}

HostConnection::~HostConnection()
{
    ::close(fd_);
}

// The shutdown makes a recv in progress return, so a thread inside ReadMessage comes back. The
// descriptor stays open until the destructor, so its number cannot be reused under a running call.
void HostConnection::Shut()
{
    ::shutdown(fd_, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(mutex_);
    broken_ = true;
    cv_.notify_all();
}

bool HostConnection::Broken()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
}

bool HostConnection::ReadMessage(wire::Message& message)
{
    for (;;) {
        int got = wire::Decode(readAhead_, message);
        if (got != 0) {
            if (readAhead_.capacity() > (1u << 20) && readAhead_.size() < (1u << 16))
                readAhead_.shrink_to_fit();  // after a large reply
            return got > 0;
        }
        // A large payload comes in pieces; the buffer grows as they come.
        char piece[64 * 1024];
        ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        readAhead_.append(piece, size_t(n));
    }
}

bool HostConnection::Call(wire::Message& request, wire::Message& reply)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (broken_)
            return false;
        request.id = nextId_++;
        // Id 0 marks a refusal, so the counter skips it when it wraps: after 0xFFFFFFFF comes 1.
        if (nextId_ == 0)
            nextId_ = 1;
    }
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (!wire::Send(fd_, request)) {
            // A host that refused the connection has closed it behind its refusal.
            wire::Message refusal;
            {
                std::unique_lock<std::mutex> l(mutex_);
                // readAhead_ has no lock of its own; reading_ grants it to one thread, so the
                // current reader must finish first.
                cv_.wait(l, [this] { return !reading_; });
                reading_ = true;
            }
            bool refused = ReadMessage(refusal) && refusal.id == 0;
            std::lock_guard<std::mutex> l(mutex_);
            reading_ = false;
            if (refused && !broken_) {
                refused_ = true;
                refusal_ = std::move(refusal);
            }
            broken_ = true;
            cv_.notify_all();
            if (!refused_)
                return false;
            reply = refusal_;
            reply.id = request.id;
            return true;
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Looked up before broken_ is tested, so a reply already filed still reaches its caller
        // after the connection broke.
        auto it = replies_.find(request.id);
        if (it != replies_.end()) {
            reply = std::move(it->second);
            replies_.erase(it);
            return true;
        }
        if (broken_) {
            if (!refused_)
                return false;
            // The host took no more connections: every call has its answer.
            reply = refusal_;
            reply.id = request.id;
            return true;
        }
        if (!reading_) {
            reading_ = true;
            // The lock is released for the blocking read, so other calls can still take ids and
            // collect replies.
            lock.unlock();
            wire::Message message;
            bool ok = ReadMessage(message);
            lock.lock();
            reading_ = false;
            if (ok && message.id == 0) {
                refused_ = true;
                refusal_ = std::move(message);
                broken_ = true;
            } else if (ok) {
                replies_[message.id] = std::move(message);
            } else {
                broken_ = true;
            }
            // Wakes all waiters: the message may belong to one of them, and one must take over the
            // reading.
            cv_.notify_all();
            continue;
        }
        cv_.wait(lock);
    }
}

}  // namespace platform::devices
