/*
 * Plays the loader's side of the exchange on a thread of its own. Run waits for port data or a
 * wake-up, ReadAll takes in the bytes, and OnByte feeds each one to a state machine whose mode_
 * decides whether it belongs to a command line, the rate exchange or a block. Answers leave
 * through Reply, which tells the quiet hook first and applies the faults. Other threads see the
 * log and the image as copies made under mutex_, and Settle meets the loader thread through
 * counters under settleMutex_.
 */
#include "testkit/modem/simulatedflashloader.h"

#include "platform/common/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kelvo::test {
namespace {

// The loaders alive, for SettleAll.
std::mutex g_loadersMutex;
// Plain pointers, not owned: Begin adds a loader and its destructor takes it out under
// g_loadersMutex before anything is torn down.
std::vector<SimulatedFlashLoader*> g_loaders;

// Gives 0 for a byte that is no rate code, which OnRateCode refuses.
unsigned CodeRate(unsigned char code)
{
    switch (code) {
    case 'I': return 9600;
    case 'J': return 19200;
    case 'K': return 38400;
    case 'L': return 57600;
    case 'M': return 115200;
    default: return 0;
    }
}

// An answer outside J, K and M gives a top rate of 0, so every rate code after it is refused.
unsigned TopRate(char answer)
{
    switch (answer) {
    case 'J': return 19200;
    case 'K': return 38400;
    case 'M': return 115200;
    default: return 0;
    }
}

}  // namespace

SimulatedFlashLoader::SimulatedFlashLoader(const std::string& comName, const Faults& faults,
                                           uint32_t flashSize, const std::string& imagePath)
    : pty_(comName), faults_(faults), imagePath_(imagePath), image_(flashSize, '\xFF')
{
    Begin();
}

SimulatedFlashLoader::SimulatedFlashLoader(const PtyPair::Attach& line, const Faults& faults,
                                           uint32_t flashSize, const std::string& imagePath)
    : pty_(line), faults_(faults), imagePath_(imagePath), image_(flashSize, '\xFF')
{
    Begin();
}

void SimulatedFlashLoader::Begin()
{
    // Both ends are non-blocking: Run drains the pipe until a read fails, and Settle writes to it
    // while holding settleMutex_, where a full pipe must not block.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        ADD_FAILURE() << "pipe2 failed";
    // The thread starts in the constructor's body, when the members declared after thread_ are
    // built too, and after the pipe it polls.
    thread_ = std::thread([this] { Run(); });
    std::lock_guard<std::mutex> lock(g_loadersMutex);
    g_loaders.push_back(this);
}

// The order matters: leaving g_loaders first keeps SettleAll from reaching a dying loader, and the
// pipe is closed only after the join because the thread polls it until then.
SimulatedFlashLoader::~SimulatedFlashLoader()
{
    {
        std::lock_guard<std::mutex> lock(g_loadersMutex);
        g_loaders.erase(std::find(g_loaders.begin(), g_loaders.end(), this));
    }
    {
        std::lock_guard<std::mutex> lock(settleMutex_);
        // Set under the mutex so that a waiter cannot test its condition, miss the notification
        // and then sleep on.
        stop_ = true;
        settleCv_.notify_all();  // ends a late reply's wait and any settle
    }
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
        // the loader thread still sees stop_ at its next poll time-out
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

SimulatedFlashLoader::Log SimulatedFlashLoader::GetLog() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::string SimulatedFlashLoader::Image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

// Looks at the log every 5 ms and once more after the deadline, so a time-out of 0 still reports
// the present state. Since ended is set after the image file is written, true also means that the
// write has been done.
bool SimulatedFlashLoader::WaitEnded(int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (log_.ended)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.ended;
}

void SimulatedFlashLoader::OnQuiet(std::function<void(bool quiet)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    quietHook_ = std::move(hook);
}

void SimulatedFlashLoader::Settle()
{
    std::unique_lock<std::mutex> lock(settleMutex_);
    // Each call takes the next number and waits until settleDone_ reaches it. With settleDone_ at
    // 4, two callers get 5 and 6; one pass of Run that saw 6 before reading releases both.
    const uint64_t ticket = ++settleAsked_;
    if (wake_[1] >= 0 && write(wake_[1], "s", 1) < 0) {
        // the pipe is full: the loader thread has a wake-up waiting already
    }
    // Bounded, so that a loader thread stuck elsewhere cannot hang the engine.
    settleCv_.wait_for(lock, std::chrono::seconds(10),
                       [&] { return settleDone_ >= ticket || holding_ || stop_; });
}

void SimulatedFlashLoader::SettleAll()
{
    // Held through all the settles, so a loader's destructor waits here instead of freeing an
    // object that is being settled.
    std::lock_guard<std::mutex> lock(g_loadersMutex);
    for (SimulatedFlashLoader* loader : g_loaders)
        loader->Settle();
}

void SimulatedFlashLoader::Run()
{
    while (!stop_) {
        struct pollfd p[2] = {{pty_.Master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The time-out lets the thread notice stop_ even when no wake-up byte could be written.
        int r = poll(p, 2, 200);
        if (r < 0 && errno != EINTR)
            return;
        if (p[1].revents & POLLIN) {
            // The bytes carry no meaning, as the request is in settleAsked_; left in the pipe,
            // they would make each poll return at once.
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // Reading after a settle was asked sees everything written before it. A settle asked
        // while the loader was busy is served at once, without waiting for the next wake-up.
        std::unique_lock<std::mutex> lock(settleMutex_);
        do {
            // Taken before the read: a request that comes in during ReadAll may follow bytes it
            // did not see, so it is left for another turn of the loop.
            const uint64_t asked = settleAsked_;
            // Reply locks settleMutex_ itself for a late answer, so holding it across ReadAll
            // would deadlock.
            lock.unlock();
            ReadAll();
            lock.lock();
            if (asked > settleDone_) {
                // The answers must be in the port's input before the waiting callers are released.
                pty_.Deliver();
                settleDone_ = asked;
                settleCv_.notify_all();
            }
        } while (settleAsked_ > settleDone_ && !stop_);
    }
}

void SimulatedFlashLoader::ReadAll()
{
    // A read that finds the master empty first takes in what the kernel still holds of the port
    // side's writes, so nothing written before this call is left for later.
    while (!stop_) {
        unsigned char buf[8192];
        ssize_t n = read(pty_.Master(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Bytes sent at another rate than the loader's arrive garbled.
        bool garbled = pty_.HostRate() != lineRate_;
        if (garbled) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.garbled += static_cast<int>(n);
        }
        // Garbled bytes are still handed on, as zeros, so they fill up a header or block just as
        // good ones would.
        for (ssize_t i = 0; i < n && !stop_; ++i)
            OnByte(garbled ? 0 : buf[i]);
    }
}

void SimulatedFlashLoader::Send(const std::string& bytes)
{
    // Only the sending is suppressed; what arrives is still parsed and logged.
    if (faults_.noAnswer || bytes.empty())
        return;
    std::string out = bytes;
    if (pty_.HostRate() != lineRate_)
        std::fill(out.begin(), out.end(), '\0');
    pty_.Write(out);
}

// The hold waits on settleCv_ rather than sleeping, so the destructor can cut it short, and
// holding_ lets Settle return meanwhile. Noise goes before replies only; Echo calls Send directly.
void SimulatedFlashLoader::Reply(const std::string& bytes, bool thenQuiet, int delayMs)
{
    if (delayMs > 0) {
        std::unique_lock<std::mutex> lock(settleMutex_);
        holding_ = true;
        settleCv_.notify_all();  // nothing to settle while the reply is held back
        settleCv_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stop_.load(); });
        holding_ = false;
        if (stop_)
            return;
    }
    // Told before the bytes go out: the port side's next wait may start as soon as they arrive.
    KeepQuiet(thenQuiet);
    Send(faults_.noise + bytes);
}

// The hook hears changes only, not repeats. It is copied and called with mutex_ released, so it
// may call GetLog or Image without deadlock.
void SimulatedFlashLoader::KeepQuiet(bool quiet)
{
    if (quiet == quiet_)
        return;
    quiet_ = quiet;
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = quietHook_;
    }
    if (hook)
        hook(quiet);
}

void SimulatedFlashLoader::Echo(unsigned char b)
{
    if (faults_.echo)
        Send(std::string(1, static_cast<char>(b)));
}

void SimulatedFlashLoader::OnByte(unsigned char b)
{
    switch (mode_) {
    case Mode::At:
    case Mode::Command:
        Echo(b);
        if (b == '\r') {
            std::string line;
            line.swap(line_);
            OnLine(line);
        } else if (line_.size() < 256) {
            line_ += static_cast<char>(b);
        }
        break;
    case Mode::Polling:
        if (b == 'M') {
            // With readyAfterPolls at 3, polls 1 to 3 get nothing and the fourth is the first that
            // can be answered.
            int polls;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                polls = ++log_.polls;
            }
            if (polls > faults_.readyAfterPolls && pty_.HostQueued() == 0)
                Reply("\x55");
        } else if (b == 'D') {
            OnQuery();
        }
        break;
    case Mode::Queried:
        // A repeated "D" is a new query; any other byte is taken as the rate code.
        if (b == 'D')
            OnQuery();
        else
            OnRateCode(b);
        break;
    case Mode::Header:
        header_ += static_cast<char>(b);
        if (header_.size() == 5) {
            const unsigned char* h = reinterpret_cast<const unsigned char*>(header_.data());
            // The header bytes 10 00 01 40 00 give length 0x1000 (4096) and address 0x014000.
            want_ = (static_cast<uint32_t>(h[0]) << 8) | h[1];
            std::lock_guard<std::mutex> lock(mutex_);
            Block& block = log_.blocks.back();
            block.length = want_;
            block.address = (static_cast<uint32_t>(h[2]) << 16) | (h[3] << 8) | h[4];
            // A length of 0 skips Data, which compares sizes only after adding a byte and would
            // not match 0; OnBlockEnd then refuses the block.
            mode_ = want_ ? Mode::Data : Mode::Check;
        }
        break;
    case Mode::Data:
        data_ += static_cast<char>(b);
        if (data_.size() == want_)
            mode_ = Mode::Check;
        break;
    case Mode::Check:
        // Whatever the verdict on the block, the next byte begins a new command line.
        mode_ = Mode::Command;
        OnBlockEnd(b);
        break;
    case Mode::Done:
        break;
    }
}

void SimulatedFlashLoader::OnLine(const std::string& received)
{
    // A command starts at its "AT"; whatever came before it (noise, garbage) is dropped.
    std::string::size_type at = received.rfind("AT");
    // Searching from the end turns "MMAT*FS" into "AT*FS". A line without "AT" is kept whole,
    // logged and answered like any unknown one.
    std::string line = at == std::string::npos ? received : received.substr(at);
    unsigned hostRate = pty_.HostRate();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.commands.push_back(line);
    }
    if (mode_ == Mode::At) {
        if (line == "AT*FS") {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.handshakeRate = hostRate;
            mode_ = Mode::Polling;
        } else {
            Reply("OK\r\n");
        }
        return;
    }
    if (line == "ATN") {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.bootCode = true;
        }
        // After the boot code comes the first block's "ATFLP\r".
        Reply(faults_.refuseBootCode ? "ERROR\r\n" : "OK\r\n",
              !faults_.refuseBootCode && faults_.noGoBlock == 0);
    } else if (line == "ATFLP") {
        int number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A new entry is opened only after the last block was accepted, so an entry's index is
            // its block number. When block 0 is refused once, the next "ATFLP" finds it again and
            // raises its tries to 2.
            if (log_.blocks.empty() || log_.blocks.back().accepted)
                log_.blocks.push_back(Block());
            Block& block = log_.blocks.back();
            ++block.tries;
            block.hostRate = hostRate;
            number = static_cast<int>(log_.blocks.size()) - 1;
        }
        header_.clear();
        data_.clear();
        mode_ = Mode::Header;
        if (number != faults_.noGoBlock)
            Reply("G", number == faults_.noReplyBlock || faults_.lateBlockReplyMs > 0);
        else
            KeepQuiet(true);
    } else if (line == "ATFLEND") {
        mode_ = Mode::Done;
        std::string image;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied so that the file is written without holding up threads that ask for the log.
            image = image_;
        }
        if (!imagePath_.empty()) {
            EXPECT_TRUE(platform::WriteFileAtomic(imagePath_, image, 0644));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        log_.ended = true;
    } else {
        Reply("ERROR\r\n");
    }
}

void SimulatedFlashLoader::OnQuery()
{
    int query;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        query = ++log_.rateQueries;
    }
    Echo('D');
    const std::string& answers = faults_.rateAnswers;
    // With "JM", query 1 gets 'J', query 2 gets 'M', and query 3 gets 'M' again because the index
    // stops at the last answer.
    char answer = answers.empty()
                      ? 'M'
                      : answers[std::min<size_t>(static_cast<size_t>(query) - 1, answers.size() - 1)];
    topRate_ = TopRate(answer);
    mode_ = Mode::Queried;
    Reply(std::string(1, answer));
}

void SimulatedFlashLoader::OnRateCode(unsigned char code)
{
    unsigned rate = CodeRate(code);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.rateCodes += static_cast<char>(code);
    }
    // After a top rate of 19200, code 'K' (38400) is refused. The mode stays Queried, so another
    // code or a new "D" can follow.
    if (faults_.refuseRateCode || rate == 0 || rate > topRate_) {
        Reply("ERROR\r\n");
        return;
    }
    // Next come "ATN\r" or the first block's "ATFLP\r"; at a wrong rate nothing is understood.
    Reply("OK\r\n", faults_.wrongRate != 0 || faults_.noGoBlock == 0);
    // The reply went out at the old rate; from here the loader listens at the new one.
    lineRate_ = faults_.wrongRate ? faults_.wrongRate : rate;
    mode_ = Mode::Command;
    std::lock_guard<std::mutex> lock(mutex_);
    // The rate of the accepted code, even when wrongRate makes the loader listen at another.
    log_.agreedRate = rate;
}

void SimulatedFlashLoader::OnBlockEnd(unsigned char check)
{
    // The check covers the block's bytes, not the header: 0x12 and 0x34 give 0x26.
    unsigned char x = 0;
    for (char c : data_)
        x ^= static_cast<unsigned char>(c);
    int number;
    uint32_t address, length;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        number = static_cast<int>(log_.blocks.size()) - 1;
        address = log_.blocks.back().address;
        length = log_.blocks.back().length;
    }
    // The page test allows a block to end exactly on the boundary: offset 0x3F80 with 128 bytes
    // reaches 0x4000 and passes, with 256 bytes it reaches 0x4080 and fails.
    bool valid = x == check && length > 0 && length <= 4096 && length % 128 == 0 &&
                 address % 128 == 0 && (address & 0x3FFF) + length <= 0x4000 &&
                 static_cast<uint64_t>(address) + length <= image_.size();
    const int delay = faults_.lateBlockReplyMs;
    auto fault = faults_.errorBlocks.find(number);
    // With errorBlocks {2: 3}, the first three tries of block 2 are refused whatever they hold,
    // and the fourth is judged by its contents.
    if (fault != faults_.errorBlocks.end() && refused_[number] < fault->second) {
        ++refused_[number];
        Reply("ERROR\r\n", false, delay);
        return;
    }
    if (!valid) {
        Reply("ERROR\r\n", false, delay);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Within image_ because valid has checked the end of the block against its size.
        std::copy(data_.begin(), data_.end(), image_.begin() + address);
        log_.blocks.back().accepted = true;
    }
    // An unanswered block is stored and accepted all the same, so an "ATFLP" sent after it opens
    // the next block number.
    if (number != faults_.noReplyBlock)
        Reply("OK\r\n", number + 1 == faults_.noGoBlock, delay);
    else
        KeepQuiet(true);
}

}  // namespace kelvo::test
