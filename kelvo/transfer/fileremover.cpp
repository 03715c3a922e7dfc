#include "kelvo/transfer/fileremover.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <unistd.h>

void CFileRemover::RemoveAll(const std::vector<std::string>& paths)
{
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t i = next++; i < paths.size(); i = next++)
            unlink(paths[i].c_str());
    };
    // This thread and the helpers.
    const size_t shares = std::max<size_t>(1, std::min(MaxThreads, paths.size() / FilesPerThread));
    std::vector<std::thread> threads;
    for (size_t t = 1; t < shares; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones there are (and this one) do it all
        }
    }
    work();
    for (std::thread& t : threads)
        t.join();
}
