// The simulated phone as the installer's probe and a dial see it: its identification at its own
// rate and silence at any other, echo until ATE0, the Pactor and Matys commands, the dial's
// answers and the line log.
#include "testkit/modem/simulatedphone.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

using kelvo::test::SimulatedPhone;

namespace {

speed_t Code(unsigned rate)
{
    switch (rate) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

// The port side of the phone, opened raw at a rate.
class Port {
public:
    Port(const std::string& path, unsigned rate)
    {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        termios tio;
        tcgetattr(m_fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
        SetRate(rate);
    }
    ~Port() { close(m_fd); }

    // 0: the rate pppd sets to drop DTR.
    void SetRate(unsigned rate)
    {
        termios tio;
        tcgetattr(m_fd, &tio);
        cfsetispeed(&tio, rate == 0 ? B0 : Code(rate));
        cfsetospeed(&tio, rate == 0 ? B0 : Code(rate));
        tcsetattr(m_fd, TCSANOW, &tio);
    }

    void Write(const std::string& bytes)
    {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(m_fd, bytes.data(), bytes.size()));
    }

    // What comes until text has come (or the time is up).
    std::string ReadUntil(const std::string& text, int timeoutMs = 20000)
    {
        return ReadUntilOn(m_fd, text, timeoutMs);
    }

    static std::string ReadUntilOn(int fd, const std::string& text, int timeoutMs)
    {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // Sends command and CR LF, and collects what comes until a final answer ends the reply, or
    // until quietMs pass without a byte (how silence is told).
    std::string Exchange(const std::string& command, int quietMs = 3000)
    {
        std::string out = command + "\r\n";
        EXPECT_EQ(static_cast<ssize_t>(out.size()), write(m_fd, out.data(), out.size()));
        std::string reply;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                return reply;
            char buf[256];
            ssize_t n = read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return reply;
            reply.append(buf, static_cast<size_t>(n));
            for (const char* end : {"OK\r\n", "ERROR\r\n", "BUSY\r\n", "CARRIER\r\n", "CONNECT "})
                if (reply.find(end) != std::string::npos && reply.size() >= 4 &&
                    reply.compare(reply.size() - 2, 2, "\r\n") == 0)
                    return reply;
        }
    }

private:
    int m_fd = -1;
};

TEST(SimulatedPhoneTest, EachModelNamesItselfAtItsOwnRateOnly)
{
    const struct {
        SimulatedPhone::Model model;
        unsigned rate;
        const char* ati4;
    } cases[] = {
        {SimulatedPhone::Model::Iridium, 19200, "\r\nIRIDIUM 9505A\r\n\r\nOK\r\n"},
        {SimulatedPhone::Model::Gsp1600, 38400, "\r\nGSP-1600\r\n\r\nOK\r\n"},
        {SimulatedPhone::Model::Gsp1700, 38400, "\r\nGSP-1700\r\n\r\nOK\r\n"},
        {SimulatedPhone::Model::Gsp2900, 19200, "\r\nGSP-2900\r\n\r\nOK\r\n"},
        {SimulatedPhone::Model::Telit, 19200, "\r\nDT550/600\r\n\r\nOK\r\n"},
        {SimulatedPhone::Model::Thuraya, 19200, "\r\nTHURAYA SO-2510\r\n\r\nOK\r\n"},
        {SimulatedPhone::Model::Matys, 9600, "\r\nOK\r\n"},
        {SimulatedPhone::Model::Pactor, 57600, "\r\nPTC-IIusb\r\n\r\nOK\r\n"},
        {SimulatedPhone::Model::Hayes, 57600, "\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ati4);
        SimulatedPhone phone(c.model, "COM4");
        {
            Port wrong(phone.Pair().SlavePath(), c.rate == 19200 ? 38400 : 19200);
            EXPECT_EQ("", wrong.Exchange("ATI4", 150));
        }
        Port port(phone.Pair().SlavePath(), c.rate);
        EXPECT_EQ("AT\r\n\r\nOK\r\n", port.Exchange("AT")) << "echo is on at first";
        EXPECT_EQ("ATE0\r\n\r\nOK\r\n", port.Exchange("ATE0"));
        EXPECT_EQ(c.ati4, port.Exchange("ATI4"));
        EXPECT_EQ("\r\nOK\r\n", port.Exchange("ATZ"));
        EXPECT_EQ("\r\nERROR\r\n", port.Exchange("HELLO"));
        EXPECT_EQ((std::vector<std::string>{"AT", "ATE0", "ATI4", "ATZ", "HELLO"}), phone.Lines());
    }
}

TEST(SimulatedPhoneTest, PactorAndMatysCommands)
{
    {
        SimulatedPhone pactor(SimulatedPhone::Model::Pactor, "COM3");
        Port port(pactor.Pair().SlavePath(), 57600);
        port.Exchange("ATE0");
        EXPECT_EQ("\r\nOK\r\n", port.Exchange("AT&Q"));
        EXPECT_EQ("\r\nOK\r\n", port.Exchange("SERB 57600"));
    }
    {
        SimulatedPhone iridium(SimulatedPhone::Model::Iridium, "COM3");
        Port port(iridium.Pair().SlavePath(), 19200);
        port.Exchange("ATE0");
        EXPECT_EQ("\r\nERROR\r\n", port.Exchange("SERB 57600")) << "a Pactor command";
    }
    SimulatedPhone matys(SimulatedPhone::Model::Matys, "COM3");
    Port port(matys.Pair().SlavePath(), 9600);
    port.Exchange("ATE0");
    EXPECT_EQ("\r\nMATYS QIRI\r\n\r\nOK\r\n", port.Exchange("\r\n\r\n*l64"));
}

TEST(SimulatedPhoneTest, DialsAreAnsweredAsSetAndConnectedPhonesTakeNoMoreCommands)
{
    const struct {
        SimulatedPhone::DialAnswer answer;
        const char* reply;
    } cases[] = {{SimulatedPhone::DialAnswer::Busy, "\r\nBUSY\r\n"},
                 {SimulatedPhone::DialAnswer::NoCarrier, "\r\nNO CARRIER\r\n"},
                 {SimulatedPhone::DialAnswer::Connect, "\r\nCONNECT 19200\r\n"}};
    for (const auto& c : cases) {
        SimulatedPhone phone(SimulatedPhone::Model::Iridium, "COM7");
        phone.SetDialAnswer(c.answer);
        Port port(phone.Pair().SlavePath(), 19200);
        port.Exchange("ATE0");
        EXPECT_EQ(c.reply, port.Exchange("ATDT0088160000500"));
        EXPECT_TRUE(phone.WaitForLine("ATDT0088160000500"));
        if (c.answer == SimulatedPhone::DialAnswer::Connect) {
            EXPECT_EQ("", port.Exchange("AT", 150));
            EXPECT_EQ(2u, phone.Lines().size());
        }
    }
}

TEST(SimulatedPhoneTest, ACallCarriesItsBytesToAProgramUntilItHangsUp)
{
    SimulatedPhone phone(SimulatedPhone::Model::Iridium, "COM7");
    const std::string received = kelvo::test::TempPath("received");
    // The far end answers, takes five bytes and hangs up.
    phone.SetCallProgram({"sh", "-c", "printf 'far end here'; head -c 5 > \"$0\"", received});
    Port port(phone.Pair().SlavePath(), 19200);
    port.Exchange("ATE0");
    // The far end's first bytes may come in the same read as the CONNECT line.
    std::string answer = port.Exchange("ATDT0088160000500");
    EXPECT_EQ(0u, answer.find("\r\nCONNECT 19200\r\n")) << answer;
    if (answer.find("far end here") == std::string::npos)
        answer += port.ReadUntil("far end here");
    EXPECT_EQ("\r\nCONNECT 19200\r\nfar end here", answer);
    port.Write("AT\r\n\x7e\xff");  // on line, commands are data
    EXPECT_TRUE(kelvo::test::WaitForFileContent(received, std::string("AT\r\n\x7e", 5)));
    EXPECT_NE(std::string::npos, port.ReadUntil("\r\nNO CARRIER\r\n").find("\r\nNO CARRIER\r\n"));
    EXPECT_FALSE(phone.Online());
    // What the port still meant for the far end (pppd's last LCP frames, with "at" in their
    // text) is no command, and does not spoil the next one.
    const char frame[] = "\x7e\xff\x7d\x23\xc0\x21\x05\x02\x00\x2b"
                         "Failed to authenticate ourselves to peer\x7e";
    port.Write(std::string(frame, sizeof frame - 1));
    EXPECT_EQ("\r\nOK\r\n", port.Exchange("AT+CBST=71,0,1")) << "back to taking commands";
    EXPECT_EQ("AT+CBST=71,0,1", phone.Lines().back());
    EXPECT_EQ("\r\nOK\r\n", port.Exchange("AT"));
}

TEST(SimulatedPhoneTest, ACallToATerminalEndsWhenThePortDropsDtr)
{
    // The far end: a terminal whose other side the test holds.
    int far = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    ASSERT_EQ(0, grantpt(far));
    ASSERT_EQ(0, unlockpt(far));
    int keep = open(ptsname(far), O_RDWR | O_NOCTTY);  // the terminal stays while the call comes and goes
    SimulatedPhone phone(SimulatedPhone::Model::Iridium, "COM7");
    phone.SetCallTerminal(ptsname(far));
    Port port(phone.Pair().SlavePath(), 19200);
    port.Exchange("ATE0");
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ("\r\nCONNECT 19200\r\n", port.Exchange("ATDT0088160000500"));
        port.Write("to the far end");
        EXPECT_NE(std::string::npos, Port::ReadUntilOn(far, "to the far end", 20000).find("to the far end"));
        ASSERT_EQ(5, write(far, "back!", 5));
        EXPECT_NE(std::string::npos, port.ReadUntil("back!").find("back!"));
        // pppd's hang-up: the rate set to 0 for a moment.
        port.SetRate(0);
        EXPECT_NE(std::string::npos, port.ReadUntil("\r\nNO CARRIER\r\n").find("\r\nNO CARRIER\r\n"));
        port.SetRate(19200);
        EXPECT_FALSE(phone.Online());
    }
    close(keep);
    close(far);
}

}  // namespace
