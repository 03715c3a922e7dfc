// A modem's flash loader on the master side of a pseudo-terminal pair, for the firmware wizard's
// tests. The slave side is entered in the COM port table under the given COM name.
//
// The exchange it speaks, in order:
//   AT command mode: lines ending in "\r"; "AT*FS" enters the loader (no reply), any other line
//     is answered "OK\r\n".
//   Polling: every "M" is answered with 0x55 once the loader is ready; "D" asks for the top rate
//     and is answered with 'J' (19200), 'K' (38400) or 'M' (115200). A real loader answers a
//     poll at once; a thread can be late, and its answers to polls sent meanwhile would reach
//     the rate query. So a poll is only answered while the port has nothing left to read.
//   Rate: after a "D", the next other byte is the rate code ('I' 9600, 'J' 19200, 'K' 38400,
//     'L' 57600, 'M' 115200). A code at or below the top rate is answered "OK\r\n" at the old
//     rate and the loader then listens at the new rate; any other byte gets "ERROR\r\n".
//   Commands: "ATN\r" (boot code) -> "OK\r\n"; "ATFLP\r" -> 'G', then the 5-byte header (length
//     bits 15-8, 7-0, address bits 23-16, 15-8, 7-0), the block's bytes and the XOR check byte ->
//     "OK\r\n" when the block is aligned to 128 bytes, a multiple of 128 long, at most 4096 bytes,
//     inside one 16 KB page and inside the flash, and its check byte is right, else "ERROR\r\n";
//     "ATFLEND\r" ends the exchange and writes the flash image file. Other lines: "ERROR\r\n".
// A pseudo-terminal carries bytes whatever its rate, so the loader compares the rate the port
// side has set with its own: every byte received or sent while they differ arrives as 0x00, as
// on a real line at the wrong rate.
//
// Timing. A real loader answers at once; this one runs on a thread that a loaded machine can hold
// up, while tests run the wizard's clock fast. Two things keep an exchange the same however late
// the thread runs:
//   Settle() returns once the loader has handled all that the port side wrote before the call,
//     and its answers wait in the port's input. Tests settle every loader at every pause of the
//     engine, so each poll step finds the answer to its "M" and polling counts out alike under
//     any load.
//   The quiet hook learns, before each reply, whether the loader will then keep quiet on purpose
//     (a fault withholds or delays the answer to the next request), and again when it withholds
//     one. Tests shorten the engine's time limits only while the loader keeps quiet, so a limit
//     it has to meet never runs short. (One exception: after the rate code the loader cannot
//     tell whether "ATN\r" or the first "ATFLP\r" comes, so with no go-ahead for block 0 it
//     keeps quiet from there, and the reply to a boot code would have to come within the short
//     limit.)
#pragma once

#include "testkit/modem/ptypair.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

// The faults a simulated flash loader can show.
struct FlashLoaderFaults {
    bool noAnswer = false;             // silent: never sends a byte
    int readyAfterPolls = 0;           // late answer: no 0x55 for the first this many "M"
    std::string rateAnswers = "M";     // answers to successive "D"; the last one repeats
    bool echo = false;                 // echoes command text and "D" before answering
    unsigned wrongRate = 0;            // after the rate code, listens at this rate instead
    bool refuseRateCode = false;       // answers the rate code with "ERROR\r\n"
    bool refuseBootCode = false;       // answers "ATN\r" with "ERROR\r\n"
    std::map<int, int> errorBlocks;    // block number (from 0) -> tries refused with ERROR
    int noGoBlock = -1;                // never sends 'G' for this block
    int noReplyBlock = -1;             // never answers the data of this block
    int lateBlockReplyMs = 0;          // waits this long (real time) before each block's reply
    std::string noise;                 // bytes sent before every reply
};

class SimulatedFlashLoader {
public:
    using Faults = FlashLoaderFaults;

    struct Block {
        uint32_t address = 0;
        uint32_t length = 0;
        int tries = 0;
        bool accepted = false;
        unsigned hostRate = 0;  // the port side's rate when "ATFLP" arrived
    };

    struct Log {
        std::vector<std::string> commands;  // command lines received, without "\r"
        unsigned handshakeRate = 0;         // the port side's rate when "AT*FS" arrived
        int polls = 0;
        int rateQueries = 0;
        std::string rateCodes;              // code bytes received
        unsigned agreedRate = 0;            // rate of the accepted code
        bool bootCode = false;              // "ATN" received
        std::vector<Block> blocks;
        bool ended = false;                 // "ATFLEND" received
        int garbled = 0;                    // bytes received at a wrong rate
    };

    // Starts the loader. flashSize bytes of flash, all 0xFF; imagePath (optional) receives the
    // flash image at "ATFLEND".
    SimulatedFlashLoader(const std::string& comName, const Faults& faults = Faults(),
                         uint32_t flashSize = 0x100000, const std::string& imagePath = "");
    // The loader on the far end of a line that exists already (ptypair.h, PtyPair::Attach).
    SimulatedFlashLoader(const PtyPair::Attach& line, const Faults& faults = Faults(),
                         uint32_t flashSize = 0x100000, const std::string& imagePath = "");
    ~SimulatedFlashLoader();
    SimulatedFlashLoader(const SimulatedFlashLoader&) = delete;
    SimulatedFlashLoader& operator=(const SimulatedFlashLoader&) = delete;

    const std::string& ComName() const { return pty_.ComName(); }
    PtyPair& Pty() { return pty_; }

    Log GetLog() const;
    std::string Image() const;
    // Waits (real time) until "ATFLEND" has arrived.
    bool WaitEnded(int timeoutMs) const;

    // Called on the loader's thread with true when it starts to keep quiet on purpose and with
    // false before it speaks again. Set it before the port side starts talking.
    void OnQuiet(std::function<void(bool quiet)> hook);

    // Returns once the loader has handled what the port side wrote before the call and its
    // answers are in the port's input, or at once while it holds a late reply back. SettleAll
    // settles every loader alive; a pause hook can call it.
    void Settle();
    static void SettleAll();

private:
    enum class Mode { At, Polling, Queried, Command, Header, Data, Check, Done };

    void Begin();
    void Run();
    void ReadAll();
    void OnByte(unsigned char b);
    void OnLine(const std::string& line);
    void OnQuery();
    void OnRateCode(unsigned char code);
    void OnBlockEnd(unsigned char check);
    // Sends a reply (after delayMs of holding it back); thenQuiet: the next request will go
    // unanswered or be answered late.
    void Reply(const std::string& bytes, bool thenQuiet = false, int delayMs = 0);
    void KeepQuiet(bool quiet);
    void Echo(unsigned char b);
    void Send(const std::string& bytes);

    PtyPair pty_;
    Faults faults_;
    std::string imagePath_;
    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};
    std::thread thread_;

    // Loader state (loader thread only, except what the log and image expose).
    Mode mode_ = Mode::At;
    std::string line_;
    unsigned lineRate_ = 19200;
    unsigned topRate_ = 0;
    std::string header_;
    std::string data_;
    uint32_t want_ = 0;
    std::map<int, int> refused_;

    bool quiet_ = false;

    mutable std::mutex mutex_;  // guards log_, image_ and quietHook_
    Log log_;
    std::string image_;
    std::function<void(bool)> quietHook_;

    std::mutex settleMutex_;  // guards the settle counts and holding_
    std::condition_variable settleCv_;
    uint64_t settleAsked_ = 0;
    uint64_t settleDone_ = 0;
    bool holding_ = false;  // a late reply is held back
};

}  // namespace kelvo::test
