/*
 * Each benchmark iteration starts the kernel layer afresh, loads the driver, runs one transfer and
 * takes everything down again. One thread serves the ports in turn: it reaps finished writes,
 * queues new ones, has the peer send equally long chunks and collects what has arrived. Port i
 * sends pattern i and must receive pattern count - 1 - i. Counters are set only if every byte came
 * through in order both ways.
 */
#include "bench/portsbench.h"

#include "driver/include/tarnportflags.h"
#include "platform/kernel/host.h"
#include "platform/kernel/usbbus.h"
#include "testkit/drivertest/drivertest.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace portsbench {

namespace {

const size_t kBytes = 1 << 20;
const size_t kChunk = 4096;

// The shifted index keeps the 256-byte cycle from repeating exactly, so a lost or moved block
// shows up: with seed 1, byte 0 is 17 and byte 256 is 18.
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

}  // namespace

void RunFullDuplex(benchmark::State& state, const Setup& setup, Peer& peer)
{
    const int count = setup.ports;
    for (auto _ : state) {
        KtStart(KtClockVirtual);
        kernel::usb::AddHostController(4);
        PDRIVER_OBJECT driver = nullptr;
        if (KtLoadDriver("TarnSer", DriverEntry, &driver) != STATUS_SUCCESS) {
            state.SkipWithError("the driver does not load");
            KtStop();
            return;
        }
        KtRegisterDeviceDriver(setup.usbId, driver, "{36fc9e60-c465-11cf-8056-444553540000}");
        KtRegisterDeviceDriver(setup.portId, driver, "{4d36e978-e325-11ce-bfc1-08002be10318}");
        InstallPortNames(5);

        peer.Plug();
        KtWaitPnpIdle();

        // Null marks a port not opened, which the closing loop skips. A failed setup leaves ready
        // false, so the transfer is skipped but the teardown still runs before the error is
        // reported.
        std::vector<KT_HANDLE> ports(count, nullptr);
        bool ready = true;
        for (int i = 0; i < count && ready; i++) {
            std::string name = "\\\\.\\COM" + std::to_string(5 + i);
            // An interval timeout of MAXULONG with zero totals makes a read return at once with
            // whatever is buffered; a waiting read would hold up the other ports.
            ready = KtOpenFile(name.c_str(), &ports[i]) == STATUS_SUCCESS &&
                    Set(ports[i], IOCTL_SERIAL_SET_BAUD_RATE, setup.baud) &&
                    Set(ports[i], IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}) &&
                    (!setup.fastReads || Set(ports[i], IOCTL_USBSERIAL_MODIFY_PORT_FLAGS,
                                             USBSERIAL_PORT_FLAG_CHANGE{~0u, TARN_PORTFLAG_FAST_READS}));
        }

        std::vector<std::string> out(count), got(count);
        for (int i = 0; i < count; i++)
            out[i] = Pattern(kBytes, i);
        std::vector<std::deque<KT_REQUEST>> writes(count);
        std::vector<size_t> sent(count, 0);
        std::vector<char> buffer(4096);
        bool intact = ready;
        ULONGLONG start = KtNowMs();
        double cpuStart = ProcessCpuSeconds();
        for (bool busy = ready; busy;) {
            busy = false;
            for (int i = 0; i < count; i++) {
                ULONG_PTR n = 0;
                while (!writes[i].empty() && KtRequestDone(writes[i].front())) {
                    // The wait stands before intact in the condition so that it still runs after
                    // an earlier failure.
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
                    // The peer's chunk uses the same offset and length as the write, so sent[i]
                    // counts both directions. With four ports, port 0 receives pattern 3.
                    peer.Send(i, out[count - 1 - i].substr(sent[i], len));
                    sent[i] += len;
                }
                if (KtReadFile(ports[i], buffer.data(), ULONG(buffer.size()), &n) == STATUS_SUCCESS)
                    got[i].append(buffer.data(), n);
                busy = busy || !writes[i].empty() || sent[i] < kBytes || got[i].size() < kBytes ||
                       peer.LineBusy(i, kBytes);
            }
            peer.Round();
            KtSleepMs(5);
            // Gives up after ten minutes of virtual time; data still missing then fails the
            // comparison below.
            if (KtNowMs() - start > 10 * 60 * 1000)
                break;
        }
        double cpu = ProcessCpuSeconds() - cpuStart;
        double took = double(KtNowMs() - start);
        double line = peer.LineMs(kBytes);
        // Both directions are compared before the adapter is unplugged.
        for (int i = 0; i < count; i++)
            intact = intact && peer.Line(i) == out[i] && got[i] == out[count - 1 - i];
        intact = intact && peer.Faultless();

        for (KT_HANDLE h : ports)
            if (h)
                KtCloseFile(h);
        peer.Unplug();
        KtWaitPnpIdle();
        KtDrain();
        KtUnloadDriver(driver);
        KtStop();

        if (!intact) {
            state.SkipWithError("bytes lost, reordered or refused");
            return;
        }
        // Both directions count: four ports at 1 MB each way make 8 MB.
        double megabytes = 2.0 * count * double(kBytes) / (1 << 20);
        state.counters["virtual_s"] = took / 1000;
        state.counters["line_s"] = line / 1000;
        // A line time of 20,000 ms and a transfer of 20,500 ms give 2.5.
        state.counters["over_line_pct"] = (took - line) * 100 / line;
        state.counters["cpu_ms_per_MB"] = cpu * 1000 / megabytes;
    }
}

}  // namespace portsbench
