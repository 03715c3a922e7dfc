/*
 * Finds and checks the platform root, and holds the descriptor-level file helpers. Root runs its
 * checks on every call, and RootPath goes through it, so both can throw; the other helpers report
 * failure by their return value. The whole-file calls are built on ReadAll and WriteAll, which
 * carry on after interruptions and partial transfers.
 */
#include "platform/common/root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The user's home: HOME, else the password database's entry of the user; "" when neither.
std::string Home()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null found when the user has no entry, so both are tested; the
    // strings live in buffer, hence the copy returned.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return "";
}

}  // namespace

std::string Root()
{
    std::string root;
    const char* env = std::getenv("KELVO_PLATFORM_ROOT");
    if (env && *env) {
        root = env;
    } else {
        std::string home = Home();
        if (home.empty())
            throw std::runtime_error("the platform root cannot be found: HOME is not set and the user has no home "
                                     "in the password database (set HOME or KELVO_PLATFORM_ROOT)");
        root = home + "/.local/share/kelvo-platform";
    }
    // A trailing slash would make lstat follow a symbolic link at the root instead of reporting
    // the link. The size test keeps a plain "/" whole.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    MakeDirs(root);
    // Whoever can write the root can answer for the driver host and swap the registry, and
    // whoever can read it learns the names of the user's ports and files: it must be the user's
    // own folder, closed to others.
    struct stat st;
    // This also catches a MakeDirs that failed, whose result is not looked at above. As lstat does
    // not follow links, a root that is itself a symbolic link is refused.
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("the platform root " + root + " is not a folder");
    if (st.st_uid != geteuid())
        throw std::runtime_error("the platform root " + root + " belongs to another user: not used");
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw std::runtime_error("the platform root " + root + " is open to others (mode " + mode +
                                 "; only its owner may use it, mode 0700): not used");
    }
    return root;
}

std::string RootPath(const std::string& name)
{
    return Root() + "/" + name;
}

bool MakeDirs(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Parents come first: for "/a/b/c" the calls go down to "/a", where the slash at 0 ends the
    // recursion, and the folders are then made from the top.
    std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), mode))
        return false;
    // EEXIST means another process made the name since the stat above; the second stat makes sure
    // it is a folder.
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode)
{
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return false;
    // mkstemp gives the file mode 0600; fchmod sets the wanted mode exactly, without the umask.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data.data(), data.size());
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    // On failure the old file at path is still whole, and only the temporary one is removed.
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

bool ReadFile(const std::string& path, std::string& data)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ReadAll(fd, data);
    close(fd);
    return ok;
}

bool ReadAll(int fd, std::string& data)
{
    // Earlier contents are dropped, and after a read error data holds what was read so far.
    data.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        data.append(buf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, since retrying it could loop for ever.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The copy goes in at fd's current position; fd stays open for the caller, and a failure may leave
// part of the file written.
bool CopyFileInto(const std::string& source, int fd)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (!WriteAll(fd, buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    return ok;
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only errors that say the flag is not supported go on to the link; others, EEXIST among them,
    // are the answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    unlink(from.c_str());
    return 0;
}

}  // namespace platform
