// The platform root: the one folder under which the platform layer keeps all of its state
// (registry hives, the secrets key, the system folders, lock files). Tests point it at a
// temporary folder through KELVO_PLATFORM_ROOT. Also the few file helpers every layer uses.
#ifndef PLATFORM_COMMON_ROOT_H
#define PLATFORM_COMMON_ROOT_H

#ifdef __cplusplus
#include <cstddef>
#include <string>

namespace platform {

// KELVO_PLATFORM_ROOT, else ~/.local/share/kelvo-platform (the home from the password database
// when HOME is unset). Read on every call, so a test that changes the environment gets a fresh
// root. The folder is created (mode 0700) when missing. Throws std::runtime_error, with a message
// for the user, when there is no home, or the folder is not the user's own or is open to others
// (any permission for group or others).
std::string Root();

// Root() + "/" + name.
std::string RootPath(const std::string& name);

// Creates a folder and its parents; true when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0700);

// Writes data to path atomically: a temporary file in the same folder, fsync, rename.
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode = 0600);

// Reads a whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& data);

// Reads what is left of fd into data, through interruptions; false on a read error.
bool ReadAll(int fd, std::string& data);

// Writes all size bytes at data to fd, through short writes and interruptions; false when it
// cannot.
bool WriteAll(int fd, const char* data, size_t size);

// Streams the file at source into the open descriptor fd; false when source cannot be read or
// fd written.
bool CopyFileInto(const std::string& source, int fd);

// Gives the file at from the name to unless a file of that name exists (then EEXIST). 0 or an
// errno value.
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
#endif

#endif
