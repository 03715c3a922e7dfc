// A station for the tests of the local mail servers: a spool folder with the main ini, the
// users, passwords, alias and mailing-list files, the servers' ports (0: any free one) in the
// settings, a fixed mail clock and time zone, and a plain TCP client on 127.0.0.1.
#pragma once

#include "kelvo/core/inibase.h"
#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/servers/localserver.h"
#include "kelvo/servers/mailfile.h"
#include "kelvo/servers/pop3server.h"
#include "kelvo/servers/smtpserver.h"
#include "platform/common/root.h"
#include "platform/secrets/secrets.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mailtest {

constexpr char kDomain[] = "ship.example";

// Tue, 05 Mar 2024 12:03:07 UTC; the tests run two hours east of UTC.
constexpr time_t kNow = 1709640187;
constexpr char kNowHex[] = "65E709FB";
constexpr char kDate[] = "Tue, 05 Mar 2024 14:03:07 +02:00";
inline time_t FixedClock() { return kNow; }

using kelvo::test::FolderEntries;

// The ".Mail" files of a folder, sorted by name.
inline std::vector<std::string> MailFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : FolderEntries(folder))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".Mail") == 0)
            names.push_back(name);
    return names;
}

// The spool folder and its ini files.
class Station {
public:
    void Create()
    {
        spool = kelvo::test::TempPath("spool");
        mainIni = spool + "/Kelvo.Ini";
        platform::MakeDirs(spool);
        kelvo::test::WriteFile(mainIni,
                               "[All]\r\nMailPath=" + spool + "/\r\nDomain0=" + kDomain +
                                   "\r\nInboxName=OutBox\r\nUsers=users.ini\r\nAlias=alias.ini\r\n"
                                   "MailingList=lists.ini\r\n[POP3]\r\nPasswords=passwd.ini\r\n"
                                   "PopLog=pop3.log\r\n[SMTP]\r\nRelay=0\r\nSMTPLog=smtp.log\r\n");
        CInit::Configure(spool, mainIni);
        WriteUsers();
    }

    // A local user with a password (empty: none stored).
    void AddUser(const std::string& name, const std::string& password)
    {
        users.push_back(name);
        WriteUsers();
        if (!password.empty())
            SetIni(spool + "/passwd.ini", "Passwords", name, platform::secrets::Protect(password));
    }

    // The crew of most tests: users Alice and bob, and bob's sub-account kid.
    void AddCrew()
    {
        AddUser("Alice", "wonder");
        AddUser("bob", "builder");
        AddSubAccount("bob", "kid", "small");
    }

    void AddSubAccount(const std::string& owner, const std::string& name, const std::string& password)
    {
        CSubAccounts table;
        table.Load();
        ASSERT_TRUE(table.Add(owner, name, password));
        ASSERT_TRUE(table.Save());
    }

    void SetIni(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value)
    {
        ASSERT_TRUE(CIniBase(file).WriteProfileString(section.c_str(), key.c_str(), value.c_str()));
    }
    void SetMain(const std::string& section, const std::string& key, const std::string& value)
    {
        SetIni(mainIni, section, key, value);
    }
    void AddAlias(const std::string& name, const std::string& target)
    {
        SetIni(spool + "/alias.ini", "Alias", name, target);
    }
    void AddMailingList(const std::string& name, const std::string& members)
    {
        SetIni(spool + "/lists.ini", "MailingList", name, members);
    }

    std::string Outbox() const { return spool + "/OutBox"; }
    std::string Mailbox(const std::string& name) const { return spool + "/" + name; }
    std::string Log(const char* name) const { return kelvo::test::ReadFile(spool + "/" + name); }

    // Writes a message file into a mailbox (made when missing).
    void PutMail(const std::string& mailbox, const std::string& name, const std::string& bytes)
    {
        platform::MakeDirs(Mailbox(mailbox));
        kelvo::test::WriteFile(Mailbox(mailbox) + "/" + name, bytes);
    }

    std::string spool;
    std::string mainIni;
    std::vector<std::string> users;

private:
    void WriteUsers()
    {
        std::string text = "[User]\r\nCount=" + std::to_string(users.size()) + "\r\n";
        for (size_t i = 0; i < users.size(); ++i)
            text += "User" + std::to_string(i) + "=" + users[i] + "\r\n";
        kelvo::test::WriteFile(spool + "/users.ini", text);
    }
};

// A plain TCP client of the servers.
class RawClient {
public:
    // Connects to 127.0.0.1:port, from the address source (another loopback address) if given.
    explicit RawClient(const std::string& port, const char* source = nullptr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server));
    }
    ~RawClient() { Close(); }

    void Send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                ADD_FAILURE() << "send failed";
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    // Sends each piece as its own segment, 50 ms apart, so the server reads them one by one.
    void SendInPieces(const std::vector<std::string>& pieces)
    {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Send(pieces[i]);
        }
    }

    // One line with its line end; what came before the peer closed or the time ran out.
    std::string Line(int timeoutMs = 5000)
    {
        std::string line;
        for (;;) {
            size_t lf = m_pending.find('\n');
            if (lf != std::string::npos) {
                line = m_pending.substr(0, lf + 1);
                m_pending.erase(0, lf + 1);
                return line;
            }
            if (!Fill(timeoutMs)) {
                line.swap(m_pending);
                return line;
            }
        }
    }

    // Lines up to and including the line ".".
    std::string UntilDot(int timeoutMs = 5000)
    {
        std::string all;
        for (;;) {
            std::string line = Line(timeoutMs);
            all += line;
            if (line == ".\r\n" || line.empty())
                return all;
        }
    }

    // Sends a command line and returns the one-line reply.
    std::string Command(const std::string& line)
    {
        Send(line);
        return Line();
    }

    // True when the server has closed the connection within the time.
    bool ClosedByPeer(int timeoutMs = 5000)
    {
        while (Fill(timeoutMs)) {
        }
        return m_eof;
    }

    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    bool Fill(int timeoutMs)
    {
        if (m_fd < 0 || m_eof)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_eof = false;
    std::string m_pending;
};

// A server log with every socket number "[n]" written "[#]": they differ from run to run.
inline std::string WithoutSocketNumbers(const std::string& log)
{
    std::string plain;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '[' && i + 1 < log.size() && log[i + 1] >= '0' && log[i + 1] <= '9') {
            plain += "[#]";
            i = log.find(']', i);
        } else {
            plain += log[i];
        }
    }
    return plain;
}

// Runs a program of the system (a mail client) and returns its exit status.
inline int Run(const std::string& command, std::string* out = nullptr)
{
    return kelvo::test::RunCommand(command + " 2>&1", out);
}

// The fetchmail command line that collects user's mail from the POP3 server on port, keeping
// it there, and appends every message to the file fetched (its run control file written
// first, in the test's folder).
inline std::string FetchmailCommand(const std::string& port, const std::string& user,
                                    const std::string& password, const std::string& fetched)
{
    std::string rc = kelvo::test::TempPath("fetchmailrc");
    kelvo::test::WriteFile(rc, "set no syslog\n"
                               "poll 127.0.0.1 service " + port + " proto pop3 uidl timeout 20\n"
                               "  user \"" + user + "\" password \"" + password + "\"\n"
                               "  options keep sslproto '' mda \"/bin/sh -c 'cat >> " + fetched + "'\"\n");
    chmod(rc.c_str(), 0600);
    return "fetchmail --nodetach --silent -f " + rc + " --idfile " + kelvo::test::TempPath("fetchids") +
           " --pidfile " + kelvo::test::TempPath("fetchmail.pid");
}

// The Python of the system, for smtplib and poplib.
inline std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A small file system of its own (a tmpfs of 256 KiB, mounted on folder, made when missing),
// filled up by the file "filler" until a write fails; unmounted when this goes. Mounting needs
// root: Mounted() tells whether it worked, Why() why not.
class FullDisk {
public:
    explicit FullDisk(const std::string& folder) : m_folder(folder)
    {
        platform::MakeDirs(folder);
        if (geteuid() != 0) {
            m_why = "mounting a small file system needs root";
            return;
        }
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0777") != 0) {
            m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
        Fill();
    }
    ~FullDisk()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    // Frees the space the filler took.
    void Free() { unlink(Filler().c_str()); }
    // Fills the free space again.
    void Fill()
    {
        int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        std::string block(4096, 'f');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0)
            close(fd);
    }
    std::string Filler() const { return m_folder + "/filler"; }

private:
    std::string m_folder;
    std::string m_why;
    bool m_mounted = false;
};

class MailServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
        setenv("TZ", "EET-2", 1);  // two hours east of UTC, no daylight saving
        tzset();
        SetMailClock(&FixedClock);
        station.Create();
        CRegistryBase::SetRootNames("QTK", "KelvoMailTest");
        CRegistry settings;
        settings.Mail.smtpport = 0;  // any free port
        settings.Mail.pop3port = 0;
        settings.SaveMail();
        LocalServerOptions options;
        options.listenAddress = "127.0.0.1";
        SetLocalServerOptions(options);
    }

    void TearDown() override
    {
        smtp.reset();
        pop3.reset();
        EXPECT_TRUE(kelvo::test::WaitFor(
            [] { return CSMTPServer::ActiveConnections() == 0 && CPop3Server::ActiveConnections() == 0; },
            15000));
        CSMTPServer::MailStoredHook().Set(nullptr);
        CPop3Server::LoginHook().Set(nullptr);
        SetLocalServerOptions(LocalServerOptions());
        SetMailClock(nullptr);
        if (m_oldTz.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_oldTz.c_str(), 1);
        tzset();
    }

    // Starts the server and waits until it listens; its port.
    std::string StartSmtp()
    {
        smtp = std::make_unique<CSMTPServer>(station.mainIni);
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return !smtp->GetPort().empty(); }));
        return smtp->GetPort();
    }
    std::string StartPop3()
    {
        pop3 = std::make_unique<CPop3Server>(station.mainIni);
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return !pop3->GetPort().empty(); }));
        return pop3->GetPort();
    }

    Station station;
    std::unique_ptr<CSMTPServer> smtp;
    std::unique_ptr<CPop3Server> pop3;

private:
    std::string m_oldTz;
};

}  // namespace mailtest
