// The serial lines of a simulated adapter's ports as pseudo-terminals: what leaves on a port's
// line is written to its terminal, what the peer writes on the other side comes back to the
// adapter as line input at the line's rate (each byte a whole frame: start bit, data bits,
// parity, stop bits), and the peer's side runs at the port's rate, so a real peer (a terminal
// program, Python's serial, a simulated modem) can sit on the far end. A peer that does not read
// stands for a receiver that holds its RTS off: with hold set (the port sends with hardware
// handshake) what it has not taken waits for it, and the adapter stops sending (Holding);
// without, what it has not taken within a second is lost, as on a wire. What leaves the port
// while no program holds the far end is lost too, and so is what the last program there left
// unread: the next program gets only what comes after it opened the line.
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
    // Bytes that left on the port's line; never waits.
    void Output(int port, const std::string& bytes);
    // The peer's side takes the standard rate nearest to baud; line input is paced at baud with
    // frameBits bits a byte.
    void SetRate(int port, unsigned baud, double frameBits = 10);
    // Whether the port sends with hardware handshake (see above).
    void SetHold(int port, bool hold);
    // The far end holds the port off: with hold set, bytes wait that it has not taken.
    bool Holding(int port);
    // Bytes the line has carried from the far end to the port, and from the port to the far end
    // (whether or not a program there took them), since its terminal was made.
    unsigned long long Carried(int port);
    unsigned long long Sent(int port);

private:
    void Read();
    // Writes what waits for the peer as far as it takes it; under lock_.
    void Flush(int port);
    // Counts the opens and closes of the peers' sides; under lock_.
    void Watch();

    Input input_;
    std::mutex lock_;
    int masters_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int peers_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // kept open so the master never hangs up
    std::string backlog_[8];     // left the port, not yet taken by the peer
    bool hold_[8] = {};
    long long stuckSince_[8] = {};  // ms (steady clock) since the peer took nothing of the backlog
    unsigned rates_[8] = {9600, 9600, 9600, 9600, 9600, 9600, 9600, 9600};
    double frameBits_[8] = {10, 10, 10, 10, 10, 10, 10, 10};
    int watches_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // inotify watch of each peer's side
    int holders_[8] = {};  // programs that hold the peer's side (besides peers_)
    unsigned long long carried_[8] = {};
    unsigned long long sent_[8] = {};
    int notify_ = -1;
    int wake_[2] = {-1, -1};
    std::thread reader_;
};

}  // namespace usb
}  // namespace testkit
