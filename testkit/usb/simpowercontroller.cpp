/*
 * Collects the line's bytes into commands, applies each to a mask of powered ports and sends back
 * a report. Parsing, switching and recording happen under the lock; the answers are gathered there
 * and sent after it is released, at once or through the layer's timer.
 */
#include "testkit/usb/simpowercontroller.h"

#include "platform/kernel/usbbus.h"

#include <cstdio>
#include <memory>

namespace testkit {
namespace usb {

// Any count below 8 gives the four-port mask 0x0F, and start bits outside the mask are dropped.
SimPowerController::SimPowerController(int ports, uint8_t powered)
    : portMask_(ports >= 8 ? 0xFF : 0x0F), powered_(uint8_t(powered & portMask_))
{
}

void SimPowerController::SetFault(Fault fault, uint32_t lateMs)
{
    std::lock_guard<std::mutex> g(lock_);
    fault_ = fault;
    lateMs_ = lateMs;
}

uint8_t SimPowerController::Powered()
{
    std::lock_guard<std::mutex> g(lock_);
    return powered_;
}

void SimPowerController::SetPowered(uint8_t mask)
{
    std::lock_guard<std::mutex> g(lock_);
    powered_ = uint8_t(mask & portMask_);
}

std::vector<std::string> SimPowerController::Commands()
{
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
}

// The mask of an "e" or "d" command: its hexadecimal figures; none or a bad figure gives -1.
static int Mask(const std::string& figures)
{
    // At most two figures keeps the value within 0 to 255.
    if (figures.empty() || figures.size() > 2)
        return -1;
    unsigned value = 0;
    for (char c : figures) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + unsigned(digit);
    }
    return int(value);
}

// Runs with the lock held and needs a non-empty command. With ports 01 powered, "e6" reports 07,
// and "d3" after it reports 04.
std::string SimPowerController::Answer(const std::string& command)
{
    int mask = command.size() > 1 ? Mask(command.substr(1)) : -1;
    if (command == "s") {
    } else if (command[0] == 'e' && mask >= 0) {
        powered_ = uint8_t((powered_ | mask) & portMask_);
    } else if (command[0] == 'd' && mask >= 0) {
        powered_ = uint8_t(powered_ & ~mask & portMask_);
    } else {
        return "?\r";
    }
    char report[8];
    snprintf(report, sizeof report, "%02X", powered_);
    if (fault_ == Fault::Unterminated)
        return std::string(18, '0') + report;
    return std::string(report) + "\r";
}

void SimPowerController::Sent(const std::string& bytes)
{
    std::vector<std::string> answers;
    uint32_t delay = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        // A command may come in pieces: "e" and then "3\r" in a later call make one command.
        partial_ += bytes;
        size_t end;
        while ((end = partial_.find('\r')) != std::string::npos) {
            std::string command = partial_.substr(0, end);
            partial_.erase(0, end + 1);
            if (command.empty())
                continue;
            commands_.push_back(command);
            std::string answer = Answer(command);
            // A silent controller still records the command and switches the ports.
            if (fault_ != Fault::Silent)
                answers.push_back(answer);
        }
        if (fault_ == Fault::Late)
            delay = lateMs_;
    }
    for (auto& answer : answers) {
        if (!receive)
            break;
        // The callback and the answer are copied, so the delayed call does not depend on this
        // loop's variables.
        if (delay)
            kernel::usb::After(delay, [send = receive, answer] { send(answer); });
        else
            receive(answer);
    }
}

}  // namespace usb
}  // namespace testkit
