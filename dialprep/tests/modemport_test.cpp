// The installer's modem conversation over pseudo-terminals, on the fast clock (the simulated
// phones answer within the one-second wait): which phone answers at which speed, ports that
// answer nothing or cannot be opened, and the Pactor controller's preparation byte for byte.
#include "dialprep/modemport.h"

#include "dialprep/installerclock.h"
#include "dialpreptest.h"
#include "testkit/modem/ptypair.h"
#include "testkit/modem/simulatedphone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using kelvo::test::PtyPair;
using kelvo::test::SimulatedPhone;
using Model = SimulatedPhone::Model;

namespace {

class ModemPortTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        InstallerClock::SetScale(5);
    }
    void TearDown() override
    {
        InstallerClock::SetScale(1);
        DialprepTest::TearDown();
    }
};

bool StartsWith(const std::string& s, const std::string& p)
{
    return s.compare(0, p.size(), p) == 0;
}

TEST_F(ModemPortTest, IdentifyPhoneTellsEachModelAtItsSpeed)
{
    struct Case {
        Model model;
        const char* settings;
        bool matys;
        const char* prefix;    // the result begins so
        const char* contains;  // and holds this
    };
    const Case cases[] = {
        {Model::Iridium, "19200,N,8,1", false, "", "IRIDIUM 9505A"},
        {Model::Gsp1600, "38400,N,8,1", false, "Globalstar ", "GSP-1600"},
        {Model::Gsp2900, "19200,N,8,1", false, "Globalstar ", "GSP-2900"},
        {Model::Telit, "19200,N,8,1", false, "Telit ", "DT550/600"},
        {Model::Thuraya, "19200,N,8,1", false, "", "THURAYA SO-2510"},
        {Model::Pactor, "57600,N,8,1", false, "", "PTC-IIUSB"},
        {Model::Matys, "9600,N,8,1", true, "", "MATYS QIRI"},
        // A bare "OK" to the first query: the generic modem at once.
        {Model::Hayes, "57600,N,8,1", false, "Generic Hayes compatible modem", ""},
        // At a speed the phone does not run at it says nothing.
        {Model::Iridium, "57600,N,8,1", false, "NONE", ""},
        {Model::Thuraya, "9600,N,8,1", true, "NONE", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " " + std::to_string(static_cast<int>(c.model)));
        SimulatedPhone phone(c.model, "COM3");
        CModemPort port;
        std::string id = port.IdentifyPhone(
            3, c.settings, c.matys ? CModemPort::MatysQueries() : CModemPort::StandardQueries());
        EXPECT_TRUE(StartsWith(id, c.prefix)) << id;
        EXPECT_NE(std::string::npos, id.find(c.contains)) << id;
        EXPECT_FALSE(port.Control().GetPortOpen());
        // The closing "ATZ" went out whatever was found.
        if (std::string(c.prefix) != "NONE") {
            EXPECT_TRUE(phone.WaitForLine("ATZ"));
        }
    }
}

TEST_F(ModemPortTest, PortsThatAnswerNothingOrDoNotOpenAreNone)
{
    CModemPort port;
    // Not in the port table.
    EXPECT_EQ("NONE", port.IdentifyPhone(30, "57600,N,8,1", CModemPort::StandardQueries()));

    // Silent.
    PtyPair silent("COM4");
    EXPECT_EQ("NONE", port.IdentifyPhone(4, "19200,N,8,1", CModemPort::StandardQueries()));

    // Busy: another handle holds it.
    platform::CommControl other;
    other.SetCommPort(4);
    other.SetPortOpen(true);
    EXPECT_EQ("NONE", port.IdentifyPhone(4, "19200,N,8,1", CModemPort::StandardQueries()));
}

// A modem that keeps echoing (it ignores "ATE0") and has no identification: every reply
// starts with the echoed command, so none is exactly an OK, and the answer is "NONE".
TEST_F(ModemPortTest, AModemThatKeepsEchoingIsNotTakenForAGenericModem)
{
    PtyPair pair("COM5");
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        std::string line;
        while (!stop) {
            std::string got = pair.Read(64, 20, true);
            for (char ch : got) {
                if (ch == '\n')
                    continue;
                if (ch != '\r') {
                    line += ch;
                    continue;
                }
                pair.Write(line + "\r\r\nOK\r\n");
                line.clear();
            }
        }
    });
    CModemPort port;
    EXPECT_EQ("NONE", port.IdentifyPhone(5, "57600,N,8,1", CModemPort::StandardQueries()));
    stop = true;
    peer.join();
}

TEST_F(ModemPortTest, PactorControllerIsSwitchedTo57600AndGetsItsInitInUpperCase)
{
    SimulatedPhone phone(Model::Pactor, "COM6");
    InstallModem("SCS Pactor Modem", "COM6", 57600);
    CModemPort port;
    ASSERT_TRUE(port.SetPactorSerialSpeed("SCS Pactor Modem"));
    EXPECT_TRUE(port.Control().GetPortOpen());
    EXPECT_EQ("57600,N,8,1", port.Control().GetSettings());
    EXPECT_EQ(platform::CommControl::HandshakeRtsCts, port.Control().GetHandshaking());
    port.SendInitToModem("&k3*myab1cd:1");
    port.SendInitToModem("at%b");
    ASSERT_TRUE(phone.WaitForLine("AT%B"));
    std::vector<std::string> lines = phone.Lines();
    std::vector<std::string> expected = {"AT&Q", "SERB 57600", "AT", "AT&K3*MYAB1CD:1", "AT%B"};
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(lines.end() - expected.size(), lines.end()));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ModemPortTest, APactorModemWithoutAUsablePortIsReportedByItsPort)
{
    CModemPort port;
    // Installed on a port that is not there.
    InstallModem("SCS Pactor Modem", "COM9", 57600);
    EXPECT_FALSE(port.SetPactorSerialSpeed("SCS Pactor Modem"));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("COM9")) << boxes[0];
    EXPECT_FALSE(port.Control().GetPortOpen());

    // Not installed at all: no port.
    boxes.clear();
    EXPECT_FALSE(port.SetPactorSerialSpeed("Another Modem"));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].find("COM0")) << boxes[0];
}

}  // namespace
