// The probe page's work without its window, over simulated phones on pseudo-terminals on the
// fast clock: the port list on both system families, Start Probe over three ports, and Quick
// Install with the modem-install program (ours, or a script that records its call).
#include "dialprep/probepage.h"

#include "dialprep/comports.h"
#include "dialprep/duntable.h"
#include "dialprep/installerclock.h"
#include "dialprep/modemregistry.h"
#include "dialpreptest.h"
#include "platform/dialup/dialup.h"
#include "platform/serial/commcontrol.h"
#include "platform/system/version.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/ptypair.h"
#include "testkit/modem/simulatedphone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using kelvo::test::PtyPair;
using kelvo::test::ReadFile;
using kelvo::test::SimulatedPhone;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using Model = SimulatedPhone::Model;

namespace {

// Calls the handlers behind Start Probe and Quick Install directly and checks the status text, the
// registry and the dial-up entries they leave. The fixture writes this provider list before each
// test and sets the installer clock to scale 10. Simulated phones and silent pseudo-terminals take
// the COM names to be probed, and they must exist before a handler is called and live until it
// returns. Where a test needs an install program, it first puts either the real one or a recording
// script beside the installer.
const char kProviders[] =
    "NumProviders=4\n"
    "[1]\nProvider=QTK Iridium Direct Connect\nDialNo=0088160000500\nModemInit=+CBST=6,0,1\n"
    "Radio=0\nType=IRIDIUM\n"
    "[2]\nProvider=Globalstar Packet Modem\nDialNo=#777\nModemInit=\nRadio=0\nType=GLOBALSTAR\n"
    "[3]\nProvider=Pactor Vosk\nDialNo=0\nModemInit=\nRadio=0\nType=PTC\n"
    "[4]\nProvider=QTK Thuraya Direct Connect\nDialNo=1722\nModemInit=\nRadio=0\nType=THURAYA\n"
    "NumRadios=0\n[Radios]\n";

class ProbePageTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        // The scale is static and outlives the fixture, so TearDown sets it back to 1 for the
        // tests that follow.
        InstallerClock::SetScale(10);
        WriteProviderList(kProviders);
    }
    void TearDown() override
    {
        InstallerClock::SetScale(1);
        DialprepTest::TearDown();
    }

    // Our modem-install program and INF files beside the installer.
    static void ShipModemInstaller()
    {
        // The qualification is needed: this function hides the base's one of the same name, and an
        // unqualified call with a list would not compile.
        DialprepTest::ShipModemInstaller(
            {"QTK-QIRIDIUM.INF", "GSTARDATA-MOB.INF", "QTK-SCSPTC.INF", "QTK-THURAYA.INF"});
    }

    // A modem-install program that records its arguments and exits with code.
    static void ShipScript(int code)
    {
        // Each argument goes on a line of its own in dorvane.args, so one with spaces stays whole.
        // The script installs nothing; its exit code is all the page gets from it.
        WriteFile(TempPath("dorvane.exe"),
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/dorvane.args\"\nexit " +
                      std::to_string(code) + "\n");
        // Without the execute bit the script could not be started.
        ASSERT_EQ(0, chmod(TempPath("dorvane.exe").c_str(), 0700));
    }
};

TEST_F(ProbePageTest, PortsAreListedOnBothSystemFamilies)
{
    // The ports are made out of numerical order on purpose: the first listing keeps the order 3,
    // 12, 7, while the listing under "98" is ascending.
    PtyPair a("COM3"), b("COM12"), c("com7");
    std::vector<int> ports;
    EnumComPorts(ports);
    EXPECT_EQ((std::vector<int>{3, 12, 7}), ports);

    // The 9x family opens every port; one in use counts as well.
    ASSERT_TRUE(platform::system::SetVersionProfile("98"));
    // Holds COM12 open until the test ends, so the listing below meets a port that is in use.
    platform::CommControl holder;
    holder.SetCommPort(12);
    holder.SetPortOpen(true);
    // The vector still holds the first listing; getting three entries and not six shows that the
    // call replaces its contents.
    EnumComPorts(ports);
    EXPECT_EQ((std::vector<int>{3, 7, 12}), ports);
    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));

    struct Case {
        const char* name;
        int number;
    };
    // Everything after "COM" must be digits, so "COM1a" gives 0 and not 1. The last name has
    // twenty nines, more than 64 bits can hold, and must give 0, not a wrapped number.
    const Case names[] = {{"COM1", 1},  {"COM255", 255}, {"COMX", 0},
                          {"COM1a", 0}, {"COM", 0},      {"COM99999999999999999999", 0}};
    for (const Case& n : names)
        EXPECT_EQ(n.number, ComPortNumber(n.name)) << n.name;
}

TEST_F(ProbePageTest, QuickInstallIsAllowedFromWindows2000On)
{
    struct Case {
        const char* profile;
        bool allowed;
    };
    // NT 4 belongs to the NT family and is still refused, so the version decides and not the
    // family.
    for (const Case& c : {Case{"95", false}, Case{"98", false}, Case{"nt4", false},
                          Case{"2000", true}, Case{"xp", true}, Case{"7", true}}) {
        ASSERT_TRUE(platform::system::SetVersionProfile(c.profile));
        CProbePage page;
        EXPECT_EQ(c.allowed, page.QuickInstallAllowed()) << c.profile;
    }
    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));
}

TEST_F(ProbePageTest, StartProbeListsWhatAnswersOnEveryPortAtEverySpeed)
{
    // The Thuraya is silent at 57600 and answers at 19200, whereas the Hayes modem already answers
    // at 57600. Between them they show that one port can have both kinds of line.
    SimulatedPhone thuraya(Model::Thuraya, "COM1");
    PtyPair silent("COM2");
    SimulatedPhone hayes(Model::Hayes, "COM3");
    CProbePage page;
    page.OnStartProbe();
    // This refers to the page's own text, so the page has to outlive it.
    const std::string& s = page.Status();
    EXPECT_TRUE(Has(s, "COM1 57600 - NONE\r\n")) << s;
    EXPECT_TRUE(Has(s, "COM1 19200 - \r\nTHURAYA SO-2510")) << s;
    EXPECT_TRUE(Has(s, "COM2 19200 - NONE\r\n")) << s;
    EXPECT_TRUE(Has(s, "COM3 57600 - Generic Hayes compatible modem\r\n")) << s;
    // The speeds in their order, each over the ports.
    EXPECT_LT(s.find("COM3 57600"), s.find("COM1 19200"));
    // Were the ports the outer loop, every COM1 line would come before the first COM3 line and
    // both comparisons would fail.
    EXPECT_LT(s.find("COM3 38400"), s.find("COM1 9600"));
    EXPECT_TRUE(Has(s, "COM3 115200 - "));
    EXPECT_TRUE(Has(s, "DONE\r\n"));
    EXPECT_FALSE(Has(s, "Failed to find any Satellite phones."));
    EXPECT_EQ("DONE", page.Progress());
}

TEST_F(ProbePageTest, StartProbeWithNothingKnownSaysSo)
{
    PtyPair silent("COM2");
    CProbePage page;
    page.OnStartProbe();
    // Matching one unbroken string also proves the order: the advice follows directly after
    // "DONE".
    EXPECT_TRUE(Has(page.Status(), "DONE\r\n\r\nFailed to find any Satellite phones.\r\n\r\n"
                                   "Exit the installer, turn on the phone and make sure it is "
                                   "attached to your computer, and then run the installer "
                                   "again.\r\n"));
}

TEST_F(ProbePageTest, QuickInstallInstallsTheFirstPhoneAndMakesItsEntry)
{
    ShipModemInstaller();
    // Both phones could be installed, so the result depends on the order of the ports: COM4 comes
    // before COM5.
    SimulatedPhone gsp(Model::Gsp1600, "COM4");
    SimulatedPhone iridium(Model::Iridium, "COM5");
    CProbePage page;
    ASSERT_TRUE(page.QuickInstallAllowed());
    page.OnQuickInstall();
    EXPECT_TRUE(Has(page.Status(), "Your Globalstar1600 phone driver has been successfully "
                                   "installed.  Please push \"Next\" to complete the "
                                   "installation."))
        << page.Status();
    EXPECT_EQ(4, CModemRegistry::GetComPort("Globalstar GSP-1600 Modem"));
    // This is the rate stored for the installed modem, read back from its "DCB".
    EXPECT_EQ(38400u, CModemRegistry::GetBaudRate("Globalstar GSP-1600 Modem"));
    EXPECT_TRUE(DialUpEntryExists("Globalstar Packet Modem"));
    // The one box names the modem and the entry. The entry's name is that of provider 2 in the
    // list above, the one of type GLOBALSTAR.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Installing Modem \"Globalstar GSP-1600 Modem\" for use by Dial-up Connection "
              "\"Globalstar Packet Modem\" ",
              boxes[0]);
    // The second phone was never asked: the first port's answer ended the search.
    EXPECT_TRUE(iridium.Lines().empty());
    EXPECT_FALSE(CModemRegistry::IsModemInstalled("QTK Iridium Direct Connect"));
}

TEST_F(ProbePageTest, QuickInstallTriesPactorThenGlobalstarThenTheOthers)
{
    // No modem is registered by this script, so the success message at the end rests on exit code
    // 0 alone.
    ShipScript(0);
    SimulatedPhone iridium(Model::Iridium, "COM5");
    CProbePage page;
    page.OnQuickInstall();
    // It answers only at 19200, after the tries at 57600 and 38400 have found nothing; the
    // program gets the INF beside the installer, the port and the hardware id.
    const std::vector<std::string> expected = {TempPath("QTK-QIRIDIUM.INF"), "COM5",
                                               "QTKMODEM_IRIDIUM"};
    std::vector<std::string> args;
    std::string line;
    // Every argument ends with a newline, the last one included, so nothing is left in line when
    // the loop ends.
    for (char c : ReadFile(TempPath("dorvane.args"))) {
        if (c == '\n') {
            args.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    EXPECT_EQ(expected, args);
    EXPECT_TRUE(Has(page.Status(), "Your Iridium phone driver has been successfully installed."));
}

TEST_F(ProbePageTest, QuickInstallFailuresKeepThePages)
{
    struct Case {
        const char* what;
        int scriptCode;  // -1: our program
        const char* provider;  // the list written, or null for the usual one
        const char* text;
    };
    // The second row's provider has the type IRIDIUM but another name, and the install still
    // fails: a matching type is not enough.
    const Case cases[] = {
        {"the program fails", 3, nullptr,
         "Installation of the Iridium phone driver has failed. Please continue the installation "
         "using the custom install options."},
        {"the provider is not in the list", -1,
         "NumProviders=1\n[1]\nProvider=Other\nDialNo=1\nModemInit=\nRadio=0\nType=IRIDIUM\n"
         "NumRadios=0\n[Radios]\n",
         "Installation of the Iridium phone driver has failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        if (c.scriptCode >= 0)
            ShipScript(c.scriptCode);
        else
            ShipModemInstaller();
        // SetUp ran once for the whole test, so a list written here stays for any later row whose
        // provider is null.
        if (c.provider)
            WriteProviderList(c.provider);
        // Made anew in each pass, so that COM5 is given up at the end of one row and can be taken
        // again by the next.
        SimulatedPhone iridium(Model::Iridium, "COM5");
        CProbePage page;
        page.OnQuickInstall();
        EXPECT_TRUE(Has(page.Status(), c.text)) << page.Status();
        EXPECT_FALSE(Has(page.Status(), "successfully"));
        // A failed install must leave no dial-up entry behind, whichever step failed.
        EXPECT_FALSE(DialUpEntryExists("QTK Iridium Direct Connect"));
    }
}

TEST_F(ProbePageTest, QuickInstallReportsConflictingModems)
{
    // The script would report success, so a conflict message can only come from a check made
    // before it is run.
    ShipScript(0);
    {
        // Another modem on the phone's port; the GSP-1600's own name does not contain its
        // type key either, so it conflicts as well.
        InstallModem("Globalstar GSP-1600 Modem", "COM4", 38400);
        // The block ends this phone before the next part begins. The modem on COM4 stays in the
        // registry, but it does not clash with a phone on COM5.
        SimulatedPhone gsp(Model::Gsp1600, "COM4");
        CProbePage page;
        page.OnQuickInstall();
        EXPECT_TRUE(Has(page.Status(),
                        "A Globalstar1600 phone was found on COM4 but it conflics with a modem "
                        "already configured for this port. Click the \"Modem Options\" button, "
                        "remove the conflicting modem, and run \"Quick Install\" again."))
            << page.Status();
    }
    {
        // The phone's modem is installed on another port.
        InstallModem("QTK Iridium Direct Connect", "COM9", 19200);
        // The message names COM9, the port stored for the installed modem, and not COM5, where the
        // phone answers. In the block above the two ports are the same.
        SimulatedPhone iridium(Model::Iridium, "COM5");
        CProbePage page;
        page.OnQuickInstall();
        EXPECT_TRUE(Has(page.Status(),
                        "A \"Iridium\" modem was found on COM9 which conflics with the modem we "
                        "are trying to install. Click the \"Modem Options\" button, remove the "
                        "conflicting modem, and run \"Quick Install\" again."))
            << page.Status();
    }
    // The script writes this file whenever it runs, so its absence proves that neither conflict
    // got as far as starting the program.
    EXPECT_NE(0, access(TempPath("dorvane.args").c_str(), F_OK));
}

TEST_F(ProbePageTest, QuickInstallWithNothingFound)
{
    // A port that exists but never answers makes the probe go through its tries, which having no
    // port at all would not.
    PtyPair silent("COM2");
    CProbePage page;
    page.OnQuickInstall();
    EXPECT_TRUE(Has(page.Status(), "The COM port probe failed to find a Globalstar, Iridium, "
                                   "Thuraya, or SCS Pactor Modem attached to your system."));
}

}  // namespace
