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
// is on line and takes no more commands.
#pragma once

#include "testkit/modem/ptypair.h"

#include <atomic>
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
    void Send(const std::string& text);
    std::string Reply(const std::string& line);

    const Model model_;
    PtyPair pair_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answer_{0};
    std::atomic<void (*)(const std::string&)> listener_{nullptr};
    bool echo_ = true;
    bool online_ = false;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

}  // namespace kelvo::test
