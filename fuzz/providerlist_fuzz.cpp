// The dial-up installer's provider list ("dialprep.ini").
#include "dialprep/providerlist.h"
#include "fuzz/fuzzroot.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Writes each input over the same file, loads it as a provider list and looks up every listed
// provider by its own name; the lookup results are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzzing::FuzzRoot() + "/dialprep.ini";
    if (!fuzzing::PutFile(path, data, size))
        std::abort();
    CProviderList list(path);
    for (int i = 0; i < list.GetProviderCount(); ++i)
        (void)list.FindProvider(list.GetProvider(i).name);
    return 0;
}
