// The main window's menu items open the feature dialogs modally with their ids and captions.
#include "appfixture.h"

#include "kelvo/dialogs/bloginfo.h"
#include "kelvo/dialogs/filetransfercontroldlg.h"
#include "kelvo/dialogs/mailfilterdlg.h"
#include "testkit/harness/dialogscript.h"

#include <wx/textctrl.h>

using namespace apptest;

TEST_F(AppTest, MenuItemsOpenTheFileTransferAndFilterDialogs)
{
    ASSERT_TRUE(Start({"minimized"}));
    struct Case {
        int command;
        int id;
        const char* caption;
        // A cast needs its class at compile time, so the row carries a function instead of a name.
        std::function<bool(wxDialog*)> isRightClass;
    } cases[] = {
        {ID_MENU_FILE_TRANSFER, 10262, "File Transfer Control",
         [](wxDialog* d) { return dynamic_cast<CFileTransferControlDlg*>(d) != nullptr; }},
        {ID_MENU_MAIL_FILTER, 10147, "Server Side Mail Filtering",
         [](wxDialog* d) { return dynamic_cast<CMailFilterDlg*>(d) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        bool shown = false;
        // The expectation has to stand before the command is posted, since the modal dialog runs
        // inside the pumping below and would otherwise wait there for a user.
        kelvo::test::DialogScript::Expect("", [&](wxDialog& d) {
            shown = true;
            EXPECT_TRUE(c.isRightClass(&d));
            EXPECT_EQ(c.id, d.GetId());
            EXPECT_EQ(c.caption, d.GetTitle());
            kelvo::test::Click(d, wxID_CANCEL);
        });
        Post(c.command);
        ASSERT_TRUE(PumpUntil([&] { return shown; }));
        // Lets the closed dialog be destroyed, leaving the main window alone, before the next row
        // opens its own. The flag that the callback captures by reference also ends with this pass
        // of the loop.
        PumpUntil([] { return wxTopLevelWindows.GetCount() == 1; });
    }
    EXPECT_FALSE(frame->GetLogText()->GetValue().Contains("not available"));
}

// The sub-account, blog menu items and the blog tool open their dialogs with their ids and
// captions; the blog notice comes first, and its help button reaches the application's help.
TEST_F(AppTest, MenuItemsOpenTheSubAccountAndBlogDialogs)
{
    ASSERT_TRUE(Start({"minimized"}));
    struct Case {
        int command;
        const char* className;
        int id;
        const char* caption;
        bool notice;
    } cases[] = {
        {ID_MANAGE_SUB_ACCOUNTS, "CSubAccountsDlg", 10129, "Sub Account Management", false},
        {ID_MENU_KEELWRITE, "CKeelwrite", 10280, "Post a Blog Entry", true},
        {ID_TOOL_KEELWRITE, "CKeelwrite", 10280, "Post a Blog Entry", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // Both blog rows look for the same help text, so the log is emptied to make the second one
        // produce it again.
        frame->GetLogText()->Clear();
        bool shown = false;
        // The feature dialog's expectation is registered ahead of the notice's although the notice
        // appears first; the two are told apart by the class names given here.
        kelvo::test::DialogScript::Expect(c.className, [&](wxDialog& d) {
            shown = true;
            EXPECT_EQ(c.id, d.GetId());
            // The qualified call bypasses virtual dispatch and reads the title that the toolkit's
            // own window class holds, whatever a derived class returns from GetTitle.
            EXPECT_EQ(c.caption, d.wxTopLevelWindow::GetTitle());
            kelvo::test::Click(d, wxID_CANCEL);
        });
        if (c.notice)
            kelvo::test::DialogScript::Expect("BlogInfo", [](wxDialog& d) {
                EXPECT_EQ(10295, d.GetId());
                // Help comes before OK because OK closes the notice, and the feature dialog
                // follows after that.
                kelvo::test::Click(d, BlogInfo::ID_HELP_BUTTON);
                kelvo::test::Click(d, wxID_OK);
            });
        Post(c.command);
        // The flag is set by the feature dialog's callback and not by the notice's, so this wait
        // spans both dialogs.
        ASSERT_TRUE(PumpUntil([&] { return shown; }));
        PumpUntil([] { return wxTopLevelWindows.GetCount() == 1; });
        if (c.notice) {
            EXPECT_TRUE(frame->GetLogText()->GetValue().Contains("kelvo.chm")) << "help asked for";
        }
    }
    EXPECT_FALSE(frame->GetLogText()->GetValue().Contains("not available"));
}
