/*
 * Looks at the first argument alone, and flushes stdout after the text because a failed write of
 * buffered output may show only then.
 */
#include "platform/common/usage.h"

#include <cstdio>
#include <cstring>

namespace platform {

bool AsksForUsage(int argc, char** argv, bool shortForm)
{
    if (argc < 2 || !argv[1])
        return false;
    return std::strcmp(argv[1], "--help") == 0 || (shortForm && std::strcmp(argv[1], "-h") == 0);
}

int ShowUsage(const char* text)
{
    bool written = std::fputs(text, stdout) >= 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace platform
