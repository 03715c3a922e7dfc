/*
 * Locks a file under the platform root; the destructor's close gives the lock up, and the file
 * itself stays.
 */
#include "platform/common/lockfile.h"

#include "platform/common/root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace platform {

LockFile::LockFile(const std::string& name)
{
    std::string path;
    try {
        path = RootPath(name);
    } catch (const std::runtime_error&) {
        return;  // no root this user may use: nothing is locked
    }
    // Close-on-exec keeps a started program from inheriting the descriptor, and with it the lock.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

LockFile::~LockFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

}  // namespace platform
