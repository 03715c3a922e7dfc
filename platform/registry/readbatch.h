// A batch of registry reads on one thread: while a ReadBatch lives, each hive file is checked
// for changes (and read again when it has changed) only at the first call that needs it, and
// the platform root is looked up once. A settings load of many values thus reads the hive at
// most once and sees one state of it, instead of checking the file at every value. Writes
// inside a batch work as ever (they lock and check the file); a change that another process
// makes during a batch is seen by the next batch or call outside one. Batches nest.
#ifndef PLATFORM_REGISTRY_READBATCH_H
#define PLATFORM_REGISTRY_READBATCH_H

#include <cstdint>
#include <string>

namespace platform::registry {

class ReadBatch {
public:
    ReadBatch();
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

    // The batch running on this thread (0: none), and its platform root.
    static uint64_t Current();
    static const std::string& Root();
};

}  // namespace platform::registry

#endif
