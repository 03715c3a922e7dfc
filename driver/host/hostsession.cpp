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
    if (request.op != wire::kOpen || request.payload.empty() || request.payload.size() > 256) {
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
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(request));
        // Every queued request needs a worker of its own: one that waits may be notified
        // already and not yet have taken its request.
        if (idle_ < static_cast<int>(queue_.size()) && static_cast<int>(workers_.size()) < kMaxWorkers)
            workers_.emplace_back([this] { Worker(); });
        cv_.notify_one();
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
    // Requests still waiting in the queue are answered as cancelled; those the driver holds are
    // cancelled, and the close's cleanup ends whatever a cancel could not.
    for (auto& r : queue_)
        Reply(r.id, wire::kStatusCancelled, 0);
    queue_.clear();
    for (KT_REQUEST r : running_)
        KtCancelRequest(r);
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(2), [this] { return busy_ == 0; });
    lock.unlock();
    if (file_)
        KtCloseFile(file_);
    lock.lock();
    cv_.wait(lock, [this] { return busy_ == 0; });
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
        wire::Message request = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        Execute(request);
        lock.lock();
        --busy_;
        cv_.notify_all();
    }
}

uint32_t HostSession::Wait(KT_REQUEST request, uint32_t& information)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.insert(request);
        if (ending_)
            KtCancelRequest(request);
    }
    ULONG_PTR info = 0;
    NTSTATUS status = KtWaitRequest(request, MAXULONG, &info);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.erase(request);
    }
    KtFreeRequest(request);
    information = static_cast<uint32_t>(info);
    return static_cast<uint32_t>(status);
}

void HostSession::Execute(const wire::Message& request)
{
    uint32_t information = 0;
    switch (request.op) {
    case wire::kControl: {
        std::string out(request.b, '\0');
        std::string in = request.payload;
        KT_REQUEST r = nullptr;
        NTSTATUS started = KtStartDeviceIoControl(file_, request.a, in.empty() ? nullptr : in.data(),
                                                  static_cast<ULONG>(in.size()), out.empty() ? nullptr : &out[0],
                                                  static_cast<ULONG>(out.size()), &r);
        uint32_t status = r ? Wait(r, information) : static_cast<uint32_t>(started);
        if (information > out.size())
            information = static_cast<uint32_t>(out.size());
        out.resize((status & 0xC0000000u) == 0xC0000000u ? 0 : information);
        Reply(request.id, status, information, std::move(out));
        return;
    }
    case wire::kRead: {
        std::string buffer(request.a, '\0');
        KT_REQUEST r = nullptr;
        NTSTATUS started = KtStartRead(file_, buffer.empty() ? nullptr : &buffer[0], static_cast<ULONG>(buffer.size()), &r);
        uint32_t status = r ? Wait(r, information) : static_cast<uint32_t>(started);
        if (information > buffer.size())
            information = static_cast<uint32_t>(buffer.size());
        buffer.resize(information);
        Reply(request.id, status, information, std::move(buffer));
        return;
    }
    case wire::kWrite: {
        KT_REQUEST r = nullptr;
        NTSTATUS started = KtStartWrite(file_, request.payload.data(), static_cast<ULONG>(request.payload.size()), &r);
        uint32_t status = r ? Wait(r, information) : static_cast<uint32_t>(started);
        Reply(request.id, status, information);
        return;
    }
    case wire::kFlush:
        Reply(request.id, static_cast<uint32_t>(KtFlushFile(file_)), 0);
        return;
    default:
        Reply(request.id, wire::kStatusInvalidDeviceRequest, 0);
        return;
    }
}

}  // namespace driverhost
