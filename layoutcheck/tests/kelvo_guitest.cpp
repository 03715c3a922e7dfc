// Every window of the mail program laid out on the display: the main window, the settings sheet
// with each of its pages (and its restricted form for the first set-up, and the GPS and Tracking
// pages it builds but never shows), the sign-up wizard's pages, and every dialog of the program,
// each made by its own class as the program opens it, with the station's settings loaded.
#include "kelvo/app/about.h"
#include "kelvo/app/accounts.h"
#include "kelvo/app/connectstatdlg.h"
#include "kelvo/app/tests/appfixture.h"
#include "kelvo/app/tests/dialogfixture.h"
#include "kelvo/app/tovranddlg.h"
#include "kelvo/app/trackingreportdlg.h"
#include "kelvo/app/userinfo.h"
#include "kelvo/app/viewmaildlg.h"
#include "kelvo/app/wxobsdlg.h"
#include "kelvo/dialogs/bloginfo.h"
#include "kelvo/dialogs/broadcastdlg.h"
#include "kelvo/dialogs/filetransfercontroldlg.h"
#include "kelvo/dialogs/filetransfereditdlg.h"
#include "kelvo/dialogs/keelwrite.h"
#include "kelvo/dialogs/linixdialprep.h"
#include "kelvo/dialogs/mailfilterdlg.h"
#include "kelvo/dialogs/pagefinish.h"
#include "kelvo/dialogs/pagenetwork.h"
#include "kelvo/dialogs/pagewelcome.h"
#include "kelvo/dialogs/registeruserdlg.h"
#include "kelvo/dialogs/regnotice.h"
#include "kelvo/dialogs/regwiz.h"
#include "kelvo/dialogs/simplemailerdlg.h"
#include "kelvo/dialogs/subaccountsdlg.h"
#include "kelvo/dialogs/subuserinfo.h"
#include "kelvo/dialogs/terms.h"
#include "kelvo/core/agentinfo.h"
#include "kelvo/settings/gatewaypage.h"
#include "kelvo/settings/gpspage.h"
#include "kelvo/settings/miscpage.h"
#include "kelvo/settings/passworddlg.h"
#include "kelvo/settings/serversettingssheet.h"
#include "kelvo/settings/trackingpage.h"
#include "layoutcheck/tests/review.h"
#include "testkit/harness/dialogscript.h"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/frame.h>

#include <functional>
#include <memory>

namespace {

using kelvo::test::ShowModalWith;

class KelvoLayout : public dialogtest::DialogTest {
protected:
    // A station whose names are longer than the windows' placeholders: a long gateway user, the
    // service's own mail domain, a blog position with three-digit degrees.
    void SetUp() override
    {
        dialogtest::DialogTest::SetUp();
        CRegistry settings;
        settings.Gateway.username = "harbourmaster";
        settings.Sat.domain = DefaultAgentInfo().Domain;
        settings.Keelwrite.Lat = "47 12.345 N";
        settings.Keelwrite.Lon = "122 25.678 W";
        settings.SaveAll();
    }

    // Shows the dialog as the program does (modally, its own initialisation running), reviews
    // it and cancels it.
    void ReviewModal(wxDialog& dialog, const std::string& name,
                     std::function<void(wxDialog&)> inspect = nullptr)
    {
        SCOPED_TRACE(name);
        ShowModalWith(dialog, [&](wxDialog& d) {
            if (inspect)
                inspect(d);
            else
                layoutcheck::Review(&d, name);
            d.EndModal(wxID_CANCEL);
        });
    }

    // Each page of the sheet's book in turn. The gateway box and the relay domain must also
    // hold the service's own gateway and domain, which a station without settings shows.
    static void ReviewPages(wxDialog& d, wxBookCtrlBase* book, const std::string& name)
    {
        ASSERT_NE(book, nullptr);
        const std::string domain = DefaultAgentInfo().Domain.utf8_string();
        for (size_t i = 0; i < book->GetPageCount(); ++i) {
            book->SetSelection(i);
            LayoutExaminer defaults;
            defaults.ExpectText(CGatewayPage::ID_GATEWAY, "kelvo." + domain);
            defaults.ExpectText(CMiscPage::ID_RELAY_DOMAIN, domain);
            layoutcheck::Review(&d, name + ", page \"" + book->GetPageText(i).utf8_string() + "\"", defaults);
        }
    }
};

TEST_F(KelvoLayout, TheSettingsSheetAndItsPages)
{
    {
        CServerSettingsSheet sheet(nullptr);
        ReviewModal(sheet, "Settings", [&](wxDialog& d) { ReviewPages(d, sheet.GetBookCtrl(), "Settings"); });
    }
    {
        CServerSettingsSheet sheet(nullptr);
        sheet.SetRestricted(true);
        ReviewModal(sheet, "Settings (first set-up)",
                    [&](wxDialog& d) { ReviewPages(d, sheet.GetBookCtrl(), "Settings (first set-up)"); });
    }
    // The pages the sheet keeps out of its book, each in a window of its own.
    for (int which : {0, 1}) {
        wxDialog holder(nullptr, wxID_ANY, "Settings");
        wxWindow* page = which == 0 ? static_cast<wxWindow*>(new CGPSPage(&holder))
                                    : static_cast<wxWindow*>(new CTrackingPage(&holder));
        holder.SetClientSize(page->GetBestSize());
        ReviewModal(holder, which == 0 ? "GPS page" : "Tracking page");
    }
    {
        CPasswordDLG d(nullptr);
        ReviewModal(d, "Settings password");
    }
}

TEST_F(KelvoLayout, TheSignUpWizardsPages)
{
    CRegWiz wizard(nullptr);
    kelvo::test::DialogScript::Expect("CRegWiz", [&](wxDialog& d) {
        for (wxWizardPage* page : {static_cast<wxWizardPage*>(wizard.GetWelcomePage()),
                                   static_cast<wxWizardPage*>(wizard.GetNetworkPage()),
                                   static_cast<wxWizardPage*>(wizard.GetFinishPage())}) {
            if (page != wizard.GetCurrentPage())
                wizard.ShowPage(page);
            layoutcheck::Review(&d, "Sign-up wizard, page " + wxString(page->GetClassInfo()->GetClassName()).utf8_string());
        }
        d.EndModal(wxID_CANCEL);
    });
    // The finish page shows the registration notice on its way in.
    kelvo::test::DialogScript::Expect("CRegNotice", [](wxDialog& d) { d.EndModal(wxID_CANCEL); });
    wizard.Run();
}

TEST_F(KelvoLayout, TheProgramsDialogs)
{
    auto review = [&](wxDialog* d, const std::string& name) {
        std::unique_ptr<wxDialog> owned(d);
        ReviewModal(*d, name);
    };
    review(new CAbout(nullptr), "About");
    review(new CAccounts(nullptr), "Primary accounts");
    review(new CConnectStatDlg(nullptr), "Connection status");
    review(new CTovrandDlg(nullptr), "Tovrand");
    review(new CTrackingReportDlg(nullptr), "Tracking report");
    review(new CUserInfo(nullptr), "User information");
    review(new CViewMailDlg(nullptr), "View mail box");
    review(new CWxObsDlg(CPosInfo(), nullptr), "Weather observation");
    review(new BlogInfo(nullptr), "Blog info");
    review(new CBroadcastDlg(nullptr), "Broadcast");
    review(new CFileTransferControlDlg(nullptr), "File transfer control");
    review(new CFileTransferEditDlg(nullptr), "File transfer edit");
    {
        // The notice it shows first is reviewed on its own above.
        CRegistry settings;
        settings.Keelwrite.InfoDlg = false;
        settings.SaveAll();
    }
    review(new CKeelwrite(nullptr), "Post a blog entry");
    review(new CLinixDialPrep(nullptr), "Dial-up set-up");
    review(new CMailFilterDlg(nullptr), "Mail filter");
    review(new CRegisterUserDlg(nullptr), "Register user");
    review(new CRegNotice(nullptr), "Registration notice");
    review(new CSimpleMailerDlg(nullptr), "Simple mailer");
    review(new CSubAccountsDlg(nullptr), "Sub account management");
    review(new CSubUserInfo(nullptr), "Sub account information");
    review(new CTerms(nullptr), "Terms");
}

// The main window as the program opens it.
using KelvoMainWindowLayout = apptest::AppTest;

TEST_F(KelvoMainWindowLayout, TheMainWindowFitsItsControls)
{
    ASSERT_TRUE(Start());
    layoutcheck::Review(frame, "Main window");
}

}  // namespace
