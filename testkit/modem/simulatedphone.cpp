/*
 * Plays a phone or modem on the master side of a pseudo-terminal pair, on a thread of its own. In
 * command mode Run gathers the port's bytes into lines, and Take records each one and sends back
 * what Reply makes of it. A dial command that connects sets online_, after which Run hands each
 * turn to Relay, which copies bytes between the port and call_ until either side hangs up. The
 * call's end sets afterCall_, so that leftovers of the call are not taken for commands.
 */
#include "testkit/modem/simulatedphone.h"

#include "platform/serial/ptylines.h"

#include <dirent.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kelvo::test {

namespace {

// The rate serves twice: Run ignores bytes sent at any other, and the CONNECT reply names it.
const struct {
    SimulatedPhone::Model model;
    const char* name;
    unsigned rate;
    const char* identity;  // "" when "ATI4" gives OK only
} kModels[] = {
    {SimulatedPhone::Model::Iridium, "Iridium", 19200, "IRIDIUM 9505A"},
    {SimulatedPhone::Model::Gsp1600, "Gsp1600", 38400, "GSP-1600"},
    {SimulatedPhone::Model::Gsp1700, "Gsp1700", 38400, "GSP-1700"},
    {SimulatedPhone::Model::Gsp2900, "Gsp2900", 19200, "GSP-2900"},
    {SimulatedPhone::Model::Telit, "Telit", 19200, "DT550/600"},
    {SimulatedPhone::Model::Thuraya, "Thuraya", 19200, "THURAYA SO-2510"},
    {SimulatedPhone::Model::Matys, "Matys", 9600, ""},
    {SimulatedPhone::Model::Pactor, "Pactor", 57600, "PTC-IIusb"},
    {SimulatedPhone::Model::Hayes, "Hayes", 57600, ""},
};

const char* Identity(SimulatedPhone::Model model)
{
    for (const auto& m : kModels)
        if (m.model == model)
            return m.identity;
    return "";
}

// Ignores case. A text shorter than the prefix does not match, since the comparison meets its end
// first.
bool StartsWith(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

}  // namespace

// Compares without regard to case and leaves model untouched when the name is unknown.
bool SimulatedPhone::ModelOfName(const std::string& name, Model& model)
{
    for (const auto& m : kModels)
        if (strcasecmp(m.name, name.c_str()) == 0) {
            model = m.model;
            return true;
        }
    return false;
}

unsigned SimulatedPhone::RateOf(Model model)
{
    for (const auto& m : kModels)
        if (m.model == model)
            return m.rate;
    return 0;
}

SimulatedPhone::SimulatedPhone(Model model, const std::string& comName)
    : model_(model), pair_(comName)
{
    // Started in the constructor's body, so the members that Run uses are built by then.
    thread_ = std::thread([this] { Run(); });
}

SimulatedPhone::~SimulatedPhone()
{
    // The thread uses pair_ and call_, so it has to be joined before the members are destroyed;
    // the loops that wait on the port or the call test stop_.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void SimulatedPhone::SetDialAnswer(DialAnswer answer)
{
    answer_ = static_cast<int>(answer);
}

void SimulatedPhone::SetAnswerDelay(int ms)
{
    answerDelayMs_ = ms;
}

// Looks through the descriptor links of each process under /proc for the slave's path. Processes
// whose descriptors cannot be listed are passed over.
bool SimulatedPhone::PortHeldByOthers() const
{
    // A pseudo-terminal has no DTR for a program that opens it directly (pppd, chat): the port
    // is hung up once no other process holds it open.
    // (This process keeps one descriptor of the port itself, so that it stays.)
    const std::string own = std::to_string(getpid());
    bool held = false;
    DIR* procs = opendir("/proc");
    // Without /proc nothing can be told, and the port counts as held so that calls are not ended
    // for it.
    if (!procs)
        return true;
    while (dirent* p = readdir(procs)) {
        if (held || p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* d = opendir(fds.c_str());
        if (!d)
            continue;
        int open = 0;
        while (dirent* f = readdir(d)) {
            char target[256];
            // readlink adds no terminating zero, so the target is built from the returned length.
            ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && pair_.SlavePath() == std::string(target, static_cast<size_t>(n)))
                ++open;
        }
        closedir(d);
        // This process is allowed one descriptor, the pair's own: one open here means not held,
        // two mean that the test has the port open as well. For another process one is enough.
        held = open > (own == p->d_name ? 1 : 0);
    }
    closedir(procs);
    return held;
}

// Lets the line ring for answerDelayMs_ and gives false when the port hangs up first or the phone
// is being destroyed.
bool SimulatedPhone::WaitForAnswer()
{
    DWORD control = 0;
    // Remembered from the start, because only a port that had DTR raised can hang up by dropping
    // it; for one without DTR, the rate and the open descriptors decide.
    const bool dtr = PtyLinesGetControl(pair_.SlavePath().c_str(), &control) &&
                     (control & PTY_LINE_DTR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerDelayMs_);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (pair_.HostRate() == 0 || !PortHeldByOthers() ||
            (dtr && PtyLinesGetControl(pair_.SlavePath().c_str(), &control) &&
             !(control & PTY_LINE_DTR)))
            return false;
    }
    return !stop_;
}

// A terminal and a program exclude each other, so setting one clears the other. Reply reads them
// at the next dial; a call already up is not touched.
void SimulatedPhone::SetCallTerminal(const std::string& path)
{
    std::lock_guard<std::mutex> hold(lock_);
    callTerminal_ = path;
    callProgram_.clear();
}

void SimulatedPhone::SetCallProgram(const std::vector<std::string>& argv)
{
    std::lock_guard<std::mutex> hold(lock_);
    callProgram_ = argv;
    callTerminal_.clear();
}

// The listener runs on the phone's thread with lock_ released, so it may call Lines; while it
// runs, the phone answers nothing.
void SimulatedPhone::SetLineListener(void (*listener)(const std::string& line))
{
    listener_ = listener;
}

std::vector<std::string> SimulatedPhone::Lines() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

// Lines received before the call count too, so a test cannot miss one that came early. The prefix
// is compared with case.
bool SimulatedPhone::WaitForLine(const std::string& prefix, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& l : lines_)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    });
}

// Keeps at it through short writes and a full line, waiting up to 20 ms at a time. A port that
// does not read holds up the phone's thread, but stop_ still ends the loop.
void SimulatedPhone::Send(const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0 && !stop_) {
        ssize_t n = write(pair_.Master(), p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else {
            pollfd w{pair_.Master(), POLLOUT, 0};
            poll(&w, 1, 20);
        }
    }
}

// A rate of 0 counts as a hang-up. DTR counts only when it was up at connect; otherwise a port
// that does not raise it would lose its call at the first check.
bool SimulatedPhone::DtrDropped() const
{
    if (pair_.HostRate() == 0)
        return true;
    DWORD control = 0;
    return dtrAtConnect_ && PtyLinesGetControl(pair_.SlavePath().c_str(), &control) &&
           !(control & PTY_LINE_DTR);
}

void SimulatedPhone::EndCall()
{
    call_.HangUp();
    online_ = false;
    afterCall_ = true;
    // Without a holder the message would stay in the port's input and greet the next program that
    // opens it.
    if (PortHeldByOthers())
        Send("\r\nNO CARRIER\r\n");
}

void SimulatedPhone::Relay(const pollfd& fromPort, const pollfd& fromCall)
{
    char buf[4096];
    if (fromPort.revents & POLLIN) {
        ssize_t n = read(pair_.Master(), buf, sizeof buf);
        // The whole chunk goes out before anything else is done, waiting in steps of 20 ms while
        // the far end is full.
        for (ssize_t done = 0; n > 0 && done < n && call_.Fd() >= 0 && !stop_;) {
            ssize_t w = write(call_.Fd(), buf + done, static_cast<size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                break;  // the far end is going; its read side says so below
            } else {
                pollfd out{call_.Fd(), POLLOUT, 0};
                poll(&out, 1, 20);
            }
        }
    }
    // Checked after the copying, so bytes sent just before the port dropped DTR still reach the
    // far end.
    if (DtrDropped()) {
        EndCall();
        return;
    }
    // A port that nobody holds any more hung up: the call ends, and its NO CARRIER would only
    // wait in the port for the next caller.
    auto now = std::chrono::steady_clock::now();
    // The scan of /proc visits the descriptors of many processes, so it is made at most once every
    // 250 ms rather than on each turn.
    if (now - heldCheckedAt_ >= std::chrono::milliseconds(250)) {
        heldCheckedAt_ = now;
        if (!PortHeldByOthers()) {
            call_.HangUp();
            online_ = false;
            afterCall_ = true;
            if (auto listener = listener_.load())
                listener("-- the port hung up: the call ends");
            return;
        }
    }
    // A hang-up leads to a read as well, so data still waiting is passed on first; the call ends
    // when the read gives 0 or a real error.
    if (call_.Fd() >= 0 && (fromCall.revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = read(call_.Fd(), buf, sizeof buf);
        if (n > 0)
            Send(std::string(buf, static_cast<size_t>(n)));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            EndCall();  // the far end hung up
    }
}

void SimulatedPhone::Run()
{
    std::string line;
    while (!stop_) {
        pollfd p[2] = {{pair_.Master(), POLLIN, 0}, {call_.Fd(), POLLIN, 0}};
        // The call's descriptor is polled only while online; otherwise its revents stays 0. The
        // short time-out also brings Relay round to its hang-up checks when no data flows.
        int ready = poll(p, online_ && call_.Fd() >= 0 ? 2 : 1, 20);
        if (online_) {
            Relay(p[0], p[1]);
            continue;
        }
        // What the last call left for a port that nobody holds any more (its NO CARRIER) goes,
        // as a serial port's last close throws it away.
        auto now = std::chrono::steady_clock::now();
        if (now - heldCheckedAt_ >= std::chrono::milliseconds(250)) {
            heldCheckedAt_ = now;
            if (pair_.HostQueued() > 0 && !PortHeldByOthers())
                pair_.DropHostInput();
        }
        if (ready <= 0 || !(p[0].revents & POLLIN))
            continue;
        char buf[256];
        ssize_t n = read(pair_.Master(), buf, sizeof buf);
        if (n <= 0)
            continue;
        // A phone hears only its own rate; anything else is noise to it.
        if (pair_.HostRate() != RateOf(model_))
            continue;
        // Echoed before the line is handled, so the command's text precedes its answer, and "ATE0"
        // is itself still echoed.
        if (echo_)
            Send(std::string(buf, static_cast<size_t>(n)));
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            // Dropped so that "\r\n" ends one line and leaves nothing at the start of the next.
            if (c == '\n')
                continue;
            if (c != '\r') {
                // Characters beyond 512 are dropped until the "\r", which keeps an endless line
                // from growing.
                if (line.size() < 512)
                    line.push_back(c);
                continue;
            }
            if (afterCall_) {
                // Back in command mode the port may still send what it meant for the far end
                // (pppd's last frames after the far end hung up). A modem skips everything
                // before the next attention, and a line without one is no command at all.
                size_t at = CommandStart(line);
                if (at != std::string::npos) {
                    afterCall_ = false;
                    Take(line.substr(at));
                }
            } else {
                Take(line);
            }
            line.clear();
            if (online_)
                break;
        }
    }
}

// Finds the last place where a command can begin: "xxATE0" gives 2 and "ATxxATI4" gives 4. Two
// models also have commands that do not start with "AT", so their openings are added.
size_t SimulatedPhone::CommandStart(const std::string& line) const
{
    std::vector<std::string> starts = {"AT", "at"};
    if (model_ == Model::Matys)
        starts.push_back("*l64");
    if (model_ == Model::Pactor)
        starts.push_back("SERB ");
    size_t found = std::string::npos;
    for (const auto& start : starts) {
        size_t at = line.rfind(start);
        if (at != std::string::npos && (found == std::string::npos || at > found))
            found = at;
    }
    return found;
}

void SimulatedPhone::Take(const std::string& line)
{
    if (line.empty())
        return;
    {
        // Recorded before the answer is sent, so a test that has seen the answer finds the line in
        // Lines.
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(line);
    }
    changed_.notify_all();
    if (auto listener = listener_.load())
        listener(line);
    Send(Reply(line));
}

std::string SimulatedPhone::Reply(const std::string& line)
{
    const std::string ok = "\r\nOK\r\n";
    const std::string identity = Identity(model_);
    if (model_ == Model::Matys && line == "*l64")
        return "\r\nMATYS QIRI\r\n" + ok;
    if (model_ == Model::Pactor && (line == "AT&Q" || line == "SERB 57600"))
        return ok;
    if (strcasecmp(line.c_str(), "ATE0") == 0 || strcasecmp(line.c_str(), "ATE1") == 0) {
        // The fourth character is the digit of "ATE0" or "ATE1".
        echo_ = line[3] == '1';
        return ok;
    }
    if (strcasecmp(line.c_str(), "ATI4") == 0)
        return identity.empty() ? ok : "\r\n" + identity + "\r\n" + ok;
    // Anything after "ATD" is accepted; the number dialled does not affect the result.
    if (StartsWith(line, "ATD")) {
        switch (static_cast<DialAnswer>(answer_.load())) {
        case DialAnswer::Busy: return "\r\nBUSY\r\n";
        case DialAnswer::NoCarrier: return "\r\nNO CARRIER\r\n";
        case DialAnswer::Connect: break;
        }
        if (answerDelayMs_ > 0 && !WaitForAnswer()) {
            if (auto listener = listener_.load())
                listener("-- the port hung up before the call was answered");
            // An empty reply makes Send write nothing, as the caller has gone.
            return std::string();
        }
        std::string terminal;
        std::vector<std::string> program;
        {
            // Copied so that lock_ is free while the terminal is opened or the program started.
            std::lock_guard<std::mutex> hold(lock_);
            terminal = callTerminal_;
            program = callProgram_;
        }
        if ((!terminal.empty() && !call_.OpenTerminal(terminal)) ||
            (!program.empty() && !call_.StartProgram(program)))
            return "\r\nNO CARRIER\r\n";  // nobody answers at the far end
        DWORD control = 0;
        // DtrDropped compares against this state for as long as the call lasts.
        dtrAtConnect_ = PtyLinesGetControl(pair_.SlavePath().c_str(), &control) &&
                        (control & PTY_LINE_DTR);
        // Set before the CONNECT text is sent, but Run, on this same thread, turns to Relay only
        // after Take has sent it, so no call data can overtake it.
        online_ = true;
        if (auto listener = listener_.load())
            listener("-- CONNECT");
        return "\r\nCONNECT " + std::to_string(RateOf(model_)) + "\r\n";
    }
    // Other commands that start with "AT" are accepted without effect, so a setup string goes
    // through on each model.
    if (StartsWith(line, "AT"))
        return ok;
    return "\r\nERROR\r\n";
}

}  // namespace kelvo::test
