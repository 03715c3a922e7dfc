// From the installer to a dial: an entry made for a provider of "dialprep.ini" and an
// installed modem is dialled as a transfer dials it (the program's dial-up link), by a
// stand-in pppd that runs the connect line of the peer we ship (chat with our script) on the
// simulated phone's pseudo-terminal at the rate pppd was given.
#include "dialprep/dunentrynt5.h"
#include "dialprep/modemregistry.h"

#include "dialpreptest.h"
#include "pppdstandin.h"
#include "kelvo/transfer/dialuplink.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/simulatedphone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

using kelvo::test::ReadFile;
using kelvo::test::SimulatedPhone;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

const char* const kModem = "QTK Iridium Direct Connect";

class DialTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        m_bin = TempPath("bin");
        ASSERT_EQ(0, mkdir(m_bin.c_str(), 0700));
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (m_bin + ":" + m_path).c_str(), 1);
        InstallPppdStandIn(m_bin, TempPath("peers"));

        WriteProviderList("NumProviders=1\n[Iridium]\nProvider=QTK Iridium Direct Connect\n"
                          "DialNo=0088160000500\nModemInit=+CBST=71,0,1\nRadio=0\nType=IRIDIUM\n"
                          "NumRadios=0\n[Radios]\n");
        ASSERT_EQ(0, InstallModem(kModem, "COM7", 19200));
        CDunEntryNT5(kModem, "QTK Iridium Direct Connect", "", 0);
        ASSERT_TRUE(boxes.empty());
    }

    void TearDown() override
    {
        setenv("PATH", m_path.c_str(), 1);
        unsetenv("KELVO_TEST_PEERS");
        DialprepTest::TearDown();
    }

    // Dials the entry as a transfer does and waits for the dial's end; the connection in handle.
    int Dial(HRASCONN& handle)
    {
        RASDIALPARAMSA params;
        std::memset(&params, 0, sizeof params);
        params.dwSize = sizeof params;
        std::strcpy(params.szEntryName, "QTK Iridium Direct Connect");
        CDialupLink::ResetDialStatus();
        handle = nullptr;
        DWORD rc = RasDialA(nullptr, nullptr, &params, 0, reinterpret_cast<void*>(&RasDialCallback),
                            &handle);
        EXPECT_EQ(0u, rc);
        if (rc != 0)
            return CDialupLink::DialFailed;
        CDialupLink::Notice notice;
        while (CDialupLink::NextNotice(notice, 30000))
            if (notice.result != CDialupLink::Pending)
                return notice.result;
        ADD_FAILURE() << "the dial never ended";
        return CDialupLink::Pending;
    }

    std::string m_bin, m_path;
};

TEST_F(DialTest, ThePhoneGetsTheInitLineAndTheNumberAndTheDialConnects)
{
    SimulatedPhone phone(SimulatedPhone::Model::Iridium, "COM7");
    HRASCONN handle = nullptr;
    ASSERT_EQ(CDialupLink::DialConnected, Dial(handle));
    EXPECT_EQ((std::vector<std::string>{"AT+CBST=71,0,1", "ATDT0088160000500"}), phone.Lines());

    std::string args = ReadFile(m_bin + "/args");
    EXPECT_EQ("call\nkelvo-modem\n" + phone.Pair().SlavePath() +
                  "\n19200\ncrtscts\ndefaultroute\nusepeerdns\nnodetach\nlogfd\n1\n",
              args);
    HangUpConnection(handle);
    RASCONNSTATUSA status;
    status.dwSize = sizeof status;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), RasGetConnectStatusA(handle, &status));
}

TEST_F(DialTest, BusyAndNoCarrierFailTheDialWithTheirCodes)
{
    const struct {
        SimulatedPhone::DialAnswer answer;
        int error;
    } cases[] = {{SimulatedPhone::DialAnswer::Busy, ERROR_LINE_BUSY},
                 {SimulatedPhone::DialAnswer::NoCarrier, ERROR_NO_CARRIER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SimulatedPhone phone(SimulatedPhone::Model::Iridium, "COM7");
        phone.SetDialAnswer(c.answer);
        HRASCONN handle = nullptr;
        EXPECT_EQ(CDialupLink::DialFailed, Dial(handle));
        EXPECT_EQ(c.error, CDialupLink::LastError());
        EXPECT_TRUE(phone.WaitForLine("ATDT0088160000500"));
        RasHangUpA(handle);
    }
}

TEST_F(DialTest, APhoneAtAnotherRateNeverAnswersAndTheDialFails)
{
    // A GSP-1600 listens at 38400; the modem's settings say 19200.
    SimulatedPhone phone(SimulatedPhone::Model::Gsp1600, "COM7");
    HRASCONN handle = nullptr;
    EXPECT_EQ(CDialupLink::DialFailed, Dial(handle));
    EXPECT_EQ(ERROR_NO_ANSWER, CDialupLink::LastError());
    EXPECT_TRUE(phone.Lines().empty());
    RasHangUpA(handle);
}

}  // namespace
