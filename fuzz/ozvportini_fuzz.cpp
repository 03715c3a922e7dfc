// ozvport.ini as the port co-installer reads it: the General section and a port's own section.
#include "platform/setupapi/setupapi.h"
// The co-installer is C, its header without C++ linkage of its own.
extern "C" {
#include "setup/coinstaller/ozvport.h"
}
#include "fuzz/fuzzroot.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

std::string g_ini;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& root = fuzzing::FuzzRoot();
    // The co-installer finds the file in the system folder of %windir% ("C:\Windows").
    setenv("windir", "C:\\Windows", 1);
    for (const char* folder : {"/drive_c", "/drive_c/Windows", "/drive_c/Windows/system32"})
        mkdir((root + folder).c_str(), 0700);
    g_ini = root + "/drive_c/Windows/system32/ozvport.ini";
    OzvPortLockInit();  // the readers take it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzing::PutFile(g_ini, data, size))
        std::abort();
    GeneralIniSettings general = {};
    OzvPortGetGeneralSettings(&general);
    for (DWORD port = 1; port <= 3; ++port) {
        PortIniSettings settings = {};
        OzvPortGetSerialPortSettings("K12345678-0", "K12345678-0", "ID", 0, port, 4, &settings);
    }
    // The log grows with every read; it starts again now and then.
    static int reads = 0;
    if (++reads % 256 == 0)
        std::remove((fuzzing::FuzzRoot() + "/drive_c/Windows/system32/ozvport.log").c_str());
    return 0;
}
