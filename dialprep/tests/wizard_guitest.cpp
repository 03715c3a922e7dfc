// Whole runs of the installer under a display, the application run as the program runs it
// (from its program folder in the build, with the files the build puts there), on the fast
// clock, followed by a transfer of the mail program that dials the entry the run made:
//   - Quick Install: welcome, licence (accepted, declined, Back and return), hardware, the
//     probe page's Quick Install against a simulated Iridium phone with our "dorvane.exe",
//     Finish;
//   - by hand: Skip Probe, the install page (a recorder "control.exe" that installs the
//     Pactor modem through our control panel stand-in), the dial-up page with a call sign,
//     Finish;
//   - Cancel on each page: no profile written.
// The transfer runs a stand-in pppd that runs our peer's chat script on the phone's
// pseudo-terminal, then a session with the gateway simulator. Screenshots of the pages go to
// <build>/artifacts.
#include "dialprep/duntable.h"
#include "dialprep/installerclock.h"
#include "dialprep/installerend.h"
#include "dialprep/nokwenapp.h"
#include "dialprep/nokwendlg.h"
#include "dialprep/resource.h"
#include "dialpreptest.h"
#include "pppdstandin.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/tests/transfer_fixture.h"
#include "platform/dialup/modemstore.h"
#include "platform/dialup/remoteaccess.h"
#include "platform/mfc/afx.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"
#include "testkit/harness/screenshot.h"
#include "testkit/modem/simulatedphone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using kelvo::test::SimulatedPhone;

namespace {

using transfertest::ReadFile;
using transfertest::TempPath;
using transfertest::WriteFile;

// "control.exe" as the user works it: notes its arguments, then installs the Pactor modem
// from the driver folder on COM7 through our control panel.
const char kControl[] = R"SH(#!/bin/sh
dir="$(dirname "$0")"
printf '%s\n' "$@" >> "$dir/control-calls"
exec "$KELVO_BINARY_DIR/platform/dialup/kelvo-control" modem.cpl add "SCS Pactor Modem" COM7 </dev/null
)SH";

const char kIridium[] = "QTK Iridium Direct Connect";

class WizardRun : public transfertest::TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        CDunTable::Reset();
        SetInstallerEndHook([] { throw InstallerEnded(); });
        InstallerClock::SetScale(20);
        DialogScript::Install([this](const std::string& f) { failures_.push_back(f); });
        ASSERT_TRUE(platform::dialup::RemoteAccessService::Install());

        bin_ = TempPath("bin");
        ASSERT_EQ(0, mkdir(bin_.c_str(), 0700));
        WriteFile(bin_ + "/kelvo-control", kControl);
        ASSERT_EQ(0, chmod((bin_ + "/kelvo-control").c_str(), 0700));
        path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
        InstallPppdStandIn(bin_, TempPath("peers"));
    }

    void TearDown() override
    {
        HangUpAllDialups();
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        for (const std::string& f : failures_)
            ADD_FAILURE() << f;
        InstallerClock::SetScale(1);
        SetInstallerEndHook(nullptr);
        setenv("PATH", path_.c_str(), 1);
        unsetenv("KELVO_TEST_PEERS");
        EXPECT_EQ(0, chdir(kelvo::test::TempDir().c_str()));
        TransferTest::TearDown();
    }

    // The installer as the program runs it; how it ended.
    CNokwenApp::End RunInstaller()
    {
        CNokwenApp app;
        char name[] = "dialprep.exe";
        char* argv[] = {name, nullptr};
        EXPECT_THROW(AfxRunInstance(&app, 1, argv), InstallerEnded);
        return app.LastEnd();
    }

    static void Shot(CNokwenDlg& wizard, const char* name, bool take)
    {
        if (take)
            kelvo::test::SaveScreenshot(wizard.GetWx(), name);
    }

    // Welcome and licence (with its way back), up to the hardware page; false when the run
    // was cancelled on the way, at page stopAt.
    bool ToHardware(DialogDriver& d, CNokwenDlg& w, int stopAt, bool shots)
    {
        EXPECT_EQ(&w.m_welcome, w.GetActivePage());
        if (stopAt == 0)
            return d.Click(IDCANCEL), false;
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(&w.m_license, w.GetActivePage());
        EXPECT_TRUE(d.Enabled(ID_WIZBACK));
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT));
        EXPECT_EQ(0u, d.Text(IDC_LICENSE_TEXT).str().find(
                          "SATELLITE MODEM AND DUN INSTALLER - LICENSE AGREEMENT\r\n\r\n"));
        Shot(w, "dialprep_license_page", shots);
        if (stopAt == 1)
            return d.Click(IDCANCEL), false;
        d.Click(IDC_LICENSE_ACCEPT);
        EXPECT_TRUE(d.Enabled(ID_WIZNEXT));
        d.Click(IDC_LICENSE_DECLINE);
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT)) << "a declined licence does not go on";
        d.Click(IDC_LICENSE_ACCEPT);
        d.Click(ID_WIZBACK);
        EXPECT_EQ(&w.m_welcome, w.GetActivePage());
        d.Click(ID_WIZNEXT);
        EXPECT_FALSE(d.Checked(IDC_LICENSE_ACCEPT)) << "coming back clears the choice";
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT));
        d.Click(IDC_LICENSE_ACCEPT);
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(&w.m_hardware, w.GetActivePage());
        EXPECT_TRUE(d.Enabled(ID_WIZBACK));
        EXPECT_TRUE(d.Enabled(ID_WIZNEXT));
        Shot(w, "dialprep_hardware_page", shots);
        if (stopAt == 2)
            return d.Click(IDCANCEL), false;
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(&w.m_probe, w.GetActivePage());
        // Back from the probe page keeps its buttons: Back only on the hardware page.
        d.Click(ID_WIZBACK);
        EXPECT_EQ(&w.m_hardware, w.GetActivePage());
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT));
        d.Click(ID_WIZBACK);
        d.Click(IDC_LICENSE_ACCEPT);
        d.Click(ID_WIZNEXT);
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(&w.m_probe, w.GetActivePage());
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT));
        Shot(w, "dialprep_probe_page_wizard", shots);
        if (stopAt == 3)
            return d.Click(IDCANCEL), false;
        return true;
    }

    // The manual way from the probe page: Skip Probe, the install page, the dial-up page with
    // the Pactor provider and a call sign, the finish page; Finish unless stopped at stopAt.
    void ByHand(DialogDriver& d, CNokwenDlg& w, int stopAt, bool shots)
    {
        if (!ToHardware(d, w, stopAt, shots))
            return;
        DialogDriver(w.m_probe).Click(IDC_PROBE_SKIP);
        ASSERT_EQ(&w.m_install, w.GetActivePage());
        EXPECT_TRUE(d.Enabled(ID_WIZBACK));
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT));
        Shot(w, "dialprep_install_page", shots);
        if (stopAt == 4)
            return d.Click(IDCANCEL);
        DialogDriver(w.m_install).Click(IDC_INSTALL_BEGIN);
        EXPECT_FALSE(d.Enabled(IDC_INSTALL_BEGIN));
        EXPECT_TRUE(d.Enabled(ID_WIZNEXT));
        EXPECT_FALSE(d.Enabled(ID_WIZBACK));
        d.Click(ID_WIZNEXT);
        ASSERT_EQ(&w.m_dun, w.GetActivePage());
        int pactor = -1;
        for (int i = 0; i < w.m_dun.Providers().GetProviderCount(); ++i)
            if (w.m_dun.Providers().GetProvider(i).name == "Pactor Vosk")
                pactor = i;
        ASSERT_GE(pactor, 0);
        d.Select(IDC_DUN_PROVIDER, pactor);
        d.Select(IDC_DUN_MODEM, 0);
        EXPECT_EQ("SCS Pactor Modem", d.Text(IDC_DUN_MODEM).str());
        d.SetText(IDC_DUN_CALLSIGN, "KV7X");
        Shot(w, "dialprep_dun_page", shots);
        if (stopAt == 5)
            return d.Click(IDCANCEL);
        d.Click(ID_WIZNEXT);
        ASSERT_EQ(&w.m_finish, w.GetActivePage());
        EXPECT_TRUE(d.Visible(ID_WIZFINISH));
        Shot(w, "dialprep_finish_page", shots);
        if (stopAt == 6)
            return d.Click(IDCANCEL);
        d.Click(ID_WIZFINISH);
    }

    // The mail program's next transfer, with the gateway simulator for the service: it dials
    // the entry the installer handed over and has a session.
    void TransferThroughTheEntry(const std::string& entry, int connectionType)
    {
        CRegistryBase::SetRootNames("Brenmoor, LLC", "QTK Kelvo");
        {
            CRegistry r;
            EXPECT_EQ(entry, ToLatin1(r.Connection.connection));
            EXPECT_EQ(connectionType, r.Connection.type);
        }
        Settings([&](CRegistry& r) {
            r.Connection.type = connectionType;
            r.Connection.useifopen = false;
        });
        Queue("A.Mail", "joe@far.example", transfertest::Message("bob@ship.example",
                                                                 "joe@far.example", "from sea"));
        sim.AddMail("bob", "N1", transfertest::Message("joe@far.example", "bob@ship.example",
                                                       "to sea"));
        std::string error;
        EXPECT_TRUE(Attempt(&error)) << error;
        EXPECT_EQ(1u, sim.Uploads().size());
        EXPECT_EQ(1u, mailtest::MailFiles(station.Mailbox("bob")).size());
    }

    std::vector<std::string> failures_;
    std::string bin_, path_;
};

TEST_F(WizardRun, QuickInstallOfAnIridiumPhoneThenTheMailProgramDialsIt)
{
    SimulatedPhone phone(SimulatedPhone::Model::Iridium, "COM7");
    MessageBoxScript::Expect(
        "Installing Modem \"QTK Iridium Direct Connect\" for use by Dial-up Connection \"QTK "
        "Iridium Direct Connect\" ",
        wxOK);
    DialogScript::ExpectSheet(CNokwenApp::kCaption, [&](DialogDriver& d) {
        CNokwenDlg& w = d.As<CNokwenDlg>();
        if (!ToHardware(d, w, -1, true))
            return;
        // The welcome page's Next copied the driver files for the modem wizard.
        EXPECT_EQ(ReadFile(CNokwenApp::ExecutableFolder() + "QTK-QIRIDIUM.INF"),
                  ReadFile(platform::system::HostPath("C:\\WIRELESS.DRV\\QTK-QIRIDIUM.INF")));
        EXPECT_EQ(ReadFile(CNokwenApp::ExecutableFolder() + "QTK-QIRIDIUM.INF"),
                  ReadFile(platform::system::HostPath("C:\\WINDOWS\\inf\\QTK-QIRIDIUM.INF")));
        DialogDriver(w.m_probe).Click(IDC_PROBE_QUICK);
        EXPECT_NE(std::string::npos,
                  w.m_probe.Status().find("Your Iridium phone driver has been successfully"))
            << w.m_probe.Status();
        EXPECT_EQ(5, w.GetPageCount());
        d.Click(ID_WIZNEXT);
        ASSERT_EQ(&w.m_finish, w.GetActivePage());
        d.Click(ID_WIZFINISH);
    });
    EXPECT_EQ(CNokwenApp::Finished, RunInstaller());
    platform::dialup::InstalledModem modem;
    ASSERT_TRUE(platform::dialup::ModemStore::Find(kIridium, modem));
    EXPECT_EQ("COM7", modem.attachedTo);

    const size_t probed = phone.Lines().size();  // the probe's questions
    TransferThroughTheEntry(kIridium, 2);
    // The entry's init line (the modem's, from "dialprep.ini") and its number.
    std::vector<std::string> lines = phone.Lines();
    ASSERT_GE(lines.size(), probed);
    EXPECT_EQ((std::vector<std::string>{"AT+CBST=71,0,1", "ATDT0088160000555"}),
              std::vector<std::string>(lines.begin() + probed, lines.end()));
}

TEST_F(WizardRun, ByHandWithThePactorModemThenTheMailProgramDialsIt)
{
    SimulatedPhone pactor(SimulatedPhone::Model::Pactor, "COM7");
    DialogScript::ExpectSheet(CNokwenApp::kCaption,
                              [&](DialogDriver& d) { ByHand(d, d.As<CNokwenDlg>(), -1, true); });
    EXPECT_EQ(CNokwenApp::Finished, RunInstaller());
    EXPECT_EQ("modem.cpl\n", ReadFile(bin_ + "/control-calls"));
    // The call sign is kept in the installer's own profile in the Windows folder.
    EXPECT_NE(std::string::npos,
              ReadFile(platform::system::HostPath("C:\\WINDOWS\\DIALPREP.INI"))
                  .find("[nokwen]\r\ncall=KV7X\r\n"));
    // The controller was switched to 57600 and given its init with the call sign.
    EXPECT_TRUE(pactor.WaitForLine("SERB 57600"));
    EXPECT_TRUE(pactor.WaitForLine("AT&K3*MYKV7X:%R1"));
    const size_t before = pactor.Lines().size();

    // The mail program dials its Pactor station's number through the entry, the modem's init
    // (with the call sign) first.
    TransferThroughTheEntry("Pactor Vosk", 9);
    std::vector<std::string> lines = pactor.Lines();
    ASSERT_EQ(before + 2, lines.size()) << testing::PrintToString(lines);
    EXPECT_EQ("AT&K3*myKV7X:%r1", lines[before]);
    EXPECT_EQ(0u, lines[before + 1].find("ATDT"));
}

TEST_F(WizardRun, CancelOnAnyPageWritesNoProfile)
{
    SimulatedPhone pactor(SimulatedPhone::Model::Pactor, "COM7");
    for (int page = 0; page <= 6; ++page) {
        SCOPED_TRACE(page);
        CDunTable::Reset();
        DialogScript::ExpectSheet(CNokwenApp::kCaption, [&](DialogDriver& d) {
            ByHand(d, d.As<CNokwenDlg>(), page, false);
        });
        EXPECT_EQ(CNokwenApp::Cancelled, RunInstaller());
        DialogScript::CheckDone();
        HKEY key;
        EXPECT_NE(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brenmoor, LLC", 0, KEY_READ, &key));
        EXPECT_NE(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\QTK Kelvo", 0, KEY_READ, &key));
    }
    // The last runs made the entry all the same: a cancelled run keeps what the pages did.
    EXPECT_FALSE(platform::dialup::ModemStore::List().empty());
}

}  // namespace
