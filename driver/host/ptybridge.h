// A pseudo-terminal bridged to a COM port of the driver host (tarnser-host --pty COMn): what a
// terminal program writes on the terminal goes out on the port, what the port receives comes
// out on the terminal, and the rate and framing the program sets on the terminal become the
// port's. The port is opened through platform/devices as any program opens it, and held while
// the bridge runs.
//
// A program opens the terminal by a path that stays the same: a link named after the port in the
// user's runtime folder ($XDG_RUNTIME_DIR/tarnser-host/COMn, else /tmp/tarnser-host-UID/COMn),
// which always points at the port's current pseudo-terminal.
//
// Reading and writing run apart (a reply comes while a long write drains). Between the program
// and the port at most one write and kQueueLimit bytes wait, so the port's flow control (CTS,
// XON/XOFF) holds the program back; the terminal is read as soon as there is room, so that a
// flush of the program's output (after a tcdrain, which a pseudo-terminal answers at once) does
// not throw away what the bridge could have taken. A settings change takes effect after the
// bytes written before it have left the port; a rate the port cannot run sets the terminal back
// to the rate it runs, with the reason in the log. Settings given while no program holds the
// terminal (stty -F) reach the port at once. A flush of the terminal's input purges the port's
// receive side; what the port receives while no program holds the terminal is dropped.
//
// When the port's adapter goes away (PortGone), what waits for the port is dropped and the
// terminal is hung up without any privilege: its master side is closed, so the program's reads
// end (end of file) and its writes fail (EIO), and the link points at a new terminal that cannot
// be opened (EIO) until the adapter is back (PortBack). The new terminal keeps the old one's
// settings, which the port takes again.
#pragma once

#include "platform/common/wintypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct termios2;

namespace driverhost {

class PtyBridge {
public:
    static const size_t kQueueLimit = 8192;

    PtyBridge(const std::string& comName, std::function<void(const std::string&)> log);
    // Closes the port (its pending requests end) and the terminal; never waits on the port.
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // Makes the terminal and its link and starts the bridge; path is the link a program opens.
    bool Start(std::string& path, std::string& error);
    const std::string& ComName() const { return com_; }
    const std::string& LinkPath() const { return link_; }
    // Bytes taken from the port so far (handed to a program or dropped).
    unsigned long long Received() const { return received_; }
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
    // A new pseudo-terminal (locked: it cannot be opened until unlocked) with the settings of
    // from (-1: raw at 9600) in master; its path in name.
    bool MakeTerminal(int from, bool locked, int& master, std::string& name);
    // Points the link at the current terminal, at once for every program that opens it.
    bool PointLink(std::string& error);
    void Wake();
    // Whether a program holds the terminal (its other side is open).
    bool Held();
    // Drops what the port has received so far, and what the reader has not yet handed on.
    void DropInput();
    // Takes what the terminal holds, as far as there is room (until nothing is left or none).
    void TakeInput(bool& fresh);
    void FollowSettings(bool fresh);
    bool OpenPort();
    void ClosePort();
    HANDLE Port();
    void Queue(const char* bytes, size_t n);
    // now: the change goes after the bytes taken so far; else after those the terminal holds.
    void QueueSettings(bool now);
    void ApplySettings(HANDLE port);
    // The terminal's settings, from whichever thread.
    bool TerminalSettings(::termios2& t);
    // Sets the terminal to raw at the port's rate (at the start and after a hang-up).
    void SetTerminal(unsigned long rate, bool raw);
    // Closes the terminal's master side (the program gets end of file and EIO) and puts a new,
    // locked terminal behind the link; the terminal thread's.
    void HangUp();

    std::string com_;
    std::string path_;  // the current terminal (/dev/pts/M)
    std::string link_;  // the link to it that programs open
    std::function<void(const std::string&)> log_;
    std::mutex masterMutex_;  // held while the reader writes to master_ and while it changes
    int master_ = -1;
    int notify_ = -1;  // inotify: opens and closes of the terminal
    int watch_ = -1;
    int wake_[2] = {-1, -1};
    bool hungUp_ = false;  // the terminal thread's: the terminal is the locked one of a hang-up
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};      // a program has the terminal open
    std::atomic<bool> gone_{false};      // the port's adapter is away
    std::atomic<unsigned> flushes_{0};   // flushes of the terminal's input (and opens) so far
    std::atomic<unsigned long long> received_{0};
    std::mutex mutex_;                   // guards what follows
    std::condition_variable changed_;
    HANDLE port_;
    std::deque<Item> queue_;
    size_t queued_ = 0;        // bytes in queue_
    unsigned long items_ = 0;  // items queued so far
    unsigned long gones_ = 0;  // departures of the port's adapter so far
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
