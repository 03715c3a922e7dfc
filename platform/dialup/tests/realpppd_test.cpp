// The options the pppd back end builds, for every kind of entry, against Debian's real pppd
// (setuid root, group dip) run by an ordinary user in dip: pppd must get past its option
// check. With "dryrun" added it then ends on its own: at the missing /dev/ppp ("no PPP in the
// kernel", the build machines' case) or, on a kernel with PPP, once the options are checked.
// Run as root the test makes such a user ("kelvo-dial-test", in dip and dialout) and the peers
// it needs (removed after); otherwise it runs as the user itself when that user is in dip, and
// is skipped when it is not.
#include "platform/dialup/connection.h"
#include "platform/dialup/modemlink.h"
#include "platform/dialup/pppdlink.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using platform::dialup::Connection;
using platform::dialup::DialRequest;
using platform::dialup::InstalledModem;
using platform::dialup::ModemLink;
using platform::dialup::PhonebookEntry;
using platform::dialup::PppdLink;

namespace {

const char kPppd[] = "/usr/sbin/pppd";
const char kPeers[] = "/etc/ppp/peers";
const char kUser[] = "kelvo-dial-test";

// Runs the back end's pppd start (the credentials file included) for a made connection.
class Runner : public PppdLink {
public:
    static void Run(Connection& c, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& variables)
    {
        RunPppd(c, args, variables);
    }
};

bool InGroup(gid_t gid)
{
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
    int n = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return getegid() == gid;
}

class RealPppd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kPppd, F_OK) != 0)
            GTEST_SKIP() << kPppd << " is not installed (Debian package ppp)";
        group* dip = getgrnam("dip");
        if (!dip)
            GTEST_SKIP() << "the system has no group dip";
        m_dip = dip->gr_gid;
        if (getuid() == 0) {
            if (!getpwnam(kUser) &&
                kelvo::test::RunCommand(std::string("useradd --system --no-create-home --shell "
                                                    "/usr/sbin/nologin --groups dip,dialout ") +
                                        kUser + " >/dev/null 2>&1") != 0)
                GTEST_SKIP() << "could not make the user " << kUser << " (useradd)";
            passwd* pw = getpwnam(kUser);
            ASSERT_NE(nullptr, pw);
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            m_drop = true;
            struct stat st;
            if (stat(kPeers, &st) != 0)
                GTEST_SKIP() << kPeers << " is missing";
            m_suffix = "-test-" + std::to_string(getpid());
            InstallPeer("kelvo-plain" + m_suffix,
                        "/dev/ttyS0 115200\nconnect \"/usr/sbin/chat -v -f /etc/ppp/chat-plain\"\n"
                        "crtscts\nlock\nnoauth\ndefaultroute\nusepeerdns\n");
            std::string shipped = kelvo::test::ReadFile(kelvo::test::SourceDir() +
                                                        "/platform/dialup/peers/kelvo-modem");
            InstallPeer(ModemLink::kPeer + m_suffix, shipped);
        } else {
            if (!InGroup(m_dip))
                GTEST_SKIP() << "run as root (the test then makes a user in dip), or as a user "
                                "in the group dip";
            m_uid = getuid();
            m_gid = getgid();
            for (const std::string& peer : {std::string("kelvo-plain"), std::string(ModemLink::kPeer)})
                if (access((std::string(kPeers) + "/" + peer).c_str(), R_OK) != 0)
                    GTEST_SKIP() << "the peer " << kPeers << "/" << peer
                                 << " is missing (run as root to have it made)";
        }
        m_pty = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_pty, 0);
        ASSERT_EQ(0, grantpt(m_pty));
        ASSERT_EQ(0, unlockpt(m_pty));
        m_device = ptsname(m_pty);
    }

    void TearDown() override
    {
        for (const std::string& p : m_installed)
            unlink(p.c_str());
        if (m_pty >= 0)
            close(m_pty);
    }

    void InstallPeer(const std::string& name, const std::string& text)
    {
        std::string path = std::string(kPeers) + "/" + name;
        kelvo::test::WriteFile(path, text);
        m_installed.push_back(path);
        ASSERT_EQ(0, chown(path.c_str(), 0, m_dip));
        ASSERT_EQ(0, chmod(path.c_str(), 0640));
    }

    std::string Peer(const std::string& name) const { return name + m_suffix; }

    // Runs the dial's pppd as the ordinary user in a child process; the error code the dial
    // ended with, and pppd's lines in log.
    DWORD DialAs(const PhonebookEntry& entry, const DialRequest& request,
                 std::vector<std::string> args,
                 const std::vector<std::pair<std::string, std::string>>& variables,
                 std::string& log)
    {
        args.push_back("dryrun");
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return 0xffff;
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            gid_t groups[] = {m_dip};
            if (m_drop && (setgroups(1, groups) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0))
                _exit(99);
            unsetenv("XDG_RUNTIME_DIR");
            unsetenv("TMPDIR");
            setenv("PATH", "/usr/bin:/bin", 1);  // an ordinary user's: pppd is found all the same
            Connection c(reinterpret_cast<HRASCONN>(1), entry, request, nullptr);
            Runner::Run(c, args, variables);
            RASCONNSTATE state;
            DWORD error;
            c.Status(state, error);
            std::string text = std::to_string(error) + "\n";
            for (const std::string& line : c.LogLines())
                text += line + "\n";
            ssize_t n = write(pipeFds[1], text.data(), text.size());
            _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 98);
        }
        close(pipeFds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(pipeFds[0]);
        int status = kelvo::test::WaitForExit(pid, 60000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        size_t end = out.find('\n');
        if (end == std::string::npos)
            return 0xffff;
        log = out.substr(end + 1);
        return static_cast<DWORD>(std::stoul(out.substr(0, end)));
    }

    gid_t m_dip = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_drop = false;
    std::string m_suffix;
    std::vector<std::string> m_installed;
    int m_pty = -1;
    std::string m_device;
};

TEST_F(RealPppd, TheOptionsOfEveryKindOfEntryPassPppdsCheckForAnOrdinaryUser)
{
    // With the options accepted, pppd's dry run ends at the missing /dev/ppp (exit 4), or,
    // with PPP in the kernel, once the options are checked (exit 0). An option pppd refuses
    // would end it with exit 2 ("settings the link program does not accept").
    const bool ppp = access("/dev/ppp", F_OK) == 0;
    const DWORD expected = ppp ? ERROR_REMOTE_DISCONNECTION : ERROR_DEVICETYPE_DOES_NOT_EXIST;

    InstalledModem modem;
    modem.rate = 19200;
    modem.userInit = "+CBST=71,0,1";
    auto record = [](DWORD options, BYTE dns) {
        RASENTRYA r;
        std::memset(&r, 0, sizeof r);
        r.dwfOptions = options;
        r.ipaddrDns.a = dns;
        return r;
    };
    auto request = [](const std::string& user, const std::string& password) {
        DialRequest r;
        r.user = user;
        r.password = password;
        return r;
    };
    PhonebookEntry plain;
    plain.name = "Provider";
    plain.link = "pppd";
    plain.peer = Peer("kelvo-plain");
    PhonebookEntry installed;
    installed.name = "QTK Iridium Direct Connect";
    installed.link = "modem";

    const struct {
        const char* what;
        const PhonebookEntry& entry;
        bool modemEntry;
        RASENTRYA record;
        DialRequest request;
    } cases[] = {
        {"a peer without credentials", plain, false, {}, request("", "")},
        {"a peer with a user name and a password with blanks, quotes and a backslash", plain,
         false, {}, request("sailor@sat.example", "a \"b\" c\\d #e")},
        {"the installer's Iridium entry with the default credentials", installed, true,
         record(RASEO_RemoteDefaultGateway | RASEO_SwCompression | RASEO_IpHeaderCompression, 0),
         request("iridium", "iridium")},
        {"a modem entry without a default route, with its own name server, no credentials",
         installed, true, record(RASEO_SpecificNameServers, 10), request("", "")},
        {"a modem entry with a password only", installed, true, record(0, 0),
         request("", "only-a-password")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> variables;
        if (c.modemEntry) {
            args = ModemLink::Arguments(c.record, modem, m_device, c.request);
            ASSERT_EQ(ModemLink::kPeer, args[2]);
            if (m_drop)
                args[2] = Peer(ModemLink::kPeer);
            variables = {{"KELVO_DIAL_NUMBER", "0088160000500"},
                         {"KELVO_MODEM_INIT", ModemLink::InitLine(modem.userInit)}};
        } else {
            args = PppdLink::Arguments(c.entry, c.request);
            if (!m_drop)
                args[2] = "kelvo-plain";
        }
        std::string log;
        EXPECT_EQ(expected, DialAs(c.entry, c.request, args, variables, log)) << "pppd said:\n"
                                                                            << log;
        if (!ppp) {
            EXPECT_NE(std::string::npos, log.find("/dev/ppp")) << log;
        }
        if (!c.request.password.empty()) {
            EXPECT_EQ(std::string::npos, log.find(c.request.password)) << log;
        }
    }
}

}  // namespace
