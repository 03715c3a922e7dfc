// Helpers of the flash engine tests: a status record that keeps every progress event, HEX files
// made by srec_cat, Python intelhex's image of a file, and a fixture that runs one update against
// a simulated flash loader on COM9.
//
// The fixture's clock: the engine's pauses run 1000 times faster, and every pause first lets the
// simulated loaders answer what they were sent, so the polling counts out alike however late
// their threads run. Time limits run in real time while a loader owes an answer, and quietScale_
// times faster while the loader of Flash() keeps quiet on purpose: a test sits out 15 s of
// polling or a 20 s reply in a second, yet a loader that a loaded machine holds up still has its
// full time to answer.
#pragma once

#include "testkit/modem/simulatedflashloader.h"
#include "tolvimar/flashclock.h"
#include "tolvimar/flashengine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace flashtest {

using kelvo::test::FlashLoaderFaults;
using kelvo::test::SimulatedFlashLoader;

const unsigned kFlashSize = 0x20000;
const int kPauseScale = 1000;
const int kQuietScale = 20;

struct Event {
    int event, value;
    intptr_t data;
};

// The status record the engine reports to: every event, and an optional abort.
struct Status {
    std::mutex mutex;
    std::vector<Event> events;
    int abortAt = -1;  // the progress call for this event answers false

    int Count(int event);
    std::vector<Event> Events();
};

// The progress callback over a Status.
bool Record(void* status, int event, int value, intptr_t data);

// A HEX file made by srec_cat (generator arguments) in the 16-bit segment form.
std::string MakeHex(const std::string& name, const std::string& generate);

// A firmware image spread over pages and two segments, with gaps.
std::string FirmwareHex();

// Python intelhex's binary image of a HEX file (kFlashSize bytes, 0xFF where it holds nothing).
std::string IntelHexImage(const std::string& hex);

// Faults made by a function that changes the defaults.
template <class F>
FlashLoaderFaults With(F change)
{
    FlashLoaderFaults f;
    change(f);
    return f;
}

class FlashEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one update against a new loader with the given faults.
    int Flash(const FlashLoaderFaults& faults, const std::string& hex, unsigned* rate,
              bool bootCode = false, int abortAt = -1);
    int Flash(const FlashLoaderFaults& faults, const std::string& hex);

    // One block at 0x0100.
    std::string SmallHex();
    // Blocks at 0x0000 and 0x8000.
    std::string TwoBlockHex();

    std::unique_ptr<SimulatedFlashLoader> loader_;
    std::unique_ptr<Status> status_;
    int quietScale_ = kQuietScale;  // for the loader of the next Flash()
};

}  // namespace flashtest
