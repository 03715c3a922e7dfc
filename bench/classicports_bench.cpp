// Eight COM ports of a simulated classic adapter at 230400 baud, each sending 1 MB and receiving
// 1 MB at the same time, through the driver on the kernel layer. Reported: the virtual time the
// transfer took against the line time of 1 MB (it should stay within 3 %), and the processor time
// per megabyte moved (both ways on all ports).
//
//   build/bench/kelvo_classicports_bench --benchmark_counters_tabular=true
#include "driver/classic/classic.h"
#include "platform/kernel/host.h"
#include "platform/kernel/usbbus.h"
#include "platform/registry/registry.h"
#include "testkit/usb/simclassicadapter.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {

// Only the classic family takes part.
NTSTATUS TiStartAdapter(PDEVICE_OBJECT)
{
    return STATUS_NOT_SUPPORTED;
}

const PORT_OPERATIONS TiSerialPortOperations = {};
const PORT_OPERATIONS TiVirtualPortOperations = {};

}  // extern "C"

namespace {

using testkit::usb::SimClassicAdapter;

const int kPorts = 8;
const size_t kBytes = 1 << 20;
const size_t kChunk = 4096;
int g_nextCom = 5;

// Every new port device is given the next COM name.
void WritePortName(PDEVICE_OBJECT, PCSTR instancePath, PCSTR, PVOID)
{
    std::string path = instancePath;
    if (path.compare(0, 8, "TarnSer\\") != 0 && path.compare(0, 8, "TARNSER\\") != 0)
        return;
    std::string key = "System\\CurrentControlSet\\Enum\\" + path + "\\Device Parameters";
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return;
    std::string name = "COM" + std::to_string(g_nextCom++);
    RegSetValueExA(h, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD(name.size() + 1));
    RegCloseKey(h);
}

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

void BM_EightPortsFullDuplex(benchmark::State& state)
{
    for (auto _ : state) {
        g_nextCom = 5;
        KtStart(KtClockVirtual);
        kernel::usb::AddHostController(4);
        PDRIVER_OBJECT driver = nullptr;
        if (KtLoadDriver("TarnSer", DriverEntry, &driver) != STATUS_SUCCESS) {
            state.SkipWithError("the driver does not load");
            KtStop();
            return;
        }
        KtRegisterDeviceDriver("USB\\VID_3B29&PID_0101", driver, "{36fc9e60-c465-11cf-8056-444553540000}");
        KtRegisterDeviceDriver("TARNWICK_ZARK_PORT", driver, "{4d36e978-e325-11ce-bfc1-08002be10318}");
        KtSetClassInstaller(WritePortName, nullptr);

        SimClassicAdapter::Options o;
        o.bootType = 0;
        o.ports = kPorts;
        o.sizeCode = 15;    // 1024-byte transmit buffers
        o.creditStep = 64;  // credit goes back as the bytes leave
        auto adapter = std::make_shared<SimClassicAdapter>(o);
        std::string descriptor(960, '\0');
        descriptor[770] = 2;
        descriptor[776] = char(kPorts);
        adapter->SetManufacturingDescriptor(descriptor);
        adapter->Device()->Plug(0, {1});
        KtWaitPnpIdle();

        std::vector<KT_HANDLE> ports(kPorts, nullptr);
        bool ready = true;
        for (int i = 0; i < kPorts && ready; i++) {
            std::string name = "\\\\.\\COM" + std::to_string(5 + i);
            ready = KtOpenFile(name.c_str(), &ports[i]) == STATUS_SUCCESS &&
                    Set(ports[i], IOCTL_SERIAL_SET_BAUD_RATE, ULONG(230400)) &&
                    Set(ports[i], IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}) &&
                    Set(ports[i], IOCTL_USBSERIAL_MODIFY_PORT_FLAGS,
                        USBSERIAL_PORT_FLAG_CHANGE{~0u, TARN_PORTFLAG_FAST_READS});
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
                    adapter->AddData(i, out[kPorts - 1 - i].substr(sent[i], len));
                    sent[i] += len;
                }
                if (KtReadFile(ports[i], buffer.data(), ULONG(buffer.size()), &n) == STATUS_SUCCESS)
                    got[i].append(buffer.data(), n);
                busy = busy || !writes[i].empty() || sent[i] < kBytes || got[i].size() < kBytes;
            }
            adapter->Deliver();
            KtSleepMs(5);
            if (KtNowMs() - start > 10 * 60 * 1000)
                break;
        }
        double cpu = CpuSeconds() - cpuStart;
        double took = double(KtNowMs() - start);
        double line = double(adapter->LineTimeMs(0, kBytes));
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
BENCHMARK(BM_EightPortsFullDuplex)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
