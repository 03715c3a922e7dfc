// Four COM ports of a simulated TI adapter moving 1 MB each way at 460800 baud: the virtual time
// the transfer takes against the line time (aim: within 3 %), and processor time per megabyte.
//   build/bench/kelvo_tiports_bench --benchmark_counters_tabular=true
#include "driver/ti/ti.h"
#include "platform/kernel/host.h"
#include "platform/kernel/usbbus.h"
#include "testkit/drivertest/drivertest.h"
#include "testkit/usb/simtiadapter.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using testkit::usb::SimTiAdapter;

const int kPorts = 4;
const size_t kBytes = 1 << 20;
const size_t kChunk = 4096;
const ULONG kBaud = 460800;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return s;
}

template <typename T>
bool Set(KT_HANDLE h, ULONG code, const T& value)
{
    ULONG_PTR n = 0;
    return KtDeviceIoControl(h, code, &value, sizeof value, nullptr, 0, &n) == STATUS_SUCCESS;
}

void BM_FourTiPortsFullDuplex(benchmark::State& state)
{
    for (auto _ : state) {
        KtStart(KtClockVirtual);
        kernel::usb::AddHostController(4);
        PDRIVER_OBJECT driver = nullptr;
        if (KtLoadDriver("TarnSer", DriverEntry, &driver) != STATUS_SUCCESS) {
            state.SkipWithError("the driver does not load");
            KtStop();
            return;
        }
        KtRegisterDeviceDriver("USB\\VID_3B29&PID_0201", driver, "{36fc9e60-c465-11cf-8056-444553540000}");
        KtRegisterDeviceDriver("TARNWICK_SERIAL_PORT", driver, "{4d36e978-e325-11ce-bfc1-08002be10318}");
        InstallPortNames(5);

        auto adapter = std::make_shared<SimTiAdapter>(SimTiAdapter::Options());
        adapter->Device()->Plug(0, {1});
        KtWaitPnpIdle();

        std::vector<KT_HANDLE> ports(kPorts, nullptr);
        bool ready = true;
        for (int i = 0; i < kPorts && ready; i++) {
            std::string name = "\\\\.\\COM" + std::to_string(5 + i);
            ready = KtOpenFile(name.c_str(), &ports[i]) == STATUS_SUCCESS &&
                    Set(ports[i], IOCTL_SERIAL_SET_BAUD_RATE, kBaud) &&
                    Set(ports[i], IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0});
        }

        std::vector<std::string> out(kPorts), got(kPorts);
        for (int i = 0; i < kPorts; i++)
            out[i] = Pattern(kBytes, i);
        std::vector<std::deque<KT_REQUEST>> writes(kPorts);
        std::vector<size_t> sent(kPorts, 0);
        std::vector<char> buffer(4096);
        bool intact = ready;
        ULONGLONG start = KtNowMs();
        double cpuStart = CpuSeconds();
        for (bool busy = ready; busy;) {
            busy = false;
            for (int i = 0; i < kPorts; i++) {
                ULONG_PTR n = 0;
                while (!writes[i].empty() && KtRequestDone(writes[i].front())) {
                    intact = KtWaitRequest(writes[i].front(), 0, &n) == STATUS_SUCCESS && intact;
                    KtFreeRequest(writes[i].front());
                    writes[i].pop_front();
                }
                // Two writes outstanding keep the line busy; the peer sends as much meanwhile.
                while (writes[i].size() < 2 && sent[i] < kBytes) {
                    size_t len = std::min(kChunk, kBytes - sent[i]);
                    KT_REQUEST w = nullptr;
                    KtStartWrite(ports[i], out[i].data() + sent[i], ULONG(len), &w);
                    writes[i].push_back(w);
                    adapter->LineInput(i, out[kPorts - 1 - i].substr(sent[i], len));
                    sent[i] += len;
                }
                if (KtReadFile(ports[i], buffer.data(), ULONG(buffer.size()), &n) == STATUS_SUCCESS)
                    got[i].append(buffer.data(), n);
                busy = busy || !writes[i].empty() || sent[i] < kBytes || got[i].size() < kBytes ||
                       adapter->PortState(i).line.size() < kBytes;
            }
            KtSleepMs(5);
            if (KtNowMs() - start > 10 * 60 * 1000)
                break;
        }
        double cpu = CpuSeconds() - cpuStart;
        double took = double(KtNowMs() - start);
        double line = double(kBytes) * 10 * 1000 / kBaud;
        for (int i = 0; i < kPorts; i++)
            intact = intact && adapter->PortState(i).line == out[i] && got[i] == out[kPorts - 1 - i];
        intact = intact && adapter->Faults().empty();

        for (KT_HANDLE h : ports)
            if (h)
                KtCloseFile(h);
        adapter->Device()->Unplug();
        KtWaitPnpIdle();
        KtDrain();
        KtUnloadDriver(driver);
        KtStop();

        if (!intact) {
            state.SkipWithError("bytes lost, reordered or refused");
            return;
        }
        double megabytes = 2.0 * kPorts * double(kBytes) / (1 << 20);
        state.counters["virtual_s"] = took / 1000;
        state.counters["line_s"] = line / 1000;
        state.counters["over_line_pct"] = (took - line) * 100 / line;
        state.counters["cpu_ms_per_MB"] = cpu * 1000 / megabytes;
    }
}
BENCHMARK(BM_FourTiPortsFullDuplex)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
