// The transfer thread against the gateway simulator: the retry loop (persist, attempts,
// pauses, the result event), cancel during a pause and during a transfer, sending and
// receiving at the same time on two connections and the receiving thread of a failed attempt,
// the hang-up at the end of an attempt while another user holds the dial-up link, and a
// dial-up link through a stand-in pppd that is lost, or stopped, in the middle of a session
// or while it is dialled.
#include "kelvo/transfer/mailthread.h"

#include "kelvo/transfer/dialuplink.h"
#include "platform/dialup/phonebook.h"
#include "resultsink.h"
#include "transfer_fixture.h"

#include <wx/event.h>
#include <wx/init.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

wxInitializer g_wx;

using namespace transfertest;
using Clock = std::chrono::steady_clock;

long Since(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A loopback port where nobody listens.
int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

class TransferThread : public TransferTest {
protected:
    void TearDown() override
    {
        CDialupLink::SetLinkHeldCheck(nullptr);
        TransferTest::TearDown();
    }

    size_t Count(const std::string& text) const
    {
        std::string log;
        platform::ReadFile(station.spool + "/kelvo.log", log);
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
            ++n;
        return n;
    }

    bool LogHas(const std::string& text, int timeoutMs)
    {
        return kelvo::test::WaitFor([&] { return Count(text) > 0; }, timeoutMs);
    }

    ResultSink sink;
};

TEST_F(TransferThread, TheRetryLoopMakesItsAttemptsAndPausesBetweenThem)
{
    const int closed = ClosedPort();
    const struct {
        const char* what;
        bool persist;
        int attempts;
        int secs;
        bool reachable;
        bool firstFails;
        long result;
        int attemptsMade;
        size_t sleeping;
        long minMs;
    } rows[] = {
        {"once, failing", false, 3, 1, false, false, CMailThread::Failed, 1, 0, 0},
        {"once, succeeding", false, 3, 1, true, false, CMailThread::Succeeded, 1, 0, 0},
        {"three attempts, all failing", true, 3, 1, false, false, CMailThread::Failed, 3, 2, 1900},
        {"the second attempt succeeds", true, 3, 1, true, true, CMailThread::Succeeded, 2, 1, 900},
        {"no attempts asked for: one", true, 0, 1, false, false, CMailThread::Failed, 1, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Settings([&](CRegistry& s) {
            s.Connection.persist = r.persist;
            s.Connection.attempts = r.attempts;
            s.Connection.secs = r.secs;
            if (!r.reachable)
                s.Gateway.xport = closed;
        });
        if (r.firstFails) {
            sim.AddMail("bob", "N1", Message("joe@far.example", "bob@ship.example", "news"));
            SimFaults f;
            f.dropDownloadAfter = 20;
            sim.SetFaults(f);
        }
        size_t finished = Count("Finished."), sleeping = Count("Sleeping 1 seconds before next attempt");
        size_t first = Count(" Attempt 1 of "), second = Count(" Attempt 2 of "), third = Count(" Attempt 3 of ");
        ResultSink results;
        auto start = Clock::now();
        new CMailThread(&results);
        EXPECT_EQ(r.result, results.Wait());
        EXPECT_GE(Since(start), r.minMs);
        EXPECT_EQ(finished + 1, Count("Finished.")) << "the last attempt ends the log";
        EXPECT_EQ(sleeping + r.sleeping, Count("Sleeping 1 seconds before next attempt"));
        EXPECT_EQ(first + 1, Count(" Attempt 1 of "));
        EXPECT_EQ(second + (r.attemptsMade >= 2), Count(" Attempt 2 of "));
        EXPECT_EQ(third + (r.attemptsMade >= 3), Count(" Attempt 3 of "));
        EXPECT_EQ(1u, results.Count());
    }
    EXPECT_TRUE(sim.Waiting("bob").empty());
}

TEST_F(TransferThread, ACancelDuringThePauseEndsItWithoutWaitingThePauseOut)
{
    Settings([&](CRegistry& s) {
        s.Connection.persist = true;
        s.Connection.attempts = 3;
        s.Connection.secs = 30;
        s.Gateway.xport = ClosedPort();
    });
    CMailThread* thread = new CMailThread(&sink);
    ASSERT_TRUE(LogHas("Sleeping 30 seconds before next attempt", 30000));
    auto start = Clock::now();
    thread->Cancel();
    EXPECT_EQ(CMailThread::Failed, sink.Wait(20000));
    EXPECT_LT(Since(start), 10000) << "the pause is 30 seconds";
    EXPECT_EQ(0u, Count(" Attempt 2 of 3"));
    // A cancel that comes after the end finds nothing to stop.
    CMailThread::CancelTransfer(thread);
    EXPECT_EQ(1u, sink.Count());
}

TEST_F(TransferThread, ACancelDuringATransferEndsItWithoutAnotherAttemptAndLosesNothing)
{
    Settings([&](CRegistry& s) {
        s.Mail.blockrestart = false;
        s.Connection.persist = true;
        s.Connection.attempts = 3;
        s.Connection.secs = 1;
    });
    const std::string m = Message("joe@far.example", "bob@ship.example", "held back");
    sim.AddMail("bob", "N1", m);
    SimFaults f;
    f.stallCommand = "get";
    f.stallMs = 800;
    sim.SetFaults(f);
    CMailThread* thread = new CMailThread(&sink);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return !Commands("get").empty(); }, 30000));
    thread->Cancel();
    EXPECT_EQ(CMailThread::Failed, sink.Wait());
    EXPECT_EQ(0u, Count(" Attempt 2 of 3"));
    // The message was not confirmed: it waits at the gateway for the next transfer.
    sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 5000);
    EXPECT_TRUE(MailboxContents("bob").empty());
    EXPECT_EQ(1u, sim.Waiting("bob").size());
    EXPECT_TRUE(Commands("ACK").empty());

    ResultSink again;
    new CMailThread(&again);
    EXPECT_EQ(CMailThread::Succeeded, again.Wait());
    EXPECT_EQ(std::multiset<std::string>{m}, MailboxContents("bob"));
}

TEST_F(TransferThread, SendingAndReceivingRunOnTwoConnectionsUnlessAHighPriorityMailWaits)
{
    for (bool highPriority : {false, true}) {
        SCOPED_TRACE(highPriority ? "high priority" : "concurrent");
        Settings([&](CRegistry& s) { s.Mail.concurrency = true; });
        if (highPriority)
            CRegistry().SetHighPriority();
        int before = sim.ConnectionsAccepted();
        Queue("Out" + std::to_string(highPriority) + ".Mail", "joe@far.example",
              Message("bob@ship.example", "joe@far.example", "out"));
        const std::string in = Message("joe@far.example", "Alice@ship.example", "in", 500, highPriority);
        sim.AddMail("Alice", "In" + std::to_string(highPriority), in);
        ResultSink results;
        new CMailThread(&results);
        EXPECT_EQ(CMailThread::Succeeded, results.Wait());
        EXPECT_EQ(highPriority ? 1 : 2, sim.ConnectionsAccepted() - before);
        EXPECT_TRUE(mailtest::MailFiles(station.Outbox()).empty());
        EXPECT_EQ(1u, MailboxContents("Alice").count(in));
        EXPECT_EQ("login bob builder 2.34 1 1", Commands("login bob").front());
    }
    CRegistry r;
    EXPECT_FALSE(r.Misc.hiprioritymsg) << "cleared after the transfer that sent in turn";
}

TEST_F(TransferThread, TheReceivingThreadOfAFailedAttemptIsStoppedByEndingItsConnection)
{
    Settings([&](CRegistry& s) { s.Mail.concurrency = true; });
    Queue("Out.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "out"));
    sim.AddMail("bob", "N1", Message("joe@far.example", "bob@ship.example", "slow"));
    // The receiver hangs in its "xget" far longer than the sender takes to fail.
    SimFaults f;
    f.stallCommand = "xget";
    f.stallMs = 30000;
    f.closeBeforeUploadReply = true;
    sim.SetFaults(f);
    auto start = Clock::now();
    new CMailThread(&sink);
    EXPECT_EQ(CMailThread::Failed, sink.Wait());
    EXPECT_LT(Since(start), 15000) << "the receiver was not waited out";
    EXPECT_EQ(1u, sim.Waiting("bob").size()) << "nothing was confirmed";
    EXPECT_EQ(1u, mailtest::MailFiles(station.Outbox()).size());
}

TEST_F(TransferThread, TheLinkOfAnotherUserIsNotHungUpAtTheEndOfAnAttempt)
{
    platform::dialup::PhonebookEntry e;
    e.name = "Satphone";
    e.stepDelayMs = 1;
    ASSERT_TRUE(platform::dialup::Phonebook::Write(e));
    Settings([&](CRegistry& s) {
        s.Connection.connection = "Satphone";
        s.Connection.comtimeout = 2;
    });
    auto connections = [] {
        std::vector<RASCONNA> list(8);
        list[0].dwSize = sizeof(RASCONNA);
        DWORD cb = static_cast<DWORD>(list.size() * sizeof(RASCONNA)), count = 0;
        return RasEnumConnectionsA(list.data(), &cb, &count) == 0 ? count : 99u;
    };

    CDialupLink::SetLinkHeldCheck([] { return true; });
    ResultSink held;
    new CMailThread(&held);
    EXPECT_EQ(CMailThread::Succeeded, held.Wait());
    EXPECT_EQ(0u, Count("Hanging up..."));
    EXPECT_EQ(1u, connections()) << "the link stays up for the thread that holds it";

    // Nor by an attempt that fails on the way (its failure closes the session).
    SimFaults drop;
    drop.dropDownloadAfter = 10;
    sim.AddMail("bob", "N1", Message("joe@far.example", "bob@ship.example", "cut"));
    sim.SetFaults(drop);
    ResultSink failing;
    new CMailThread(&failing);
    EXPECT_EQ(CMailThread::Failed, failing.Wait());
    EXPECT_EQ(2u, connections()) << "the held link and the one this attempt dialled";

    CDialupLink::SetLinkHeldCheck(nullptr);
    ResultSink free;
    new CMailThread(&free);
    EXPECT_EQ(CMailThread::Succeeded, free.Wait());
    EXPECT_EQ(1u, Count("Hanging up..."));
    EXPECT_EQ(0u, connections());
    EXPECT_EQ(nullptr, CDialupLink::Handle());
}

TEST_F(TransferThread, OnlyTheFirstTransferOfTheRunStartsTheLogAfresh)
{
    platform::MakeDirs(station.spool);
    WriteFile(station.spool + "/kelvo.log", "from an earlier run\n");
    bool first = CMailThread::SessionCount() == 0;
    new CMailThread(&sink);
    ASSERT_EQ(CMailThread::Succeeded, sink.Wait());
    EXPECT_EQ(first ? 0u : 1u, Count("from an earlier run"));
    EXPECT_GE(CMailThread::SessionCount(), 1);

    size_t attempts = Count(" Attempt 1 of 1");
    ResultSink later;
    new CMailThread(&later);
    ASSERT_EQ(CMailThread::Succeeded, later.Wait());
    EXPECT_EQ(attempts + 1, Count(" Attempt 1 of 1")) << "a later transfer appends";
}

// --- a dial-up link through pppd --------------------------------------------------------------

// A stand-in pppd on PATH. It dials (held until the test writes to "go" when "hold" exists),
// connects, and keeps the link until the test writes to "cut" (the provider hangs up: pppd's
// own last lines and exit code 16) or until it is hung up (SIGTERM: it leaves "terminated").
// When "linger" exists, it then goes on shutting down (as pppd runs its ip-down scripts) until
// the test writes to "shutdown"; it leaves "gone" when it ends.
const char kStandInPppd[] = R"SH(#!/bin/sh
dir="$(dirname "$0")"
waiter=
linger() { if [ -e "$dir/linger" ]; then cat "$dir/shutdown" >/dev/null; fi; echo gone > "$dir/gone"; }
trap 'kill $waiter 2>/dev/null; echo "Terminating on signal 15"; echo terminated > "$dir/terminated"; linger; exit 5' TERM
if [ -e "$dir/hold" ]; then
  echo dialling > "$dir/dialling"
  cat "$dir/go" >/dev/null & waiter=$!; wait $waiter
fi
echo "Serial connection established."
echo "Connect: ppp0 <--> /dev/ttyS0"
echo "local  IP address 10.64.64.64"
cat "$dir/cut" >/dev/null & waiter=$!; wait $waiter
echo "Modem hangup"
echo "Connection terminated."
linger
exit 16
)SH";

class DialupTransfer : public TransferThread {
protected:
    void SetUp() override
    {
        TransferThread::SetUp();
        m_bin = TempPath("bin");
        ASSERT_EQ(0, mkdir(m_bin.c_str(), 0700));
        WriteFile(m_bin + "/pppd", kStandInPppd);
        ASSERT_EQ(0, chmod((m_bin + "/pppd").c_str(), 0700));
        ASSERT_EQ(0, mkfifo((m_bin + "/cut").c_str(), 0600));
        ASSERT_EQ(0, mkfifo((m_bin + "/go").c_str(), 0600));
        ASSERT_EQ(0, mkfifo((m_bin + "/shutdown").c_str(), 0600));
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (m_bin + ":" + m_path).c_str(), 1);

        platform::dialup::PhonebookEntry e;
        e.name = "Satlink";
        e.link = "pppd";
        e.peer = "satlink";
        ASSERT_TRUE(platform::dialup::Phonebook::Write(e));
        Settings([&](CRegistry& s) {
            s.Mail.blockrestart = false;
            s.Connection.connection = "Satlink";
            s.Connection.comtimeout = 2;
            // Far longer than the session may take to end.
            s.Gateway.xfer_timeout = 60;
        });
    }

    void TearDown() override
    {
        setenv("PATH", m_path.c_str(), 1);
        // A stand-in still shutting down is let go.
        unlink((m_bin + "/linger").c_str());
        int fd = open((m_bin + "/shutdown").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        TransferThread::TearDown();
    }

    // Holds the gateway's answer to "get" and waits until the session is blocked on it.
    void BlockTheSessionInADownload()
    {
        sim.AddMail("bob", "N1", m_mail);
        SimFaults f;
        f.stallCommand = "get";
        f.stallMs = 30000;
        sim.SetFaults(f);
    }

    bool Connected() const
    {
        std::vector<RASCONNA> list(8);
        list[0].dwSize = sizeof(RASCONNA);
        DWORD cb = static_cast<DWORD>(list.size() * sizeof(RASCONNA)), count = 0;
        return RasEnumConnectionsA(list.data(), &cb, &count) == 0 && count > 0;
    }

    // After a session that ended early: nothing was taken from the gateway, and the next
    // transfer brings the mail once.
    void ExpectTheNextTransferBringsTheMailOnce()
    {
        EXPECT_TRUE(MailboxContents("bob").empty());
        EXPECT_EQ(1u, sim.Waiting("bob").size());
        ResultSink again;
        new CMailThread(&again);
        EXPECT_EQ(CMailThread::Succeeded, again.Wait());
        EXPECT_EQ(std::multiset<std::string>{m_mail}, MailboxContents("bob"));
        EXPECT_TRUE(sim.Waiting("bob").empty());
    }

    std::string m_bin, m_path;
    const std::string m_mail = Message("joe@far.example", "bob@ship.example", "over the air");
};

TEST_F(DialupTransfer, ALinkLostInTheMiddleOfASessionEndsItAtOnceSayingSo)
{
    BlockTheSessionInADownload();
    new CMailThread(&sink);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return !Commands("get").empty(); }, 30000));

    // The provider hangs up: pppd says so and ends.
    auto start = Clock::now();
    WriteFile(m_bin + "/cut", "x");
    EXPECT_EQ(CMailThread::Failed, sink.Wait());
    EXPECT_LT(Since(start), 3000) << "within a second or so, not at the 60-second time-out";
    EXPECT_EQ(1u, Count("The dial-up link was lost: Dialup Error 619 : The modem hung up"));
    EXPECT_EQ(1u, Count("pppd: Modem hangup"));
    EXPECT_EQ(1u, Count("pppd: Connection terminated."));
    EXPECT_EQ(0u, Count("timeout"));
    EXPECT_LT(Log().find("pppd: Modem hangup"), Log().find("The dial-up link was lost"))
        << "pppd's words come with the error";
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return !Connected(); }));

    ExpectTheNextTransferBringsTheMailOnce();
}

TEST_F(DialupTransfer, StopInTheMiddleOfASessionEndsItAtOnceSayingItWasStopped)
{
    BlockTheSessionInADownload();
    CMailThread* thread = new CMailThread(&sink);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return !Commands("get").empty(); }, 30000));

    auto start = Clock::now();
    thread->Cancel();
    EXPECT_EQ(CMailThread::Failed, sink.Wait());
    EXPECT_LT(Since(start), 3000) << "within a second or so, not at the 60-second time-out";
    EXPECT_EQ(1u, Count(CMail::CancelText));
    EXPECT_EQ(0u, Count("The dial-up link was lost"));
    EXPECT_EQ(0u, Count("timeout"));
    // The link was taken down.
    EXPECT_TRUE(kelvo::test::WaitForFileContent(m_bin + "/terminated", "terminated\n"));
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return !Connected(); }));

    ExpectTheNextTransferBringsTheMailOnce();
}

// While the download flows, the link is cut or the transfer stopped: the read that the session
// is in, which then finds its socket shut, says why the session ended, not that the gateway
// closed the connection. The session ends without waiting for pppd to finish shutting down.
TEST_F(DialupTransfer, ACutOrAStopWhileTheDownloadFlowsIsNamedForWhatItIs)
{
    const struct {
        const char* what;
        bool cut;
        std::string said;
    } cases[] = {
        {"the link is cut", true, "The dial-up link was lost: Dialup Error 619 : The modem hung up"},
        {"the transfer is stopped", false, CMail::CancelText},
    };
    std::multiset<std::string> delivered;
    unsigned seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResultSink result;
        const std::string mail =
            Message("joe@far.example", "bob@ship.example", "a long one", 200000, ++seed);
        sim.AddMail("bob", "N2", mail);
        SimFaults f;
        f.stallDownloadAfter = 20000;
        f.stallDownloadMs = 30000;
        sim.SetFaults(f);
        // What the earlier cases logged is not looked at (the first starts the log).
        const size_t logged = delivered.empty() ? 0 : Log().size();
        unlink((m_bin + "/gone").c_str());
        WriteFile(m_bin + "/linger", "");
        CMailThread* thread = new CMailThread(&result);
        ASSERT_TRUE(sim.WaitUntil([&] { return sim.Faults().stallDownloadAfter < 0; }, 30000));

        auto start = Clock::now();
        if (c.cut)
            WriteFile(m_bin + "/cut", "x");
        else
            thread->Cancel();
        EXPECT_EQ(CMailThread::Failed, result.Wait());
        EXPECT_LT(Since(start), 3000) << "within a second or so, not at the 60-second time-out";
        const std::string log = Log().substr(logged);
        EXPECT_NE(std::string::npos, log.find(c.said)) << log;
        EXPECT_EQ(std::string::npos, log.find("still to come")) << log;
        EXPECT_EQ(c.cut, log.find("pppd: Modem hangup") != std::string::npos) << log;
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return !Connected(); }));
        EXPECT_NE(0, access((m_bin + "/gone").c_str(), F_OK)) << "pppd is still shutting down";
        unlink((m_bin + "/linger").c_str());
        WriteFile(m_bin + "/shutdown", "x");
        EXPECT_TRUE(kelvo::test::WaitForFileContent(m_bin + "/gone", "gone\n"));

        // The mail comes whole, once, with the next transfer.
        sim.SetFaults(SimFaults());
        ResultSink again;
        new CMailThread(&again);
        EXPECT_EQ(CMailThread::Succeeded, again.Wait());
        delivered.insert(mail);
        EXPECT_EQ(delivered, MailboxContents("bob"));
        EXPECT_TRUE(sim.Waiting("bob").empty());
    }
}

TEST_F(DialupTransfer, StopWhileTheNumberIsDialledEndsTheDial)
{
    WriteFile(m_bin + "/hold", "");
    CMailThread* thread = new CMailThread(&sink);
    ASSERT_TRUE(kelvo::test::WaitForFileContent(m_bin + "/dialling", "dialling\n"));

    auto start = Clock::now();
    thread->Cancel();
    EXPECT_EQ(CMailThread::Failed, sink.Wait());
    EXPECT_LT(Since(start), 3000);
    EXPECT_EQ(1u, Count(CMail::CancelText));
    EXPECT_EQ(0u, Count("Dialup Error"));
    EXPECT_TRUE(kelvo::test::WaitForFileContent(m_bin + "/terminated", "terminated\n"));
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return !Connected(); }));
    EXPECT_EQ(0, sim.ConnectionsAccepted()) << "the gateway was never reached";
}

TEST_F(DialupTransfer, AGatewayThatCannotBeReachedWhileTheLinkIsUpIsLoggedWithTheRouteTaken)
{
    // The gateway is reached by a route past the link (here the loopback) and refuses.
    Settings([&](CRegistry& s) { s.Gateway.xport = ClosedPort(); });
    new CMailThread(&sink);
    EXPECT_EQ(CMailThread::Failed, sink.Wait());
    EXPECT_EQ(1u, Count("The route to the gateway 127.0.0.1 goes out through lo from 127.0.0.1, "
                        "not over the dial-up link (ppp0 10.64.64.64)"))
        << Log();
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return !Connected(); }));
}

TEST_F(DialupTransfer, AFailedDialLogsPppdsOwnWordsBesideTheError)
{
    // A pppd that refuses at once, as Debian's does a root-only option.
    WriteFile(m_bin + "/pppd", "#!/bin/sh\necho \"/usr/sbin/pppd: using the plugin option requires "
                               "root privilege\"\nexit 2\n");
    new CMailThread(&sink);
    EXPECT_EQ(CMailThread::Failed, sink.Wait());
    EXPECT_EQ(1u, Count("pppd: /usr/sbin/pppd: using the plugin option requires root privilege"));
    EXPECT_EQ(1u, Count("Dialup Error 625 : The dial-up entry holds settings the link program "
                        "does not accept."));
}

TEST_F(TransferThread, AStopWhileTheGatewayIsSilentEndsTheSessionAtOnceAndTheDownloadResumesLater)
{
    const std::string m = Message("joe@far.example", "bob@ship.example", "big", 9000, 31) + Noise(3000, 1);
    sim.AddMail("bob", "D1", m);
    // A first transfer breaks off after 5,000 bytes of the download.
    SimFaults drop;
    drop.dropDownloadAfter = 5000;
    sim.SetFaults(drop);
    ResultSink broken;
    new CMailThread(&broken);
    ASSERT_EQ(CMailThread::Failed, broken.Wait());
    const std::string partial = station.spool + "/tmp/bob.server.x.bz2";
    ASSERT_EQ(5000, CMail::FileLength(partial));

    // The next one finds the gateway silent after its "xget" (a minute, far beyond the
    // stop's second): the stop shuts the blocked connection down.
    SimFaults stall;
    stall.stallCommand = "xget";
    stall.stallMs = 60000;
    sim.SetFaults(stall);
    CMailThread* thread = new CMailThread(&sink);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return Commands("xget").size() == 2; }, 30000));
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.Faults().stallCommand.empty(); }, 30000));
    auto start = Clock::now();
    thread->Cancel();
    EXPECT_EQ(CMailThread::Failed, sink.Wait(30000));
    EXPECT_LT(Since(start), 2000) << "the gateway stays silent for a minute";
    EXPECT_EQ(1u, Count(CMail::CancelText)) << "the stop is logged as such";
    EXPECT_EQ(0u, Count(" Attempt 2 of "));
    // What came stays, and nothing more: the restart state is the broken download's.
    EXPECT_EQ(5000, CMail::FileLength(partial));
    EXPECT_TRUE(MailboxContents("bob").empty());

    // The next transfer resumes where the first one broke off; the message arrives once.
    ResultSink again;
    new CMailThread(&again);
    EXPECT_EQ(CMailThread::Succeeded, again.Wait());
    std::vector<std::string> xgets = Commands("xget");
    ASSERT_EQ(3u, xgets.size());
    EXPECT_EQ("xget 5000", xgets[2]);
    EXPECT_EQ(std::multiset<std::string>{m}, MailboxContents("bob"));
    EXPECT_EQ(1u, sim.Delivered("bob").size());
}

}  // namespace
