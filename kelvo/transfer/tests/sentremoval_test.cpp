// A transfer killed (SIGKILL) while it removes the mails of an upload the gateway has
// confirmed: the next transfer sends none of them again, loses none, and records each once in
// the usage log. The transfer runs in a child process that kills itself right after its k-th
// removal of an outbox file, with k from the first mail to the last; the files go on several
// threads at once, so a few more may be gone by the time the kill lands.
#include "kelvo/transfer/accounting.h"
#include "transfer_fixture.h"

#include <wx/init.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Armed in the child only: the number of outbox removals after which it kills itself.
std::atomic<long> g_killAfter{0};
std::atomic<long> g_removed{0};
char g_outbox[4096];

}  // namespace

// Every unlink of this test program, the transfer's included, comes here.
extern "C" int unlink(const char* path)
{
    int rc = static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
    long after = g_killAfter.load();
    if (rc == 0 && after > 0 && std::strncmp(path, g_outbox, std::strlen(g_outbox)) == 0 &&
        g_removed.fetch_add(1) + 1 >= after)
        kill(getpid(), SIGKILL);
    return rc;
}

namespace {

wxInitializer g_wx;

using namespace transfertest;
using mailtest::MailFiles;

// The rows of "usage.csv" for sent mails.
size_t SentRows()
{
    std::string rows = ReadFile(CAccounting::UsagePath());
    size_t count = 0;
    for (size_t at = rows.find(",\"Send\","); at != std::string::npos; at = rows.find(",\"Send\",", at + 1))
        ++count;
    return count;
}

class KilledWhileRemovingSentMail : public TransferTest {};

TEST_F(KilledWhileRemovingSentMail, NextTransferSendsEachMailOnceAndLosesNone)
{
    constexpr long kMails = 300;
    const long killAfter[] = {1, 2, 40, 150, 299, 300};
    std::map<std::string, std::string> queued;
    int n = 0;
    for (long k : killAfter) {
        SCOPED_TRACE(k);
        for (long i = 0; i < kMails; ++i) {
            std::string name = "K" + std::to_string(n++) + ".Mail";
            queued[name] = ReadFile(Queue(name, "joe@far.example", Message("bob@ship.example", "joe@far.example",
                                                                            name, 300, static_cast<unsigned>(n))));
        }
        std::snprintf(g_outbox, sizeof g_outbox, "%s/", station.Outbox().c_str());
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killAfter = k;
            CMailPro session(nullptr, false);
            try {
                session.Connect();
                session.SendOutgoing();
                session.SendBye();
            } catch (...) {
            }
            _exit(3);  // not reached: the kill comes while the sent mails are removed
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status << "\n" << Log();
        ASSERT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 5000));
        EXPECT_LE(MailFiles(station.Outbox()).size(), static_cast<size_t>(kMails - k));
        EXPECT_EQ(queued.size(), Uploaded(sim).size()) << "the gateway has confirmed the whole batch";

        ASSERT_TRUE(Attempt());
        EXPECT_TRUE(MailFiles(station.Outbox()).empty());
        EXPECT_EQ(queued, Uploaded(sim));
        EXPECT_EQ(queued.size(), SentRows());
    }
    EXPECT_EQ(std::size(killAfter), Commands("xsend").size()) << "no batch went out twice";

    // A kill after the last removal leaves the confirmed batch to the next transfer that sends:
    // its mails were all removed, so that one goes out with its own mail alone.
    queued["last.Mail"] = ReadFile(Queue("last.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "last")));
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(queued, Uploaded(sim));
    EXPECT_EQ(queued.size(), SentRows());
    for (const char* name : {"client.x.bz2", "client.x.map", CMailPro::SentMarkName})
        EXPECT_EQ(-1, CMail::FileLength(Tmp(name))) << name;
}

}  // namespace
