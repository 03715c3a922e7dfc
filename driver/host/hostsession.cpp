#include "driver/host/hostsession.h"

#include "platform/kernel/host.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace driverhost {

namespace wire = platform::devices::wire;

namespace {
std::atomic<uint64_t> g_pendingBytes{0};
std::atomic<int> g_pendingRequests{0};  // requests of all sessions the driver holds
}

int HostSession::PendingRequests()
{
    return g_pendingRequests.load();
}

bool HostSession::TakeBytes(uint64_t bytes)
{
    uint64_t held = g_pendingBytes.load();
    do {
        if (bytes > kMaxPendingBytes || held > kMaxPendingBytes - bytes)
            return false;
    } while (!g_pendingBytes.compare_exchange_weak(held, held + bytes));
    return true;
}

void HostSession::GiveBytes(uint64_t bytes)
{
    g_pendingBytes -= bytes;
}

HostSession::HostSession(int fd, Command command, Log log) : fd_(fd), command_(std::move(command)), log_(std::move(log))
{
    // A reply the client does not take for so long ends the connection (see Reply), and so
    // does a request the client stops sending in its middle (see Read, which waits kHoldMs at
    // a time).
    timeval stall = {kStallSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    timeval hold = {0, kHoldMs * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &hold, sizeof hold);
    noticeWake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HostSession::~HostSession()
{
    ::close(fd_);
    if (noticeWake_ >= 0)
        ::close(noticeWake_);
}

void HostSession::Hangup()
{
    ::shutdown(fd_, SHUT_RDWR);
}

void HostSession::EndInput()
{
    ::shutdown(fd_, SHUT_RD);
}

void HostSession::Notice(uint32_t event, const std::string& name)
{
    if (!watching_)
        return;
    {
        std::lock_guard<std::mutex> lock(noticeMutex_);
        if (overflowed_)
            return;
        if (notices_.size() >= kMaxNotices) {
            if (log_)
                log_("hung up a watcher that takes no notices");
            overflowed_ = true;
        } else {
            wire::Message notice;
            notice.op = event;
            notice.payload = name;
            notices_.push_back(std::move(notice));
        }
    }
    uint64_t one = 1;
    (void)!::write(noticeWake_, &one, sizeof one);
}

void HostSession::Reply(uint32_t id, uint32_t status, uint32_t information, std::string payload)
{
    wire::Message reply;
    reply.id = id;
    reply.op = status;
    reply.a = information;
    reply.payload = std::move(payload);
    std::lock_guard<std::mutex> lock(sendMutex_);
    // A client that is gone or takes nothing for a while is hung up: its requests end.
    if (!wire::Send(fd_, reply))
        Hangup();
}

int HostSession::Read(wire::Message& message, bool hold)
{
    auto progress = std::chrono::steady_clock::now();
    for (;;) {
        int got = wire::Decode(readAhead_, message);
        if (got != 0) {
            if (readAhead_.capacity() > (1u << 20) && readAhead_.size() < (1u << 16))
                readAhead_.shrink_to_fit();  // after a large request
            return got;
        }
        // What the socket holds, as it comes: a header alone does not make the host hold what
        // it announces.
        char piece[64 * 1024];
        ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
        if (n > 0) {
            readAhead_.append(piece, size_t(n));
            progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return -1;
        if (hold && readAhead_.empty())
            return 0;
        if (std::chrono::steady_clock::now() - progress >= std::chrono::seconds(kStallSeconds))
            return -1;
    }
}

bool HostSession::Step()
{
    wire::Message request;
    if (Read(request, false) <= 0)
        return false;
    Serve(request);
    return true;
}

int HostSession::StepNext()
{
    wire::Message request;
    int got = Read(request, true);
    if (got > 0)
        Serve(request);
    return got;
}

void HostSession::Serve(wire::Message& request)
{
    if (hasFile_)
        StepFile(request);
    else
        StepFirst(request);
}

void HostSession::End()
{
    if (hasFile_)
        CloseFile();
    watching_ = false;
    Hangup();  // the client sees the end once the file is closed
}

void HostSession::StepFirst(wire::Message& request)
{
    // Requests that do not open a file leave the connection ready for the next one, so a
    // client may ask for many names on one connection; a file's close does as well.
    if (request.op == wire::kCommand) {
        std::string answer;
        bool ok = command_(request.payload, answer);
        Reply(request.id, ok ? wire::kStatusSuccess : wire::kStatusInvalidParameter, 0, answer);
        return;
    }
    if (request.op == wire::kQueryDosDevice || request.op == wire::kDefineDosDevice) {
        DosDevice(request);
        return;
    }
    if (request.op == wire::kWatch) {
        // The answer goes first, so the client sees it before any notice. Notices are small:
        // a small send buffer is soon full when the client takes none.
        Reply(request.id, wire::kStatusSuccess, 0);
        int small = 16 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        lastProgress_ = std::chrono::steady_clock::now();
        readAhead_.clear();  // what a watcher sends is dropped
        watching_ = true;
        return;
    }
    // Programs name the driver's devices as "\\.\NAME"; a NUL would end the name early.
    if (request.op != wire::kOpen || request.payload.size() < 5 || request.payload.size() > 256 ||
        request.payload.compare(0, 4, "\\\\.\\") != 0 || request.payload.find('\0') != std::string::npos) {
        Reply(request.id, wire::kStatusInvalidParameter, 0);
        return;
    }
    name_ = request.payload;
    KT_HANDLE file = nullptr;
    NTSTATUS status = KtOpenFile(name_.c_str(), &file);
    Reply(request.id, static_cast<uint32_t>(status), 0);
    if (!NT_SUCCESS(status))
        return;
    file_ = file;
    hasFile_ = true;
}

void HostSession::StepFile(wire::Message& request)
{
    if (request.op == wire::kClose) {
        CloseFile();
        Reply(request.id, wire::kStatusSuccess, 0);
        return;
    }
    Start(request);
}

bool HostSession::DrainInput()
{
    char scrap[512];
    for (;;) {
        ssize_t n = ::recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

bool HostSession::SendNotices()
{
    uint64_t count;
    (void)!::read(noticeWake_, &count, sizeof count);
    std::deque<wire::Message> due;
    {
        std::lock_guard<std::mutex> lock(noticeMutex_);
        if (overflowed_)
            return false;
        due.swap(notices_);
    }
    auto now = std::chrono::steady_clock::now();
    if (unsent_.empty())
        lastProgress_ = now;
    for (const auto& notice : due)
        unsent_ += wire::Encode(notice);
    while (!unsent_.empty()) {
        ssize_t n = ::send(fd_, unsent_.data(), unsent_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            unsent_.erase(0, size_t(n));
            lastProgress_ = now;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        return false;
    }
    if (!unsent_.empty() && now - lastProgress_ > std::chrono::seconds(kStallSeconds)) {
        if (log_)
            log_("hung up a watcher that takes no notices");
        return false;
    }
    return true;
}

void HostSession::DosDevice(const wire::Message& request)
{
    const uint32_t kRawTargetPath = 0x1, kRemoveDefinition = 0x2;
    std::string name = request.payload.substr(0, request.payload.find('\0'));
    if (name.empty() || name.size() > 256 ||
        (request.op == wire::kQueryDosDevice && name.size() != request.payload.size())) {
        Reply(request.id, wire::kStatusInvalidParameter, 0);
        return;
    }
    if (request.op == wire::kQueryDosDevice) {
        char target[1024];
        NTSTATUS status = KtQueryDosDevice(name.c_str(), target, sizeof target);
        Reply(request.id, static_cast<uint32_t>(status), 0, NT_SUCCESS(status) ? std::string(target) : std::string());
        return;
    }
    NTSTATUS status;
    if (request.a & kRemoveDefinition) {
        status = KtRemoveDosDevice(name.c_str());
    } else {
        size_t nul = request.payload.find('\0');
        std::string target = nul == std::string::npos ? std::string() : request.payload.substr(nul + 1);
        // Only raw targets (names of the namespace) are defined here.
        status = (request.a & kRawTargetPath) && !target.empty() && target.size() <= 256
                     ? KtDefineDosDevice(name.c_str(), target.c_str())
                     : static_cast<NTSTATUS>(wire::kStatusInvalidParameter);
    }
    if (log_)
        log_("dos device " + name + ((request.a & kRemoveDefinition) ? " removed" : " defined") +
             (NT_SUCCESS(status) ? "" : " (failed)"));
    Reply(request.id, static_cast<uint32_t>(status), 0);
}

void HostSession::CloseFile()
{
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    // Flushes not yet run are answered as cancelled; requests the driver holds are cancelled,
    // and the close's cleanup ends whatever a cancel could not.
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (!(*it)->request) {
            Reply((*it)->message.id, wire::kStatusCancelled, 0);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    for (KT_REQUEST r : running_)
        KtCancelRequest(r);
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(2), [this] { return busy_ == 0 && queue_.empty(); });
    lock.unlock();
    if (file_)
        KtCloseFile(file_);
    lock.lock();
    // The close has cancelled every request on the file; one that the driver still holds after
    // that is left to it, with the workers that wait for it: the connection goes on.
    bool ended = cv_.wait_for(lock, std::chrono::seconds(kCloseSeconds), [this] { return busy_ == 0 && queue_.empty(); });
    std::vector<std::thread> workers;
    workers.swap(workers_);
    ++generation_;
    cv_.notify_all();
    lock.unlock();
    if (!ended && log_)
        log_("close of " + name_ + ": requests the driver did not end are left to it");
    for (auto& w : workers) {
        if (ended)
            w.join();
        else
            w.detach();
    }
    file_ = nullptr;
    hasFile_ = false;
    lock.lock();
    ending_ = false;  // the connection may open another file
}

void HostSession::Worker(uint64_t generation)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (generation != generation_)
            return;  // its file is closed
        ++idle_;
        cv_.wait(lock, [this, generation] { return ending_ || !queue_.empty() || generation != generation_; });
        --idle_;
        if (queue_.empty() || generation != generation_)
            return;  // ending
        std::unique_ptr<Request> r = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        if (r->request)
            Finish(*r);
        else
            Reply(r->message.id, static_cast<uint32_t>(KtFlushFile(file_)), 0);
        lock.lock();
        --busy_;
        cv_.notify_all();
    }
}

void HostSession::Start(wire::Message& message)
{
    auto r = std::make_unique<Request>();
    r->message = std::move(message);
    const wire::Message& m = r->message;
    if ((m.op == wire::kControl && m.b > wire::kMaxPayload) || (m.op == wire::kRead && m.a > wire::kMaxPayload)) {
        Reply(m.id, wire::kStatusInvalidParameter, 0);
        return;
    }
    // What a request holds while the driver has it: its buffers here and the layer's copy.
    uint64_t bytes = m.payload.size() + (m.op == wire::kControl ? m.b : m.op == wire::kRead ? m.a : 0);
    bool crowded;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        crowded = static_cast<int>(queue_.size()) + busy_ >= kMaxPending;
    }
    if (crowded || !TakeBytes(2 * bytes)) {
        Reply(m.id, STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    r->held = 2 * bytes;
    NTSTATUS status = STATUS_SUCCESS;
    switch (m.op) {
    case wire::kControl:
        r->buffer.assign(m.b, '\0');
        status = KtStartDeviceIoControl(file_, m.a, m.payload.empty() ? nullptr : m.payload.data(),
                                        static_cast<ULONG>(m.payload.size()), r->buffer.empty() ? nullptr : &r->buffer[0],
                                        static_cast<ULONG>(r->buffer.size()), &r->request);
        break;
    case wire::kRead:
        r->buffer.assign(m.a, '\0');
        status = KtStartRead(file_, r->buffer.empty() ? nullptr : &r->buffer[0], static_cast<ULONG>(r->buffer.size()),
                             &r->request);
        break;
    case wire::kWrite:
        status = KtStartWrite(file_, m.payload.data(), static_cast<ULONG>(m.payload.size()), &r->request);
        break;
    case wire::kFlush:
        break;  // it waits for the transmit queue: a worker runs it
    default:
        Reply(m.id, wire::kStatusInvalidDeviceRequest, 0);
        return;
    }
    if (m.op != wire::kFlush && !r->request) {
        Reply(m.id, static_cast<uint32_t>(status), 0);
        return;
    }
    if (m.op != wire::kFlush && status != STATUS_PENDING) {
        Finish(*r);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (r->request) {
        running_.insert(r->request);
        ++g_pendingRequests;
        if (ending_)
            KtCancelRequest(r->request);
    }
    queue_.push_back(std::move(r));
    // Every queued request needs a worker of its own: one that waits may be notified already and
    // not yet have taken its request.
    if (idle_ < static_cast<int>(queue_.size()) && static_cast<int>(workers_.size()) < kMaxWorkers)
        workers_.emplace_back([self = shared_from_this(), generation = generation_] { self->Worker(generation); });
    cv_.notify_one();
}

void HostSession::Finish(Request& r)
{
    ULONG_PTR info = 0;
    uint32_t status = static_cast<uint32_t>(KtWaitRequest(r.request, MAXULONG, &info));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_.erase(r.request))
            --g_pendingRequests;
    }
    KtFreeRequest(r.request);
    r.request = nullptr;
    uint32_t information = static_cast<uint32_t>(info);
    switch (r.message.op) {
    case wire::kControl:
    case wire::kRead:
        if (information > r.buffer.size())
            information = static_cast<uint32_t>(r.buffer.size());
        // A control code's failure returns no data; a read's keeps what came.
        r.buffer.resize(r.message.op == wire::kControl && (status & 0xC0000000u) == 0xC0000000u ? 0 : information);
        Reply(r.message.id, status, information, std::move(r.buffer));
        return;
    default:
        Reply(r.message.id, status, information);
        return;
    }
}

}  // namespace driverhost
