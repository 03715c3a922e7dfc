// One hive file with the copy of it that this process holds. The copy is brought up to date at
// every call when the file has changed (another inode, size or modification time); a file's
// inode cannot be reused while we keep it open, so a rename by another process is always seen.
// Re-reading takes a shared flock on the hive's lock file, changing it an exclusive one; a
// change is written to a temporary file and renamed over the hive.
#ifndef PLATFORM_REGISTRY_REGHIVE_H
#define PLATFORM_REGISTRY_REGHIVE_H

#include "platform/registry/regnode.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace platform::registry {

class RegHive {
public:
    // file: the hive's path; rootName: the name its sections start with ("HKEY_USERS", ...).
    // defaults: subkeys that a hive always has (".DEFAULT" of HKEY_USERS).
    RegHive(std::string file, std::string rootName, std::vector<std::string> defaults = {});
    ~RegHive();
    RegHive(const RegHive&) = delete;
    RegHive& operator=(const RegHive&) = delete;

    const std::string& File() const { return m_file; }

    // Brings the copy up to date for reading. ERROR_SUCCESS or ERROR_CANTREAD. Within a read
    // batch (readbatch.h) only the first call checks the file.
    LONG Refresh();

    // Takes the exclusive lock and brings the copy up to date; the caller changes Root() and
    // then calls Commit() (to write the change) or Unlock(). ERROR_SUCCESS or ERROR_CANTWRITE /
    // ERROR_CANTREAD.
    LONG Lock();
    // Writes the copy to the file and releases the lock. On failure the copy is dropped, so the
    // next call reads the file again: ERROR_CANTWRITE.
    LONG Commit();
    void Unlock();

    RegNode& Root() { return m_root; }

    // The time of the last change of the file (zero while there is none).
    FILETIME LastWriteTime() const;

private:
    bool Changed() const;
    LONG Reload();
    void Forget();
    void AddDefaults();

    std::string m_file;
    std::string m_rootName;
    std::vector<std::string> m_defaults;
    RegNode m_root;
    bool m_loaded = false;
    int m_fd = -1;  // the file version the copy was read from, kept open (see above)
    struct stat m_stat {};
    int m_lockFd = -1;
    uint64_t m_batch = 0;  // the read batch the copy was last checked in
};

}  // namespace platform::registry

#endif
