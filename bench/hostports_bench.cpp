// The driver host from a client's side: one control request's round trip (aim: under 0.2 ms)
// and 1 MB written by a client through the host onto a classic port's line at 230400 baud, read
// by a peer on the line's pseudo-terminal, against the line time (aim: within 5 %). Runs a real
// tarnser-host in a temporary platform root.
#include "platform/devices/serialcontrol.h"
#include "platform/serial/serial.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

struct Host {
    pid_t pid = -1;
    std::string line;  // port 0's line of the adapter
    Host()
    {
        char root[] = "/tmp/hostbench-XXXXXX";
        if (!mkdtemp(root))
            return;
        setenv("KELVO_PLATFORM_ROOT", root, 1);
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char program[] = TARNSER_HOST_PROGRAM;
        char a1[] = "--adapter";
        char a2[] = "classic:serial=TW1000001,ports=1";
        char* argv[] = {program, a1, a2, nullptr};
        if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char b[256];
        ssize_t n;
        while (text.find("ready\n") == std::string::npos && (n = read(out[0], b, sizeof b)) > 0)
            text.append(b, size_t(n));
        close(out[0]);
        FILE* list = popen((std::string(TARNSER_HOST_PROGRAM) + " list").c_str(), "r");
        if (list) {
            std::string l;
            while ((n = fread(b, 1, sizeof b, list)) > 0)
                l.append(b, size_t(n));
            pclose(list);
            size_t at = l.find("line0=");
            if (at != std::string::npos)
                line = l.substr(at + 6, l.find_first_of(" \n", at) - at - 6);
        }
    }
    ~Host()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

Host& TheHost()
{
    static Host host;
    return host;
}

HANDLE OpenCom1()
{
    return CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void BM_ControlRoundTrip(benchmark::State& state)
{
    TheHost();
    HANDLE h = OpenCom1();
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("COM1 does not open");
        return;
    }
    for (auto _ : state) {
        ULONG rate = 0;
        DWORD n = 0;
        DeviceIoControl(h, IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &rate, sizeof rate, &n, nullptr);
        benchmark::DoNotOptimize(rate);
    }
    CloseHandle(h);
}
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_MegabyteOntoTheLine(benchmark::State& state)
{
    Host& host = TheHost();
    HANDLE h = OpenCom1();
    int peer = open(host.line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (h == INVALID_HANDLE_VALUE || peer < 0) {
        state.SkipWithError("COM1 or its line does not open");
        return;
    }
    termios tio;
    tcgetattr(peer, &tio);
    cfmakeraw(&tio);
    tcsetattr(peer, TCSANOW, &tio);
    DCB dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 230400;
    SetCommState(h, &dcb);
    const size_t size = 1000000;
    const std::string data(size, 'x');
    const double lineSeconds = size * 10.0 / 230400.0;
    double ratio = 0;
    for (auto _ : state) {
        size_t got = 0;
        std::thread reader([&] {
            char b[4096];
            while (got < size) {
                ssize_t n = read(peer, b, sizeof b);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
        });
        auto start = std::chrono::steady_clock::now();
        for (size_t done = 0; done < size;) {
            DWORD n = 0;
            DWORD chunk = DWORD(std::min<size_t>(65536, size - done));
            if (!WriteFile(h, data.data() + done, chunk, &n, nullptr) || n == 0)
                break;
            done += n;
        }
        reader.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ratio = seconds / lineSeconds;
    }
    state.counters["line_time_s"] = lineSeconds;
    state.counters["ratio_to_line_time"] = ratio;
    close(peer);
    CloseHandle(h);
}
BENCHMARK(BM_MegabyteOntoTheLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
