// The terminal bridge of the driver host (tarnser-host --pty COMn) at 115200 baud: the
// processor time the whole host takes while it carries the line to a program on the bridge's
// terminal, and the program's bytes onto the line, on a port of each family (aim: under 5 % of a
// core per port either way), and while four bridged ports sit idle (aim: under 1 %). Each
// transfer is reported beside its line time. Runs a real tarnser-host in a temporary platform
// root.
//   build/bench/kelvo_bridge_bench --benchmark_counters_tabular=true
#include "bench/hoststart.h"

#include <benchmark/benchmark.h>

#include <asm/termbits.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const unsigned long kRate = 115200;

// Seconds of processor time the process has taken.
double CpuSeconds(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char text[1024] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // Fields after the command's closing parenthesis: state is 3, utime 14, stime 15.
    const char* p = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Host {
    pid_t pid = -1;
    std::string root;
    std::vector<std::string> ptys;  // the bridges' paths, COM1 on
    std::string line0;              // the far end of the first port's line
    Host(const std::string& adapter, int bridged)
    {
        char folder[] = "/tmp/bridgebench-XXXXXX";
        if (!mkdtemp(folder))
            return;
        root = folder;
        setenv("KELVO_PLATFORM_ROOT", folder, 1);
        setenv("XDG_RUNTIME_DIR", folder, 1);
        std::vector<std::string> args = {"--adapter", adapter};
        for (int i = 1; i <= bridged; i++) {
            args.push_back("--pty");
            args.push_back("COM" + std::to_string(i));
        }
        pid = bench::StartDriverHost(TARNSER_HOST_PROGRAM, args);
        FILE* list = popen((std::string(TARNSER_HOST_PROGRAM) + " list").c_str(), "r");
        std::string l;
        char b[256];
        size_t n;
        while (list && (n = std::fread(b, 1, sizeof b, list)) > 0)
            l.append(b, n);
        if (list)
            pclose(list);
        size_t at = l.find("line0=");
        if (at != std::string::npos)
            line0 = l.substr(at + 6, l.find_first_of(" \n", at) - at - 6);
        // "pty COMn PATH received=N"
        for (size_t k = 0; (k = l.find("pty COM", k)) != std::string::npos; k++) {
            size_t path = l.find(' ', k + 4) + 1;
            ptys.push_back(l.substr(path, l.find_first_of(" \n", path) - path));
        }
    }
    ~Host()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!root.empty())
            (void)!std::system(("rm -rf '" + root + "'").c_str());
    }
};

int OpenRaw(const std::string& path, unsigned long rate)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios2 t;
    if (fd < 0 || ioctl(fd, TCGETS2, &t) != 0)
        return fd;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag &= EXTPROC;
    t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(rate);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ioctl(fd, TCSETS2, &t);
    return fd;
}

void Carry(int from, int to, size_t size)
{
    std::string data(size, 'x');
    std::thread writer([&] {
        for (size_t done = 0; done < size;) {
            ssize_t n = write(from, data.data() + done, size - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
    });
    char b[4096];
    for (size_t got = 0; got < size;) {
        pollfd p = {to, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            break;
        ssize_t n = read(to, b, sizeof b);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    writer.join();
}

// Argument 0: classic, 1: TI; argument 1: 0 line to program, 1 program to line.
void BM_BridgedPortAt115200(benchmark::State& state)
{
    const char* adapter = state.range(0) ? "ti:serial=TI1000001,ports=1" : "classic:serial=TW1000001,ports=1";
    Host host(adapter, 1);
    if (host.pid <= 0 || host.ptys.empty() || host.line0.empty()) {
        state.SkipWithError("the host did not start");
        return;
    }
    int program = OpenRaw(host.ptys[0], kRate);
    int peer = OpenRaw(host.line0, kRate);
    if (program < 0 || peer < 0) {
        state.SkipWithError("the terminal or the line does not open");
        return;
    }
    // The port takes the rate: a byte each way.
    Carry(program, peer, 1);
    Carry(peer, program, 1);
    const size_t size = kRate / 10 * 3;  // three seconds of line
    const double lineSeconds = double(size) * 10 / double(kRate);
    double cpu = 0, ratio = 0;
    for (auto _ : state) {
        double before = CpuSeconds(host.pid);
        auto start = Clock::now();
        if (state.range(1))
            Carry(program, peer, size);
        else
            Carry(peer, program, size);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        cpu = (CpuSeconds(host.pid) - before) / seconds;
        ratio = seconds / lineSeconds;
    }
    state.counters["line_time_s"] = lineSeconds;
    state.counters["ratio_to_line_time"] = ratio;
    state.counters["host_core_percent"] = cpu * 100;
    close(program);
    close(peer);
}
BENCHMARK(BM_BridgedPortAt115200)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ti", "to_line"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Four bridged ports, no program on them, nothing on the lines.
void BM_FourIdleBridgedPorts(benchmark::State& state)
{
    Host host("classic:serial=TW1000001,ports=4", 4);
    if (host.pid <= 0 || host.ptys.size() != 4) {
        state.SkipWithError("the host did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu = 0;
    for (auto _ : state) {
        double before = CpuSeconds(host.pid);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        cpu = (CpuSeconds(host.pid) - before) / seconds;
    }
    state.counters["host_core_percent"] = cpu * 100;
}
BENCHMARK(BM_FourIdleBridgedPorts)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
