// A simulated satellite phone, Pactor controller or plain Hayes modem on a pseudo-terminal
// pair (the slave is the port "COMn"). It answers only while the port side has set the
// phone's own rate, echoes what it is sent until "ATE0", identifies itself on "ATI4", answers
// a dial ("ATD...") with CONNECT, BUSY or NO CARRIER, and keeps a log of every command line it
// took (CR ends a line; LF is ignored).
//
//   model      rate    "ATI4" answer     other
//   Iridium    19200   "IRIDIUM 9505A"
//   Gsp1600    38400   "GSP-1600"
//   Gsp1700    38400   "GSP-1700"
//   Gsp2900    19200   "GSP-2900"
//   Telit      19200   "DT550/600"
//   Thuraya    19200   "THURAYA SO-2510"
//   Matys      9600    "OK" only         "*l64" (after CR LF CR LF) answers "MATYS QIRI"
//   Pactor     57600   "PTC-IIusb"       "AT&Q" and "SERB 57600" answer OK
//   Hayes      57600   "OK" only
// Every other line beginning with "AT" answers OK, anything else ERROR. After CONNECT the phone
// is on line and takes no more commands: the call's bytes go both ways between the port and
// the call's far end (CallLine: a terminal, or a program such as an answering pppd, when one
// is set; else they are dropped). The call ends with "NO CARRIER" to the port, as a modem's
// does, when the far end hangs up (the program ends, the terminal closes) or the port drops
// DTR (its rate set to 0, as pppd does when it hangs up, or the software DTR line lowered);
// the phone then takes commands again.
#pragma once

#include "testkit/modem/callline.h"
#include "testkit/modem/ptypair.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

class SimulatedPhone {
public:
    enum class Model { Iridium, Gsp1600, Gsp1700, Gsp2900, Telit, Thuraya, Matys, Pactor, Hayes };
    enum class DialAnswer { Connect, Busy, NoCarrier };

    SimulatedPhone(Model model, const std::string& comName);
    ~SimulatedPhone();
    SimulatedPhone(const SimulatedPhone&) = delete;
    SimulatedPhone& operator=(const SimulatedPhone&) = delete;

    // The model of a name ("Iridium", "Gsp1600", ... any case); false for another name.
    static bool ModelOfName(const std::string& name, Model& model);
    static unsigned RateOf(Model model);

    void SetDialAnswer(DialAnswer answer);
    // The far end answers a dial this long after it (0: at once); a port that hangs up
    // meanwhile (drops DTR, or is no longer open in any other process) ends the call before it
    // is answered, as a modem does.
    void SetAnswerDelay(int ms);
    // The far end of the next calls: a terminal at path, or a program (argv) started for each
    // call. Set before the dial.
    void SetCallTerminal(const std::string& path);
    void SetCallProgram(const std::vector<std::string>& argv);
    // Whether a call is up.
    bool Online() const { return online_; }
    PtyPair& Pair() { return pair_; }

    // The command lines taken so far.
    std::vector<std::string> Lines() const;
    // Waits until a line beginning with prefix has been taken.
    bool WaitForLine(const std::string& prefix, int timeoutMs = 5000) const;
    // Called with every line taken (from the phone's thread), for a program that shows them.
    void SetLineListener(void (*listener)(const std::string& line));

private:
    void Run();
    void Take(const std::string& line);
    // Where the last command in line begins (its attention "AT", or the model's own command),
    // or npos.
    size_t CommandStart(const std::string& line) const;
    // A call's bytes both ways; the hang-up when either side ends it.
    void Relay(const pollfd& fromPort, const pollfd& fromCall);
    void EndCall();
    bool DtrDropped() const;
    void Send(const std::string& text);
    std::string Reply(const std::string& line);
    // Waits out the answer delay; false when the port hung up meanwhile.
    bool WaitForAnswer();
    // Another process has the port open.
    bool PortHeldByOthers() const;

    const Model model_;
    PtyPair pair_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answer_{0};
    std::atomic<int> answerDelayMs_{0};
    std::atomic<void (*)(const std::string&)> listener_{nullptr};
    bool echo_ = true;
    std::atomic<bool> online_{false};
    std::string callTerminal_;
    std::vector<std::string> callProgram_;
    CallLine call_;
    bool dtrAtConnect_ = false;
    // A call ended, and no command has been taken since.
    bool afterCall_ = false;
    std::chrono::steady_clock::time_point heldCheckedAt_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

}  // namespace kelvo::test
