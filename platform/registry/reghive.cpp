/*
 * Keeps a tree in memory in step with one hive file and writes changes back under a file lock.
 * Readers go through Refresh(); writers call Lock(), change the tree, then Commit() or Unlock().
 * Both paths compare the file on disk with the stat data of the version last read and parse it
 * again only on a difference. A loaded copy without an open descriptor stands for a file that did
 * not exist.
 */
#include "platform/registry/reghive.h"

#include "platform/common/root.h"
#include "platform/registry/readbatch.h"
#include "platform/registry/regfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::registry {

namespace {

int OpenLock(const std::string& file, int operation)
{
    // The lock has its own file because a commit replaces the hive by rename, and a lock on the
    // old inode would not hold off users of the new one.
    std::string path = file + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A reader that may not write or create the lock file can still share an existing one.
    if (fd < 0 && operation == LOCK_SH)
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (flock(fd, operation) != 0) {
        // A signal can interrupt the wait, which is then simply resumed.
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void CloseLock(int& fd)
{
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
        fd = -1;
    }
}

}  // namespace

RegHive::RegHive(std::string file, std::string rootName, std::vector<std::string> defaults)
    : m_file(std::move(file)), m_rootName(std::move(rootName)), m_defaults(std::move(defaults))
{
}

RegHive::~RegHive()
{
    Forget();
    CloseLock(m_lockFd);
}

void RegHive::Forget()
{
    // The tree itself stays in m_root; clearing m_loaded is what makes the next Changed() ask for
    // a reload.
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_loaded = false;
    m_stat = {};
}

void RegHive::AddDefaults()
{
    for (const std::string& name : m_defaults)
        m_root.AddSubkey(name);
}

bool RegHive::Changed() const
{
    if (!m_loaded)
        return true;
    struct stat st;
    if (stat(m_file.c_str(), &st) != 0)
        return m_fd >= 0;  // the file went away
    if (m_fd < 0)
        return true;  // the file appeared
    return st.st_dev != m_stat.st_dev || st.st_ino != m_stat.st_ino ||
           st.st_size != m_stat.st_size || st.st_mtim.tv_sec != m_stat.st_mtim.tv_sec ||
           st.st_mtim.tv_nsec != m_stat.st_mtim.tv_nsec;
}

// Reads the file into the copy; the caller holds a lock.
LONG RegHive::Reload()
{
    // Done first, so every failure below leaves the copy marked as not loaded.
    Forget();
    int fd = open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return ERROR_CANTREAD;
        m_root.Clear();
        AddDefaults();
        m_loaded = true;
        return ERROR_SUCCESS;
    }
    std::string text;
    if (fstat(fd, &m_stat) != 0 || !platform::ReadAll(fd, text)) {
        close(fd);
        m_stat = {};
        return ERROR_CANTREAD;
    }
    RegFile::Parse(text, m_rootName, m_root);
    AddDefaults();
    m_fd = fd;
    m_loaded = true;
    return ERROR_SUCCESS;
}

LONG RegHive::Refresh()
{
    uint64_t batch = ReadBatch::Current();
    if (batch != 0 && batch == m_batch && m_loaded)
        return ERROR_SUCCESS;
    LONG rc = ERROR_SUCCESS;
    // With the exclusive lock already held no shared one is taken: flock treats a second open of
    // the lock file as another holder, and the call would wait for itself.
    if (m_lockFd >= 0) {
        rc = Changed() ? Reload() : ERROR_SUCCESS;
    } else if (Changed()) {
        platform::MakeDirs(m_file.substr(0, m_file.find_last_of('/')));
        int lock = OpenLock(m_file, LOCK_SH);
        if (lock < 0)
            return ERROR_CANTREAD;
        rc = Reload();
        CloseLock(lock);
    }
    // A failure records no batch, so the next call checks the file again.
    m_batch = rc == ERROR_SUCCESS ? batch : 0;
    return rc;
}

LONG RegHive::Lock()
{
    if (m_lockFd < 0) {
        platform::MakeDirs(m_file.substr(0, m_file.find_last_of('/')));
        m_lockFd = OpenLock(m_file, LOCK_EX);
        if (m_lockFd < 0)
            return ERROR_CANTWRITE;
    }
    // Checked after the lock is obtained, so the change builds on the last commit of any other
    // process using this lock.
    LONG rc = Changed() ? Reload() : ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        Unlock();
    return rc;
}

LONG RegHive::Commit()
{
    // The tree already holds the unsaved change, so a failed write must drop it.
    if (m_lockFd < 0 || !platform::WriteFileAtomic(m_file, RegFile::Format(m_root, m_rootName))) {
        Forget();
        Unlock();
        return ERROR_CANTWRITE;
    }
    // Keep the version just written open, as if it had been read; else read it next time.
    int fd = open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Runs before the lock is released, so the recorded version is the one just written. Failing
    // here still returns success, as the data is on disk.
    if (fd >= 0 && fstat(fd, &st) == 0) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
        m_stat = st;
    } else {
        if (fd >= 0)
            close(fd);
        Forget();
    }
    Unlock();
    return ERROR_SUCCESS;
}

void RegHive::Unlock()
{
    CloseLock(m_lockFd);
}

FILETIME RegHive::LastWriteTime() const
{
    FILETIME ft{0, 0};
    if (m_fd < 0)
        return ft;
    // 100-ns intervals since 1601-01-01.
    uint64_t t = (static_cast<uint64_t>(m_stat.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                 static_cast<uint64_t>(m_stat.st_mtim.tv_nsec) / 100;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

}  // namespace platform::registry
