/*
 * Runs a TCP server for tests: one thread accepts connections, and each connection gets a
 * GatewaySession on a detached thread of its own. Accounts, mail, faults and counters are shared
 * between those threads and the test under m_lock, and the accessors hand out copies. A mail put
 * in with AddMail waits at once, while one uploaded by a client goes through DeliverLocked into
 * the recipient's arriving list. m_changed wakes the two waiters, Stop and WaitUntil. The observer
 * is called with m_lock released, so it may use the accessors.
 */
#include "testkit/gateway/gatewaysimulator.h"

#include "testkit/gateway/gatewaysession.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo::testkit {

GatewaySimulator::GatewaySimulator() = default;

GatewaySimulator::~GatewaySimulator()
{
    Stop();
}

// Takes a numeric IPv4 address, not a host name. Returns false while already started; a failed
// socket, bind or listen leaves m_listenFd negative, so another Start can follow.
bool GatewaySimulator::Start(int port, const std::string& address)
{
    in_addr listenAddress{};
    if (m_listenFd >= 0 || inet_pton(AF_INET, address.c_str(), &listenAddress) != 1)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A receive buffer of megabytes from the first byte (the connections inherit it): an upload
    // flows while the session's thread waits for a core, as it would into a gateway's network.
    int receiveBuffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = listenAddress;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    // With port 0 the system picks a free port, and getsockname reads the real number back for
    // m_port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return false;
    }
    m_listenFd = fd;
    m_port = ntohs(addr.sin_port);
    // Must be cleared before the thread starts, or after an earlier Stop the accept loop would end
    // at once.
    m_stop = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// Does nothing when not started. It must not be called from the observer: that runs on the accept
// thread or a session's thread, and Stop waits for both to finish.
void GatewaySimulator::Stop()
{
    if (m_listenFd < 0)
        return;
    m_stop = true;
    // Joined before m_lock is taken, because the accept loop needs that lock to register a
    // connection. After the join no further descriptor can enter m_sessionFds.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::unique_lock<std::mutex> g(m_lock);
    // Shutdown ends a blocked receive but leaves the descriptor open; the session's own thread
    // closes it.
    for (int fd : m_sessionFds)
        shutdown(fd, SHUT_RDWR);
    // The sessions see the stop within their next 100 ms wait.
    m_changed.wait(g, [this] { return m_open == 0; });
    g.unlock();
    close(m_listenFd);
    m_listenFd = -1;
}

void GatewaySimulator::AcceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 100 ms limit lets the loop see m_stop even when no client connects.
        int r = poll(&p, 1, 100);
        if (r <= 0)
            continue;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int id;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Ids start at 1 and go on counting over a Stop and a new Start. The count, the open
            // total and the descriptor change under one lock, so Stop sees all three or none.
            id = ++m_accepted;
            ++m_open;
            m_sessionFds.push_back(fd);
        }
        Notify("conn " + std::to_string(id) + ": accepted");
        Changed();
        std::thread([this, fd, id] {
            {
                // The inner block destroys the session while its descriptor is still open and
                // m_open still counts it.
                GatewaySession session(*this, fd, id);
                session.Run();
            }
            // Comes before the lock below, since Notify takes the same non-recursive mutex.
            Notify("conn " + std::to_string(id) + ": closed");
            // The last touch of the simulator: Stop waits for the count to reach 0.
            std::lock_guard<std::mutex> g(m_lock);
            // The descriptor leaves the list before it is closed, under one lock; otherwise Stop
            // could shut down an unrelated descriptor that had been given the same number.
            for (auto it = m_sessionFds.begin(); it != m_sessionFds.end(); ++it) {
                if (*it == fd) {
                    m_sessionFds.erase(it);
                    break;
                }
            }
            close(fd);
            --m_open;
            // Notified with the lock held, so Stop cannot return, and the simulator be destroyed,
            // while the condition variable is still in use here.
            m_changed.notify_all();
        }).detach();
    }
}

void GatewaySimulator::AddAccount(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> g(m_lock);
    // For a known user this replaces the password and keeps the mail.
    m_accounts[user].password = password;
}

void GatewaySimulator::AddMail(const std::string& user, const std::string& name, const std::string& data)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // An unknown user gets an account here, with no password set by this call.
        m_accounts[user].waiting.push_back({name, data});
    }
    Changed();
}

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The header lines of a mail, continuation lines joined to theirs, up to the first empty line.
std::vector<std::string> HeaderLines(const std::string& mail)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < mail.size()) {
        size_t nl = mail.find('\n', pos);
        std::string line = mail.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? mail.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        // A folded "To: a@x," followed by " b@x" becomes one line, so both addresses are found
        // under "To:". An indented line with nothing before it stands as a line of its own.
        if ((line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += " " + line;
        else
            lines.push_back(line);
    }
    return lines;
}

// The name must be given in lower case with its colon, as only the line's side is lowered. A line
// shorter than the name does not match.
bool HasName(const std::string& line, const std::string& name)
{
    return Lower(line.substr(0, name.size())) == name;
}

// The lower-case local parts of the addresses in a header value.
std::vector<std::string> LocalParts(const std::string& value)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    const char* const separators = " \t,;<>\"()";
    while (pos < value.size()) {
        size_t start = value.find_first_not_of(separators, pos);
        if (start == std::string::npos)
            break;
        size_t end = value.find_first_of(separators, start);
        std::string word = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pos = end == std::string::npos ? value.size() : end;
        size_t at = word.rfind('@');
        // For "Bob <Bob+x@Host>" the words are "Bob", dropped for lack of an "@", and
        // "Bob+x@Host", which gives "bob+x". A bare "@host" is dropped too.
        if (at != std::string::npos && at > 0)
            parts.push_back(Lower(word.substr(0, at)));
    }
    return parts;
}

}  // namespace

// The caller holds m_lock. The events are returned rather than notified here because Notify would
// lock again. Files and uploads that are not intact deliver nothing.
std::vector<std::string> GatewaySimulator::DeliverLocked(const SimUpload& upload)
{
    std::vector<std::string> events;
    if (upload.isFile || !upload.intact)
        return events;
    std::vector<std::string> header = HeaderLines(upload.data);
    std::vector<std::string> recipients;
    bool envelope = !header.empty() && HasName(header[0], "forward-path:");
    for (const std::string& line : header) {
        // When the first header line is a forward-path, it alone decides the recipients and To and
        // Cc are ignored; without it, every To and Cc line counts.
        if (envelope ? HasName(line, "forward-path:") : HasName(line, "to:") || HasName(line, "cc:")) {
            for (const std::string& local : LocalParts(line.substr(line.find(':') + 1)))
                recipients.push_back(local);
        }
        if (envelope)
            break;
    }
    std::string message = upload.data;
    if (envelope) {
        size_t nl = message.find('\n');
        // The forward-path line is cut off, so the recipient's copy starts with the line after it.
        message.erase(0, nl == std::string::npos ? message.size() : nl + 1);
    }
    std::vector<std::string> served;
    for (const std::string& local : recipients) {
        // "bob+list" belongs to account "bob"; without a plus, find gives npos and the whole local
        // part is the owner.
        std::string owner = local.substr(0, local.find('+'));
        auto account = m_accounts.end();
        // Accounts keep the spelling they were added with, so they are compared in lower case one
        // by one instead of looked up by key.
        for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it)
            if (Lower(it->first) == owner)
                account = it;
        if (account == m_accounts.end()) {
            events.push_back("mail " + upload.name + ": no account for " + local + ", not delivered");
            continue;
        }
        // One copy per account: "bob" and "bob+list" in the same mail both lead to "bob", and the
        // second is skipped.
        bool again = false;
        for (const std::string& s : served)
            again = again || s == account->first;
        if (again)
            continue;
        served.push_back(account->first);
        char name[32];
        // The counter runs across all accounts, so the first delivery is U000001 whoever receives
        // it.
        std::snprintf(name, sizeof name, "U%06d", ++m_mailsDelivered);
        account->second.arriving.push_back({name, message});
        events.push_back("mail " + upload.name + ": delivered to " + account->first + " as " + name +
                         ", waiting from its next login");
    }
    return events;
}

void GatewaySimulator::SetNetIni(const std::string& contents)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_netIni = contents;
}

void GatewaySimulator::SetFaults(const SimFaults& faults)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_faults = faults;
}

SimFaults GatewaySimulator::Faults() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_faults;
}

void GatewaySimulator::SetObserver(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_observer = std::move(observer);
}

void GatewaySimulator::Notify(const std::string& event)
{
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Calls a copy, so an observer just replaced by SetObserver may still be finishing a call
        // on another thread.
        observer = m_observer;
    }
    if (observer)
        observer(event);
}

void GatewaySimulator::Changed()
{
    m_changed.notify_all();
}

std::vector<std::string> GatewaySimulator::Commands() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_commands;
}

std::vector<std::string> GatewaySimulator::Commands(const std::string& word) const
{
    std::vector<std::string> out;
    // Matches by prefix, so an empty word returns every command. The lock is taken inside
    // Commands().
    for (const std::string& c : Commands())
        if (c.compare(0, word.size(), word) == 0)
            out.push_back(c);
    return out;
}

std::vector<SimUpload> GatewaySimulator::Uploads() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_uploads;
}

std::vector<std::string> GatewaySimulator::Registrations() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_registrations;
}

std::vector<SimMessage> GatewaySimulator::Delivered(const std::string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    // The user must be spelled exactly as the account's key, unlike in mail delivery. An unknown
    // user gives an empty list, the same as an account without messages.
    auto it = m_accounts.find(user);
    return it == m_accounts.end() ? std::vector<SimMessage>() : it->second.delivered;
}

std::vector<SimMessage> GatewaySimulator::Arriving(const std::string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_accounts.find(user);
    if (it == m_accounts.end())
        return {};
    return std::vector<SimMessage>(it->second.arriving.begin(), it->second.arriving.end());
}

std::vector<SimMessage> GatewaySimulator::Waiting(const std::string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_accounts.find(user);
    if (it == m_accounts.end())
        return {};
    // Messages of the pending download come first, then those still waiting; arriving ones are
    // left out.
    std::vector<SimMessage> all(it->second.pendingMessages);
    all.insert(all.end(), it->second.waiting.begin(), it->second.waiting.end());
    return all;
}

long GatewaySimulator::HeldUploadBytes(const std::string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_accounts.find(user);
    return it == m_accounts.end() ? 0 : static_cast<long>(it->second.heldUpload.size());
}

int32_t GatewaySimulator::UploadChecksum(const std::string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_accounts.find(user);
    return it == m_accounts.end() ? 0 : it->second.uploadChecksum;
}

bool GatewaySimulator::HasPendingDownload(const std::string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_accounts.find(user);
    return it != m_accounts.end() && !it->second.pendingBatch.empty();
}

int32_t GatewaySimulator::PendingDownloadChecksum(const std::string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_accounts.find(user);
    // Computed afresh from the pending batch; an empty batch gives 0, as does an unknown user.
    return it == m_accounts.end() ? 0 : Checksum(it->second.pendingBatch);
}

int GatewaySimulator::ConnectionsAccepted() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_accepted;
}

int GatewaySimulator::ConnectionsOpen() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_open;
}

bool GatewaySimulator::WaitUntil(const std::function<bool()>& pred, int timeoutMs) const
{
    // pred takes the lock itself through the accessors, so it runs outside of it; the wait
    // wakes on every change and at least every 20 ms.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the time, so it runs at least once even with a timeout of 0.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, std::chrono::milliseconds(20));
    }
    return true;
}

// Adds up the bytes and folds the carries above 16 bits back in, twice because the first fold can
// itself carry: a sum of 0x1FFFF gives 0x10000, then 1. The result lies between 0 and 0xFFFF, and
// no bytes give 0.
int32_t GatewaySimulator::Checksum(const std::string& bytes)
{
    uint32_t sum = 0;
    for (unsigned char c : bytes)
        sum += c;
    uint32_t t = (sum >> 16) + (sum & 0xFFFFu);
    return static_cast<int32_t>((t >> 16) + (t & 0xFFFFu));
}

}  // namespace kelvo::testkit
