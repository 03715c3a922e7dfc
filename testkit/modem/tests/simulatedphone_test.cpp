// The simulated phone as the installer's probe and a dial see it: its identification at its own
// rate and silence at any other, echo until ATE0, the Pactor and Matys commands, the dial's
// answers and the line log.
#include "testkit/modem/simulatedphone.h"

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
        cfsetispeed(&tio, Code(rate));
        cfsetospeed(&tio, Code(rate));
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~Port() { close(m_fd); }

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

}  // namespace
