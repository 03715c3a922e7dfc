// One poll of the folder monitor: the job file read again, and every outgoing job's folder
// listed for a file that matches its mask, over 10 outgoing jobs whose folders hold 10,000
// files each that match nothing (the worst case: every name is looked at). A poll runs every
// second on small shipboard computers; it should stay well under 50 ms.
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/dialogs/outboxmonitorthread.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_dir;

void MakeFolders()
{
    if (!g_dir.empty())
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-bench-XXXXXX";
    if (!mkdtemp(&templ[0]))
        std::abort();
    g_dir = templ;
    std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
    setenv("KELVO_PLATFORM_ROOT", (g_dir + "/platform").c_str(), 1);
    setenv("KELVO_SPOOL_DIR", (g_dir + "/spool").c_str(), 1);
    mkdir((g_dir + "/spool").c_str(), 0700);
    mkdir((g_dir + "/outbox").c_str(), 0700);
    CFileTransferAccounts jobs;
    for (int j = 0; j < 10; ++j) {
        std::string folder = g_dir + "/job" + std::to_string(j);
        mkdir(folder.c_str(), 0700);
        for (int f = 0; f < 10000; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "/report%05d.dat", f);
            if (FILE* out = std::fopen((folder + name).c_str(), "w"))
                std::fclose(out);
        }
        CFileTransferAccount job;
        job.m_name = "job" + std::to_string(j);
        job.SetFolder(folder);
        job.m_mask = "*.jpg";
        job.m_direction = CFileTransferAccount::kToServer;
        job.m_immediate = true;
        jobs.Add(job);
    }
    if (!jobs.Save())
        std::abort();
}

void BM_MonitorPoll(benchmark::State& state)
{
    MakeFolders();
    CFileTransferAccounts jobs;
    for (auto _ : state) {
        std::vector<std::string> folders, masks;
        jobs.GetOutgoingJobs(folders, masks);
        folders.push_back(g_dir + "/outbox");
        masks.push_back("*.*");
        int found = COutBoxMonitorThread::FirstFolderWithFiles(folders, masks);
        if (found != -1 || folders.size() != 11)
            state.SkipWithError("the poll found a file or missed a job");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_MonitorPoll)->Unit(benchmark::kMillisecond);

}  // namespace
