// The mailbox viewer's listing of a large mailbox: 2,000 mails of 8 KB and five of 30 MB,
// walked and each header read once (what the viewer shows of a mail). The same mailbox through
// the whole-file header reader (four reads of every file) for comparison. The process's peak
// memory must not grow with the size of the mails.
//
//   build/bench/kelvo_viewmail_bench --benchmark_counters_tabular=true
#include "kelvo/app/mailfileinfo.h"
#include "kelvo/app/viewmaildlg.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/mailtools.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ru_maxrss is the high-water mark of the process's resident memory, in KB on Linux, and it never
// falls. Two readings therefore show only growth beyond every earlier peak.
long PeakKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The size counts the body alone, rounded up to whole lines of 78 bytes: 8 KB (8192) takes 106
// lines, 8268 bytes. The body goes out line by line, so making a 30 MB mail needs no buffer of
// that size, which would lift the peak for good.
void WriteMail(const std::string& path, int index, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fprintf(f,
                 "Received: from sea by kelvo\r\nFrom: sender%d@ship.example\r\n"
                 "To: alice@ship.example\r\nSubject: Mail number %d\r\n"
                 "Date: Tue, 02 Jan 2024 10:%02d:00 +0000\r\n\r\n",
                 index, index, index % 60);
    std::string line(76, 'x');
    line += "\r\n";
    for (size_t written = 0; written < size; written += line.size())
        std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

// The mailbox, made once per run in a temporary folder.
const std::string& Mailbox()
{
    // The initialiser runs at the first call, and later calls return the same folder. mkdtemp
    // writes the real name over the six X's in place, so it gets the string's own characters.
    static std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-viewmail-XXXXXX";
        if (!mkdtemp(&dir[0]))
            std::abort();
        for (int i = 0; i < 2000; ++i)
            WriteMail(dir + "/" + std::to_string(100000 + i) + ".Mail", i, 8 * 1024);
        for (int i = 0; i < 5; ++i)
            WriteMail(dir + "/big" + std::to_string(i) + ".Mail", 5000 + i, 30u * 1024 * 1024);
        return dir;
    }();
    return folder;
}

void Cleanup()
{
    std::string command = "rm -rf '" + Mailbox() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", Mailbox().c_str());
}

void BM_ViewerListing(benchmark::State& state)
{
    const std::string& folder = Mailbox();
    // Read after Mailbox(), so that making the files does not count as growth.
    long before = PeakKb();
    size_t listed = 0;
    for (auto _ : state) {
        std::vector<std::string> paths;
        CViewMailDlg::CollectMailFiles(folder, paths);
        // Reset on each pass, so the counter shows one pass's mails with a sender: 2005 when every
        // header is read.
        listed = 0;
        for (const std::string& path : paths)
            listed += !CMailFileInfo::Read(FromLatin1(path)).m_from.empty();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["mails"] = double(listed);
    state.counters["peak_growth_MB"] = double(PeakKb() - before) / 1024.0;
}
// Registered, and so by default run, before the whole-file reader: a peak left by that one would
// hide any growth here.
BENCHMARK(BM_ViewerListing)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeFileHeaderReader(benchmark::State& state)
{
    const std::string& folder = Mailbox();
    long before = PeakKb();
    size_t listed = 0;
    CMailTools tools;
    for (auto _ : state) {
        std::vector<std::string> paths;
        CViewMailDlg::CollectMailFiles(folder, paths);
        listed = 0;
        for (const std::string& path : paths) {
            // These three results are not used otherwise. With GetFrom each mail takes four calls,
            // 8020 in a pass.
            benchmark::DoNotOptimize(tools.GetDate(path));
            benchmark::DoNotOptimize(tools.GetSubject(path));
            benchmark::DoNotOptimize(tools.GetTo(path));
            listed += !tools.GetFrom(path).empty();
        }
    }
    state.counters["mails"] = double(listed);
    state.counters["peak_growth_MB"] = double(PeakKb() - before) / 1024.0;
}
BENCHMARK(BM_WholeFileHeaderReader)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only after the last benchmark, since they share the one folder.
    Cleanup();
    return 0;
}
