// The driver host from a client's side: one control request's round trip against the round
// trip of a message of the same size over a Unix socket pair to another process that answers
// it (aim: within 1.5 times; /1 with the client and the host, or the two processes, pinned to
// the same two processors), and 1 MB written by a client through the host onto a classic port's
// line at 230400 baud, read by a peer on the line's pseudo-terminal, against the line time (aim:
// within 5 %). Runs a real tarnser-host in a temporary platform root.
#include "bench/hoststart.h"
#include "bench/processorpin.h"
#include "platform/devices/serialcontrol.h"
#include "platform/serial/serial.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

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
        pid = bench::StartDriverHost(TARNSER_HOST_PROGRAM, {"--adapter", "classic:serial=TW1000001,ports=1"});
        char b[256];
        ssize_t n;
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

// The anchor: a 20-byte request and a 24-byte answer (a control request's header, and its
// reply with a rate) between this process and a child that answers each.
void BM_SocketPairRoundTrip(benchmark::State& state)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        close(pair[0]);
        char request[20], answer[24] = {};
        while (recv(pair[1], request, sizeof request, MSG_WAITALL) == ssize_t(sizeof request))
            if (send(pair[1], answer, sizeof answer, MSG_NOSIGNAL) != ssize_t(sizeof answer))
                break;
        _exit(0);
    }
    close(pair[1]);
    {
        std::unique_ptr<bench::ProcessorPin> pin;
        if (state.range(0))
            pin = std::make_unique<bench::ProcessorPin>(child);
        char request[20] = {}, answer[24];
        for (auto _ : state) {
            send(pair[0], request, sizeof request, MSG_NOSIGNAL);
            recv(pair[0], answer, sizeof answer, MSG_WAITALL);
            benchmark::DoNotOptimize(answer);
        }
    }
    close(pair[0]);
    waitpid(child, nullptr, 0);
}
BENCHMARK(BM_SocketPairRoundTrip)->ArgName("pinned")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ControlRoundTrip(benchmark::State& state)
{
    Host& host = TheHost();
    HANDLE h = OpenCom1();
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("COM1 does not open");
        return;
    }
    {
        std::unique_ptr<bench::ProcessorPin> pin;
        if (state.range(0))
            pin = std::make_unique<bench::ProcessorPin>(host.pid);
        for (auto _ : state) {
            ULONG rate = 0;
            DWORD n = 0;
            DeviceIoControl(h, IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &rate, sizeof rate, &n, nullptr);
            benchmark::DoNotOptimize(rate);
        }
    }
    CloseHandle(h);
}
BENCHMARK(BM_ControlRoundTrip)->ArgName("pinned")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
