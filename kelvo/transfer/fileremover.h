// CFileRemover: removes the files of a long list at once, as the batch protocol does with the
// mails and transfer files of a confirmed upload. Removing a file whose blocks are already on
// disk waits for the file system to free them (a millisecond or more on a disk with online
// discard, against some microseconds for a file still only in memory), but the removals of
// different files hardly wait on each other: several threads share the list, so the caller
// waits for about one share, not for the sum.
#pragma once

#include <string>
#include <vector>

class CFileRemover {
public:
    // Most threads that share one list; a list of fewer than FilesPerThread files is removed by
    // the caller alone.
    static constexpr size_t MaxThreads = 16;
    static constexpr size_t FilesPerThread = 32;

    // Removes every file of the list (one that is missing already is passed over) and returns
    // once all are gone.
    static void RemoveAll(const std::vector<std::string>& paths);
};
