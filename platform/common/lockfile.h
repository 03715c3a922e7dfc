// LockFile: an exclusive flock on a file of the platform root, held for the object's life, that
// serialises one read-change-write of a store shared by every process.
#pragma once

#include <string>

namespace platform {

class LockFile {
public:
    // Takes the lock on RootPath(name), creating the file; waits while another holds it.
    explicit LockFile(const std::string& name);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // False when the file could not be opened (or the root may not be used): nothing is locked.
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace platform
