// The probe page's buttons in a wizard under a display, on the fast clock: Skip Probe goes to
// the manual install page; a successful Quick Install takes that page (and, for a phone, the
// dial-up page) out of the wizard, after which Skip Probe does nothing and Next goes on to what
// is left; the dial-up page's "Begin DUN Install" makes the entry and keeps the page.
#include "dialprep/dunpage.h"
#include "dialprep/duntable.h"
#include "dialprep/installerclock.h"
#include "dialprep/modemregistry.h"
#include "dialprep/probepage.h"
#include "dialprep/resource.h"
#include "dialpreptest.h"
#include "platform/dialup/dialup.h"
#include "platform/mfc/afx.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/simulatedphone.h"

#include <gtest/gtest.h>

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

}  // namespace
