// The E-Mail Settings page: the mail client choices shown for what is stored and stored back,
// transparent mode and its options, the duplex notice, the application chooser, and the local
// server ports written into the registry, the main ini and both mail clients, or refused with
// nothing written.
#include "settingsfixture.h"

#include "kelvo/settings/emailpage.h"
#include "platform/gui/promptscript.h"

#include <wx/radiobox.h>

using namespace settingstest;
using platform::gui::PromptRequest;

namespace {

using Page = CEmailPage;

// StoreMail has to run before the page is built: the tests read the controls straight after
// construction, with no reload step in between. The three static helpers find a control by its
// window id, so a test never depends on the page's private members.
class EmailPageTest : public SettingsTest {
protected:
    // A new CRegistry comes up holding the stored values, so change edits just the fields it names
    // and SaveMail writes the others back as they were.
    void StoreMail(const std::function<void(CRegistry::MailSettings&)>& change)
    {
        CRegistry r;
        change(r.Mail);
        r.SaveMail();
    }

    static int Selection(Page& page, int id)
    {
        return kelvo::test::Control<wxRadioBox>(page, id)->GetSelection();
    }
    // The id must belong to the page, as FindWindow gives null for an unknown one. IsEnabled is
    // also false for a control whose parent window is disabled.
    static bool Enabled(Page& page, int id) { return page.FindWindow(id)->IsEnabled(); }
    static bool Checked(Page& page, int id)
    {
        return kelvo::test::Control<wxCheckBox>(page, id)->GetValue();
    }
};

}  // namespace

// What is stored, what the page shows for it, and what OK stores again, unchanged.
TEST_F(EmailPageTest, ClientChoicesShownAndStoredBack)
{
    // The two stored numbers are read separately: runapptype 0 shows the first launch choice and
    // any other value here the second, while toolbarmailapp alone picks the client. For {3, 1} the
    // client is Thunderbird, so the save turns runapptype into 4, its partner. For {0, 7} the
    // client falls back to number 2, but runapptype stays 0 because launching is off.
    struct Case {
        int runapptype, toolbarmailapp;
        int shownRun, shownClient;
        bool appPath;
        int savedRunapptype, savedToolbar;
    } cases[] = {
        {0, 3, 0, Page::kSelectedApp, true, 0, 3},
        {0, 0, 0, Page::kIScribe, false, 0, 0},
        {1, 2, 1, Page::kSystemDefault, false, 1, 2},
        {2, 3, 1, Page::kSelectedApp, true, 2, 3},
        {3, 0, 1, Page::kIScribe, false, 3, 0},
        // A stored runapptype that disagrees with the client follows the client.
        {3, 1, 1, Page::kThunderbird, false, 4, 1},
        // A client number outside 0 to 3 shows the system default.
        {0, 7, 0, Page::kSystemDefault, false, 0, 2},
        {4, -1, 1, Page::kSystemDefault, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "runapptype " << c.runapptype << " toolbarmailapp "
                                        << c.toolbarmailapp);
        StoreMail([&](CRegistry::MailSettings& m) {
            m.runapptype = c.runapptype;
            m.toolbarmailapp = c.toolbarmailapp;
        });
        // Each row needs its own page, since the stored values are taken up at construction. The
        // frame is its parent, and Destroy at the end of the row removes it before the next one is
        // made.
        Page* page = new Page(frame);
        EXPECT_EQ(c.shownRun, Selection(*page, Page::ID_RUN_AFTER_DOWNLOAD));
        EXPECT_EQ(c.shownClient, Selection(*page, Page::ID_PREFERRED_CLIENT));
        EXPECT_EQ(c.appPath, Enabled(*page, Page::ID_APP_PATH));
        EXPECT_EQ(c.appPath, Enabled(*page, Page::ID_BROWSE));
        ASSERT_TRUE(page->SaveSettings());
        // Reading through a new CRegistry checks what was really stored, not what the page still
        // holds in memory.
        CRegistry r;
        EXPECT_EQ(c.savedRunapptype, r.Mail.runapptype);
        EXPECT_EQ(c.savedToolbar, r.Mail.toolbarmailapp);
        page->Destroy();
    }
}

// Every client picked with "&Run Application" stores its own runapptype and toolbar number.
TEST_F(EmailPageTest, PickedClientsAreStoredAsTheLauncherReadsThem)
{
    // Indexed by the radio position of the client: position 2 must store runapptype 3 with
    // toolbarmailapp 0. With launching on, runapptype is the position plus one, so 0 stays free
    // for not launching.
    const int expected[][2] = {{1, 2}, {2, 3}, {3, 0}, {4, 1}};  // runapptype, toolbarmailapp
    // One page serves all four clients, so each save also has to replace the pair left by the save
    // before it.
    Page* page = new Page(frame);
    for (int client = 0; client < 4; ++client) {
        kelvo::test::SelectRadio(*page, Page::ID_RUN_AFTER_DOWNLOAD, 1);
        kelvo::test::SelectRadio(*page, Page::ID_PREFERRED_CLIENT, client);
        // The path field must follow the radio choice at once, before anything is saved, and be
        // open for one of the four positions only.
        EXPECT_EQ(client == Page::kSelectedApp, Enabled(*page, Page::ID_APP_PATH)) << client;
        ASSERT_TRUE(page->SaveSettings());
        CRegistry r;
        EXPECT_EQ(expected[client][0], r.Mail.runapptype) << client;
        EXPECT_EQ(expected[client][1], r.Mail.toolbarmailapp) << client;
    }
}

TEST_F(EmailPageTest, TransparentModeAndItsOptions)
{
    // Transparent mode starts off with a launch choice already set, so the test can see the
    // controls swap over and the launch choice survive being greyed.
    StoreMail([](CRegistry::MailSettings& m) {
        m.transread = false;
        m.transwrite = true;
        m.runapptype = 3;
        m.toolbarmailapp = 0;
    });
    Page* page = new Page(frame);
    EXPECT_FALSE(Checked(*page, Page::ID_SEND_ONLY_WHEN_CHECKING)) << "transwrite is inverted";
    // The two groups are opposites: these options are open only in transparent mode, the launch
    // choice only outside it. The client choice stays open in both.
    for (int id : {Page::ID_SEND_ONLY_WHEN_CHECKING, Page::ID_SILENT})
        EXPECT_FALSE(Enabled(*page, id)) << id;
    EXPECT_TRUE(Enabled(*page, Page::ID_RUN_AFTER_DOWNLOAD));

    kelvo::test::Tick(*page, Page::ID_TRANSPARENT, true);
    for (int id : {Page::ID_SEND_ONLY_WHEN_CHECKING, Page::ID_SILENT})
        EXPECT_TRUE(Enabled(*page, id)) << id;
    EXPECT_FALSE(Enabled(*page, Page::ID_RUN_AFTER_DOWNLOAD));
    EXPECT_TRUE(Enabled(*page, Page::ID_PREFERRED_CLIENT));

    kelvo::test::Tick(*page, Page::ID_SEND_ONLY_WHEN_CHECKING, true);
    ASSERT_TRUE(page->SaveSettings());
    // r is a copy taken after the first save. The check after the second save builds another
    // CRegistry, because r would still show the earlier transwrite.
    CRegistry r;
    EXPECT_TRUE(r.Mail.transread);
    EXPECT_FALSE(r.Mail.transwrite);
    EXPECT_EQ(3, r.Mail.runapptype) << "the launch choice is saved as shown while greyed";

    kelvo::test::Tick(*page, Page::ID_SEND_ONLY_WHEN_CHECKING, false);
    ASSERT_TRUE(page->SaveSettings());
    EXPECT_TRUE(CRegistry().Mail.transwrite);
}

TEST_F(EmailPageTest, DuplexNoticeOnlyWhenChecking)
{
    StoreMail([](CRegistry::MailSettings& m) { m.concurrency = true; });
    Page* page = new Page(frame);  // loading a set switch shows nothing
    EXPECT_TRUE(MessageBoxScript::Shown().empty());
    kelvo::test::Tick(*page, Page::ID_CONCURRENCY, false);
    EXPECT_TRUE(MessageBoxScript::Shown().empty());
    // Two rounds show that the notice comes at each ticking and not just the first. Unticking adds
    // none, which is why the total below is 2 and not 4.
    for (int i = 0; i < 2; ++i) {
        // The answer is queued before the tick because the message box opens while Tick is still
        // running.
        MessageBoxScript::Expect(Page::kDuplexNotice, wxOK);
        kelvo::test::Tick(*page, Page::ID_CONCURRENCY, true);
        kelvo::test::Tick(*page, Page::ID_CONCURRENCY, false);
    }
    ASSERT_EQ(2u, MessageBoxScript::Shown().size());
    EXPECT_EQ("Message", MessageBoxScript::Shown()[0].caption);
}

TEST_F(EmailPageTest, BrowseOffersEveryFileFirstAndCancelKeepsThePath)
{
    StoreMail([](CRegistry::MailSettings& m) {
        // Client 3 is the selected application, the one choice that leaves the path field and the
        // Browse button enabled.
        m.toolbarmailapp = 3;
        m.mailapp = "/usr/bin/old";
    });
    Page* page = new Page(frame);
    // Cancel is tried first, while the field still holds the stored path, so a cancelled prompt
    // that emptied the field would show here.
    PromptScript::ExpectCancel(PromptRequest::File, "Browse for Application");
    kelvo::test::Click(*page, Page::ID_BROWSE);
    EXPECT_EQ("/usr/bin/old", kelvo::test::GetText(*page, Page::ID_APP_PATH));
    PromptScript::Expect(PromptRequest::File, "Browse for Application", "/usr/bin/claws-mail");
    kelvo::test::Click(*page, Page::ID_BROWSE);
    EXPECT_EQ("/usr/bin/claws-mail", kelvo::test::GetText(*page, Page::ID_APP_PATH));
    auto shown = PromptScript::Shown();
    ASSERT_EQ(2u, shown.size());
    // The cancelled prompt is recorded too, so index 1 is the second one. A file dialog starts
    // with the first pair of its wildcard, so the pattern that shows all files has to lead.
    EXPECT_TRUE(shown[1].wildcard.StartsWith("ALL Files (*)|*|")) << shown[1].wildcard;
    ASSERT_TRUE(page->SaveSettings());
    EXPECT_EQ("/usr/bin/claws-mail", CRegistry().Mail.mailapp);
}

TEST_F(EmailPageTest, PortsGoToTheRegistryTheMainIniAndBothMailClients)
{
    // The profile starts with the old ports 110 and 25, so finding 2110 and 2525 under the same
    // keys later proves that the save replaced them.
    WriteFile(spool + "/profile.Tarpo/prefs.js",
              "user_pref(\"mail.server.server2.port\", 110);\n"
              "user_pref(\"mail.smtpserver.smtp1.port\", 25);\n");
    Page* page = new Page(frame);
    EXPECT_EQ("110", kelvo::test::GetText(*page, Page::ID_POP3_PORT));
    // Blanks around the number are dropped: " 2110 " is stored as 2110 and reaches the ini without
    // them. A blank between digits is refused, as the next test shows with "1 25".
    Type(*page, Page::ID_POP3_PORT, " 2110 ");
    Type(*page, Page::ID_SMTP_PORT, "2525");
    kelvo::test::Tick(*page, Page::ID_POP3_LOG, true);
    ASSERT_TRUE(page->SaveSettings());
    CRegistry r;
    EXPECT_EQ(2110, r.Mail.pop3port);
    EXPECT_EQ(2525, r.Mail.smtpport);
    EXPECT_TRUE(r.Mail.poplog);
    std::string ini = ReadFile(spool + "/Kelvo.Ini");
    EXPECT_EQ("2110", IniValue(ini, "POP3", "Port")) << ini;
    EXPECT_EQ("2525", IniValue(ini, "SMTP", "Port")) << ini;
    std::string scribe = ReadFile(spool + "/scribe.ini");
    EXPECT_NE(std::string::npos, scribe.find("127.0.0.1:2110")) << scribe;
    EXPECT_NE(std::string::npos, scribe.find("127.0.0.1:2525")) << scribe;
    std::string prefs = ReadFile(spool + "/profile.Tarpo/prefs.js");
    EXPECT_NE(std::string::npos, prefs.find("\"mail.server.server2.port\", 2110")) << prefs;
    EXPECT_NE(std::string::npos, prefs.find("\"mail.smtpserver.smtp1.port\", 2525")) << prefs;
}

// A port the servers cannot listen on is refused with its field named, and nothing of the page
// is written (not even the switches changed with it).
TEST_F(EmailPageTest, PortsOutsideOneTo65535AreRefusedWithNothingWritten)
{
    // One field is bad in each row and the other is valid, so the message has to name the right
    // one. "25x" shows that trailing letters are not cut off, and 99999999999 is too large for a
    // 32-bit integer and must not wrap round into the range.
    struct Case {
        const char* pop3;
        const char* smtp;
        const char* field;
    } cases[] = {
        {"abc", "25", "POP3 Port #"}, {"0", "25", "POP3 Port #"},    {"", "25", "POP3 Port #"},
        {"65536", "25", "POP3 Port #"}, {"-110", "25", "POP3 Port #"}, {"110", "25x", "SMTP Port #"},
        {"110", "99999999999", "SMTP Port #"}, {"110", "1 25", "SMTP Port #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pop3) + " / " + c.smtp);
        Page* page = new Page(frame);
        // Taken after the page is built, so a difference later can only come from typing, ticking
        // or the refused save.
        auto before = Stored();
        std::string ini = ReadFile(spool + "/Kelvo.Ini");
        Type(*page, Page::ID_POP3_PORT, c.pop3);
        Type(*page, Page::ID_SMTP_PORT, c.smtp);
        // This switch is valid by itself. It would show up in Stored() if the save wrote its
        // fields before checking both ports.
        kelvo::test::Tick(*page, Page::ID_HIDE_WHEN_DONE, true);
        MessageBoxScript::Expect(std::string(c.field) + " must be a number from 1 to 65535.", wxOK);
        EXPECT_FALSE(page->SaveSettings());
        EXPECT_EQ(before, Stored());
        EXPECT_EQ(ini, ReadFile(spool + "/Kelvo.Ini"));
        page->Destroy();
    }
    // Both ends of the range are accepted. The SMTP field keeps the value it was loaded with, so
    // the result depends on the POP3 port alone.
    for (const char* edge : {"1", "65535"}) {
        Page* page = new Page(frame);
        Type(*page, Page::ID_POP3_PORT, edge);
        EXPECT_TRUE(page->SaveSettings()) << edge;
        EXPECT_EQ(std::atoi(edge), CRegistry().Mail.pop3port);
        page->Destroy();
    }
}
