// The idle cost of a started server pair (its threads' wake-ups over 10 s without a client);
// throughput and memory of the local mail servers over loopback: messages go in through the
// SMTP server (local delivery into the mailboxes) and out through the POP3 server (RETR, DELE,
// QUIT), with ten clients at once; and one large message in and out, whose size must not show
// in the process's peak memory (messages are streamed, never held whole).
//
//   build/bench/kelvo_mailserver_bench --benchmark_counters_tabular=true
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/core/init.h"
#include "kelvo/engine/localserver.h"
#include "kelvo/engine/pop3server.h"
#include "kelvo/engine/smtpserver.h"
#include "platform/common/root.h"

#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

wxInitializer g_wx;

const int kClients = 10;

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A station in a temporary folder with both servers listening on 127.0.0.1; users crew0..9
// with the password "pw".
class Station {
public:
    Station()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-mailbench-XXXXXX";
        if (!mkdtemp(&templ[0]))
            std::abort();
        m_dir = templ;
        setenv("KELVO_PLATFORM_ROOT", (m_dir + "/platform").c_str(), 1);
        std::string spool = m_dir + "/spool";
        platform::MakeDirs(spool);
        std::string ini = spool + "/Kelvo.Ini";
        std::ofstream(ini) << "[All]\r\nMailPath=" << spool << "/\r\nDomain0=ship.example\r\n"
                           << "Users=users.ini\r\n[POP3]\r\nPasswords=passwd.ini\r\n";
        std::ofstream users(spool + "/users.ini");
        std::ofstream passwords(spool + "/passwd.ini");
        users << "[User]\r\nCount=" << kClients << "\r\n";
        passwords << "[Passwords]\r\n";
        for (int i = 0; i < kClients; ++i) {
            users << "User" << i << "=crew" << i << "\r\n";
            passwords << "crew" << i << "=pw\r\n";
        }
        users.close();
        passwords.close();
        CInit::Configure(spool, ini);
        CRegistryBase::SetRootNames("QTK", "KelvoMailBench");
        CRegistry settings;
        settings.Mail.smtpport = 0;
        settings.Mail.pop3port = 0;
        settings.SaveMail();
        LocalServerOptions options;
        options.listenAddress = "127.0.0.1";
        SetLocalServerOptions(options);
        m_smtp = std::make_unique<CSMTPServer>(ini);
        m_pop3 = std::make_unique<CPop3Server>(ini);
        while (m_smtp->GetPort().empty() || m_pop3->GetPort().empty()) {
            if (!m_smtp->IsRunning() || !m_pop3->IsRunning())
                std::abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        smtpPort = std::atoi(m_smtp->GetPort().c_str());
        pop3Port = std::atoi(m_pop3->GetPort().c_str());
    }
    ~Station()
    {
        m_smtp.reset();
        m_pop3.reset();
        while (CSMTPServer::ActiveConnections() > 0 || CPop3Server::ActiveConnections() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    int smtpPort = 0;
    int pop3Port = 0;

private:
    std::string m_dir;
    std::unique_ptr<CSMTPServer> m_smtp;
    std::unique_ptr<CPop3Server> m_pop3;
};

Station& TheStation()
{
    // Made after the library's start-up object, so it ends (servers stopped) before it.
    static std::unique_ptr<Station> station = std::make_unique<Station>();
    return *station;
}

// A client connection with buffered line reads.
class Client {
public:
    explicit Client(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Commands go out at once, as an e-mail client's do.
        int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client() { close(m_fd); }

    bool Send(const std::string& s) { return Send(s.data(), s.size()); }
    bool Send(const char* p, size_t n)
    {
        while (m_ok && n > 0) {
            ssize_t k = send(m_fd, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                m_ok = false;
            else {
                p += k;
                n -= static_cast<size_t>(k);
            }
        }
        return m_ok;
    }
    std::string Line()
    {
        for (;;) {
            size_t lf = m_buf.find('\n', m_pos);
            if (lf != std::string::npos) {
                std::string line = m_buf.substr(m_pos, lf + 1 - m_pos);
                m_pos = lf + 1;
                return line;
            }
            if (!Fill())
                return std::string();
        }
    }
    // Reads a multi-line reply to its final dot; the number of bytes, without keeping them.
    size_t Drain()
    {
        size_t total = 0;
        for (;;) {
            std::string line = Line();
            if (line.empty())
                return total;
            total += line.size();
            if (line == ".\r\n")
                return total;
        }
    }
    bool Expect(const char* prefix)
    {
        std::string line = Line();
        if (line.compare(0, std::strlen(prefix), prefix) != 0)
            m_ok = false;
        return m_ok;
    }
    bool ok() const { return m_ok; }

private:
    bool Fill()
    {
        if (m_pos > 0) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
        char chunk[65536];
        ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buf.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int m_fd;
    bool m_ok;
    std::string m_buf;
    size_t m_pos = 0;
};

// A message body of about the given size in lines of 76 characters, made in pieces and handed
// to send, so that making it does not raise the peak memory.
bool SendBody(Client& c, size_t bytes)
{
    std::string line(76, 'x');
    line += "\r\n";
    std::string piece;
    size_t sent = 0;
    while (sent < bytes) {
        piece.clear();
        while (piece.size() < 64 * 1024 && sent + piece.size() < bytes)
            piece += line;
        sent += piece.size();
        if (!c.Send(piece))
            return false;
    }
    return c.Send(".\r\n");
}

bool SendMessages(int port, const std::string& to, int count, size_t bytes)
{
    Client c(port);
    c.Expect("220") && c.Send("HELO bench\r\n") && c.Expect("250");
    for (int i = 0; i < count && c.ok(); ++i) {
        c.Send("MAIL FROM:<sender@far.example>\r\n") && c.Expect("250") &&
            c.Send("RCPT TO:<" + to + "@ship.example>\r\n") && c.Expect("250") && c.Send("DATA\r\n") &&
            c.Expect("354") && c.Send("Subject: bench " + std::to_string(i) + "\r\n\r\n") &&
            SendBody(c, bytes) && c.Expect("250");
    }
    c.Send("QUIT\r\n") && c.Expect("221");
    return c.ok();
}

// Reads and deletes every message of the user; the number read.
int ReadMessages(int port, const std::string& user, size_t* bytes)
{
    Client c(port);
    c.Expect("+OK") && c.Send("USER " + user + "\r\n") && c.Expect("+OK") && c.Send("PASS pw\r\n") &&
        c.Expect("+OK") && c.Send("STAT\r\n");
    std::string stat = c.Line();
    int count = std::atoi(stat.c_str() + 4);
    for (int i = 1; i <= count && c.ok(); ++i) {
        c.Send("RETR " + std::to_string(i) + "\r\n") && c.Expect("+OK");
        *bytes += c.Drain();
        c.Send("DELE " + std::to_string(i) + "\r\n") && c.Expect("+OK");
    }
    c.Send("QUIT\r\n") && c.Expect("+OK");
    return c.ok() ? count : -1;
}

// 1,000 messages of 10 KB in and out, ten clients at once, each with a mailbox of its own.
void BM_SmtpInPop3Out(benchmark::State& state)
{
    Station& station = TheStation();
    const int perClient = static_cast<int>(state.range(0)) / kClients;
    const size_t size = 10 * 1024;
    for (auto _ : state) {
        std::atomic<int> read{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                std::string user = "crew" + std::to_string(i);
                if (!SendMessages(station.smtpPort, user, perClient, size)) {
                    failed = true;
                    return;
                }
                size_t bytes = 0;
                int n = ReadMessages(station.pop3Port, user, &bytes);
                if (n != perClient)
                    failed = true;
                read += n;
            });
        }
        for (std::thread& t : clients)
            t.join();
        if (failed) {
            state.SkipWithError("a client failed");
            break;
        }
    }
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                      benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * size));
    state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
}

// One message of the given size in MiB in and out: the peak memory must stay where the small
// one left it.
void BM_LargeMessage(benchmark::State& state)
{
    Station& station = TheStation();
    const size_t size = static_cast<size_t>(state.range(0)) * 1024 * 1024;
    long before = PeakRssKb();
    for (auto _ : state) {
        size_t bytes = 0;
        if (!SendMessages(station.smtpPort, "crew0", 1, size) ||
            ReadMessages(station.pop3Port, "crew0", &bytes) != 1 || bytes < size) {
            state.SkipWithError("the message did not pass");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
    state.counters["rss_growth_kb"] = static_cast<double>(PeakRssKb() - before);
}

// The context switches of every thread of the process but the calling one, by thread id.
std::map<long, long> OtherThreadsSwitches()
{
    std::map<long, long> switches;
    long self = static_cast<long>(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return switches;
    while (struct dirent* e = readdir(tasks)) {
        long tid = std::atol(e->d_name);
        if (tid <= 0 || tid == self)
            continue;
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        long count = 0;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                count += std::atol(line.c_str() + line.find(':') + 1);
        }
        switches[tid] = count;
    }
    closedir(tasks);
    return switches;
}

// A started server pair with no client for 10 s: how often its threads woke up (each wake-up is
// a context switch of a thread that is not the benchmark's own). The goal is 0.
void BM_IdleServerPair(benchmark::State& state)
{
    TheStation();
    while (CSMTPServer::ActiveConnections() > 0 || CPop3Server::ActiveConnections() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // threads settle in their waits
    long wakeUps = 0;
    for (auto _ : state) {
        std::map<long, long> before = OtherThreadsSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::map<long, long> after = OtherThreadsSwitches();
        for (const auto& thread : after) {
            auto then = before.find(thread.first);
            wakeUps += thread.second - (then == before.end() ? 0 : then->second);
        }
    }
    state.counters["threads"] = static_cast<double>(OtherThreadsSwitches().size());
    state.counters["idle_wakeups_10s"] = static_cast<double>(wakeUps) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_IdleServerPair)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SmtpInPop3Out)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LargeMessage)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
