// CBatchCompressor: packs the upload batch while it is being written. The writer tells it how
// much of the batch is whole (bytes that will not change again); a thread of its own compresses
// those bytes as they come, so that the batch is packed soon after its last file is in. The
// result is byte for byte what CBZip makes of the finished file (the same block size and work
// factor; bzip2's output does not depend on how its input is cut). It goes to a temporary file
// beside the target and replaces the target only in Finish. Whatever fails, the caller packs
// the finished batch with CBZip instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

class CBatchCompressor {
public:
    CBatchCompressor(const std::string& batch, const std::string& compressed);
    // Abandons the work when Finish was not called: the temporary file goes.
    ~CBatchCompressor();
    CBatchCompressor(const CBatchCompressor&) = delete;
    CBatchCompressor& operator=(const CBatchCompressor&) = delete;

    // Opens the batch (which must exist) and starts the thread; false when it cannot.
    bool Start();
    // The first whole bytes of the batch; they are not written again. Never less than before.
    void Grow(off_t whole);
    // The batch is complete with its first whole bytes: packs what is left, then puts the
    // result in the target's place. False when anything failed (the target is then untouched).
    bool Finish(off_t whole);

private:
    void Run();
    bool Compress();
    void Stop();

    std::string m_batch;
    std::string m_target;
    std::string m_temp;
    int m_in = -1;
    int m_out = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_grown;
    off_t m_whole = 0;
    bool m_done = false;
    std::atomic<bool> m_abandon{false};
    bool m_ok = false;
};
