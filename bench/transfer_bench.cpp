// The batch upload: the bytes it puts on the wire against the bzip2 program's "-9" form of the
// same files concatenated, for mails of 1 MiB (the batch's header lines and command must cost
// under 1%) and of 2 KB (where each mail's header line in the batch, which the gateway's format
// fixes, weighs more); the time of an upload session of 5,000 mails of 2 KB against the time
// "bzip2 -9" takes for the same bytes, from an outbox just written and from one synced to disk;
// and the process's peak memory while a transfer builds
// and sends a 10 MiB and a 100 MiB outbox (the files are streamed, so the peak must not grow
// with the outbox and must stay under 64 MiB); and how long a stop takes while the gateway has
// stopped answering (at most a second); and the per-message protocol's upload time per mail
// for outboxes of 500, 5,000 and 20,000 mails (it must not grow with the outbox); and the
// removal of 5,000 synced mails one by one against the batch protocol's removal.
//
// The gateway is the gateway simulator in a child process (for the stop, one in the process),
// so its copy of the upload does not count. The outbox holds mail-like text with binary stretches, made in pieces.
#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/transfer/fileremover.h"
#include "kelvo/transfer/mailpro.h"
#include "kelvo/transfer/mailregular.h"
#include "kelvo/transfer/mailthread.h"
#include "platform/common/root.h"
#include "testkit/gateway/gatewaysimulator.h"

#include <benchmark/benchmark.h>

#include <wx/event.h>
#include <wx/init.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <type_traits>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string g_dir;
pid_t g_gateway = -1;
int g_port = 0;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void Cleanup()
{
    if (g_gateway > 0) {
        kill(g_gateway, SIGTERM);
        waitpid(g_gateway, nullptr, 0);
    }
    if (!g_dir.empty())
        std::system(("rm -rf '" + g_dir + "'").c_str());
}

// A temporary station: platform root, spool folder, settings pointing at a gateway simulator
// that runs in a child process.
bool Prepare()
{
    if (!g_dir.empty())
        return true;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-xfer-bench-XXXXXX";
    if (!mkdtemp(&templ[0]))
        return false;
    g_dir = templ;
    std::atexit(Cleanup);
    setenv("KELVO_PLATFORM_ROOT", (g_dir + "/platform").c_str(), 1);
    setenv("HOME", (g_dir + "/home").c_str(), 1);
    platform::MakeDirs(g_dir + "/spool");
    CInit::Configure(g_dir + "/spool");
    CRegistryBase::SetRootNames("QTK", "KelvoTransferBench");

    int fds[2];
    if (pipe(fds) != 0)
        return false;
    g_gateway = fork();
    if (g_gateway == 0) {
        close(fds[0]);
        kelvo::testkit::GatewaySimulator sim;
        sim.AddAccount("bench", "pw");
        int port = sim.Start() ? sim.Port() : 0;
        if (write(fds[1], &port, sizeof port) != sizeof port)
            _exit(1);
        close(fds[1]);
        for (;;)
            pause();
    }
    close(fds[1]);
    if (g_gateway < 0 || read(fds[0], &g_port, sizeof g_port) != sizeof g_port || g_port == 0)
        return false;
    close(fds[0]);

    std::ofstream(g_dir + "/spool/Net.Ini") << "[HOSTS]\r\nsim=127.0.0.1\r\n";
    CRegistry r;
    r.Gateway.username = "bench";
    r.Gateway.password = "pw";
    r.Gateway.gateway = "sim";
    r.Gateway.xport = g_port;
    r.Connection.type = 1;
    r.MailFilter.outcutoffsize = "1000000";
    r.SaveGateway();
    r.SaveConnection();
    r.SaveMailFilter();
    return true;
}

// Fills the outbox with count mails of size bytes each; synced: then waits until they are on
// disk ("sync"), as an outbox is that has been waiting for a while.
void FillOutbox(int count, size_t size, unsigned seed, bool synced = false)
{
    std::string outbox = CInit().GetOutBox();
    platform::MakeDirs(outbox);
    std::mt19937 rng(seed);
    static const char* words[] = {"Received: ", "from ", "vessel ", "gateway ", "position ", "\r\n",
                                  "Subject: ", "weather ", "report ", "the ", "and ", "12.5N "};
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/%08X%03X%06X.Mail", seed, 0u, i);
        std::ofstream out(outbox + name, std::ios::binary);
        std::string s = "Forward-Path: <joe@far.example>\r\nReturn-Path: <bench@ship.example>\r\n"
                        "Received: from deck\r\nFrom: bench@ship.example\r\nTo: joe@far.example\r\n"
                        "Subject: report " + std::to_string(i) + "\r\n\r\n";
        size_t written = 0;
        while (written < size) {
            while (s.size() < std::min<size_t>(65536, size)) {
                if (rng() % 16 == 0) {
                    for (int k = 0; k < 40; ++k)
                        s += static_cast<char>(rng());
                } else {
                    s += words[rng() % (sizeof words / sizeof *words)];
                }
            }
            size_t n = std::min(s.size(), size - written);
            out.write(s.data(), static_cast<std::streamsize>(n));
            written += n;
            s.clear();
        }
    }
    if (synced)
        sync();
}

// "bzip2 -9" of the outbox's files concatenated in the order the transfer takes them (by name)
// into ref; false when it fails. seconds: how long the bzip2 program took.
bool Bzip2Reference(const std::string& ref, double& seconds)
{
    std::string outbox = CInit().GetOutBox();
    std::string all = g_dir + "/all";
    std::string cat = "find '" + outbox + "' -name '*.Mail' | sort | xargs cat > '" + all + "'";
    if (std::system(cat.c_str()) != 0)
        return false;
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(("bzip2 -9 < '" + all + "' > '" + ref + "'").c_str());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(all.c_str());
    return rc == 0;
}

// One send as the transfer thread makes it; the bytes of the batch it announced (0 for the
// per-message protocol, which announces none).
template <typename Session = CMailPro>
long SendOutbox()
{
    long announced = std::is_same<Session, CMailPro>::value ? -1 : 0;
    {
        Session session(nullptr, false);
        try {
            session.Connect();
            session.SendOutgoing();
            session.SendBye();
        } catch (CBlockingSocketException* e) {
            delete e;
            return -1;
        } catch (...) {
            return -1;
        }
    }
    std::ifstream log(CInit().GetAppLogPath());
    std::string line;
    const std::string mark = "Sending mail size = ";
    while (std::getline(log, line)) {
        size_t at = line.find(mark);
        if (at != std::string::npos)
            announced = std::atol(line.c_str() + at + mark.size());
    }
    return announced;
}

// Arguments: the number of mails and their size in bytes.
void BM_BatchWireBytesAgainstBzip2(benchmark::State& state)
{
    if (!Prepare()) {
        state.SkipWithError("no station");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    double overhead = 0, wire = 0, reference = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FillOutbox(count, size, 1);
        std::string ref = g_dir + "/ref.bz2";
        double seconds = 0;
        if (!Bzip2Reference(ref, seconds)) {
            state.SkipWithError("bzip2 failed");
            break;
        }
        std::ifstream in(ref, std::ios::binary | std::ios::ate);
        reference = static_cast<double>(in.tellg());
        state.ResumeTiming();
        long batch = SendOutbox();
        if (batch <= 0) {
            state.SkipWithError("the transfer failed");
            break;
        }
        std::string command = "xsend client.x.bz2 " + std::to_string(batch) + " 0\r\n";
        wire = static_cast<double>(batch + static_cast<long>(command.size()));
        overhead = (wire - reference) * 100.0 / reference;
    }
    state.counters["wire_bytes"] = wire;
    state.counters["bzip2_9_bytes"] = reference;
    state.counters["overhead_pct"] = overhead;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count) *
                            static_cast<int64_t>(size));
}

// An upload session of many small mails against the gateway simulator: its time against the
// time of "bzip2 -9" of the same bytes (time_ratio; the session should take at most 1.5 times
// as long). The session includes the gateway's decompression of the batch before it confirms
// it; bzip2_d_s is what "bzip2 -d" takes for that on one core (the simulator spreads the
// batch's blocks over several). On a machine that others load, one measurement can be off by a
// fifth either way: each side is measured in three rounds over the same outbox and its fastest
// round counts. With synced set the outbox is on disk before the session starts, as a boat's
// outbox is that has waited for the next transfer: removing the sent mails then costs what
// freeing their blocks on disk costs, where a freshly written outbox's mails are only in
// memory. floor_ratio sets the session against "bzip2 -9" followed by "bzip2 -d" (what the
// gateway must do before it confirms; the session should take at most 1.5 times as long).
// Arguments: the number of mails, their size in bytes, and 1 for an outbox synced to disk.
void BM_UploadSessionAgainstBzip2Time(benchmark::State& state)
{
    if (!Prepare()) {
        state.SkipWithError("no station");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const bool synced = state.range(2) != 0;
    constexpr int kRounds = 3;
    double session = 0, bzip2 = 0, unbzip2 = 0;
    auto fastest = [](double& best, double seconds) {
        if (best == 0 || seconds < best)
            best = seconds;
    };
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            state.PauseTiming();
            FillOutbox(count, size, 3, synced);
            std::string ref = g_dir + "/ref.bz2";
            double seconds = 0;
            if (!Bzip2Reference(ref, seconds)) {
                state.SkipWithError("bzip2 failed");
                return;
            }
            fastest(bzip2, seconds);
            auto start = std::chrono::steady_clock::now();
            if (std::system(("bzip2 -d < '" + ref + "' > /dev/null").c_str()) != 0) {
                state.SkipWithError("bzip2 -d failed");
                return;
            }
            fastest(unbzip2, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            state.ResumeTiming();
            start = std::chrono::steady_clock::now();
            if (SendOutbox() <= 0) {
                state.SkipWithError("the transfer failed");
                return;
            }
            fastest(session, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["session_s"] = session;
    state.counters["bzip2_9_s"] = bzip2;
    state.counters["bzip2_d_s"] = unbzip2;
    state.counters["time_ratio"] = bzip2 > 0 ? session / bzip2 : 0;
    state.counters["floor_ratio"] = bzip2 + unbzip2 > 0 ? session / (bzip2 + unbzip2) : 0;
}

// The per-message protocol's upload of an outbox of 500, 5,000 and 20,000 mails of 512 bytes,
// one "wp" group per mail (the default Mail/writepipe): the time per mail (us_per_mail) must
// not grow with the outbox.
// Argument: the number of mails.
void BM_PerMessageUploadGrowth(benchmark::State& state)
{
    if (!Prepare()) {
        state.SkipWithError("no station");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FillOutbox(count, 512, 4);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        double cpuStart = CpuSeconds();
        if (SendOutbox<CMailRegular>() < 0) {
            state.SkipWithError("the transfer failed");
            return;
        }
        cpu = CpuSeconds() - cpuStart;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["mails"] = count;
    state.counters["session_s"] = seconds;
    state.counters["us_per_mail"] = seconds * 1e6 / count;
    // The session's own processor time (the gateway's is in its process): what the disk's
    // waits do not blur.
    state.counters["cpu_us_per_mail"] = cpu * 1e6 / count;
}

// The step after a confirmed upload alone: 5,000 mails of 2 KB synced to disk, removed one
// after the other (one_by_one_s) and as the batch protocol removes them (at_once_s,
// CFileRemover). How long one removal waits depends on the disk and on what else it does; the
// two are measured in turn, three rounds each, and the fastest of each counts.
void BM_RemoveSyncedMails(benchmark::State& state)
{
    if (!Prepare()) {
        state.SkipWithError("no station");
        return;
    }
    double oneByOne = 0, atOnce = 0;
    auto fastest = [](double& best, double seconds) {
        if (best == 0 || seconds < best)
            best = seconds;
    };
    for (auto _ : state) {
        for (int round = 0; round < 6; ++round) {
            FillOutbox(5000, 2048, 5, true);
            std::vector<std::string> paths;
            CMail::ForEachFileBelow(CInit().GetOutBox(),
                                    [&](const std::string& path, const std::string&) { paths.push_back(path); });
            auto start = std::chrono::steady_clock::now();
            if (round % 2 == 0) {
                for (const std::string& path : paths)
                    unlink(path.c_str());
            } else {
                CFileRemover::RemoveAll(paths);
            }
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            fastest(round % 2 == 0 ? oneByOne : atOnce, seconds);
        }
    }
    state.counters["one_by_one_s"] = oneByOne;
    state.counters["at_once_s"] = atOnce;
    state.counters["ratio"] = oneByOne > 0 ? atOnce / oneByOne : 0;
}

void BM_SendOutboxPeakMemory(benchmark::State& state)
{
    if (!Prepare()) {
        state.SkipWithError("no station");
        return;
    }
    const int mib = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        FillOutbox(mib, 1024 * 1024, 2);
        state.ResumeTiming();
        if (SendOutbox() <= 0) {
            state.SkipWithError("the transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mib) * 1024 * 1024);
    // The process's peak so far: the 100 MiB outbox must not raise it above the 10 MiB one's.
    state.counters["peak_rss_mb"] = static_cast<double>(PeakRssKb()) / 1024.0;
}

// Receives the transfer thread's result event.
class ResultSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        bool result = event->GetId() == CMailThread::ResultEvent;
        delete event;
        if (!result)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_done = true;
        m_changed.notify_all();
    }
    bool Wait(int ms)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_done; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
};

// Stop during a session whose gateway has stopped answering (it stalls a minute before it
// answers "xget"): the time from the stop to the end of the transfer, against the second the
// stop may take (stop_ratio, at most 1).
void BM_StopDuringSilentGateway(benchmark::State& state)
{
    if (!Prepare()) {
        state.SkipWithError("no station");
        return;
    }
    double stopSeconds = 0;
    for (auto _ : state) {
        kelvo::testkit::GatewaySimulator silent;
        silent.AddAccount("bench", "pw");
        silent.AddMail("bench", "D1", "From: joe@far.example\r\nTo: bench@ship.example\r\n\r\nwaiting\r\n");
        kelvo::testkit::SimFaults stall;
        stall.stallCommand = "xget";
        stall.stallMs = 60000;
        silent.SetFaults(stall);
        if (!silent.Start()) {
            state.SkipWithError("no gateway");
            return;
        }
        // The mail waits for the local user of the gateway account.
        CInit().WriteProfileString("POP3", "Passwords", "passwd.ini");
        CInit().WriteProfileString("All", "Users", "users.ini");
        CInit().AddUser("bench", "pw");
        CRegistry r;
        r.Gateway.xport = silent.Port();
        r.SaveGateway();
        ResultSink sink;
        CMailThread* thread = new CMailThread(&sink);
        bool stalled = silent.WaitUntil([&] { return silent.Faults().stallCommand.empty(); }, 20000);
        auto start = std::chrono::steady_clock::now();
        thread->Cancel();
        bool ended = sink.Wait(120000);
        stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.Gateway.xport = g_port;
        r.SaveGateway();
        if (!stalled || !ended) {
            std::ifstream log(CInit().GetAppLogPath());
            std::cerr << log.rdbuf();
            state.SkipWithError("the session did not reach the silent gateway or did not end");
            return;
        }
    }
    state.counters["stop_s"] = stopSeconds;
    state.counters["stop_ratio"] = stopSeconds / 1.0;
}

wxInitializer g_wx;

}  // namespace

BENCHMARK(BM_BatchWireBytesAgainstBzip2)->Args({8, 1024 * 1024})->Args({5000, 2048})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadSessionAgainstBzip2Time)->Args({5000, 2048, 0})->Args({5000, 2048, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveSyncedMails)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PerMessageUploadGrowth)->Arg(500)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StopDuringSilentGateway)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SendOutboxPeakMemory)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
