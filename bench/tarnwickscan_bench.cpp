// The adapter utility's device scan through a real driver host: one refresh of the device list
// asks for 1,998 names (\\.\USBSERIAL001-999 and \\.\UsbParallel001-999). Timed with no adapter
// (aim under 0.3 s) and with four (two classic adapters and a two-device TI unit). The host
// runs in a platform root of its own, made for the run and removed after it.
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
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The host process: started with no adapter, waited for until it prints "ready".
pid_t StartHost()
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = TARNSER_HOST_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    while (rc == 0 && text.find("ready\n") == std::string::npos) {
        pollfd p = {out[0], POLLIN, 0};
        char buffer[256];
        ssize_t n = poll(&p, 1, 60000) > 0 ? read(out[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            rc = -1;
            break;
        }
        text.append(buffer, size_t(n));
    }
    close(out[0]);
    return rc == 0 ? pid : -1;
}

void Refresh(benchmark::State& state, int expectedUnits)
{
    CTarnwickList list;
    for (auto _ : state) {
        list.Refresh();
        benchmark::DoNotOptimize(list.GetCount());
    }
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
        for (const char* spec : {"plug classic:serial=TW1000001,ports=4", "plug classic:serial=TW1000002,ports=8",
                                 "plug ti:serial=K12345678-1,ports=2", "plug ti:serial=K12345678-2,ports=2"}) {
            std::string reply;
            if (platform::devices::HostCommand(spec, reply) != ERROR_SUCCESS) {
                state.SkipWithError(("the host refused: " + reply).c_str());
                return;
            }
        }
        plugged = true;
    }
    Refresh(state, 3);
}

BENCHMARK(BM_RefreshWithoutAdapters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshWithFourAdapters)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    char root[] = "/tmp/tarnwick-scan-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("KELVO_PLATFORM_ROOT", root, 1);
    platform::system::SetVersionProfile("7");
    DetectOsFlags();
    pid_t host = StartHost();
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
