// Key writes into a machine hive of 100 KB, as the driver host makes them while adapters come and
// go: each write sets a value of a device key, and is in the hive's file when its call returns.
// Aim: 1,000 writes under 1 s.
//   build/bench/registry_bench
#include "bench/benchroot.h"
#include "platform/registry/registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

const int kWrites = 1000;
int g_keys = 0;  // the device keys of the hive

// A fresh platform root whose machine hive holds about 100 KB of device keys.
std::string MakeRoot()
{
    std::ofstream hive;
    std::string templ = bench::MakeBenchRoot("registrybench", hive);
    for (g_keys = 0; hive.tellp() < 100 * 1024; ++g_keys)
        hive << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0451&PID_3410\\TW" << 1000000 + g_keys
             << "]\r\n\"DeviceDesc\"=\"Tarnwick USB Serial Port\"\r\n\"Driver\"=\"{4D36E978-E325-11CE-BFC1-"
                "08002BE10318}\\\\0001\"\r\n\"ConfigFlags\"=dword:00000000\r\n\r\n";
    return templ;
}

void BM_KeyWritesIntoA100KBHive(benchmark::State& state)
{
    std::string dir = MakeRoot();
    DWORD n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i, ++n) {
            // A value of one of the device keys, a different key each time: the hive keeps its size.
            std::string name = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0451&PID_3410\\TW" +
                               std::to_string(1000000 + n % g_keys);
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS ||
                RegSetValueExA(key, "ConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n) !=
                    ERROR_SUCCESS) {
                state.SkipWithError("a write failed");
                break;
            }
            RegCloseKey(key);
        }
    }
    struct stat st {};
    stat((dir + "/platform/HKEY_LOCAL_MACHINE.reg").c_str(), &st);
    state.counters["hive_KB"] = double(st.st_size) / 1024;
    state.counters["writes"] = kWrites;
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_KeyWritesIntoA100KBHive)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
