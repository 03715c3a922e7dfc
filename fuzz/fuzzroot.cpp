#include "fuzz/fuzzroot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzing {
namespace {

struct Root {
    std::string path;
    Root()
    {
        char folder[] = "/tmp/kelvo-fuzz-XXXXXX";
        if (!mkdtemp(folder)) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = folder;
        setenv("KELVO_PLATFORM_ROOT", path.c_str(), 1);
        setenv("HOME", path.c_str(), 1);
        setenv("KELVO_MESSAGEBOX_RECORD", (path + "/messageboxes.txt").c_str(), 1);
    }
    ~Root()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& FuzzRoot()
{
    static Root root;
    return root.path;
}

bool PutFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return std::fclose(f) == 0 && ok;
}

}  // namespace fuzzing
