// One client connection of the driver host, served a request at a time by the server's threads
// (no thread waits on an idle connection). A request opens a file on a device of the driver
// (the connection is then that file until its close) or is a host command. A file's requests
// run side by side on the session's workers, each answered when the driver completes it; the
// connection's end (or a close request) cancels what still runs and closes the file. A watching
// connection gets the notices through a bounded queue; one that overflows it or that does not
// read what is sent for a while is hung up: the host never waits on a client.
#pragma once

#include "platform/devices/wire.h"

#include <atomic>
#include <chrono>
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

class HostSession : public std::enable_shared_from_this<HostSession> {
public:
    // Runs a host command: the answer text, and false when it failed.
    using Command = std::function<bool(const std::string& command, std::string& answer)>;
    using Log = std::function<void(const std::string& line)>;

    HostSession(int fd, Command command, Log log);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Takes the next request of a connection that has bytes to read (the whole request; a
    // client that stops in the middle of one for kStallSeconds ends its connection) and serves
    // it as far as it goes without waiting for the driver. False when the connection ended:
    // End then closes what it had open.
    bool Step();
    // The same for the request that follows: waits up to kHoldMs for its first bytes. 1 served,
    // 0 nothing came (nothing of a request is left unread), -1 the connection ended.
    int StepNext();
    // Bytes of a request are read and not yet served: the server must not leave the connection
    // to wait for more bytes from the socket.
    bool Unserved() const { return !readAhead_.empty(); }
    void End();
    // Ends the connection from outside (the host stops, a watcher takes nothing): the next Step
    // finds its end.
    void Hangup();
    // Ends what the client may send (the host stops): a request being served still gets its
    // answer, the next Step finds the end.
    void EndInput();
    int Fd() const { return fd_; }

    // A watching connection only takes notices: the server waits on its socket (whatever the
    // client sends is dropped) and on NoticeFd, and lets it send what is queued.
    bool Watching() const { return watching_; }
    int NoticeFd() const { return noticeWake_; }
    // Drops what the client sent; false at its end.
    bool DrainInput();
    // Sends the queued notices as far as the socket takes them without waiting; false when the
    // watcher is to be hung up (its queue overflowed, or it took nothing for kStallSeconds).
    bool SendNotices();
    // Notices wait for room in the socket.
    bool NoticesWaiting() const { return !unsent_.empty(); }
    // A watch connection gets the notice (event and adapter name); other connections nothing.
    // Never waits: the notice is queued for the session's own thread.
    void Notice(uint32_t event, const std::string& name);
    // Bounds every session keeps to.
    static constexpr int kMaxWorkers = 16;            // threads waiting on pending requests
    static constexpr int kMaxPending = 64;            // requests pending on a file
    static constexpr size_t kMaxNotices = 256;        // notices queued for a watcher
    static constexpr int kStallSeconds = 5;           // a client that takes nothing for so long is hung up
    static constexpr int kHoldMs = 50;                // StepNext's wait for the next request
    static constexpr int kCloseSeconds = 10;          // the longest a close waits for the driver
    static constexpr uint64_t kMaxPendingBytes = 128ull << 20;  // buffers of pending requests, all sessions
    // The requests of all connections that the driver holds pending now.
    static int PendingRequests();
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
        uint64_t held = 0;   // bytes taken from the allowance
        ~Request() { GiveBytes(held); }
    };
    // Reads the next request into message: from what was read ahead, else from the socket
    // (a read takes what is there, the next requests too). hold: the request's first bytes are
    // waited for only kHoldMs. 1 read, 0 nothing came, -1 the end (or a stall, or no request).
    int Read(platform::devices::wire::Message& message, bool hold);
    void Serve(platform::devices::wire::Message& message);
    void Start(platform::devices::wire::Message& message);
    void Finish(Request& r);
    void Reply(uint32_t id, uint32_t status, uint32_t information, std::string payload = std::string());
    // Serves queued requests of the file open when it started (generation).
    void Worker(uint64_t generation);
    void CloseFile();
    // One request of the connection before a file is open; one of the open file.
    void StepFirst(platform::devices::wire::Message& request);
    void StepFile(platform::devices::wire::Message& request);
    // Takes bytes for a pending request's buffers from the host's allowance; false when it has
    // not so many left.
    static bool TakeBytes(uint64_t bytes);
    static void GiveBytes(uint64_t bytes);
    // Answers a query or a definition of a DOS device name.
    void DosDevice(const platform::devices::wire::Message& request);

    int fd_;
    std::string readAhead_;  // bytes read and not yet taken as a request (the serving thread's)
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
    uint64_t generation_ = 0;  // counts the files the connection had open
    bool ending_ = false;
    std::atomic<bool> watching_{false};
    std::mutex noticeMutex_;  // guards notices_ and overflowed_
    std::deque<platform::devices::wire::Message> notices_;
    bool overflowed_ = false;
    int noticeWake_ = -1;  // an eventfd the server waits on for a watcher
    std::string unsent_;   // bytes of notices the socket did not take yet (the server's thread)
    std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace driverhost
