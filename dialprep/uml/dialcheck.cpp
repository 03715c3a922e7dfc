// Real dials, run by guest.sh inside a User-Mode Linux guest (the only place here with PPP in
// the kernel) as an ordinary user in dip and dialout: the dial-up installer's Iridium entry
// (made by the installer's own code) is dialled by Debian's pppd through our peer kelvo-modem
// (installed by scripts/dialup-setup.sh), over the simulated phone, which answers 4 s after the
// dial, to an answering pppd in another network namespace, behind which the gateway simulator
// listens at an address only a default route leads to. The boat's network holds the default
// route before every dial: the link takes it over while it is up and gives it back.
//
// Each case ends a transfer early (a cut or a Stop while the download flows, a Stop during the
// dial, a refused password), then checks that the next transfer brings the mail once and sends
// nothing twice. guest.sh restarts the gateway and ends the far pppd at the check's word (the
// pipe KELVO_UML_CONTROL).
//
// Outside the guest (no KELVO_UML_PHONE) it is skipped.
#include "dialprep/dunentrynt5.h"
#include "dialprep/tests/dialpreptest.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/mail.h"
#include "kelvo/transfer/mailthread.h"
#include "kelvo/transfer/tests/resultsink.h"
#include "kelvo/transfer/tests/transfer_fixture.h"
#include "platform/serial/comportmap.h"

#include <wx/event.h>
#include <wx/init.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

wxInitializer g_wx;

using namespace transfertest;
using Clock = std::chrono::steady_clock;

const char* const kModem = "QTK Iridium Direct Connect";

// The installer tests' ways of writing the provider list and installing a modem.
struct Installer : DialprepTest {
    using DialprepTest::InstallModem;
    using DialprepTest::WriteProviderList;
    void TestBody() override {}
};

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A file's text; "" when it cannot be read.
std::string Text(const std::string& path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

long Since(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The processes of a dial left in the guest: pppd and chat.
std::vector<std::string> DialProcesses()
{
    std::vector<std::string> left;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::string comm = Text(std::string("/proc/") + e->d_name + "/comm");
            std::string cmdline = Text(std::string("/proc/") + e->d_name + "/cmdline");
            // The far end's pppd (linkname far) is the provider's.
            if ((comm == "pppd\n" && cmdline.find("kelvo-modem") != std::string::npos) ||
                comm == "chat\n")
                left.push_back(std::string(e->d_name) + " " + comm);
        }
        closedir(d);
    }
    return left;
}

// pppd's lock files of serial ports.
std::vector<std::string> PortLocks()
{
    std::vector<std::string> locks;
    if (DIR* d = opendir("/run/lock")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).compare(0, 5, "LCK..") == 0)
                locks.push_back(e->d_name);
        closedir(d);
    }
    return locks;
}

// The default routes (interface and gateway of each, from /proc/net/route).
std::string DefaultRoutes()
{
    std::string routes;
    std::ifstream table("/proc/net/route");
    std::string line;
    while (std::getline(table, line)) {
        char iface[32], destination[16], gateway[16];
        if (std::sscanf(line.c_str(), "%31s %15s %15s", iface, destination, gateway) == 3 &&
            std::string(destination) == "00000000")
            routes += std::string(iface) + " via " + gateway + "\n";
    }
    return routes;
}

class UmlDial : public TransferTest {
protected:
    void SetUp() override
    {
        if (Env("KELVO_UML_PHONE").empty())
            GTEST_SKIP() << "runs inside the User-Mode Linux guest of `make check-uml-dial`";
        TransferTest::SetUp();
        ASSERT_NE(0u, geteuid()) << "kelvo dials as an ordinary user";
        // bob's password again: in the guest the first one stored, which makes the key, may
        // not read back.
        station.AddUser("bob", "builder");
        std::string password;
        ASSERT_TRUE(CInit().LookupPassword("bob", password));
        ASSERT_EQ(0, chdir(kelvo::test::TempDir().c_str()));

        // What the installer's Quick Install leaves: the modem on COM7 and its entry.
        ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Register("COM7", Env("KELVO_UML_PHONE")));
        Installer::WriteProviderList(
            "NumProviders=1\n[Iridium]\nProvider=QTK Iridium Direct Connect\n"
            "DialNo=0088160000500\nModemInit=+CBST=71,0,1\nRadio=0\nType=IRIDIUM\n"
            "NumRadios=0\n[Radios]\n");
        ASSERT_LE(0, Installer::InstallModem(kModem, "COM7", 19200));
        CDunEntryNT5(kModem, "QTK Iridium Direct Connect", "", 0);

        WriteFile(CInit::GetNetIniPath(), "[HOSTS]\r\nfar=" + Env("KELVO_UML_GATEWAY") + "\r\n");
        Configure("");
        m_routes = DefaultRoutes();
        ASSERT_EQ("boat via 014DA8C0\n", m_routes) << "the boat's default route, via 192.168.77.1";
    }

    // The settings the installer and the first set-up leave, with this dial-up password.
    void Configure(const std::string& password)
    {
        Settings([&](CRegistry& s) {
            s.Gateway.gateway = "far";
            s.Gateway.xport = std::atoi(Env("KELVO_UML_GATEWAY_PORT").c_str());
            s.Gateway.xfer_timeout = 60;
            s.Gateway.connection_timeout = 30;
            s.Connection.type = 2;  // Iridium: the built-in account, as the installer leaves it
            s.Connection.username = "";
            s.Connection.password = password;
            s.Connection.connection = "QTK Iridium Direct Connect";
            s.Connection.comtimeout = 10;
            s.Mail.blockrestart = false;
        });
    }

    // A command to guest.sh (as root), waited for.
    void Control(const std::string& command)
    {
        const size_t done = Occurrences(Text(Env("KELVO_UML_DONE")), "\n");
        {
            std::ofstream pipe(Env("KELVO_UML_CONTROL"));
            pipe << command << "\n";
        }
        ASSERT_TRUE(kelvo::test::WaitFor(
            [&] { return Occurrences(Text(Env("KELVO_UML_DONE")), "\n") > done; }, 30000))
            << command;
    }

    // The gateway afresh, with mail for bob (saved in the test's folder) and these faults.
    void Gateway(const std::string& mail, const std::string& faults = "")
    {
        WriteFile("incoming.mail", mail);
        Control("gateway --mail bob:N1:" + kelvo::test::TempDir() + "/incoming.mail " + faults);
        ASSERT_NE(std::string::npos, GatewayLog().find("listening on")) << GatewayLog();
    }

    std::string GatewayLog() const { return Text(Env("KELVO_UML_GATEWAY_LOG")); }
    std::string PhoneLog() const { return Text(Env("KELVO_UML_PHONE_LOG")); }

    bool WaitForGateway(const std::string& part)
    {
        return kelvo::test::WaitFor(
            [&] { return GatewayLog().find(part) != std::string::npos; }, 180000);
    }

    // After an early end: the link and every process of the dial are gone, the port is free
    // and the boat's default route is back.
    void ExpectTheDialGone()
    {
        EXPECT_TRUE(kelvo::test::WaitFor([] { return !IsDialupConnected() && !CDialupLink::Handle(); }));
        EXPECT_TRUE(kelvo::test::WaitFor([] { return DialProcesses().empty(); }, 20000))
            << DialProcesses().size() << " left, the first " << DialProcesses().front();
        EXPECT_TRUE(PortLocks().empty());
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return DefaultRoutes() == m_routes; }, 20000))
            << DefaultRoutes();
    }

    // The next transfer brings the mail once, and the outbox went once in all.
    void ExpectTheNextTransferBringsItOnce(const std::string& mail)
    {
        ResultSink again;
        new CMailThread(&again);
        EXPECT_EQ(CMailThread::Succeeded, again.Wait(180000)) << Log();
        EXPECT_EQ(std::multiset<std::string>{mail}, MailboxContents("bob"));
        EXPECT_EQ(1u, Occurrences(GatewayLog(), "upload ")) << GatewayLog();
        EXPECT_TRUE(mailtest::MailFiles(station.Outbox()).empty());
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return DefaultRoutes() == m_routes; }, 20000))
            << DefaultRoutes();
        std::printf("--- kelvo.log ---\n%s--- gateway ---\n%s", Log().c_str(), GatewayLog().c_str());
    }

    std::string m_routes;
};

// A cut or a Stop while the download flows: named for what it is, within moments.
TEST_F(UmlDial, ACutOrAStopWhileTheDownloadFlowsEndsTheSessionAtOnceAndTheNextResumesOnce)
{
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "Stop");
        const std::string in = Message("joe@far.example", "bob@ship.example", "a long one",
                                       200000, cut ? 1 : 2);
        Gateway(in, "--stall-download-after 20000:120000");
        Queue("Out.Mail", "joe@far.example",
              Message("bob@ship.example", "joe@far.example", "from the boat"));
        const size_t logged = Text(station.spool + "/kelvo.log").size();  // none before the first
        ResultSink first;
        CMailThread* thread = new CMailThread(&first);
        ASSERT_TRUE(WaitForGateway("fault: stalling the download")) << Log() << GatewayLog();
        auto start = Clock::now();
        if (cut)
            Control("cut");
        else
            thread->Cancel();
        EXPECT_EQ(CMailThread::Failed, first.Wait(180000)) << Log();
        long ms = Since(start);
        std::printf("%s: the session ended %ld ms after it\n", cut ? "cut" : "Stop", ms);
        EXPECT_LT(ms, cut ? 3000 : 1000);
        const std::string log = Log().substr(logged);
        EXPECT_EQ(1u, Occurrences(log, "14:Authenticated...")) << log;
        if (cut) {
            EXPECT_EQ(1u, Occurrences(log, "The dial-up link was lost: Dialup Error")) << log;
            EXPECT_NE(std::string::npos, log.find("pppd: ")) << log;
        } else {
            EXPECT_EQ(1u, Occurrences(log, CMail::CancelText)) << log;
        }
        EXPECT_EQ(0u, Occurrences(log, "still to come")) << log;
        EXPECT_EQ(0u, Occurrences(log, "timeout")) << log;
        EXPECT_EQ(1u, Occurrences(GatewayLog(), "upload ")) << GatewayLog();
        ExpectTheDialGone();
        ExpectTheNextTransferBringsItOnce(in);
        for (const std::string& name : mailtest::MailFiles(station.Mailbox("bob")))
            std::remove((station.Mailbox("bob") + "/" + name).c_str());
    }
}

// Stop while the number is dialled: the dial ends, connect script and all, and the phone never
// answers afterwards.
TEST_F(UmlDial, StopDuringTheDialEndsTheCallAndNothingAnswersAfterwards)
{
    const std::string in = Message("joe@far.example", "bob@ship.example", "waiting", 3000);
    Gateway(in);
    const size_t connects = Occurrences(PhoneLog(), "-- CONNECT");
    const size_t dials = Occurrences(PhoneLog(), "ATDT");
    ResultSink first;
    CMailThread* thread = new CMailThread(&first);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return Occurrences(PhoneLog(), "ATDT") > dials; }, 60000))
        << PhoneLog();
    auto start = Clock::now();
    thread->Cancel();
    EXPECT_EQ(CMailThread::Failed, first.Wait(60000)) << Log();
    std::printf("Stop during the dial: the session ended %ld ms after it\n", Since(start));
    EXPECT_LT(Since(start), 1000);
    EXPECT_EQ(1u, Occurrences(Log(), CMail::CancelText)) << Log();
    EXPECT_EQ(0u, Occurrences(Log(), "Dialup Error")) << Log();
    // pppd drops DTR for a second to hang the modem up, then ends.
    EXPECT_TRUE(kelvo::test::WaitFor([] { return DialProcesses().empty() && PortLocks().empty(); },
                                     2000))
        << "two seconds after Stop";
    std::printf("Stop during the dial: no process of the dial left %ld ms after it\n", Since(start));
    ExpectTheDialGone();
    // Past the phone's answer time: the call was never answered.
    EXPECT_TRUE(kelvo::test::WaitFor(
        [&] { return PhoneLog().find("hung up before the call was answered") != std::string::npos; },
        10000))
        << PhoneLog();
    EXPECT_EQ(connects, Occurrences(PhoneLog(), "-- CONNECT")) << PhoneLog();
    EXPECT_EQ(std::string::npos, GatewayLog().find("login")) << GatewayLog();

    Queue("Out.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "later"));
    ExpectTheNextTransferBringsItOnce(in);
}

// A password the far end refuses is error 691; the right one then dials.
TEST_F(UmlDial, ARefusedPasswordIsError691)
{
    const std::string in = Message("joe@far.example", "bob@ship.example", "after all", 3000);
    Gateway(in);
    Configure("not-the-password");
    ResultSink first;
    new CMailThread(&first);
    EXPECT_EQ(CMailThread::Failed, first.Wait(180000)) << Log();
    EXPECT_EQ(1u, Occurrences(Log(), "Dialup Error 691 : The user name or password was not "
                                     "accepted by the remote computer."))
        << Log();
    EXPECT_NE(std::string::npos, Log().find("pppd: PAP authentication failed")) << Log();
    ExpectTheDialGone();

    Configure("");
    Queue("Out.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "hello"));
    ExpectTheNextTransferBringsItOnce(in);
}

}  // namespace
