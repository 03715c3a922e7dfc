// The probe page's buttons in a wizard under a display, on the fast clock: Skip Probe goes to
// the manual install page; a successful Quick Install takes that page (and, for a phone, the
// dial-up page) out of the wizard, after which Skip Probe does nothing and Next goes on to what
// is left; the dial-up page's "Begin DUN Install" makes the entry and keeps the page; a second
// Quick Install uses the modem the first one installed; Cancel in the middle of a probe, a Quick
// Install or a Pactor controller's preparation ends it within a second, its port free, with
// nothing more installed, written or shown.
#include "dialprep/dunpage.h"
#include "dialprep/duntable.h"
#include "dialprep/installerclock.h"
#include "dialprep/modemregistry.h"
#include "dialprep/probepage.h"
#include "dialprep/resource.h"
#include "dialpreptest.h"
#include "platform/dialup/dialup.h"
#include "platform/dialup/modemstore.h"
#include "platform/mfc/afx.h"
#include "platform/serial/commcontrol.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/simulatedphone.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::SimulatedPhone;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

const char kProviders[] =
    "NumProviders=2\n"
    "[1]\nProvider=QTK Iridium Direct Connect\nDialNo=0088160000500\nModemInit=+CBST=6,0,1\n"
    "Radio=0\nType=IRIDIUM\n"
    "[2]\nProvider=Pactor Vosk\nDialNo=0\nModemInit=\nRadio=0\nType=PTC\n"
    "NumRadios=1\n[Radios]\nIcom M802=%r1\n";

class QuickInstallTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        InstallerClock::SetScale(20);
        WriteProviderList(kProviders);
        StartDialogScript();
        ShipModemInstaller();
        wizard_ = std::make_unique<Wizard>();
    }
    void TearDown() override
    {
        wizard_.reset();
        EndDialogScript();
        InstallerClock::SetScale(1);
        DialprepTest::TearDown();
    }

    // Our modem-install program and INF files beside the installer.
    static void ShipModemInstaller() { DialprepTest::ShipModemInstaller({"QTK-QIRIDIUM.INF", "QTK-SCSPTC.INF"}); }


    // A click on one of the probe page's own buttons (Skip Probe has the id the sheet's Cancel
    // has, so it is looked up in the page).
    void ClickOnPage(CPropertyPage& page, int id)
    {
        DialogDriver driver(page);
        driver.Click(id);
    }

    // The pages read the provider list when they are made: after the fixture has written it.
    struct Wizard {
        CProbePage probe;
        CPropertyPage install{IDD_DUN};  // the manual install page: only its place matters
        CDUNPage dun;
        CPropertyPage finish{IDD_PROBE};
        CPropertySheet sheet{"Satellite Modem and DUN Installer"};
        Wizard()
        {
            sheet.AddPage(&probe);
            sheet.AddPage(&install);
            sheet.AddPage(&dun);
            sheet.AddPage(&finish);
            sheet.SetWizardMode();
            probe.SetFollowingPages(&install, &dun);
        }
    };
    std::unique_ptr<Wizard> wizard_;

    // Clicks a button whose handler runs long steps, and the sheet's Cancel from inside its
    // first timed wait: the handler has to be back within a second of the Cancel.
    void CancelDuring(DialogDriver& d, CPropertyPage& page, int id)
    {
        int64_t cancelledAt = -1;
        wxTheApp->CallAfter([&] {
            cancelledAt = InstallerClock::NowMs();
            d.Click(IDCANCEL);
        });
        ClickOnPage(page, id);
        const int64_t returnedAt = InstallerClock::NowMs();
        ASSERT_GE(cancelledAt, 0) << "the Cancel was not handled inside the step";
        EXPECT_LT(returnedAt - cancelledAt, 1000);
    }

    // Nobody holds the port: it opens.
    static bool PortIsFree(int port)
    {
        platform::CommControl comm;
        try {
            comm.SetCommPort(port);
            comm.SetPortOpen(true);
        } catch (const platform::CommControl::Error&) {
            return false;
        }
        comm.SetPortOpen(false);
        return true;
    }
};

TEST_F(QuickInstallTest, SkipProbeGoesToTheManualInstall)
{
    DialogScript::ExpectSheet("Satellite Modem and DUN Installer", [&](DialogDriver& d) {
        ASSERT_EQ(&wizard_->probe, wizard_->sheet.GetActivePage());
        ClickOnPage(wizard_->probe, IDC_PROBE_SKIP);
        EXPECT_EQ(&wizard_->install, wizard_->sheet.GetActivePage());
        EXPECT_EQ(4, wizard_->sheet.GetPageCount());
        d.Click(IDCANCEL);
    });
    wizard_->sheet.DoModal();
}

TEST_F(QuickInstallTest, APhoneInstalledLeavesOnlyTheFinish)
{
    SimulatedPhone iridium(SimulatedPhone::Model::Iridium, "COM5");
    DialogScript::ExpectSheet("Satellite Modem and DUN Installer", [&](DialogDriver& d) {
        ASSERT_EQ(&wizard_->probe, wizard_->sheet.GetActivePage());
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT));
        d.Click(IDC_PROBE_QUICK);
        EXPECT_TRUE(Has(wizard_->probe.Status(), "Your Iridium phone driver has been successfully "
                                         "installed."))
            << wizard_->probe.Status();
        ASSERT_EQ(2, wizard_->sheet.GetPageCount());
        EXPECT_EQ(&wizard_->probe, wizard_->sheet.GetPage(0));
        EXPECT_EQ(&wizard_->finish, wizard_->sheet.GetPage(1));
        EXPECT_TRUE(d.Enabled(ID_WIZNEXT));
        EXPECT_FALSE(d.Enabled(ID_WIZBACK));
        // The install page is gone: Skip Probe has nowhere to go.
        ClickOnPage(wizard_->probe, IDC_PROBE_SKIP);
        EXPECT_EQ(&wizard_->probe, wizard_->sheet.GetActivePage());
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(&wizard_->finish, wizard_->sheet.GetActivePage());
        d.Click(IDCANCEL);
    });
    wizard_->sheet.DoModal();
    EXPECT_TRUE(DialUpEntryExists("QTK Iridium Direct Connect"));
    EXPECT_EQ(5, CModemRegistry::GetComPort("QTK Iridium Direct Connect"));
}

TEST_F(QuickInstallTest, APactorModemKeepsTheDialUpPageWhoseBeginButtonMakesTheEntry)
{
    CWinApp app("dialprep");
    SimulatedPhone pactor(SimulatedPhone::Model::Pactor, "COM5");
    DialogScript::ExpectSheet("Satellite Modem and DUN Installer", [&](DialogDriver& d) {
        d.Click(IDC_PROBE_QUICK);
        EXPECT_TRUE(Has(wizard_->probe.Status(), "Your Pactor phone driver has been successfully "
                                         "installed."))
            << wizard_->probe.Status();
        ASSERT_EQ(3, wizard_->sheet.GetPageCount());
        EXPECT_EQ(&wizard_->dun, wizard_->sheet.GetPage(1));
        d.Click(ID_WIZNEXT);
        ASSERT_EQ(&wizard_->dun, wizard_->sheet.GetActivePage());
        EXPECT_EQ("Pactor Vosk", d.Text(IDC_DUN_PROVIDER).str());
        EXPECT_EQ("SCS Pactor Modem", d.Text(IDC_DUN_MODEM).str());
        // Quick Install made an entry without a call sign; Begin makes it with one and stays.
        d.SetText(IDC_DUN_CALLSIGN, "kv7x");
        ClickOnPage(wizard_->dun, IDC_DUN_BEGIN);
        EXPECT_EQ(&wizard_->dun, wizard_->sheet.GetActivePage());
        EXPECT_FALSE(d.Enabled(IDC_DUN_BEGIN));
        EXPECT_TRUE(d.Enabled(ID_WIZNEXT));
        EXPECT_FALSE(d.Enabled(ID_WIZBACK));
        d.Click(IDCANCEL);
    });
    wizard_->sheet.DoModal();
    EXPECT_TRUE(DialUpEntryExists("Pactor Vosk"));
    EXPECT_EQ("kv7x", std::string(app.GetProfileString("nokwen", "call", "").GetString()));
    // The controller was switched to 57600 and sent its init with the call sign.
    EXPECT_TRUE(pactor.WaitForLine("SERB 57600"));
    EXPECT_TRUE(boxes.size() == 1 && Has(boxes[0], "Installing Modem")) << boxes.size();
}

TEST_F(QuickInstallTest, ASecondQuickInstallUsesTheModemTheFirstInstalled)
{
    SimulatedPhone iridium(SimulatedPhone::Model::Iridium, "COM5");
    DialogScript::ExpectSheet("Satellite Modem and DUN Installer", [&](DialogDriver& d) {
        ClickOnPage(wizard_->probe, IDC_PROBE_QUICK);
        ClickOnPage(wizard_->probe, IDC_PROBE_QUICK);
        d.Click(IDCANCEL);
    });
    wizard_->sheet.DoModal();
    EXPECT_TRUE(Has(wizard_->probe.Status(),
                    "Your Iridium phone driver has been successfully installed."))
        << wizard_->probe.Status();
    EXPECT_EQ(2u, boxes.size());
    std::vector<platform::dialup::InstalledModem> modems = platform::dialup::ModemStore::List();
    ASSERT_EQ(1u, modems.size());
    EXPECT_EQ("COM5", modems[0].attachedTo);
    EXPECT_TRUE(DialUpEntryExists("QTK Iridium Direct Connect"));
}

TEST_F(QuickInstallTest, CancelEndsEachLongStepWithinASecondAndLeavesNothingBehind)
{
    CWinApp app("dialprep");
    enum Step { StartProbe, QuickInstall, PactorPreparation };
    for (Step step : {StartProbe, QuickInstall, PactorPreparation}) {
        SCOPED_TRACE(step);
        SimulatedPhone phone(step == PactorPreparation ? SimulatedPhone::Model::Pactor
                                                       : SimulatedPhone::Model::Iridium,
                             "COM5");
        DialogScript::ExpectSheet("Satellite Modem and DUN Installer", [&](DialogDriver& d) {
            if (step == StartProbe) {
                CancelDuring(d, wizard_->probe, IDC_PROBE_START);
                EXPECT_FALSE(Has(wizard_->probe.Status(), "DONE")) << wizard_->probe.Status();
                return;
            }
            if (step == QuickInstall) {
                CancelDuring(d, wizard_->probe, IDC_PROBE_QUICK);
                EXPECT_FALSE(Has(wizard_->probe.Status(), "phone driver"))
                    << wizard_->probe.Status();
                return;
            }
            ClickOnPage(wizard_->probe, IDC_PROBE_QUICK);
            d.Click(ID_WIZNEXT);
            ASSERT_EQ(&wizard_->dun, wizard_->sheet.GetActivePage());
            d.SetText(IDC_DUN_CALLSIGN, "kv7x");
            CancelDuring(d, wizard_->dun, IDC_DUN_BEGIN);
        });
        boxes.clear();
        wizard_->sheet.DoModal();
        EXPECT_TRUE(PortIsFree(5));
        // The only box is the Quick Install's before the dial-up page.
        EXPECT_EQ(step == PactorPreparation ? 1u : 0u, boxes.size());
        if (step == PactorPreparation) {
            // The Quick Install before the Cancel made the modem and its entry; the preparation
            // after it sent nothing past its first command and stored no call sign.
            EXPECT_EQ(1u, platform::dialup::ModemStore::List().size());
            for (const std::string& line : phone.Lines())
                EXPECT_FALSE(Has(line, "SERB")) << line;
            EXPECT_EQ("", std::string(app.GetProfileString("nokwen", "call", "").GetString()));
        } else {
            EXPECT_TRUE(platform::dialup::ModemStore::List().empty());
            EXPECT_FALSE(DialUpEntryExists("QTK Iridium Direct Connect"));
        }
        wizard_ = std::make_unique<Wizard>();
    }
}

}  // namespace
