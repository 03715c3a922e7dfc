/*
 * Builds HEX files with srec_cat, turns them into reference images with Python's intelhex, and
 * runs single updates against a simulated loader. Flash() starts a new loader on COM9 and passes
 * the engine Record with a new Status; both stay in loader_ and status_ for the test until the
 * next call. FlashClock's settings outlive a test, so TearDown puts them back.
 */
#include "tolvimar/tests/flashtesting.h"

#include "testkit/harness/testenv.h"

#include <algorithm>

namespace flashtest {

int Status::Count(int event)
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const Event& e) { return e.event == event; }));
}

std::vector<Event> Status::Events()
{
    std::lock_guard<std::mutex> lock(mutex);
    return events;
}

bool Record(void* status, int event, int value, intptr_t data)
{
    Status* s = static_cast<Status*>(status);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->events.push_back({event, value, data});
    // The event is stored before the answer, so an aborted run's list ends with the event that
    // stopped it.
    return event != s->abortAt;
}

std::string MakeHex(const std::string& name, const std::string& generate)
{
    std::string path = kelvo::test::TempPath(name);
    std::string cmd = "srec_cat " + generate + " -o '" + path + "' -intel --address-length=3";
    // EXPECT, since ASSERT cannot be used in a function returning a value; the path is returned
    // even on failure.
    EXPECT_EQ(kelvo::test::RunCommand(cmd), 0) << cmd;
    return path;
}

std::string FirmwareHex()
{
    // End addresses are exclusive. The fourth range crosses 0x10000; the last puts 3 bytes below
    // 0x1C000 and 5 from there on.
    return MakeHex("firmware.hex",
                   "-generate 0x0000 0x1234 -repeat-string Orrindale "
                   "-generate 0x3F10 0x4321 -repeat-data 0 1 2 3 4 5 6 7 8 9 "
                   "-generate 0x43A0 0x4410 -constant 0x00 "
                   "-generate 0xFF70 0x10390 -repeat-string segment "
                   "-generate 0x1BFFD 0x1C005 -constant 0xA5");
}

std::string IntelHexImage(const std::string& hex)
{
    // Debian's interpreter, which has the python3-intelhex package.
    std::string bin = hex + ".ref";
    std::string cmd = "/usr/bin/python3 -c \"import sys; from intelhex import IntelHex; "
                      "ih = IntelHex(sys.argv[1]); ih.padding = 0xFF; "
                      "ih.tobinfile(sys.argv[2], start=0, size=" +
                      std::to_string(kFlashSize) + ")\" '" + hex + "' '" + bin + "'";
    EXPECT_EQ(kelvo::test::RunCommand(cmd), 0) << cmd;
    return kelvo::test::ReadFile(bin);
}

void FlashEngineTest::SetUp()
{
    FlashClock::SetPauseScale(kPauseScale);
    FlashClock::SetPauseHook(&SimulatedFlashLoader::SettleAll);
}

void FlashEngineTest::TearDown()
{
    // The loader goes first, as its quiet callback sets the limit scale that is reset below.
    loader_.reset();
    FlashClock::SetPauseHook(nullptr);
    FlashClock::SetScale(1);
}

int FlashEngineTest::Flash(const FlashLoaderFaults& faults, const std::string& hex,
                           unsigned* rate, bool bootCode, int abortAt)
{
    // reset(new ...) alone would build the new loader while the old one still held COM9.
    loader_.reset();
    FlashClock::SetLimitScale(1);
    loader_.reset(new SimulatedFlashLoader("COM9", faults, kFlashSize));
    // Copied so the callback does not reach into the fixture; a changed quietScale_ counts from
    // the next Flash().
    const int quietScale = quietScale_;
    loader_->OnQuiet([quietScale](bool quiet) { FlashClock::SetLimitScale(quiet ? quietScale : 1); });
    status_.reset(new Status);
    status_->abortAt = abortAt;
    return FlashDevice("\\\\.\\COM9", hex.c_str(), bootCode, rate, Record, status_.get());
}

int FlashEngineTest::Flash(const FlashLoaderFaults& faults, const std::string& hex)
{
    unsigned rate = 115200;
    return Flash(faults, hex, &rate);
}

std::string FlashEngineTest::SmallHex()
{
    return MakeHex("small.hex", "-generate 0x0100 0x0180 -constant 0x42");
}

std::string FlashEngineTest::TwoBlockHex()
{
    return MakeHex("two.hex", "-generate 0x0000 0x0100 -constant 1 -generate 0x8000 0x8010 "
                              "-constant 2");
}

}  // namespace flashtest
