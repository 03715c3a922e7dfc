// The flash engine against the simulated flash loader on pseudo-terminals: a whole update whose
// flash image equals Python intelhex's conversion of the HEX file, the rate agreement, and the
// handshake's faults. The fixture runs the engine's pauses fast, and its time limits only while
// the loader keeps quiet (flashtesting.h).
#include "tolvimar/tests/flashtesting.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace flashtest;

TEST_F(FlashEngineTest, UpdateWritesTheImageOfTheHexFile)
{
    std::string hex = FirmwareHex();
    std::string expected = IntelHexImage(hex);
    ASSERT_EQ(expected.size(), kFlashSize);

    unsigned rate = 115200;
    ASSERT_EQ(Flash(FlashLoaderFaults(), hex, &rate), FLASH_OK);
    EXPECT_EQ(rate, 115200u);
    ASSERT_TRUE(loader_->WaitEnded(5000));
    EXPECT_TRUE(loader_->Image() == expected) << "flash image differs from intelhex's";

    SimulatedFlashLoader::Log log = loader_->GetLog();
    EXPECT_EQ(log.commands.front(), "AT*FS");
    EXPECT_EQ(log.commands.back(), "ATFLEND");
    EXPECT_EQ(log.handshakeRate, 19200u);
    EXPECT_EQ(log.rateCodes, "M");
    EXPECT_FALSE(log.bootCode);
    EXPECT_EQ(log.garbled, 0);
    ASSERT_FALSE(log.blocks.empty());
    for (const auto& b : log.blocks) {
        EXPECT_TRUE(b.accepted);
        EXPECT_EQ(b.tries, 1);
        EXPECT_EQ(b.hostRate, 115200u);
    }

    // Progress: handshake events, then programming with the rate and the file, one event per
    // block with its address and a rising percentage, and the end.
    std::vector<Event> ev = status_->Events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev.front().event, FLASH_EVENT_HANDSHAKING);
    auto programming = std::find_if(ev.begin(), ev.end(),
                                    [](const Event& e) { return e.event == FLASH_EVENT_PROGRAMMING; });
    ASSERT_NE(programming, ev.end());
    EXPECT_EQ((programming - 1)->event, FLASH_EVENT_HANDSHAKE_DONE);
    EXPECT_EQ(programming->value, 115200);
    EXPECT_STREQ(reinterpret_cast<const char*>(programming->data), hex.c_str());
    size_t block = 0;
    int last = 0;
    for (auto it = programming + 1; it != ev.end() - 1; ++it) {
        ASSERT_EQ(it->event, FLASH_EVENT_BLOCK_DONE);
        ASSERT_LT(block, log.blocks.size());
        EXPECT_EQ(static_cast<uint32_t>(it->data), log.blocks[block++].address);
        EXPECT_GE(it->value, last);
        EXPECT_LE(it->value, 100);
        last = it->value;
    }
    EXPECT_EQ(block, log.blocks.size());
    EXPECT_EQ(ev.back().event, FLASH_EVENT_IMAGE_DONE);
    EXPECT_EQ(ev.back().value, 100);
    EXPECT_EQ(static_cast<uint32_t>(ev.back().data), log.blocks.back().address);
}

TEST_F(FlashEngineTest, RateIsTheLowerOfRequestedAndTop)
{
    std::string hex = SmallHex();
    struct Case {
        unsigned requested;
        const char* answers;
        int result;
        unsigned agreed;
        char code;
    } cases[] = {
        {115200, "K", FLASH_OK, 38400, 'K'},
        {19200, "M", FLASH_OK, 19200, 'J'},
        {57600, "M", FLASH_OK, 57600, 'L'},
        {9600, "J", FLASH_OK, 9600, 'I'},
        {115200, "J", FLASH_OK, 19200, 'J'},
        {115200, "XXK", FLASH_OK, 38400, 'K'},  // two answers that are no rate, then one
        {115200, "XXX", FLASH_HANDSHAKE_FAILURE, 0, 0},
        // Below 9600 there is no code: the rate's low byte goes out and this loader refuses it.
        {4800, "M", FLASH_HANDSHAKE_FAILURE, 0, static_cast<char>(4800 & 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.requested << " " << c.answers);
        FlashLoaderFaults faults;
        faults.rateAnswers = c.answers;
        unsigned rate = c.requested;
        EXPECT_EQ(Flash(faults, hex, &rate), c.result);
        SimulatedFlashLoader::Log log = loader_->GetLog();
        EXPECT_EQ(log.rateCodes, c.code ? std::string(1, c.code) : std::string());
        if (c.result == FLASH_OK) {
            EXPECT_EQ(rate, c.agreed);
            EXPECT_EQ(log.agreedRate, c.agreed);
            ASSERT_EQ(log.blocks.size(), 1u);
            EXPECT_EQ(log.blocks[0].hostRate, c.agreed);
        }
        EXPECT_EQ(log.rateQueries, std::min<int>(3, static_cast<int>(std::string(c.answers).size())));
    }
}

TEST_F(FlashEngineTest, HandshakeFaults)
{
    std::string hex = SmallHex();
    struct Case {
        const char* what;
        FlashLoaderFaults faults;
        bool bootCode;
        int result;
        int slowPollEvents;
        bool bootCodeSeen;  // the loader understood "ATN\r"
    };
    Case cases[] = {
        {"no answer", With([](FlashLoaderFaults& f) { f.noAnswer = true; }), false,
         FLASH_HANDSHAKE_FAILURE, 1, false},
        {"ready after 8 s of polling", With([](FlashLoaderFaults& f) { f.readyAfterPolls = 800; }),
         false, FLASH_OK, 1, false},
        {"ready after 7 s of polling", With([](FlashLoaderFaults& f) { f.readyAfterPolls = 700; }),
         false, FLASH_OK, 0, false},
        {"rate code refused", With([](FlashLoaderFaults& f) { f.refuseRateCode = true; }), false,
         FLASH_HANDSHAKE_FAILURE, 0, false},
        {"boot code accepted", FlashLoaderFaults(), true, FLASH_OK, 0, true},
        {"boot code refused", With([](FlashLoaderFaults& f) { f.refuseBootCode = true; }), true,
         FLASH_HANDSHAKE_FAILURE, 0, true},
        // The loader listens at another rate than agreed: "ATN\r" arrives garbled, no reply.
        {"wrong rate with boot code", With([](FlashLoaderFaults& f) { f.wrongRate = 57600; }), true,
         FLASH_HANDSHAKE_FAILURE, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned rate = 115200;
        EXPECT_EQ(Flash(c.faults, hex, &rate, c.bootCode), c.result);
        EXPECT_EQ(status_->Count(FLASH_EVENT_SLOW_POLL), c.slowPollEvents);
        if (c.result == FLASH_OK) {
            EXPECT_TRUE(loader_->WaitEnded(5000));
        }
        SimulatedFlashLoader::Log log = loader_->GetLog();
        EXPECT_EQ(log.bootCode, c.bootCodeSeen);
        EXPECT_EQ(log.ended, c.result == FLASH_OK);
        if (c.faults.noAnswer) {
            EXPECT_EQ(log.polls, 1500);  // 15000 ms of 10 ms pauses
            EXPECT_EQ(log.rateQueries, 0);
        }
        EXPECT_EQ(status_->Count(FLASH_EVENT_HANDSHAKE_DONE), c.result == FLASH_OK ? 1 : 0);
    }
}

TEST_F(FlashEngineTest, EchoesAndNoiseAroundReplies)
{
    // The rate query reads single bytes and meets each answer in turn.
    std::string hex = TwoBlockHex();
    FlashLoaderFaults echo;
    echo.echo = true;
    EXPECT_EQ(Flash(echo, hex), FLASH_OK);
    EXPECT_TRUE(loader_->WaitEnded(5000));
    SimulatedFlashLoader::Log log = loader_->GetLog();
    EXPECT_EQ(log.rateQueries, 2);  // the echoed "D" spoils the first query
    EXPECT_EQ(log.blocks.size(), 2u);
    EXPECT_TRUE(log.ended);

    FlashLoaderFaults noise;
    noise.noise = "\r\n";  // "\r\nOK\r\n", "\r\nG", ...
    EXPECT_EQ(Flash(noise, hex), FLASH_OK);
    EXPECT_TRUE(loader_->WaitEnded(5000));
    log = loader_->GetLog();
    EXPECT_EQ(log.rateQueries, 3);  // '\r' and '\n' spoil two queries; the third reads 'M'
    EXPECT_EQ(log.blocks.size(), 2u);
    EXPECT_TRUE(log.ended);
}

TEST(FlashResultText, EveryCode)
{
    const char* texts[] = {"Update successful",
                           "Handshake failure",
                           "Aborted by user",
                           "Bad .HEX file",
                           "Failure to verify update",
                           "Timeout when trying to update device",
                           "Unable to open .HEX file",
                           "Unable to open port"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(FlashResultText(i), texts[i]);
    EXPECT_STREQ(FlashResultText(-1), "Unknown update error");
    EXPECT_STREQ(FlashResultText(8), "Unknown update error");
}

