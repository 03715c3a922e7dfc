// A pseudo-terminal bridged to a COM port of the driver host (tarnser-host --pty COMn): what a
// terminal program writes on the terminal goes out on the port, what the port receives comes
// out on the terminal, and the rate and framing the program sets on the terminal become the
// port's. The port is opened through platform/devices as any program opens it, and held while
// the bridge runs.
//
// Reading and writing run apart (a reply comes while a long write drains). Between the program
// and the port at most one write and kQueueLimit bytes wait, so the port's flow control (CTS,
// XON/XOFF) holds the program back. A settings change takes effect after the bytes written
// before it have left the port; a rate the port cannot run sets the terminal back to the rate it
// runs, with the reason in the log. A flush of the terminal's input purges the port's receive
// side; while no program holds the terminal, nothing is read from the port, so what arrives then
// is kept only in the port's own buffer. When the port's adapter goes away (PortGone), the port
// is closed, which ends its pending requests, the program gets a hang-up, and the bridge opens
// the port again once it is back.
#pragma once

#include "platform/common/wintypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace driverhost {

class PtyBridge {
public:
    static const size_t kQueueLimit = 8192;

    PtyBridge(const std::string& comName, std::function<void(const std::string&)> log);
    // Closes the port (its pending requests end) and the terminal; never waits on the port.
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // Makes the terminal and starts the bridge; path is the terminal a program opens.
    bool Start(std::string& path, std::string& error);
    const std::string& ComName() const { return com_; }
    // The port's adapter went away (see above), and came back.
    void PortGone();
    void PortBack();

    // The terminal's settings the port takes.
    struct Settings {
        unsigned long rate = 0;
        unsigned cflag = 0;  // CSIZE, PARENB, PARODD, CSTOPB, CRTSCTS
        unsigned iflag = 0;  // IXON, IXOFF
        unsigned char start = 0, stop = 0;
        bool operator==(const Settings& o) const
        {
            return rate == o.rate && cflag == o.cflag && iflag == o.iflag && start == o.start && stop == o.stop;
        }
        bool operator!=(const Settings& o) const { return !(*this == o); }
    };

private:
    struct Item {
        bool settings = false;
        std::string bytes;
        unsigned long id = 0;
        bool taken = false;  // the writer has it: nothing more is added to it
    };
    void Terminal();
    void Writer();
    void Reader();
    bool OpenPort();
    void ClosePort();
    HANDLE Port();
    void Queue(const char* bytes, size_t n);
    // now: the change goes after the bytes taken so far; else after those the terminal holds.
    void QueueSettings(bool now);
    void ApplySettings(HANDLE port);
    // Sets the terminal to raw at the port's rate (at the start and after a hang-up).
    void SetTerminal(unsigned long rate, bool raw);
    void HangUp();

    std::string com_;
    std::string path_;
    std::function<void(const std::string&)> log_;
    int master_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};      // a program has the terminal open
    std::atomic<bool> gone_{false};      // the port's adapter is away
    std::atomic<unsigned> flushes_{0};   // flushes of the terminal's input so far
    std::mutex mutex_;                   // guards what follows
    std::condition_variable changed_;
    HANDLE port_;
    std::deque<Item> queue_;
    size_t queued_ = 0;        // bytes in queue_
    unsigned long items_ = 0;  // items queued so far
    long cut_ = -1;            // bytes still to come before a settings change; -1: none pending
    Settings seen_;            // the terminal's settings last queued
    Settings applied_;         // the settings the port took last (the writer's)
    std::atomic<bool> reapply_{false};       // the port takes the settings anew (it came back)
    std::atomic<unsigned long> portRate_{0};  // the rate the port runs
    std::thread terminal_;
    std::thread writer_;
    std::thread reader_;
};

}  // namespace driverhost
