// The flash engine's programming faults, files, ports and aborts, each ending in its result
// code, and updates of two ports at once. The fixture runs the engine's pauses fast, and its time
// limits only while the loader keeps quiet (flashtesting.h).
#include "testkit/harness/testenv.h"
#include "tolvimar/tests/flashtesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace flashtest;

TEST_F(FlashEngineTest, ProgrammingFaults)
{
    std::string hex = TwoBlockHex();  // blocks at 0x0000 and 0x8000
    struct Case {
        const char* what;
        FlashLoaderFaults faults;
        int result;
        int refusedEvents;
        int noGoEvents;
        std::vector<int> tries;  // per block the loader saw
        int quietScale = kQuietScale;
    };
    // A late reply races the engine's 20 s limit in real time, so each stays 2 s clear of the
    // limit however loaded the machine is: the 10 s reply comes after 2 s, with the limit run 5
    // times faster (4 s); the 60 s one after 3 s, with the limit run 20 times faster (1 s).
    Case cases[] = {
        {"refused twice, then taken",
         With([](FlashLoaderFaults& f) { f.errorBlocks[1] = 2; }), FLASH_OK, 2, 0, {1, 3}},
        {"refused three times",
         With([](FlashLoaderFaults& f) { f.errorBlocks[1] = 3; }), FLASH_VERIFY_FAILED, 3, 0,
         {1, 3}},
        {"no go-ahead", With([](FlashLoaderFaults& f) { f.noGoBlock = 1; }), FLASH_TIMEOUT, 0, 1,
         {1, 1}},
        {"no reply", With([](FlashLoaderFaults& f) { f.noReplyBlock = 0; }), FLASH_TIMEOUT, 0, 0,
         {1}},
        {"reply after 10 s", With([](FlashLoaderFaults& f) { f.lateBlockReplyMs = 10000 / 5; }),
         FLASH_OK, 0, 0, {1, 1}, 5},
        {"reply after 60 s", With([](FlashLoaderFaults& f) { f.lateBlockReplyMs = 60000 / 20; }),
         FLASH_TIMEOUT, 0, 0, {1}, 20},
        // Listening at the wrong rate the loader never sees "ATFLP\r", so no 'G' comes.
        {"wrong rate", With([](FlashLoaderFaults& f) { f.wrongRate = 9600; }), FLASH_TIMEOUT, 0,
         1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quietScale_ = c.quietScale;
        EXPECT_EQ(Flash(c.faults, hex), c.result);
        EXPECT_EQ(status_->Count(FLASH_EVENT_BLOCK_REFUSED), c.refusedEvents);
        EXPECT_EQ(status_->Count(FLASH_EVENT_NO_GO), c.noGoEvents);
        if (c.result == FLASH_OK) {
            EXPECT_TRUE(loader_->WaitEnded(5000));
        }
        SimulatedFlashLoader::Log log = loader_->GetLog();
        std::vector<int> tries;
        for (const auto& b : log.blocks)
            tries.push_back(b.tries);
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(log.ended, c.result == FLASH_OK);
        if (c.faults.wrongRate) {
            EXPECT_GT(log.garbled, 0);
        }
    }

    // The no-go event carries the percentage reported last and the block's address.
    quietScale_ = kQuietScale;
    FlashLoaderFaults noGo;
    noGo.noGoBlock = 1;
    EXPECT_EQ(Flash(noGo, hex), FLASH_TIMEOUT);
    std::vector<Event> ev = status_->Events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.back().event, FLASH_EVENT_NO_GO);
    EXPECT_EQ(ev.back().data, 0x8000);
    EXPECT_EQ(ev[ev.size() - 2].event, FLASH_EVENT_BLOCK_DONE);
    EXPECT_EQ(ev.back().value, ev[ev.size() - 2].value);
    EXPECT_GT(ev.back().value, 0);
}

TEST_F(FlashEngineTest, FilesPortsAndAborts)
{
    // Only an end record: "ATFLEND\r" straight after the handshake.
    std::string endOnly = kelvo::test::TempPath("end.hex");
    kelvo::test::WriteFile(endOnly, ":00000001FF\n");
    EXPECT_EQ(Flash(FlashLoaderFaults(), endOnly), FLASH_OK);
    ASSERT_TRUE(loader_->WaitEnded(5000));
    SimulatedFlashLoader::Log log = loader_->GetLog();
    EXPECT_TRUE(log.blocks.empty());
    EXPECT_EQ(log.commands, (std::vector<std::string>{"AT*FS", "ATFLEND"}));
    EXPECT_EQ(status_->Events().back().event, FLASH_EVENT_IMAGE_DONE);

    // No end record: the blocks before are sent, then the file is bad.
    std::string twoBlocks = kelvo::test::ReadFile(TwoBlockHex());
    std::string cut = kelvo::test::TempPath("cut.hex");
    kelvo::test::WriteFile(cut, twoBlocks.substr(0, twoBlocks.find(":00000001FF")));
    EXPECT_EQ(Flash(FlashLoaderFaults(), cut), FLASH_BAD_HEX);
    log = loader_->GetLog();
    EXPECT_EQ(log.blocks.size(), 1u);
    EXPECT_FALSE(log.ended);

    std::string hex = TwoBlockHex();
    EXPECT_EQ(Flash(FlashLoaderFaults(), kelvo::test::TempPath("missing.hex")),
              FLASH_HEX_OPEN_FAILED);
    EXPECT_TRUE(loader_->GetLog().commands.empty());
    // A folder opens for reading but is no HEX file: the modem is not put into its loader.
    EXPECT_EQ(Flash(FlashLoaderFaults(), kelvo::test::TempPath("")), FLASH_HEX_OPEN_FAILED);
    EXPECT_TRUE(loader_->GetLog().commands.empty());

    // Aborts answer the progress call with false: the engine stops with 2 where it is.
    struct Abort {
        int event;
        size_t blocks;
    } aborts[] = {{FLASH_EVENT_HANDSHAKING, 0}, {FLASH_EVENT_PROGRAMMING, 0},
                  {FLASH_EVENT_BLOCK_DONE, 1}};
    for (const Abort& a : aborts) {
        unsigned rate = 115200;
        EXPECT_EQ(Flash(FlashLoaderFaults(), hex, &rate, false, a.event), FLASH_ABORTED) << a.event;
        EXPECT_EQ(status_->Events().back().event, a.event);
        EXPECT_EQ(loader_->GetLog().blocks.size(), a.blocks) << a.event;
        EXPECT_FALSE(loader_->GetLog().ended);
    }

    // Ports: none by that name, and one already open.
    unsigned rate = 115200;
    EXPECT_EQ(FlashDevice("\\\\.\\COM77", hex.c_str(), false, &rate, Record, status_.get()),
              FLASH_PORT_OPEN_FAILED);
    SimulatedFlashLoader busy("COM8");
    HANDLE h = CreateFileA("\\\\.\\COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FlashDevice("\\\\.\\COM8", hex.c_str(), false, &rate, nullptr, nullptr),
              FLASH_PORT_OPEN_FAILED);
    CloseHandle(h);
    EXPECT_EQ(FlashDevice("\\\\.\\COM8", hex.c_str(), false, &rate, nullptr, nullptr), FLASH_OK);
}

TEST_F(FlashEngineTest, AHeaderThatCannotBeWritten)
{
    // The line towards the modem is full (nobody reads it): "ATFLP\r" gives up after its 2 s,
    // the 'G' waiting in the input is taken, the header write runs out of its 10 s deadline.
    // Nothing answers, so every limit may run short.
    FlashClock::SetScale(20);
    std::string hex = SmallHex();
    kelvo::test::PtyPair pty("COM61");
    UrsPort port;
    ASSERT_EQ(urs_OpenPort(&port, "\\\\.\\COM61"), URS_OK);
    ASSERT_TRUE(pty.FillFromPort(port.handle));
    ASSERT_TRUE(pty.Write("G"));

    FILE* file = std::fopen(hex.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    Status status;
    FlashProgress progress;
    progress.fn = Record;
    progress.status = &status;
    HexBlockReader reader;
    EXPECT_EQ(FlashProgram(&reader, &port, file, HexBlockReader::kMaxBlock, progress),
              FLASH_TIMEOUT);
    std::fclose(file);
    urs_ClosePort(&port);
    std::vector<Event> ev = status.Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, FLASH_EVENT_HEADER_FAILED);
    EXPECT_EQ(ev[0].value, 0);
    EXPECT_EQ(ev[0].data, 0x0100);
}

TEST_F(FlashEngineTest, TwoPortsAtOnce)
{
    // Real pauses: each update sits out over 2 s of them, its first progress event after 1 s.
    FlashClock::SetPauseScale(1);
    std::string hex = FirmwareHex();
    std::string expected = IntelHexImage(hex);
    std::string imageFile = kelvo::test::TempPath("flash-a.bin");
    SimulatedFlashLoader a("COM31", FlashLoaderFaults(), kFlashSize, imageFile);
    FlashLoaderFaults slower;
    slower.rateAnswers = "K";
    SimulatedFlashLoader b("COM32", slower, kFlashSize);
    Status sa, sb;
    unsigned rateA = 115200, rateB = 115200;
    int resultA = -1, resultB = -1;
    bool bBegunWhenADone = false, aBegunWhenBDone = false;
    std::thread ta([&] {
        resultA = FlashDevice("\\\\.\\COM31", hex.c_str(), false, &rateA, Record, &sa);
        bBegunWhenADone = sb.Count(FLASH_EVENT_HANDSHAKING) > 0;
    });
    std::thread tb([&] {
        resultB = FlashDevice("\\\\.\\COM32", hex.c_str(), false, &rateB, Record, &sb);
        aBegunWhenBDone = sa.Count(FLASH_EVENT_HANDSHAKING) > 0;
    });
    ta.join();
    tb.join();
    EXPECT_EQ(resultA, FLASH_OK);
    EXPECT_EQ(resultB, FLASH_OK);
    EXPECT_EQ(rateA, 115200u);
    EXPECT_EQ(rateB, 38400u);
    ASSERT_TRUE(a.WaitEnded(5000));
    ASSERT_TRUE(b.WaitEnded(5000));
    EXPECT_TRUE(kelvo::test::ReadFile(imageFile) == expected);  // the loader's image file
    EXPECT_TRUE(b.Image() == expected);
    // They ran side by side: neither ended before the other was under way.
    EXPECT_TRUE(bBegunWhenADone);
    EXPECT_TRUE(aBegunWhenBDone);
}

TEST_F(FlashEngineTest, AFailingPortDoesNotHoldUpTheOther)
{
    std::string hex = MakeHex("p.hex", "-generate 0 0x2000 -repeat-string parallel");
    FlashLoaderFaults silent;
    silent.noAnswer = true;
    SimulatedFlashLoader good("COM33");
    SimulatedFlashLoader bad("COM34", silent);
    Status sGood, sBad;
    unsigned rateGood = 115200, rateBad = 115200;
    int resultGood = -1, resultBad = -1;
    std::atomic<bool> goodDone{false}, badDoneFirst{false};
    std::thread tg([&] {
        resultGood = FlashDevice("\\\\.\\COM33", hex.c_str(), false, &rateGood, Record, &sGood);
        goodDone = true;
    });
    std::thread tb([&] {
        resultBad = FlashDevice("\\\\.\\COM34", hex.c_str(), false, &rateBad, Record, &sBad);
        badDoneFirst = !goodDone;
    });
    tg.join();
    tb.join();
    EXPECT_EQ(resultGood, FLASH_OK);
    EXPECT_EQ(resultBad, FLASH_HANDSHAKE_FAILURE);
    EXPECT_FALSE(badDoneFirst);
    EXPECT_TRUE(good.GetLog().ended);
}
