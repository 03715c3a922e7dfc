// The broadcast dialog collects a subject and a body; OK needs neither, Cancel keeps neither.
#include "kelvo/dialogs/broadcastdlg.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>

#include <memory>

using kelvo::test::Click;
using kelvo::test::SetText;
using kelvo::test::ShowModalWith;

// Each row enters texts, presses a button and names what the getters must then return. The first
// row proves that a line break in the body survives; the last that texts typed before Cancel never
// reach the getters.
TEST(BroadcastDlg, OkAndCancel)
{
    struct Case {
        const char* subject;
        const char* body;
        int button;
        const char* gotSubject;
        const char* gotBody;
    } cases[] = {
        {"Crew change", "Line one\nLine two", wxID_OK, "Crew change", "Line one\nLine two"},
        {"", "", wxID_OK, "", ""},
        {"Not sent", "Nothing", wxID_CANCEL, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // A new dialog for each row keeps one row's texts out of the next.
        CBroadcastDlg dialog(nullptr);
        int rc = ShowModalWith(dialog, [&](wxDialog& d) {
            SetText(d, ID_BROADCAST_SUBJECT, c.subject);
            SetText(d, ID_BROADCAST_BODY, c.body);
            Click(d, c.button);
        });
        EXPECT_EQ(c.button, rc);
        EXPECT_EQ(c.gotSubject, dialog.GetSubject());
        EXPECT_EQ(c.gotBody, dialog.GetBody());
    }
}

// Creation by class name runs the default constructor alone, so no native window exists until
// Create is called. The ASSERT lines stop the test before a null or uncreated dialog is used.
TEST(BroadcastDlg, MadeByNameWithoutAWindow)
{
    std::unique_ptr<wxObject> object(wxCreateDynamicObject("CBroadcastDlg"));
    CBroadcastDlg* dialog = dynamic_cast<CBroadcastDlg*>(object.get());
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(nullptr, dialog->GetHandle());
    ASSERT_TRUE(dialog->Create(nullptr));
    EXPECT_NE(nullptr, dialog->FindWindow(ID_BROADCAST_BODY));
    EXPECT_EQ("", dialog->GetSubject());
}
