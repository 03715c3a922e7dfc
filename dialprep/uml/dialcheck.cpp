// A whole real dial, run by guest.sh inside a User-Mode Linux guest (the only place here with
// PPP in the kernel) as an ordinary user in dip and dialout: the dial-up installer's Iridium
// entry with its default credentials is dialled by Debian's pppd through our peer kelvo-modem,
// over the simulated phone to an answering pppd in another network namespace, behind which the
// gateway simulator listens. The first transfer sends its mail and is cut (the far pppd is
// ended while the download waits); the next one resumes and brings the mail once.
//
// Outside the guest (no KELVO_UML_PHONE) it is skipped.
#include "dialprep/dunentrynt5.h"
#include "dialprep/tests/dialpreptest.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/mailthread.h"
#include "kelvo/transfer/tests/resultsink.h"
#include "kelvo/transfer/tests/transfer_fixture.h"
#include "platform/serial/comportmap.h"

#include <wx/event.h>
#include <wx/init.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

wxInitializer g_wx;

using namespace transfertest;
using Clock = std::chrono::steady_clock;

const char* const kModem = "QTK Iridium Direct Connect";

// The installer tests' ways of writing the provider list and installing a modem.
struct Installer : DialprepTest {
    using DialprepTest::InstallModem;
    using DialprepTest::WriteProviderList;
    void TestBody() override {}
};

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

class UmlDial : public TransferTest {
protected:
    void SetUp() override
    {
        if (Env("KELVO_UML_PHONE").empty())
            GTEST_SKIP() << "runs inside the User-Mode Linux guest of `make check-uml-dial`";
        TransferTest::SetUp();
        ASSERT_NE(0u, geteuid()) << "kelvo dials as an ordinary user";
        ASSERT_EQ(0, chdir(kelvo::test::TempDir().c_str()));

        // What the installer's Quick Install leaves: the modem on COM7 and its entry.
        ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Register("COM7", Env("KELVO_UML_PHONE")));
        Installer::WriteProviderList(
            "NumProviders=1\n[Iridium]\nProvider=QTK Iridium Direct Connect\n"
            "DialNo=0088160000500\nModemInit=+CBST=71,0,1\nRadio=0\nType=IRIDIUM\n"
            "NumRadios=0\n[Radios]\n");
        ASSERT_LE(0, Installer::InstallModem(kModem, "COM7", 19200));
        CDunEntryNT5(kModem, "QTK Iridium Direct Connect", "", 0);

        WriteFile(CInit::GetNetIniPath(), "[HOSTS]\r\nfar=" + Env("KELVO_UML_GATEWAY") + "\r\n");
        Settings([&](CRegistry& s) {
            s.Gateway.gateway = "far";
            s.Gateway.xport = std::atoi(Env("KELVO_UML_GATEWAY_PORT").c_str());
            s.Gateway.xfer_timeout = 60;
            s.Gateway.connection_timeout = 30;
            s.Connection.type = 2;  // Iridium: the built-in account, as the installer leaves it
            s.Connection.username = "";
            s.Connection.password = "";
            s.Connection.connection = "QTK Iridium Direct Connect";
            s.Connection.comtimeout = 10;
            s.Mail.blockrestart = false;
        });
    }

    std::string GatewayLog() const { return ReadFile(Env("KELVO_UML_GATEWAY_LOG")); }
};

TEST_F(UmlDial, TheInstallersIridiumEntryMovesMailBothWaysAndResumesAfterACut)
{
    const std::string out = Message("bob@ship.example", "joe@far.example", "from the boat");
    Queue("Out.Mail", "joe@far.example", out);
    const std::string in = ReadFile(Env("KELVO_UML_INCOMING"));

    // The first transfer sends, then waits in the download until the far end hangs up.
    ResultSink first;
    new CMailThread(&first);
    std::string log;
    ASSERT_TRUE(kelvo::test::WaitForFile(
        Env("KELVO_UML_GATEWAY_LOG"),
        [](const std::string& t) { return t.find("fault: stalling") != std::string::npos; }, &log,
        180000))
        << Log();
    auto cut = Clock::now();
    EXPECT_EQ(CMailThread::Failed, first.Wait(180000)) << Log();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut).count();
    EXPECT_LT(ms, 15000) << "the lost link ends the session, not the 60-second time-out";
    // The far end took the built-in Iridium account that pppd read from the options file.
    EXPECT_EQ(1u, Occurrences(Log(), "14:Authenticated...")) << Log();
    EXPECT_EQ(1u, Occurrences(Log(), "The dial-up link was lost: Dialup Error")) << Log();
    EXPECT_EQ(0u, Occurrences(Log(), "timeout")) << Log();
    EXPECT_TRUE(mailtest::MailFiles(station.Outbox()).empty()) << "the upload went before the cut";
    EXPECT_EQ(1u, Occurrences(GatewayLog(), "upload ")) << GatewayLog();
    EXPECT_TRUE(MailboxContents("bob").empty());
    EXPECT_TRUE(kelvo::test::WaitFor([] { return !IsDialupConnected() && !CDialupLink::Handle(); }));

    // The next transfer dials again and brings the waiting mail, once; nothing is sent twice.
    ResultSink second;
    new CMailThread(&second);
    EXPECT_EQ(CMailThread::Succeeded, second.Wait(180000)) << Log();
    EXPECT_EQ(std::multiset<std::string>{in}, MailboxContents("bob"));
    EXPECT_EQ(1u, Occurrences(GatewayLog(), "upload ")) << GatewayLog();
    EXPECT_EQ(2u, Occurrences(Log(), "Hanging up...") + Occurrences(Log(), "The dial-up link was lost"))
        << Log();
    std::printf("--- kelvo.log ---\n%s--- gateway ---\n%s", Log().c_str(), GatewayLog().c_str());
}

}  // namespace
