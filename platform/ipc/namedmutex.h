// Named mutexes shared between processes, with the rules of Win32 mutexes.
//
// A mutex is a lock file in the mutex folder (XDG_RUNTIME_DIR/kelvo-mutex, or "mutex" in the
// platform root without a runtime folder) named after the mutex; holding it is holding an
// exclusive flock on that file, which the system drops when the holder's process ends. The
// holder writes its process id into the file and empties it when it releases, so a waiter that
// gets the lock and finds an id there knows its previous owner ended without releasing: the
// mutex was abandoned. The waiter owns it all the same, as on Windows.
//
// Inside a process a mutex belongs to the thread that acquired it: that thread may wait on it
// again (each wait needs one release), other threads wait until it is released, and a release
// from a thread that does not own it fails. A thread that ends while it owns a mutex, and the
// closing of the process's last handle of an owned mutex, abandon it.
//
// Waiting for another process is a flock tried again with pauses growing from 1 to 20 ms (flock
// itself cannot wait with a time limit); waiting for another thread of the process is a wait on
// a condition.
#pragma once

#include <memory>
#include <string>

namespace platform::ipc {

class NamedMutex {
public:
    enum class WaitResult { Acquired, Abandoned, TimedOut, Failed };

    // Opens the mutex of that name (names compare exactly), making its lock file when missing.
    // With initialOwner the calling thread takes it when it is free (as a wait of 0 ms would).
    explicit NamedMutex(const std::string& name, bool initialOwner = false);
    // Closes this handle; see above for an owned mutex.
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // False when the lock file cannot be made.
    bool IsValid() const;
    const std::string& Name() const { return m_name; }

    // Waits up to timeoutMs milliseconds (negative: without limit). Acquired and Abandoned
    // both leave the calling thread owning the mutex.
    WaitResult Wait(long timeoutMs);
    // Gives up one ownership of the calling thread; false when it owns none.
    bool Release();
    // True when the calling thread owns the mutex.
    bool IsOwned() const;

    // The folder of the lock files (made on demand), and the lock file of a name.
    static std::string Folder();
    static std::string LockFilePath(const std::string& name);

    struct State;

private:
    std::string m_name;
    std::shared_ptr<State> m_state;
};

}  // namespace platform::ipc
