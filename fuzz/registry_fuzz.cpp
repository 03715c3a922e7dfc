// The registry's hive file: whatever is read is written so that reading it again gives the same.
#include "platform/registry/regfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using platform::registry::RegFile;
using platform::registry::RegNode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    RegNode first;
    RegFile::Parse(text, "HKEY_LOCAL_MACHINE", first);
    std::string once = RegFile::Format(first, "HKEY_LOCAL_MACHINE");
    RegNode second;
    RegFile::Parse(once, "HKEY_LOCAL_MACHINE", second);
    std::string twice = RegFile::Format(second, "HKEY_LOCAL_MACHINE");
    if (once != twice) {
        std::fprintf(stderr, "the hive written did not read back the same:\n%s\n---\n%s\n", once.c_str(), twice.c_str());
        std::abort();
    }
    return 0;
}
