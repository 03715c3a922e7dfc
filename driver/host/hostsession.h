// One client connection of the driver host. Its first request opens a file on a device of the
// driver (the connection is then that file) or is a host command. A file's requests run side by
// side on the session's workers, each answered when the driver completes it; the connection's
// end (or a close request) cancels what still runs and closes the file.
#pragma once

#include "platform/devices/wire.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _KT_FILE* KT_HANDLE;
typedef struct _KT_REQUEST* KT_REQUEST;

namespace driverhost {

class HostSession {
public:
    // Runs a host command: the answer text, and false when it failed.
    using Command = std::function<bool(const std::string& command, std::string& answer)>;
    using Log = std::function<void(const std::string& line)>;

    HostSession(int fd, Command command, Log log);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Serves the connection until it ends; the file is closed on return.
    void Run();
    // Ends the connection from outside (the host stops): Run returns soon.
    void Hangup();
    // A watch connection gets the notice (event and adapter name); other connections nothing.
    void Notice(uint32_t event, const std::string& name);
    // A file of the driver is open on the connection (until its close has ended).
    bool HasFile() const { return hasFile_; }

private:
    // A request of the file: started on the connection's thread (as the caller's thread runs
    // the driver's dispatch on Windows); one the driver keeps pending goes to a worker, which
    // waits for it and answers.
    struct Request {
        platform::devices::wire::Message message;
        std::string buffer;  // the output (control, read) or the bytes (write)
        KT_REQUEST request = nullptr;
    };
    void Start(platform::devices::wire::Message& message);
    void Finish(Request& r);
    void Reply(uint32_t id, uint32_t status, uint32_t information, std::string payload = std::string());
    void Worker();
    void CloseFile();
    // Answers a query or a definition of a DOS device name.
    void DosDevice(const platform::devices::wire::Message& request);

    int fd_;
    Command command_;
    Log log_;
    KT_HANDLE file_ = nullptr;
    std::atomic<bool> hasFile_{false};
    std::string name_;
    std::mutex sendMutex_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Request>> queue_;  // pending requests, and flushes to run
    std::set<KT_REQUEST> running_;
    std::vector<std::thread> workers_;
    int idle_ = 0;
    int busy_ = 0;
    bool ending_ = false;
    std::atomic<bool> watching_{false};
};

}  // namespace driverhost
