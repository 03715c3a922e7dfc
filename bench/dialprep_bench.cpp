// The installer's search of the Enum tree for a modem's device key (the port of a modem whose
// settings do not name it): a tree of 5,000 device keys, the wanted one last. Aim: under 0.5 s.
//   build/bench/dialprep_bench
#include "bench/benchroot.h"
#include "dialprep/registryex.h"
#include "platform/common/root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const int kClasses = 50;
const int kInstances = 100;  // per class: 5,000 device keys

// Writes the machine hive of a fresh platform root in the registry's export format.
void MakeTree()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    std::ofstream hive;
    bench::MakeBenchRoot("dialprepbench", hive);
    for (int c = 0; c < kClasses; ++c)
        for (int i = 0; i < kInstances; ++i) {
            char key[128], driver[64];
            std::snprintf(key, sizeof key, "HKEY_LOCAL_MACHINE\\Enum\\Root\\CLASS%02d\\%04d", c, i);
            bool last = c == kClasses - 1 && i == kInstances - 1;
            std::snprintf(driver, sizeof driver, last ? "Modem\\\\0003" : "Class%02d\\\\%04d", c, i);
            hive << "[" << key << "]\r\n\"Driver\"=\"" << driver << "\"\r\n\"PORTNAME\"=\"COM"
                 << (i % 9 + 1) << "\"\r\n\r\n";
        }
}

void BM_FindKeyByValueOverEnum(benchmark::State& state)
{
    MakeTree();
    for (auto _ : state) {
        CRegistryEx registry(HKEY_LOCAL_MACHINE);
        std::string found = registry.FindKeyByValue("Enum", "Driver", "MODEM\\0003");
        if (found != "Enum\\Root\\CLASS49\\0099")
            state.SkipWithError(("wrong key: " + found).c_str());
        benchmark::DoNotOptimize(found);
    }
    state.counters["keys"] = kClasses * kInstances;
}
BENCHMARK(BM_FindKeyByValueOverEnum)->Unit(benchmark::kMillisecond);

}  // namespace
