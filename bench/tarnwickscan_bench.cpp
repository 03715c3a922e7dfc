// The adapter utility's device scan through a real driver host: one refresh of the device list
// asks for 1,998 names (\\.\USBSERIAL001-999 and \\.\UsbParallel001-999). Timed with no adapter
// (aim under 0.3 s; under 0.1 s with the utility and the host pinned to the same two processors,
// /pinned:1) and with four (two classic adapters and a two-device TI unit). The host runs in a
// platform root of its own, made for the run and removed after it.
#include "bench/hoststart.h"
#include "bench/processorpin.h"
#include "platform/devices/devices.h"
#include "platform/system/version.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tarnwicklist.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

pid_t g_host = -1;

void Refresh(benchmark::State& state, int expectedUnits)
{
    CTarnwickList list;
    std::unique_ptr<bench::ProcessorPin> pin;
    if (state.range(0))
        pin = std::make_unique<bench::ProcessorPin>(g_host);
    for (auto _ : state) {
        list.Refresh();
        benchmark::DoNotOptimize(list.GetCount());
    }
    pin.reset();
    if (list.GetCount() != expectedUnits)
        state.SkipWithError("the scan found another number of units");
    state.counters["units"] = list.GetCount();
}

void BM_RefreshWithoutAdapters(benchmark::State& state)
{
    Refresh(state, 0);
}

void BM_RefreshWithFourAdapters(benchmark::State& state)
{
    static bool plugged = false;
    if (!plugged) {
        for (const char* plug : {"plug classic:serial=TW1000001,ports=4", "plug classic:serial=TW1000002,ports=8",
                                 "plug ti:serial=K12345678-1,ports=2", "plug ti:serial=K12345678-2,ports=2"}) {
            std::string reply;
            if (platform::devices::HostCommand(plug, reply) != ERROR_SUCCESS) {
                state.SkipWithError(("the host refused: " + reply).c_str());
                return;
            }
        }
        plugged = true;
    }
    Refresh(state, 3);
}

BENCHMARK(BM_RefreshWithoutAdapters)->ArgName("pinned")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshWithFourAdapters)->ArgName("pinned")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    char root[] = "/tmp/tarnwick-scan-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("KELVO_PLATFORM_ROOT", root, 1);
    platform::system::SetVersionProfile("7");
    DetectOsFlags();
    pid_t host = g_host = bench::StartDriverHost(TARNSER_HOST_PROGRAM);
    if (host < 0) {
        std::fprintf(stderr, "the driver host did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(host, SIGTERM);
    int status = 0;
    waitpid(host, &status, 0);
    std::filesystem::remove_all(root);
    return 0;
}
