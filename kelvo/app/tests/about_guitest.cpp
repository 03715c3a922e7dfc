// The about box, and what every dialog of the main window owes the window class pattern: made
// by its class name without a window (the weather and connection status tests then create one).
#include "kelvo/app/about.h"
#include "kelvo/app/accounts.h"
#include "kelvo/app/connectstatdlg.h"
#include "kelvo/app/tovranddlg.h"
#include "kelvo/app/trackingreportdlg.h"
#include "kelvo/app/userinfo.h"
#include "kelvo/app/viewmaildlg.h"
#include "kelvo/app/wxobsdlg.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>

#include <memory>

TEST(About, ShowsTheProgramVersion)
{
    CAbout about(nullptr);
    EXPECT_EQ("Kelvo version 1.0", kelvo::test::GetText(about, ID_ABOUT_VERSION));
    int rc = kelvo::test::ShowModalWith(about, [](wxDialog& d) {
        EXPECT_EQ("Kelvo Version 2.34", kelvo::test::GetText(d, ID_ABOUT_VERSION));
        kelvo::test::Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, rc);
    EXPECT_TRUE(about.GetBitmapResource("Icons/qtk32x32.xpm").IsOk());
    EXPECT_FALSE(about.GetBitmapResource("Icons/other.xpm").IsOk());
    EXPECT_FALSE(about.GetIconResource("Icons/qtk32x32.xpm").IsOk());
}

TEST(DialogClasses, EachIsMadeByNameWithoutAWindowThenCreated)
{
    // The program links them all (the main window's services name them); so does this test.
    const wxClassInfo* classes[] = {
        wxCLASSINFO(CAbout),      wxCLASSINFO(CAccounts),          wxCLASSINFO(CUserInfo),
        wxCLASSINFO(CTovrandDlg), wxCLASSINFO(CViewMailDlg),       wxCLASSINFO(CTrackingReportDlg),
        wxCLASSINFO(CWxObsDlg),   wxCLASSINFO(CConnectStatDlg),
    };
    for (const wxClassInfo* info : classes) {
        wxString name = info->GetClassName();
        SCOPED_TRACE(name.utf8_string());
        std::unique_ptr<wxObject> object(wxCreateDynamicObject(name));
        wxDialog* dialog = dynamic_cast<wxDialog*>(object.get());
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(nullptr, dialog->GetHandle());
        EXPECT_EQ(name, dialog->GetClassInfo()->GetClassName());
    }
}
