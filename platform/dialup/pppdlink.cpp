#include "platform/dialup/pppdlink.h"

#include "platform/dialup/pppdshutdowns.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform::dialup {

namespace {

// Where pppd is when PATH does not lead to it.
const char kSystemPppd[] = "/usr/sbin/pppd";

// The options file with a dial's credentials; removed when done with (at the latest when it
// goes out of scope).
class CredentialsFile {
public:
    ~CredentialsFile() { Remove(); }

    // Writes the file; false when it cannot be made.
    bool Write(const std::string& text)
    {
        std::string folder;
        for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* v = std::getenv(variable);
            if (v && *v && access(v, W_OK | X_OK) == 0) {
                folder = v;
                break;
            }
        }
        if (folder.empty())
            folder = "/tmp";
        std::string path = folder + "/kelvo-dial-XXXXXX";
        int fd = mkostemp(&path[0], O_CLOEXEC);  // readable by the user alone
        if (fd < 0)
            return false;
        m_path = path;
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bool ok = done == text.size();
        ok = close(fd) == 0 && ok;
        if (!ok)
            Remove();
        return ok;
    }

    const std::string& Path() const { return m_path; }

    void Remove()
    {
        if (!m_path.empty())
            unlink(m_path.c_str());
        m_path.clear();
    }

private:
    std::string m_path;
};

// Reads pppd's log lines: keeps them and moves the dial on.
class LogReader {
public:
    LogReader(Connection& c, CredentialsFile& credentials) : m_c(c), m_credentials(credentials) {}

    void Feed(const char* data, size_t n)
    {
        m_pending.append(data, n);
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            Line(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        if (m_pending.size() > 4096)  // a line without an end is not one of ours
            m_pending.clear();
    }

    // A last line without its line end.
    void Flush()
    {
        if (!m_pending.empty())
            Line(m_pending);
        m_pending.clear();
    }

    bool Connected() const { return m_connected; }
    bool Down() const { return m_down; }
    DWORD ModemAnswer() const { return m_modemAnswer; }
    bool AuthenticationFailed() const { return m_authFailed; }

    // The connected link went down without pppd saying why in a line we know (its interface
    // was removed).
    void InterfaceGone() { LinkDown(ERROR_REMOTE_DISCONNECTION); }

    // Once connected: the link's interface is gone (it was there before).
    bool InterfaceWent()
    {
        if (!m_connected || m_down || m_interface.empty())
            return false;
        if (if_nametoindex(m_interface.c_str()) != 0) {
            m_interfaceSeen = true;
            return false;
        }
        return m_interfaceSeen;
    }

private:
    void Line(const std::string& line)
    {
        if (!line.empty())
            m_c.AddLogLine(line);
        static const char kInterface[] = "Using interface ";
        if (line.compare(0, sizeof kInterface - 1, kInterface) == 0)
            m_interface = line.substr(sizeof kInterface - 1);
        if (m_connected) {
            if (DWORD cause = PppdLink::LinkDownError(line))
                LinkDown(cause);
            return;
        }
        if (DWORD answer = PppdLink::ModemAnswerError(line))
            m_modemAnswer = answer;
        if (PppdLink::IsAuthenticationFailure(line))
            m_authFailed = true;
        if (line.find("Serial connection established") != std::string::npos) {
            // pppd has read its options long before; the credentials go before anyone hears
            // of the connection.
            m_credentials.Remove();
            m_c.Report(RASCS_DeviceConnected);
            m_c.Report(RASCS_AllDevicesConnected);
        } else if (line.compare(0, 9, "Connect: ") == 0) {
            m_c.Report(RASCS_Authenticate);
        } else if (line.find("authentication succeeded") != std::string::npos) {
            m_c.Report(RASCS_Authenticated);
        } else if (line.find("local  IP address") != std::string::npos ||
                   line.find("local IP address") != std::string::npos) {
            m_credentials.Remove();
            m_connected = true;
            m_c.Report(RASCS_Connected);
        }
    }

    // The connected link is down: said at once, not when pppd has finished shutting down.
    void LinkDown(DWORD cause)
    {
        if (m_down)
            return;
        m_down = true;
        if (!m_c.HangUpRequested())
            m_c.Report(RASCS_Disconnected, cause);
    }

    Connection& m_c;
    CredentialsFile& m_credentials;
    std::string m_pending;
    std::string m_interface;
    bool m_interfaceSeen = false;
    bool m_connected = false;
    bool m_down = false;
    bool m_authFailed = false;
    DWORD m_modemAnswer = 0;
};

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> p;
    for (std::string& t : texts)
        p.push_back(&t[0]);
    p.push_back(nullptr);
    return p;
}

}  // namespace

std::vector<std::string> PppdLink::Arguments(const PhonebookEntry& e, const DialRequest&)
{
    return {"pppd", "call", e.peer.empty() ? e.name : e.peer, "nodetach", "logfd", "1"};
}

std::string PppdLink::Quoted(const std::string& word)
{
    std::string q = "\"";
    for (unsigned char ch : word) {
        if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') {
            q += static_cast<char>(ch);
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", ch);
            q += octal;
        }
    }
    return q + "\"";
}

std::string PppdLink::CredentialOptions(const std::string& user, const std::string& password)
{
    std::string text;
    if (!user.empty())
        text += "user " + Quoted(user) + "\n";
    if (!password.empty())
        text += "password " + Quoted(password) + "\n";
    return text;
}

DWORD PppdLink::ExitError(int code)
{
    switch (code) {
    case 0: return ERROR_REMOTE_DISCONNECTION;
    case 2: return ERROR_CORRUPT_PHONEBOOK;
    case 3: return ERROR_ACCESS_DENIED;
    case 4: return ERROR_DEVICETYPE_DOES_NOT_EXIST;
    case 5: return ERROR_USER_DISCONNECTION;
    case 6: return ERROR_PORT_ALREADY_OPEN;
    case 7: return ERROR_PORT_NOT_AVAILABLE;
    case 8: return ERROR_NO_ANSWER;
    case 9: return ERROR_HARDWARE_FAILURE;
    case 10: return ERROR_PPP_LCP_TERMINATED;
    case 11: return ERROR_AUTH_INTERNAL;
    case 12:
    case 13: return ERROR_DISCONNECTION;
    case 15: return ERROR_PPP_TIMEOUT;
    case 16: return ERROR_PORT_DISCONNECTED;
    case 17: return ERROR_PPP_LOOPBACK_DETECTED;
    case 18: return ERROR_FROM_DEVICE;
    case 19: return ERROR_AUTHENTICATION_FAILURE;
    default: return ERROR_UNKNOWN;
    }
}

DWORD PppdLink::ModemAnswerError(const std::string& line)
{
    // chat's last word on a failed script: "Failed (BUSY)".
    static const char kFailed[] = "Failed (";
    if (line.compare(0, sizeof kFailed - 1, kFailed) != 0)
        return 0;
    size_t close = line.find(')', sizeof kFailed - 1);
    if (close == std::string::npos)
        return 0;
    std::string word = line.substr(sizeof kFailed - 1, close - (sizeof kFailed - 1));
    const struct {
        const char* word;
        DWORD error;
    } answers[] = {{"BUSY", ERROR_LINE_BUSY},
                   {"NO CARRIER", ERROR_NO_CARRIER},
                   {"NO DIALTONE", ERROR_NO_DIALTONE},
                   {"NO DIAL TONE", ERROR_NO_DIALTONE},
                   {"NO ANSWER", ERROR_NO_ANSWER}};
    for (const auto& a : answers)
        if (word == a.word)
            return a.error;
    return 0;
}

DWORD PppdLink::LinkDownError(const std::string& line)
{
    const struct {
        const char* start;
        DWORD error;
    } causes[] = {
        {"Modem hangup", ERROR_PORT_DISCONNECTED},
        {"LCP terminated by peer", ERROR_REMOTE_DISCONNECTION},
        {"No response to ", ERROR_PPP_TIMEOUT},
        {"Serial link appears to be disconnected", ERROR_PPP_TIMEOUT},
        {"Connect time expired", ERROR_DISCONNECTION},
        {"Terminating connection due to lack of activity", ERROR_DISCONNECTION},
        {"Terminating on signal", ERROR_USER_DISCONNECTION},
        {"Connection terminated", ERROR_REMOTE_DISCONNECTION},
    };
    for (const auto& c : causes)
        if (line.compare(0, std::strlen(c.start), c.start) == 0)
            return c.error;
    return 0;
}

bool PppdLink::IsAuthenticationFailure(const std::string& line)
{
    // "PAP authentication failed", "CHAP authentication failed", "MS-CHAP authentication
    // failed"; not "PAP peer authentication failed for NAME" (we refused the peer).
    static const char kFailed[] = "authentication failed";
    const size_t n = sizeof kFailed - 1;
    return line.size() >= n && line.compare(line.size() - n, n, kFailed) == 0 &&
           line.find("peer authentication") == std::string::npos;
}

void PppdLink::Run(Connection& c)
{
    const DialRequest& r = c.Request();
    const std::string& number = r.phoneNumber.empty() ? c.Entry().phoneNumber : r.phoneNumber;
    std::vector<std::pair<std::string, std::string>> variables;
    if (!number.empty())
        variables.emplace_back("KELVO_DIAL_NUMBER", number);
    RunPppd(c, Arguments(c.Entry(), r), variables);
}

void PppdLink::RunPppd(Connection& c, const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& variables)
{
    const DialRequest& r = c.Request();
    // The pppd of an earlier link may still be giving the port and the routes back.
    if (!PppdShutdowns::WaitUntilNone(c, kEarlierShutdownMs) && c.HangUpRequested())
        return;
    std::vector<std::string> args = arguments;
    CredentialsFile credentials;
    std::string options = CredentialOptions(r.user, r.password);
    if (!options.empty()) {
        if (!credentials.Write(options)) {
            c.AddLogLine("The options file for the user name and password could not be written: " +
                         std::string(std::strerror(errno)));
            c.Report(RASCS_OpenPort, ERROR_DEVICE_DOES_NOT_EXIST);
            return;
        }
        args.push_back("file");
        args.push_back(credentials.Path());
    }

    int out[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        c.Report(RASCS_OpenPort, ERROR_DEVICE_DOES_NOT_EXIST);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // pppd leads a process group of its own, which its connect script and the rest of what it
    // starts join: a hang-up ends them all, and pppd's own signal to its group on the way down
    // stays within it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = std::strncmp(*e, "KELVO_DIAL_NUMBER=", 18) == 0;
        for (const auto& v : variables)
            replaced = replaced || (std::strncmp(*e, v.first.c_str(), v.first.size()) == 0 &&
                                    (*e)[v.first.size()] == '=');
        if (!replaced)
            env.emplace_back(*e);
    }
    for (const auto& v : variables)
        env.push_back(v.first + "=" + v.second);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "pppd", &actions, &attributes, argv.data(), envp.data());
    if (rc == ENOENT)
        rc = posix_spawn(&pid, kSystemPppd, &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        c.AddLogLine(std::string("pppd could not be started: ") + std::strerror(rc));
        c.Report(RASCS_OpenPort, ERROR_DEVICE_DOES_NOT_EXIST);
        return;
    }

    c.Report(RASCS_OpenPort);
    c.Report(RASCS_PortOpened);
    c.Report(RASCS_ConnectDevice);

    LogReader reader(c, credentials);
    bool terminated = false;
    bool outOpen = true;
    for (;;) {
        if (!terminated && c.HangUpRequested()) {
            // pppd and everything it started: a connect script left behind would go on
            // dialling with the port open.
            kill(-pid, SIGTERM);
            terminated = true;
        }
        if (outOpen) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[512];
                ssize_t n = read(out[0], buf, sizeof buf);
                if (n > 0)
                    reader.Feed(buf, static_cast<size_t>(n));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    outOpen = false;
            }
        } else {
            c.WaitForHangUp(50);
        }
        if (reader.InterfaceWent())
            reader.InterfaceGone();
        if (PppdShutdowns::Ended(pid))
            break;
        // Once hung up the link is over for the caller: pppd's own shut-down (the modem's
        // hang-up, the peer's answer, its ip-down scripts) goes on in the background.
        if (terminated) {
            credentials.Remove();
            PppdShutdowns::Add(pid, outOpen ? out[0] : -1);
            if (!outOpen)
                close(out[0]);
            return;
        }
    }
    credentials.Remove();
    // What pppd wrote before it went; children of its scripts may keep the pipe open, so only
    // what is there now.
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        char buf[512];
        ssize_t n;
        if (poll(&p, 1, 0) <= 0 || (n = read(out[0], buf, sizeof buf)) <= 0)
            break;
        reader.Feed(buf, static_cast<size_t>(n));
    }
    reader.Flush();
    close(out[0]);
    // Whatever pppd started and left behind goes with it.
    PppdShutdowns::EndGroup(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (c.HangUpRequested() || reader.Down())
        return;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 5;
    DWORD error = ExitError(code);
    if (reader.AuthenticationFailed())
        error = ERROR_AUTHENTICATION_FAILURE;
    else if (code == 8 && reader.ModemAnswer() != 0)
        error = reader.ModemAnswer();
    c.Report(RASCS_Disconnected, error);
}

}  // namespace platform::dialup
