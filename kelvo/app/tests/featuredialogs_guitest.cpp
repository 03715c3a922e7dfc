// The main window's menu items open the file-transfer and server-side filter dialogs modally
// with their ids and captions.
#include "appfixture.h"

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
        kelvo::test::DialogScript::Expect("", [&](wxDialog& d) {
            shown = true;
            EXPECT_TRUE(c.isRightClass(&d));
            EXPECT_EQ(c.id, d.GetId());
            EXPECT_EQ(c.caption, d.GetTitle());
            kelvo::test::Click(d, wxID_CANCEL);
        });
        Post(c.command);
        ASSERT_TRUE(PumpUntil([&] { return shown; }));
        PumpUntil([] { return wxTopLevelWindows.GetCount() == 1; });
    }
    EXPECT_FALSE(frame->GetLogText()->GetValue().Contains("not available"));
}
