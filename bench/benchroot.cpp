/*
 * Gives a bench a private registry root on disk, so it reads only keys it wrote itself.
 */
#include "bench/benchroot.h"

#include "platform/common/root.h"

#include <cstdlib>

namespace bench {

std::string MakeBenchRoot(const std::string& name, std::ofstream& hive)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-" + name + "-XXXXXX";
    // mkdtemp fills in the six X's in place, so templ holds the real folder name afterwards.
    if (!mkdtemp(&templ[0]))
        std::abort();
    std::string root = templ + "/platform";
    setenv("KELVO_PLATFORM_ROOT", root.c_str(), 1);
    platform::MakeDirs(root);
    hive.open(root + "/HKEY_LOCAL_MACHINE.reg", std::ios::binary);
    hive << "Windows Registry Editor Version 5.00\r\n\r\n";
    return templ;
}

}  // namespace bench
