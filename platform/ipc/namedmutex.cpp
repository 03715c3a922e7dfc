/*
 * Keeps one State per lock file in this process, shared by the handles of that name through a
 * table of weak pointers. Wait passes two gates in turn: first the other threads of the process,
 * by the State's lock and condition, then other processes, by a flock on a descriptor opened for
 * this one ownership. Once both are won, owner, count and fd are set and the State is noted in the
 * thread's own list, which abandons at the thread's end what it still owns. Release and Abandon
 * undo this.
 */
#include "platform/ipc/namedmutex.h"

#include "platform/common/root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::ipc {

struct NamedMutex::State {
    std::string path;
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id owner;
    unsigned count = 0;     // the owner's waits not yet released
    bool taking = false;    // a thread of this process is taking the file lock
    int fd = -1;            // holds the flock while owned
    // The open handles of this process; the one that brings it to 0 abandons an ownership still
    // held.
    int handles = 0;
};

namespace {

using Clock = std::chrono::steady_clock;
using State = NamedMutex::State;

std::mutex g_tableLock;
std::map<std::string, std::weak_ptr<State>>& Table()
{
    static auto* table = new std::map<std::string, std::weak_ptr<State>>;
    return *table;
}

// Gives up an ownership held by a thread that can no longer release it: the flock goes, the
// owner's id stays in the file, so the next owner learns that it was abandoned.
void Abandon(State& s, std::thread::id thread)
{
    std::lock_guard<std::mutex> hold(s.lock);
    // The ownership may have ended or passed to another thread before the lock was taken here, and
    // then nothing may change. This also makes an outdated entry in a thread's list harmless.
    if (s.count == 0 || s.owner != thread)
        return;
    s.count = 0;
    s.owner = std::thread::id();
    flock(s.fd, LOCK_UN);
    close(s.fd);
    s.fd = -1;
    s.changed.notify_all();
}

// The mutexes the current thread owns; whatever it still owns when it ends is abandoned.
struct OwnedByThread {
    std::vector<std::shared_ptr<State>> states;
    ~OwnedByThread()
    {
        for (auto& s : states)
            Abandon(*s, std::this_thread::get_id());
    }
    void Add(const std::shared_ptr<State>& s)
    {
        if (std::find(states.begin(), states.end(), s) == states.end())
            states.push_back(s);
    }
    void Remove(const std::shared_ptr<State>& s)
    {
        states.erase(std::remove(states.begin(), states.end(), s), states.end());
    }
};
thread_local OwnedByThread t_owned;

// Letters, digits, _ and - stay, and each other byte becomes % and two hex digits: a/b turns into
// a%2Fb. The result holds no slash, so it names a file directly in the folder, and as % itself
// becomes %25, different names get different files.
std::string Encode(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string NamedMutex::Folder()
{
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = (run && *run) ? std::string(run) + "/kelvo-mutex" : RootPath("mutex");
    MakeDirs(folder, 0700);
    return folder;
}

std::string NamedMutex::LockFilePath(const std::string& name)
{
    return Folder() + "/" + Encode(name) + ".lock";
}

NamedMutex::NamedMutex(const std::string& name, bool initialOwner) : m_name(name)
{
    std::string path = LockFilePath(name);
    // Opened just to learn whether the file can be made; Wait opens a descriptor of its own. On
    // failure m_state stays null, which makes IsValid false and Wait return Failed.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    close(fd);
    {
        std::lock_guard<std::mutex> hold(g_tableLock);
        std::weak_ptr<State>& slot = Table()[path];
        m_state = slot.lock();
        if (!m_state) {
            m_state = std::make_shared<State>();
            m_state->path = path;
            slot = m_state;
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        ++m_state->handles;
    }
    if (initialOwner)
        Wait(0);
}

NamedMutex::~NamedMutex()
{
    if (!m_state)
        return;
    std::thread::id owner;
    bool last;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        last = --m_state->handles == 0;
        owner = m_state->owner;
    }
    // The owner may be another thread than the one closing the handle, so its id is passed on.
    if (last)
        Abandon(*m_state, owner);
}

bool NamedMutex::IsValid() const
{
    return m_state != nullptr;
}

NamedMutex::WaitResult NamedMutex::Wait(long timeoutMs)
{
    if (!m_state)
        return WaitResult::Failed;
    State& s = *m_state;
    const std::thread::id me = std::this_thread::get_id();
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);

    std::unique_lock<std::mutex> hold(s.lock);
    if (s.count > 0 && s.owner == me) {
        ++s.count;
        return WaitResult::Acquired;
    }
    // Other threads of this process first.
    auto free = [&s] { return s.count == 0 && !s.taking; };
    if (!limited)
        s.changed.wait(hold, free);
    else if (!s.changed.wait_until(hold, deadline, free))
        return WaitResult::TimedOut;
    // From here on the flag keeps the other threads out, not the lock, which is released so that
    // IsOwned and Release do not hang during the pauses. Every failure below must go through
    // giveUp, or the flag would stay set and no other thread could get the mutex.
    s.taking = true;
    hold.unlock();

    auto giveUp = [&s](WaitResult result, int fd) {
        if (fd >= 0)
            close(fd);
        std::lock_guard<std::mutex> again(s.lock);
        s.taking = false;
        s.changed.notify_all();
        return result;
    };

    int fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return giveUp(WaitResult::Failed, -1);
    long pauseMs = 1;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return giveUp(WaitResult::Failed, fd);
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms, cut to the time left. With a limit of 0 ms
        // there is one attempt and no pause.
        long wait = pauseMs;
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                            .count();
            if (left <= 0)
                return giveUp(WaitResult::TimedOut, fd);
            wait = std::min<long>(wait, left);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        pauseMs = std::min<long>(pauseMs * 2, 20);
    }

    char previous[32];
    ssize_t n = pread(fd, previous, sizeof previous, 0);
    // Any content counts; the id itself is not looked at.
    bool abandoned = n > 0;
    std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        flock(fd, LOCK_UN);
        return giveUp(WaitResult::Failed, fd);
    }

    hold.lock();
    // No notification is due: count becomes 1 under the same lock, so the condition of the waiting
    // threads stays false.
    s.taking = false;
    s.owner = me;
    s.count = 1;
    s.fd = fd;
    hold.unlock();
    t_owned.Add(m_state);
    return abandoned ? WaitResult::Abandoned : WaitResult::Acquired;
}

bool NamedMutex::Release()
{
    if (!m_state)
        return false;
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.count == 0 || s.owner != std::this_thread::get_id())
            return false;
        // After three waits by one thread the first two releases only count down; the file and the
        // flock stay as they are.
        if (--s.count > 0)
            return true;
        // Emptied before the lock goes: an empty file tells the next owner all is well.
        if (ftruncate(s.fd, 0) != 0) {
            // The id stays; the next owner will take the mutex as abandoned, which is safe.
        }
        flock(s.fd, LOCK_UN);
        close(s.fd);
        s.fd = -1;
        s.owner = std::thread::id();
        s.changed.notify_all();
    }
    t_owned.Remove(m_state);
    return true;
}

bool NamedMutex::IsOwned() const
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->count > 0 && m_state->owner == std::this_thread::get_id();
}

}  // namespace platform::ipc
