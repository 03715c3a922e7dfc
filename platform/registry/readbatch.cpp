/*
 * Counts nesting per thread: the outermost ReadBatch alone looks up the root and takes a fresh id,
 * and its end drops both, while inner ones share them.
 */
#include "platform/registry/readbatch.h"

#include "platform/common/root.h"

#include <atomic>

namespace platform::registry {

namespace {

// Starts at 1 because Current() returns 0 for no batch.
std::atomic<uint64_t> g_nextBatch{1};

struct ThreadBatch {
    int depth = 0;
    uint64_t id = 0;
    std::string root;
};

thread_local ThreadBatch t_batch;

}  // namespace

ReadBatch::ReadBatch()
{
    // The root first: when it throws, no batch has begun.
    if (t_batch.depth == 0)
        t_batch.root = platform::Root();
    if (t_batch.depth++ == 0)
        t_batch.id = g_nextBatch.fetch_add(1);
}

ReadBatch::~ReadBatch()
{
    if (--t_batch.depth == 0) {
        t_batch.id = 0;
        t_batch.root.clear();
    }
}

uint64_t ReadBatch::Current()
{
    return t_batch.id;
}

const std::string& ReadBatch::Root()
{
    return t_batch.root;
}

}  // namespace platform::registry
