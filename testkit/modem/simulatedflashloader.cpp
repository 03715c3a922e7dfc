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
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        ADD_FAILURE() << "pipe2 failed";
    thread_ = std::thread([this] { Run(); });
}

SimulatedFlashLoader::~SimulatedFlashLoader()
{
    stop_ = true;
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

void SimulatedFlashLoader::Run()
{
    while (!stop_) {
        struct pollfd p[2] = {{pty_.Master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = poll(p, 2, 200);
        if (r < 0 && errno != EINTR)
            return;
        if (r <= 0 || !(p[0].revents & POLLIN))
            continue;
        unsigned char buf[8192];
        ssize_t n = read(pty_.Master(), buf, sizeof buf);
        if (n <= 0)
            continue;
        // Bytes sent at another rate than the loader's arrive garbled.
        bool garbled = pty_.HostRate() != lineRate_;
        if (garbled) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.garbled += static_cast<int>(n);
        }
        for (ssize_t i = 0; i < n && !stop_; ++i)
            OnByte(garbled ? 0 : buf[i]);
    }
}

void SimulatedFlashLoader::Send(const std::string& bytes)
{
    if (faults_.noAnswer || bytes.empty())
        return;
    std::string out = bytes;
    if (pty_.HostRate() != lineRate_)
        std::fill(out.begin(), out.end(), '\0');
    pty_.Write(out);
}

void SimulatedFlashLoader::Reply(const std::string& bytes, int delayMs)
{
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    Send(faults_.noise + bytes);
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
        if (b == 'D')
            OnQuery();
        else
            OnRateCode(b);
        break;
    case Mode::Header:
        header_ += static_cast<char>(b);
        if (header_.size() == 5) {
            const unsigned char* h = reinterpret_cast<const unsigned char*>(header_.data());
            want_ = (static_cast<uint32_t>(h[0]) << 8) | h[1];
            std::lock_guard<std::mutex> lock(mutex_);
            Block& block = log_.blocks.back();
            block.length = want_;
            block.address = (static_cast<uint32_t>(h[2]) << 16) | (h[3] << 8) | h[4];
            mode_ = want_ ? Mode::Data : Mode::Check;
        }
        break;
    case Mode::Data:
        data_ += static_cast<char>(b);
        if (data_.size() == want_)
            mode_ = Mode::Check;
        break;
    case Mode::Check:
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
        Reply(faults_.refuseBootCode ? "ERROR\r\n" : "OK\r\n");
    } else if (line == "ATFLP") {
        int number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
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
            Reply("G");
    } else if (line == "ATFLEND") {
        mode_ = Mode::Done;
        std::string image;
        {
            std::lock_guard<std::mutex> lock(mutex_);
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
    if (faults_.refuseRateCode || rate == 0 || rate > topRate_) {
        Reply("ERROR\r\n");
        return;
    }
    Reply("OK\r\n");
    // The reply went out at the old rate; from here the loader listens at the new one.
    lineRate_ = faults_.wrongRate ? faults_.wrongRate : rate;
    mode_ = Mode::Command;
    std::lock_guard<std::mutex> lock(mutex_);
    log_.agreedRate = rate;
}

void SimulatedFlashLoader::OnBlockEnd(unsigned char check)
{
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
    bool valid = x == check && length > 0 && length <= 4096 && length % 128 == 0 &&
                 address % 128 == 0 && (address & 0x3FFF) + length <= 0x4000 &&
                 static_cast<uint64_t>(address) + length <= image_.size();
    const int delay = faults_.lateBlockReplyMs;
    auto fault = faults_.errorBlocks.find(number);
    if (fault != faults_.errorBlocks.end() && refused_[number] < fault->second) {
        ++refused_[number];
        Reply("ERROR\r\n", delay);
        return;
    }
    if (!valid) {
        Reply("ERROR\r\n", delay);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::copy(data_.begin(), data_.end(), image_.begin() + address);
        log_.blocks.back().accepted = true;
    }
    if (number != faults_.noReplyBlock)
        Reply("OK\r\n", delay);
}

}  // namespace kelvo::test
