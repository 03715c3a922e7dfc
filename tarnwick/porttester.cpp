/*
 * Tests serial ports in parallel by sending a fixed pattern and comparing what comes back. RunTest
 * starts a TestPort worker for each selected record, then polls the records from the calling
 * thread and joins the workers. TestPort opens the port, lets Configure set it and moves the
 * blocks with Transfer. Workers report through the atomic progress and result fields, and a result
 * other than PORTTEST_RUNNING is the sign that a worker may be joined, so it is written last. The
 * tester's settings are read by the workers and must not change during a run.
 */
#include "tarnwick/porttester.h"

#include "driver/frame/usbserialioctl.h"
#include "tarnwick/devicelink.h"
#include "platform/devices/serialcontrol.h"
#include "tarnwick/tarnclock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

const uint32_t PortTester::kBauds[8] = {230400, 115200, 57600, 38400, 19200, 9600, 4800, 2400};

namespace {

// Worker starts still to be failed on purpose; shared by all testers in the process.
std::atomic<int> g_failStarts{0};

bool Configure(DeviceLink& port, uint32_t baud, int flowIndex, bool loopback)
{
    uint32_t bytes = 0;
    if (!port.Control(IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof baud, nullptr, 0, &bytes))
        return false;
    // One stop bit, no parity, 8 data bits.
    SERIAL_LINE_CONTROL line = {0, 0, 8};
    if (!port.Control(IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof line, nullptr, 0, &bytes))
        return false;
    SERIAL_HANDFLOW flow = {};
    if (flowIndex == 0) {
        // XON is 0x11 and XOFF 0x13, the two values that Pattern keeps out of the data.
        SERIAL_CHARS chars = {0, 0, 0, 0, 0x11, 0x13};
        port.Control(IOCTL_SERIAL_SET_CHARS, &chars, sizeof chars, nullptr, 0, &bytes);
        flow = {0x01, 0x43, 64, 64};
    } else if (flowIndex == 1) {
        flow = {0x09, 0x80, 0, 0};
    } else {
        flow = {0x12, 0x40, 0, 0};
    }
    if (!port.Control(IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow, nullptr, 0, &bytes))
        return false;
    // This combination makes a read return at once with whatever has arrived, which is why
    // Transfer polls. A write may take up to 1000 ms.
    SERIAL_TIMEOUTS timeouts = {0xFFFFFFFFu, 0, 0, 0, 1000};
    if (!port.Control(IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts, nullptr, 0, &bytes))
        return false;
    if (loopback && !port.Control(IOCTL_USBSERIAL_LOOPBACK_ON, nullptr, 0, nullptr, 0, &bytes))
        return false;
    return true;
}

// Up to 400 attempts, each moving the rest once; 10 ms between attempts.
template <typename Move>
bool Transfer(char* buffer, uint32_t length, Move move)
{
    uint32_t done = 0;
    for (int attempt = 0; attempt < 400; attempt++) {
        uint32_t moved = 0;
        if (!move(buffer + done, length - done, &moved))
            return false;
        // A move may be partial: if 300 of 500 bytes go first, the next attempt gets buffer + 300
        // and length 200. The cap keeps done from passing length, which would make the unsigned
        // rest wrap round. A move of 0 bytes is no failure but uses up an attempt.
        done += std::min(moved, length - done);
        if (done == length)
            return true;
        TarnClock::SleepMs(10);
    }
    return false;
}

}  // namespace

std::string PortTester::Pattern()
{
    std::string p(kBlockSize, '\0');
    for (int k = 0; k < kBlockSize; k++) {
        char c = char(k % 256);
        // With XON/XOFF on, these bytes would act as flow control instead of arriving as data. In
        // 500 bytes this changes positions 17, 19, 273 and 275.
        p[k] = (c == 0x11 || c == 0x13) ? '*' : c;
    }
    return p;
}

const char* PortTester::ResultText(int32_t result)
{
    switch (result) {
    case PORTTEST_PASSED: return "Passed";
    case PORTTEST_NOT_SELECTED: return "";
    case PORTTEST_OPEN_FAILED: return "OPEN PORT FAILED";
    case PORTTEST_SETUP_FAILED: return "INIT PORT FAILED";
    case PORTTEST_WRITE_FAILED: return "WRITE FAILED";
    case PORTTEST_READ_FAILED: return "READ FAILED";
    case PORTTEST_COMPARE_FAILED: return "COMPARE FAILED";
    // PORTTEST_NOT_STARTED ends up here, too.
    default: return "FAILED";
    }
}

void PortTester::FailThreadStarts(int count)
{
    g_failStarts.store(count);
}

void PortTester::TestPort(PortTestRecord& record)
{
    std::string pattern = Pattern();
    char name[48];
    // COM number 5 gives "\\.\COM5"; adapter 2 with port 3 gives "\\.\USBSERIAL002\3".
    if (ntFamily)
        snprintf(name, sizeof name, "\\\\.\\COM%d", record.port);
    else
        snprintf(name, sizeof name, "\\\\.\\USBSERIAL%03u\\%0u", unsigned(record.adapter), unsigned(record.port));
    std::unique_ptr<DeviceLink> port = DeviceLink::Open(name);
    if (!port) {
        record.result = PORTTEST_OPEN_FAILED;
        return;
    }
    // The port is closed before the result is set: a worker with a result is about to end.
    int32_t result = PORTTEST_PASSED;
    int baud = baudIndex >= 0 && baudIndex < 8 ? baudIndex : 1;
    std::string back(kBlockSize, '\0');
    if (!Configure(*port, kBauds[baud], flowIndex, loopback))
        result = PORTTEST_SETUP_FAILED;
    // Stops at the first block that fails, so the result names the first fault met.
    for (int block = 0; block < kBlocks && result == PORTTEST_PASSED; block++) {
        record.progress = block;
        if (!Transfer(&pattern[0], kBlockSize,
                      [&](char* b, uint32_t n, uint32_t* moved) { return port->Write(b, n, moved); }))
            result = PORTTEST_WRITE_FAILED;
        else if (!Transfer(&back[0], kBlockSize,
                           [&](char* b, uint32_t n, uint32_t* moved) { return port->Read(b, n, moved); }))
            result = PORTTEST_READ_FAILED;
        else if (back != pattern)
            result = PORTTEST_COMPARE_FAILED;
    }
    port.reset();
    record.result = result;
}

bool PortTester::RunTest(PortTestRecord* records, int count, const std::function<void(int)>& progress)
{
    std::vector<std::thread> workers(size_t(std::max(count, 0)));
    for (int i = 0; i < count; i++) {
        PortTestRecord& r = records[i];
        r.progress = 0;
        // Set before the thread starts: done later it could overwrite the worker's result, and a
        // result left from an earlier run would end the wait too soon.
        r.result = PORTTEST_RUNNING;
        if (!r.selected) {
            r.result = PORTTEST_NOT_SELECTED;
            continue;
        }
        try {
            if (g_failStarts.load() > 0) {
                g_failStarts--;
                // The same exception type that std::thread throws, so a forced failure takes the
                // real path.
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            workers[size_t(i)] = std::thread([this, &r] { TestPort(r); });
        } catch (const std::system_error&) {
            // A worker that cannot start has failed, so the wait below ends.
            r.result = PORTTEST_NOT_STARTED;
            continue;
        }
        TarnClock::SleepMs(150);
    }
    // Ends only after a pass that finds no record running, and that pass has joined the remaining
    // workers. This matters because destroying a std::thread that is still joinable terminates the
    // program.
    for (;;) {
        int largest = 0;
        bool running = false;
        for (int i = 0; i < count; i++) {
            largest = std::max(largest, int(records[i].progress));
            if (records[i].result == PORTTEST_RUNNING)
                running = true;
            else if (workers[size_t(i)].joinable())
                workers[size_t(i)].join();
        }
        if (progress)
            progress(largest);
        if (!running)
            break;
        TarnClock::SleepMs(100);
    }
    bool passed = true;
    // A record that was not selected counts as not passed; a count of 0 gives true.
    for (int i = 0; i < count; i++)
        passed = passed && records[i].result == PORTTEST_PASSED;
    return passed;
}
