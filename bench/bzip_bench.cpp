// Compression speed of CBZip against the bzip2 program on the same file at the same block
// size, and the peak memory of the process, which must not grow with the file. The files are
// made once per run in a temporary folder: mail-like text with binary stretches, 4 and 32 MiB.
#include "kelvo/core/bzip.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string g_dir;

// The sample file of the given size in MiB, made in pieces so that making it does not raise
// the process's peak memory.
std::string SampleFile(int mib)
{
    if (g_dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-bench-XXXXXX";
        if (!mkdtemp(&templ[0]))
            std::abort();
        g_dir = templ;
        std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
    }
    std::string path = g_dir + "/sample" + std::to_string(mib);
    if (access(path.c_str(), F_OK) == 0)
        return path;
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(42);
    static const char* words[] = {"Received: ", "from ", "vessel ", "gateway ", "position ", "\r\n",
                                  "Subject: ", "weather ", "report ", "the ", "and ", "12.5N "};
    const size_t total = static_cast<size_t>(mib) * 1024 * 1024;
    size_t written = 0;
    std::string s;
    while (written < total) {
        s.clear();
        while (s.size() < 65536) {
            if (rng() % 16 == 0) {
                for (int i = 0; i < 40; ++i)
                    s += static_cast<char>(rng());
            } else {
                s += words[rng() % (sizeof words / sizeof *words)];
            }
        }
        size_t n = std::min(s.size(), total - written);
        out.write(s.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return path;
}

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int64_t Bytes(const benchmark::State& state)
{
    return state.range(0) * 1024 * 1024;
}

void BM_CBZipCompressFile(benchmark::State& state)
{
    const std::string src = SampleFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CBZip bz;
        if (!bz.CompressFile(src, src + ".bz2")) {
            state.SkipWithError("CompressFile failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * Bytes(state));
    // The process's peak memory so far: the larger file must not raise it.
    state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
}

void BM_Bzip2ProgramSameBlockSize(benchmark::State& state)
{
    const std::string src = SampleFile(static_cast<int>(state.range(0)));
    const std::string cmd =
        "bzip2 -" + std::to_string(CBZip::kBlockSize) + " -c '" + src + "' > '" + src + ".ref.bz2'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("bzip2 failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * Bytes(state));
}

void BM_CBZipDecompressFile(benchmark::State& state)
{
    const std::string src = SampleFile(static_cast<int>(state.range(0)));
    CBZip maker;
    if (!maker.CompressFile(src, src + ".d.bz2")) {
        state.SkipWithError("CompressFile failed");
        return;
    }
    for (auto _ : state) {
        CBZip bz;
        if (!bz.DecompressFile(src + ".d.bz2", src + ".out")) {
            state.SkipWithError("DecompressFile failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * Bytes(state));
    state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
}

}  // namespace

BENCHMARK(BM_CBZipCompressFile)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bzip2ProgramSameBlockSize)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CBZipDecompressFile)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
