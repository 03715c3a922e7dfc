// The probe page and the dial-up page in a wizard under a display, on the fast clock: Start
// Probe finds a simulated Iridium phone, and the dial-up page offers the chosen provider and
// modem with the stored call sign and refuses a short one. A screenshot of the probe page goes
// to <build>/artifacts.
#include "dialprep/dunpage.h"
#include "dialprep/duntable.h"
#include "dialprep/installerclock.h"
#include "dialprep/probepage.h"
#include "dialprep/resource.h"
#include "dialpreptest.h"
#include "platform/mfc/afx.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/screenshot.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/simulatedphone.h"

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/window.h>


#include <cstdlib>
#include <string>
#include <vector>

using kelvo::test::SimulatedPhone;

namespace {

class PagesTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        InstallerClock::SetScale(20);
        StartDialogScript();
    }
    void TearDown() override
    {
        EndDialogScript();
        InstallerClock::SetScale(1);
        DialprepTest::TearDown();
    }
};

TEST_F(PagesTest, TheProbePageFindsAPhoneAndTheDialUpPageOffersTheChoice)
{
    CWinApp app("dialprep");
    app.WriteProfileString("nokwen", "call", "ab1");
    WriteProviderList(
        "NumProviders=2\n"
        "[1]\nProvider=QTK Iridium Direct Connect\nDialNo=1\nModemInit=\nRadio=0\nType=IRIDIUM\n"
        "[2]\nProvider=Pactor Vosk\nDialNo=0\nModemInit=&k3\nRadio=0\nType=PTC\n"
        "NumRadios=1\n[Radios]\nIcom M802=%r1\n");
    InstallModem("QTK Iridium Direct Connect", "COM8", 19200);
    InstallModem("SCS Pactor Modem", "COM9", 57600);
    CDunTable::SetChosenNames("SCS Pactor Modem", "Pactor Vosk");
    SimulatedPhone iridium(SimulatedPhone::Model::Iridium, "COM5");

    CProbePage probe;
    CDUNPage dun;
    CPropertySheet sheet("Satellite Modem and DUN Installer");
    sheet.AddPage(&probe);
    sheet.AddPage(&dun);
    sheet.SetWizardMode();
    probe.SetFollowingPages(nullptr, &dun);

    DialogScript::ExpectSheet("Satellite Modem and DUN Installer", [&](DialogDriver& d) {
        ASSERT_EQ(&probe, sheet.GetActivePage());
        EXPECT_EQ(0, d.Text(IDC_PROBE_STATUS).str().find("Turn on your phone or pactor modem"));
        EXPECT_TRUE(d.Enabled(IDC_PROBE_QUICK));
        EXPECT_TRUE(d.Enabled(ID_WIZBACK));
        EXPECT_FALSE(d.Enabled(ID_WIZNEXT));
        d.Click(IDC_PROBE_START);
        std::string status = d.Text(IDC_PROBE_STATUS).str();
        EXPECT_NE(std::string::npos, status.find("COM5 19200 - \r\nIRIDIUM 9505A")) << status;
        EXPECT_EQ("DONE", d.Text(IDC_PROBE_PROGRESS).str());
        EXPECT_TRUE(d.Enabled(ID_WIZNEXT));
        EXPECT_TRUE(d.Enabled(IDC_PROBE_START));
        kelvo::test::SaveScreenshot(sheet.GetWx(), "dialprep_probe_page");

        d.Click(ID_WIZNEXT);
        ASSERT_EQ(&dun, sheet.GetActivePage());
        // The chosen provider and modem, the Pactor controls shown with the stored call sign.
        EXPECT_EQ("Pactor Vosk", d.Text(IDC_DUN_PROVIDER).str());
        EXPECT_EQ("SCS Pactor Modem", d.Text(IDC_DUN_MODEM).str());
        EXPECT_TRUE(d.Visible(IDC_DUN_CALLSIGN));
        EXPECT_TRUE(d.Visible(IDC_DUN_RADIO));
        EXPECT_EQ("ab1", d.Text(IDC_DUN_CALLSIGN).str());
        d.SetText(IDC_DUN_CALLSIGN, "ab");
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(&dun, sheet.GetActivePage());
        EXPECT_EQ(std::vector<std::string>{"Your call sign must be 3 letters of more."}, boxes);
        // Another provider hides them.
        d.Select(IDC_DUN_PROVIDER, 0);
        EXPECT_FALSE(d.Visible(IDC_DUN_CALLSIGN));
        d.Click(IDCANCEL);
    });
    sheet.DoModal();
}

}  // namespace
