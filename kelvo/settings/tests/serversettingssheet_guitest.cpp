// The settings sheet as its openers show it: the pages in its tree, the restricted form of the
// first set-up, OK saving the pages in order and staying open on a refusal (what the pages
// before it wrote stays), Cancel leaving every file as it was, and the access check.
#include "settingsfixture.h"

#include "kelvo/engine/mailbot.h"
#include "kelvo/settings/connectionpage.h"
#include "kelvo/settings/filterpage.h"
#include "kelvo/settings/gatewaypage.h"
#include "kelvo/settings/passworddlg.h"
#include "kelvo/settings/serversettingssheet.h"

#include <wx/bookctrl.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace settingstest;
using kelvo::test::Click;
using kelvo::test::DialogScript;

namespace {

using Sheet = CServerSettingsSheet;

std::vector<std::string> Titles(Sheet& sheet)
{
    std::vector<std::string> titles;
    wxBookCtrlBase* book = sheet.GetBookCtrl();
    for (size_t i = 0; i < book->GetPageCount(); ++i)
        titles.push_back(book->GetPageText(i).ToStdString());
    return titles;
}

class SheetTest : public SettingsTest {
protected:
    // Shows the sheet as the openers do, with step in its modal loop.
    int Show(bool restricted, kelvo::test::DialogStep step)
    {
        Sheet sheet(nullptr, Sheet::ID_SETTINGS_SHEET, "Settings");
        sheet.SetRestricted(restricted);
        DialogScript::Expect("CServerSettingsSheet", [&, step](wxDialog& d) {
            EXPECT_EQ(&sheet, &d);
            step(d);
        });
        return sheet.ShowModal();
    }
};

}  // namespace

TEST_F(SheetTest, ShowsItsPagesWithGatewaySelectedAndCancelWritesNothing)
{
    auto before = Stored();
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        EXPECT_EQ("Settings", d.GetTitle());
        EXPECT_EQ((std::vector<std::string>{"Gateway", "Connection", "E-Mail Settings",
                                            "Miscellaneous", "Mail Filtering"}),
                  Titles(sheet));
        EXPECT_EQ(0, sheet.GetBookCtrl()->GetSelection());
        // Edits on every page, then Cancel.
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "carol");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "Carol");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "9");
        Tick(*sheet.GetFilterPage(), CFilterPage::ID_RESTRICT, true);
        Click(d, CFilterPage::ID_DELETE_ALL);
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, result);
    EXPECT_EQ(before, Stored()) << "Cancel leaves the registry and the files byte for byte";
}

TEST_F(SheetTest, OkSavesEveryPageInOrder)
{
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "carol");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "Carol Deck");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_PASSWORD, "newsecret");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "4");
        Tick(*sheet.GetFilterPage(), CFilterPage::ID_RESTRICT, true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    CRegistry r;
    EXPECT_EQ("carol", r.Gateway.username);
    EXPECT_EQ(4, r.Connection.attempts);
    EXPECT_TRUE(r.Misc.usewhitelistonsend);
    EXPECT_EQ(14u, ReadFile(spool + "/tarpofilt.dat").size());
    EXPECT_EQ("newsecret", Password("carol"));
    EXPECT_EQ(std::string::npos, log.text.find("newsecret"));
}

TEST_F(SheetTest, RestrictedFormKeepsTwoPagesAndSavesOnlyThem)
{
    {
        CRegistry r;
        r.Misc.usewhitelistonsend = false;
        r.SaveMisc();
    }
    int result = Show(true, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        EXPECT_EQ((std::vector<std::string>{"Gateway", "Connection"}), Titles(sheet));
        EXPECT_EQ(nullptr, sheet.GetFilterPage());
        CGatewayPage& gateway = *sheet.GetGatewayPage();
        for (int id : {CGatewayPage::ID_GATEWAY, CGatewayPage::ID_PORT,
                       CGatewayPage::ID_CONNECTION_TIMEOUT, CGatewayPage::ID_XFER_TIMEOUT})
            EXPECT_FALSE(gateway.FindWindow(id)->IsEnabled()) << id;
        for (int id : {CGatewayPage::ID_FULL_NAME, CGatewayPage::ID_USER_NAME,
                       CGatewayPage::ID_PASSWORD, CGatewayPage::ID_PROTECT})
            EXPECT_TRUE(gateway.FindWindow(id)->IsEnabled()) << id;
        Type(gateway, CGatewayPage::ID_USER_NAME, "carol");
        Type(gateway, CGatewayPage::ID_FULL_NAME, "Carol Deck");
        Type(gateway, CGatewayPage::ID_PASSWORD, "newsecret");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_SECONDS, "77");
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    CRegistry r;
    EXPECT_EQ("carol", r.Gateway.username);
    EXPECT_EQ(2323, r.Gateway.xport);
    EXPECT_EQ(77, r.Connection.secs);
    EXPECT_FALSE(r.Misc.usewhitelistonsend);
    EXPECT_EQ("(missing)", ReadIfThere(spool + "/tarpofilt.dat")) << "the filter page is not saved";
}

TEST_F(SheetTest, ARefusalKeepsTheSheetOpenAndLaterPagesUnsaved)
{
    auto before = Stored();
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "");
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "9");
        MessageBoxScript::Expect("Please enter a value for Real Name.", wxOK);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal()) << "the sheet stays open";
        EXPECT_EQ(before, Stored()) << "no page after the refusing one is saved";
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, result);
    EXPECT_EQ(before, Stored());
}

TEST_F(SheetTest, AnUnwritableListKeepsTheSheetOpenAfterTheEarlierPagesSaved)
{
    // The list file's place is taken by a folder: it cannot be replaced.
    platform::MakeDirs(spool + "/tarpofilt.dat");
    {
        CRegistry r;
        r.Misc.usewhitelistonsend = false;
        r.SaveMisc();
    }
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetConnectionPage(), CConnectionPage::ID_ATTEMPTS, "9");
        Tick(*sheet.GetFilterPage(), CFilterPage::ID_RESTRICT, true);
        MessageBoxScript::Expect("The list of outgoing addresses could not be written to " +
                                     spool + "/tarpofilt.dat.\nNo setting of this page was saved.",
                                 wxOK);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, result);
    CRegistry r;
    EXPECT_EQ(9, r.Connection.attempts) << "what the earlier pages wrote stays";
    EXPECT_FALSE(r.Misc.usewhitelistonsend) << "the page's switches are not written";
}

TEST_F(SheetTest, ASecondOkAfterARefusalReplacesTheAccountSavedByTheFirst)
{
    platform::MakeDirs(spool + "/tarpofilt.dat");
    int result = Show(false, [&](wxDialog& d) {
        Sheet& sheet = static_cast<Sheet&>(d);
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "carol");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_FULL_NAME, "Carol Deck");
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_PASSWORD, "newsecret");
        MessageBoxScript::Expect("The list of outgoing addresses could not be written to " +
                                     spool + "/tarpofilt.dat.\nNo setting of this page was saved.",
                                 wxOK);
        Click(d, wxID_OK);
        ASSERT_TRUE(d.IsModal());
        EXPECT_EQ("newsecret", Password("carol")) << "the Gateway page saved and applied";
        // The user changes the name again and the list can be written now.
        ASSERT_EQ(0, rmdir((spool + "/tarpofilt.dat").c_str()));
        Type(*sheet.GetGatewayPage(), CGatewayPage::ID_USER_NAME, "dave");
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    EXPECT_EQ("newsecret", Password("dave"));
    EXPECT_EQ("(none)", Password("carol")) << "the account of the first OK is replaced";
    EXPECT_EQ("(none)", Password("skipper"));
}

TEST_F(SheetTest, AccessCheckAsksTheGatewayPagesPrompt)
{
    {
        CRegistry r;
        r.Gateway.is_password = true;
        r.Gateway.set_password = FromLatin1(ScrambleText("Opensesame"));
        r.SaveGateway();
    }
    for (const char* typed : {"wrong", "Opensesame"}) {
        Sheet sheet(nullptr);
        DialogScript::Expect("CPasswordDLG", [&](wxDialog& d) {
            kelvo::test::SetText(d, CPasswordDLG::ID_PASSWORD, typed);
            Click(d, wxID_OK);
        });
        EXPECT_EQ(std::string(typed) == "Opensesame", sheet.CheckAccess()) << typed;
    }
}
