// The local mail servers' readers of a client's commands and message lines: the first byte
// picks the server (even: SMTP, odd: POP3), the rest goes to it over one connection. The
// server must answer and end the connection soon after the client's end.
#include "fuzz/fuzzroot.h"
#include "kelvo/core/inibase.h"
#include "kelvo/core/init.h"
#include "kelvo/servers/pop3server.h"
#include "kelvo/servers/smtpserver.h"
#include "platform/common/root.h"
#include "platform/secrets/secrets.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <wx/init.h>

namespace {

// Initialization fills a spool folder with settings, two users and one waiting message, starts
// both servers on it and waits until each has a port. The servers then live for the whole run, so
// each non-empty input is a new loopback connection to a server that earlier inputs may have used.
std::unique_ptr<CSMTPServer> g_smtp;
std::unique_ptr<CPop3Server> g_pop3;

void Put(const std::string& path, const std::string& text)
{
    if (!fuzzing::PutFile(path, text.data(), text.size()))
        std::abort();
}

// The port text is empty until the server has one, so this asks every 10 ms, up to 500 times
// (about 5 s), and aborts rather than return an empty port.
std::string WaitForPort(CLocalServer& server)
{
    for (int i = 0; i < 500; ++i) {
        std::string port = server.GetPort();
        if (!port.empty())
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "a mail server did not start\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A write to a connection the other end has closed would otherwise kill the whole process;
    // ignored, it fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Static, so wx stays initialized after this function returns.
    static wxInitializer wx;  // the servers' threads are wx threads
    std::string spool = fuzzing::FuzzRoot() + "/spool";
    platform::MakeDirs(spool);
    std::string ini = spool + "/Kelvo.Ini";
    Put(ini, "[All]\r\nMailPath=" + spool + "/\r\nDomain0=ship.example\r\nInboxName=OutBox\r\nUsers=users.ini\r\n"
             "Alias=alias.ini\r\nMailingList=lists.ini\r\n[POP3]\r\nPasswords=passwd.ini\r\nPopLog=pop3.log\r\n"
             "[SMTP]\r\nRelay=0\r\nSMTPLog=smtp.log\r\n");
    CInit::Configure(spool, ini);
    Put(spool + "/users.ini", "[User]\r\nCount=2\r\nUser0=Alice\r\nUser1=bob\r\n");
    Put(spool + "/alias.ini", "[Alias]\r\ncaptain=Alice\r\n");
    Put(spool + "/lists.ini", "[MailingList]\r\ncrew=Alice,bob\r\n");
    // The password is stored as Protect returns it, not as plain text. Only bob gets one here;
    // Alice has no entry.
    CIniBase(spool + "/passwd.ini").WriteProfileString("Passwords", "bob", platform::secrets::Protect("builder").c_str());
    platform::MakeDirs(spool + "/bob");
    // The last line starts with a dot, which POP3 must double when it sends the message: ".dot"
    // goes out as "..dot".
    Put(spool + "/bob/00000001.Mail", "From: Alice <Alice@ship.example>\r\nSubject: hello\r\n\r\nline one\r\n.dot\r\n");
    g_smtp = std::make_unique<CSMTPServer>(ini);
    g_pop3 = std::make_unique<CPop3Server>(ini);
    WaitForPort(*g_smtp);
    WaitForPort(*g_pop3);
    // Registered after the wx and folder statics were constructed, so it runs before their
    // destructors: the servers are gone before wx shuts down and the spool is deleted.
    std::atexit([] {
        g_smtp.reset();
        g_pop3.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no byte to pick a server with.
    if (size == 0)
        return 0;
    // For example 'A' (0x41) is odd and goes to POP3, 'B' (0x42) to SMTP.
    std::string port = (data[0] & 1) ? g_pop3->GetPort() : g_smtp->GetPort();
    ++data;
    --size;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        std::abort();
    // Converse closes fd, so it must not be closed again here.
    fuzzing::Converse(fd, data, size);
    return 0;
}
