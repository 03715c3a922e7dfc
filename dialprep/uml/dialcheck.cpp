// Real dials, run by guest.sh inside a User-Mode Linux guest (the only place here with PPP in
// the kernel) as an ordinary user in dip and dialout: the dial-up installer's Iridium entry
// (made by the installer's own code) is dialled by Debian's pppd through our peer kelvo-modem
// (installed by scripts/dialup-setup.sh), over the simulated phone, which answers 4 s after the
// dial, to an answering pppd in another network namespace, behind which the gateway simulator
// listens at an address only a default route leads to. The boat's network holds the default
// route before every dial: the link takes it over while it is up and gives it back.
//
// Each case ends a transfer early, then checks that the next transfer brings the mail once and
// sends nothing twice. The kelvo program itself (KelvoDial, below) is cut and stopped while the
// download flows, and stopped and killed during the dial. A refused password is dialled through
// the transfer thread in this program: after the far end hangs up on it, the simulated phone takes
// pppd's last frames for the start of a command, which garbles the dial that the kelvo program
// starts at once. guest.sh restarts the gateway and ends the far pppd at the check's word (the
// pipe KELVO_UML_CONTROL).
//
// Outside the guest (no KELVO_UML_PHONE) it is skipped.
#include "dialprep/dunentrynt5.h"
#include "dialprep/tests/dialpreptest.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/mail.h"
#include "kelvo/transfer/tests/resultsink.h"
#include "kelvo/transfer/tests/transfer_fixture.h"
#include "platform/registry/registry.h"
#include "platform/secrets/secrets.h"
#include "platform/serial/comportmap.h"

#include <wx/event.h>
#include <wx/init.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A file's text; "" when it cannot be read (also a file of /proc whose process ends meanwhile:
// the read fails, and the stream library throws).
std::string Text(const std::string& path)
{
    try {
        std::ifstream f(path);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return "";
    }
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

    // After the next transfer: the mail came once, the outbox went once in all, and the boat's
    // default route is back.
    void ExpectItCameOnce(const std::string& mail)
    {
        EXPECT_EQ(std::multiset<std::string>{mail}, MailboxContents("bob"));
        EXPECT_EQ(1u, Occurrences(GatewayLog(), "upload ")) << GatewayLog();
        EXPECT_TRUE(mailtest::MailFiles(station.Outbox()).empty());
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return DefaultRoutes() == m_routes; }, 20000))
            << DefaultRoutes();
        std::printf("--- kelvo.log ---\n%s--- gateway ---\n%s", Log().c_str(), GatewayLog().c_str());
    }

    std::string m_routes;
};

// ---------------------------------------------------------------- the kelvo program

// Text a command prints; "" when it cannot run.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        pclose(p);
    }
    return text;
}

// The same dials made by the kelvo program itself (build/kelvo/app/kelvo), run by the same user
// on the display guest.sh gives (xvfb-run), with the settings made above: a transfer starts with
// `kelvo go`, Stop is pressed in its Program menu (xdotool, as a user presses it from the
// keyboard), `kelvo kill` ends it; the results are read from its log.
class KelvoDial : public UmlDial {
protected:
    void SetUp() override
    {
        UmlDial::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_FALSE(Env("DISPLAY").empty()) << "guest.sh runs the check under xvfb-run";
        // kelvo's own settings (its vendor and program names), its spool folder the station's
        // (the machine-wide SpoolDir names the folder above it), with the same account and entry.
        CRegistryBase::SetRootNames("Brenmoor, LLC", "QTK Kelvo");
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvo", 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const std::string folder = kelvo::test::TempDir();
        ASSERT_EQ(station.spool, folder + "/spool");
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "SpoolDir", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(folder.c_str()),
                                                static_cast<DWORD>(folder.size() + 1)));
        RegCloseKey(key);
        Configure("");
        ASSERT_EQ("bob", ToLatin1(CRegistry().Gateway.username));
        ASSERT_EQ("builder", ToLatin1(CRegistry().Gateway.password));
    }

    void TearDown() override
    {
        if (Running())
            Kill();
        UmlDial::TearDown();
    }

    std::string Program() const { return Env("KELVO_BINARY_DIR") + "/kelvo/app/kelvo"; }

    // Starts kelvo and waits for its window (its command words are taken from then on). Its
    // first transfer starts a fresh log: the last one's goes first.
    void Start()
    {
        std::remove((station.spool + "/kelvo.log").c_str());
        ASSERT_NO_FATAL_FAILURE(PasswordsInTheClear());
        const std::string output = kelvo::test::TempPath("kelvo.out");
        m_kelvo = fork();
        ASSERT_LE(0, m_kelvo);
        if (m_kelvo == 0) {
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("GSETTINGS_BACKEND", "memory", 1);
            setenv("NO_AT_BRIDGE", "1", 1);
            execl(Program().c_str(), Program().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string window = Output("timeout 120 xdotool search --sync --onlyvisible --name '^Kelvo - '");
        ASSERT_FALSE(window.empty()) << Text(output) << "windows: "
                                     << Output("xdotool search --onlyvisible --name . getwindowname %@");
        m_window = window.substr(0, window.find('\n'));
        // kelvo makes the gateway account its mail user at start.
        ASSERT_NO_FATAL_FAILURE(PasswordsInTheClear());
    }

    // In the guest the kelvo program cannot open the passwords this program protected (on the
    // host it opens the same files), so it is given them in the clear, which it takes as they
    // stand: the gateway account, the dial-up password and the mail users'.
    void PasswordsInTheClear()
    {
        for (const std::string& path : {Env("KELVO_PLATFORM_ROOT") + "/HKEY_CURRENT_USER.reg",
                                        station.spool + "/passwd.ini"}) {
            std::string text = Text(path);
            const std::string marker = "kelvo-secret:v1:";
            for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
                size_t end = at + marker.size();
                while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                             text[end] == '-' || text[end] == '_'))
                    ++end;
                // One that does not open here either stays as it is; bob's is known.
                std::string plain;
                const size_t line = text.rfind('\n', at) + 1;
                if (text.compare(line, 4, "bob=") == 0)
                    plain = "builder";
                else if (!platform::secrets::Unprotect(text.substr(at, end - at), plain)) {
                    at = end;
                    continue;
                }
                text.replace(at, end - at, plain);
                at += plain.size();
            }
            const std::string fresh = path + ".clear";
            WriteFile(fresh, text);
            ASSERT_EQ(0, std::rename(fresh.c_str(), path.c_str())) << path;
        }
    }

    // Whether the kelvo started last still runs (else a word would start another).
    bool Running()
    {
        int status = 0;
        if (m_kelvo > 0 && waitpid(m_kelvo, &status, WNOHANG) == m_kelvo)
            m_kelvo = 0;
        return m_kelvo > 0;
    }

    // `kelvo WORD` handed to the running kelvo; its exit status.
    int Word(const std::string& word)
    {
        if (!Running()) {
            ADD_FAILURE() << "kelvo " << word << ": kelvo ended\n"
                          << Text(kelvo::test::TempPath("kelvo.out"));
            return -1;
        }
        return std::system(("'" + Program() + "' " + word + " >/dev/null 2>&1").c_str());
    }

    // `kelvo kill`, and the program's end.
    void Kill()
    {
        const int taken = Word("kill");
        EXPECT_EQ(0, taken);
        if (taken != 0 || !kelvo::test::WaitFor([&] { return !Running(); }, 60000)) {
            ADD_FAILURE() << "kelvo kill: kelvo goes on";
            ::kill(m_kelvo, SIGKILL);
            waitpid(m_kelvo, nullptr, 0);
            m_kelvo = 0;
        }
    }

    // Program > Stop, from the keyboard: the menu by its mnemonic, then its item's.
    void PressStop()
    {
        ASSERT_EQ(0, std::system(("xdotool windowfocus --sync " + m_window).c_str()));
        ASSERT_EQ(0, std::system("xdotool key alt+p"));
        ASSERT_TRUE(kelvo::test::WaitFor(
            [] { return !Output("xdotool search --onlyvisible --name '^kelvo$'").empty(); }, 20000))
            << "the Program menu did not open";
        ASSERT_EQ(0, std::system("xdotool key t"));
    }

    // The attempts logged so far (each ends with "Finished.").
    size_t Ended() const { return Occurrences(Log(), " Finished.\n"); }

    // `kelvo go`; the offset in the log where this transfer's lines begin.
    size_t Go()
    {
        m_ended = Ended();
        const size_t from = Log().size();
        EXPECT_EQ(0, Word("go"));
        return from;
    }

    // Waits for the transfer started last to end; false when it did not within timeoutMs.
    bool WaitForTheEnd(int timeoutMs = 180000)
    {
        return kelvo::test::WaitFor([&] { return Ended() > m_ended; }, timeoutMs);
    }

    // The next transfer, started with `kelvo go`, brings the mail once; the outbox went once in
    // all.
    void ExpectTheNextGoBringsItOnce(const std::string& mail)
    {
        const size_t from = Go();
        ASSERT_TRUE(WaitForTheEnd()) << Log();
        const std::string log = Log().substr(std::min(from, Log().size()));
        EXPECT_EQ(1u, Occurrences(log, "Mail transaction complete")) << log;
        ExpectItCameOnce(mail);
    }

    pid_t m_kelvo = 0;
    std::string m_window;
    size_t m_ended = 0;
};

// A cut or Stop while the download flows, in the kelvo program: named for what it is, within
// moments, and the next `kelvo go` resumes once.
TEST_F(KelvoDial, ACutOrAStopWhileTheDownloadFlowsEndsTheTransferAtOnceAndTheNextGoResumesOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "Stop");
        const std::string in = Message("joe@far.example", "bob@ship.example", "a long one",
                                       200000, cut ? 3 : 4);
        Gateway(in, "--stall-download-after 20000:120000");
        Queue("Out.Mail", "joe@far.example",
              Message("bob@ship.example", "joe@far.example", "from the boat"));
        const size_t from = Go();
        ASSERT_TRUE(WaitForGateway("fault: stalling the download")) << Log() << GatewayLog();
        auto start = Clock::now();
        if (cut)
            Control("cut");
        else
            ASSERT_NO_FATAL_FAILURE(PressStop());
        ASSERT_TRUE(WaitForTheEnd()) << Log();
        long ms = Since(start);
        std::printf("kelvo, %s: the transfer ended %ld ms after it\n", cut ? "cut" : "Stop", ms);
        EXPECT_LT(ms, cut ? 3000 : 2000);
        const std::string log = Log().substr(std::min(from, Log().size()));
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
        ExpectTheNextGoBringsItOnce(in);
        for (const std::string& name : mailtest::MailFiles(station.Mailbox("bob")))
            std::remove((station.Mailbox("bob") + "/" + name).c_str());
    }
}

// Stop or `kelvo kill` while the number is dialled: the dial ends, connect script and all, the
// port is free, the phone never answers afterwards, and the next `kelvo go` brings the mail once.
TEST_F(KelvoDial, StopOrKillDuringTheDialEndsTheCallAndTheNextGoBringsTheMailOnce)
{
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "kelvo kill" : "Stop");
        const std::string in = Message("joe@far.example", "bob@ship.example", "waiting", 3000,
                                       kill ? 5 : 6);
        Gateway(in);
        ASSERT_NO_FATAL_FAILURE(Start());
        const size_t connects = Occurrences(PhoneLog(), "-- CONNECT");
        const size_t unanswered = Occurrences(PhoneLog(), "hung up before the call was answered");
        const size_t dials = Occurrences(PhoneLog(), "ATDT");
        const size_t from = Go();
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return Occurrences(PhoneLog(), "ATDT") > dials; }, 60000))
            << PhoneLog();
        auto start = Clock::now();
        if (kill) {
            Kill();
            std::printf("kelvo kill during the dial: kelvo ended %ld ms after it\n", Since(start));
        } else {
            ASSERT_NO_FATAL_FAILURE(PressStop());
            ASSERT_TRUE(WaitForTheEnd(60000)) << Log();
            std::printf("kelvo, Stop during the dial: the transfer ended %ld ms after it\n", Since(start));
            EXPECT_LT(Since(start), 2000);
            const std::string log = Log().substr(std::min(from, Log().size()));
            EXPECT_EQ(1u, Occurrences(log, CMail::CancelText)) << log;
            EXPECT_EQ(0u, Occurrences(log, "Dialup Error")) << log;
        }
        // pppd drops DTR for a second to hang the modem up, then ends.
        EXPECT_TRUE(kelvo::test::WaitFor([] { return DialProcesses().empty() && PortLocks().empty(); },
                                         3000))
            << "three seconds after it";
        std::printf("kelvo, %s during the dial: no process of the dial left %ld ms after it\n",
                    kill ? "kill" : "Stop", Since(start));
        ExpectTheDialGone();
        // Past the phone's answer time: the call was never answered.
        EXPECT_TRUE(kelvo::test::WaitFor(
            [&] { return Occurrences(PhoneLog(), "hung up before the call was answered") > unanswered; },
            10000))
            << PhoneLog();
        EXPECT_EQ(connects, Occurrences(PhoneLog(), "-- CONNECT")) << PhoneLog();
        EXPECT_EQ(std::string::npos, GatewayLog().find("login")) << GatewayLog();

        if (kill) {
            ASSERT_NO_FATAL_FAILURE(Start());
        }
        Queue("Out.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "later"));
        ExpectTheNextGoBringsItOnce(in);
        Kill();
        for (const std::string& name : mailtest::MailFiles(station.Mailbox("bob")))
            std::remove((station.Mailbox("bob") + "/" + name).c_str());
    }
}

}  // namespace

// A password the far end refuses, in the kelvo program: error 691 with pppd's reason, the dial
// gone, and the next `kelvo go` with the right password brings the mail once.
TEST_F(KelvoDial, ARefusedPasswordIsError691AndTheNextGoWithTheRightOneBringsTheMailOnce)
{
    const std::string in = Message("joe@far.example", "bob@ship.example", "after all", 3000);
    Gateway(in);
    Configure("not-the-password");
    ASSERT_NO_FATAL_FAILURE(Start());
    const size_t from = Go();
    ASSERT_TRUE(WaitForTheEnd()) << Log();
    const std::string log = Log().substr(std::min(from, Log().size()));
    EXPECT_NE(std::string::npos, log.find("Dialup Error 691 : The user name or password was not "
                                          "accepted by the remote computer."))
        << log;
    EXPECT_NE(std::string::npos, log.find("pppd: PAP authentication failed")) << log;
    EXPECT_EQ(std::string::npos, GatewayLog().find("login")) << GatewayLog();
    ExpectTheDialGone();

    Configure("");
    ASSERT_NO_FATAL_FAILURE(PasswordsInTheClear());
    Queue("Out.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "hello"));
    ExpectTheNextGoBringsItOnce(in);
}
