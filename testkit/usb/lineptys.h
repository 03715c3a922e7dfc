// The serial lines of a simulated adapter's ports as pseudo-terminals: what leaves on a port's
// line is written to its terminal, what the peer writes on the other side comes back to the
// adapter as line input, and the peer's side runs at the port's rate, so a real peer (a terminal
// program, Python's serial, a simulated modem) can sit on the far end.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testkit {
namespace usb {

class LinePtys {
public:
    using Input = std::function<void(int port, const std::string& bytes)>;
    explicit LinePtys(Input input) : input_(std::move(input)) {}
    ~LinePtys();
    LinePtys(const LinePtys&) = delete;
    LinePtys& operator=(const LinePtys&) = delete;

    // Makes the port's terminal (ports 0-7); returns the path the peer opens, "" when none
    // could be made.
    std::string Open(int port);
    bool IsOpen(int port);
    // Bytes that left on the port's line.
    void Output(int port, const std::string& bytes);
    // The peer's side takes the standard rate nearest to baud.
    void SetRate(int port, unsigned baud);

private:
    void Read();

    Input input_;
    std::mutex lock_;
    int masters_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int peers_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // kept open so the master never hangs up
    int wake_[2] = {-1, -1};
    std::thread reader_;
};

}  // namespace usb
}  // namespace testkit
