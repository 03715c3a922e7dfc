#include "driver/host/hostsession.h"

#include "platform/kernel/host.h"

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace driverhost {

namespace wire = platform::devices::wire;

namespace {
const int kMaxWorkers = 32;
}

HostSession::HostSession(int fd, Command command, Log log) : fd_(fd), command_(std::move(command)), log_(std::move(log))
{
}

HostSession::~HostSession()
{
    ::close(fd_);
}

void HostSession::Hangup()
{
    ::shutdown(fd_, SHUT_RDWR);
}

void HostSession::Notice(uint32_t event, const std::string& name)
{
    if (watching_)
        Reply(0, event, 0, name);
}

void HostSession::Reply(uint32_t id, uint32_t status, uint32_t information, std::string payload)
{
    wire::Message reply;
    reply.id = id;
    reply.op = status;
    reply.a = information;
    reply.payload = std::move(payload);
    std::lock_guard<std::mutex> lock(sendMutex_);
    wire::Send(fd_, reply);
}

void HostSession::Run()
{
    wire::Message request;
    if (!wire::Receive(fd_, request))
        return;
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
        // Answered before notices start, so the client sees the answer first; then the
        // connection only waits for its end.
        Reply(request.id, wire::kStatusSuccess, 0);
        watching_ = true;
        while (wire::Receive(fd_, request)) {
        }
        watching_ = false;
        return;
    }
    // Programs name the driver's devices as "\\.\NAME".
    if (request.op != wire::kOpen || request.payload.size() < 5 || request.payload.size() > 256 ||
        request.payload.compare(0, 4, "\\\\.\\") != 0) {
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
    while (wire::Receive(fd_, request)) {
        if (request.op == wire::kClose) {
            CloseFile();
            Reply(request.id, wire::kStatusSuccess, 0);
            return;
        }
        Start(request);
    }
    CloseFile();
}

void HostSession::DosDevice(const wire::Message& request)
{
    const uint32_t kRawTargetPath = 0x1, kRemoveDefinition = 0x2;
    std::string name = request.payload.substr(0, request.payload.find('\0'));
    if (name.empty() || name.size() > 256) {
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
    cv_.wait(lock, [this] { return busy_ == 0 && queue_.empty(); });
    std::vector<std::thread> workers;
    workers.swap(workers_);
    cv_.notify_all();
    lock.unlock();
    for (auto& w : workers)
        w.join();
    file_ = nullptr;
    hasFile_ = false;
}

void HostSession::Worker()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty())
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
        if (ending_)
            KtCancelRequest(r->request);
    }
    queue_.push_back(std::move(r));
    // Every queued request needs a worker of its own: one that waits may be notified already and
    // not yet have taken its request.
    if (idle_ < static_cast<int>(queue_.size()) && static_cast<int>(workers_.size()) < kMaxWorkers)
        workers_.emplace_back([this] { Worker(); });
    cv_.notify_one();
}

void HostSession::Finish(Request& r)
{
    ULONG_PTR info = 0;
    uint32_t status = static_cast<uint32_t>(KtWaitRequest(r.request, MAXULONG, &info));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.erase(r.request);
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
