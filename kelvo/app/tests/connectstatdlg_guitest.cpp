// The connection status dialog: the dial states it shows, and Cancel.
#include "kelvo/app/connectstatdlg.h"
#include "kelvo/core/latin1.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Sends one dial event to the dialog: the state travels in the event's int and the error in its
// extra long. ProcessEvent runs the handler before it returns, so the callers can check the dialog
// on the next line without pumping events.
void Post(wxWindow& dialog, int dialState, long error)
{
    wxCommandEvent event(wxEVT_MENU, ID_EVT_CONNECT_STATUS);
    event.SetInt(dialState);
    event.SetExtraLong(error);
    dialog.GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST(ConnectStat, StatusEventsAsATable)
{
    // The dialog is made by its class name from the toolkit's runtime class table and built by the
    // separate Create call below. An unknown name gives null, and so does an object of another
    // class, because of the cast.
    std::unique_ptr<CConnectStatDlg> dialog(
        dynamic_cast<CConnectStatDlg*>(wxCreateDynamicObject("CConnectStatDlg")));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->Create(nullptr));
    EXPECT_EQ(-1, dialog->GetState());
    EXPECT_EQ("Static text", kelvo::test::GetText(*dialog, ID_CONNECT_STAT_TEXT));

    // The rows run in order on one dialog, so a row's expectation can come from an earlier one.
    // State 8 expects "Authenticating..." because state 5 put it there, and the last row posts
    // error 0 yet still expects state 5101 from the row before, while GetError already follows the
    // new event.
    struct Case {
        int dialState;
        long error;
        const char* text;  // shown afterwards
        int state;
    } cases[] = {
        {0, 0, "Opening port...", -1},
        {1, 0, "Port opened...", -1},
        {2, 0, "Connecting to device...", -1},
        {3, 0, "Connected to device...", -1},
        {4, 0, "Connected to device...", -1},
        {5, 0, "Authenticating...", -1},
        {8, 0, "Authenticating...", -1},  // 8, 9, 10 and 15 leave the text
        {9, 0, "Authenticating...", -1},
        {10, 0, "Authenticating...", -1},
        {13, 0, "Authenticating...", -1},
        {14, 0, "Authenticated...", -1},
        {15, 0, "Authenticated...", -1},
        {16, 0, "Modem reset...", -1},
        {4097, 0, "Authenticating...", -1},
        {4099, 0, "Password expired.", -1},
        {8192, 0, "Connected.", 1},
        {8193, 0, "Disconnected.", 2},
        {8192, 0, "Connected.", 1},
        {8192, 691, "Connected.", 5101},  // an error fails it whatever the state says
        {2, 0, "Connecting to device...", 5101},
    };
    for (const Case& c : cases) {
        Post(*dialog, c.dialState, c.error);
        EXPECT_EQ(c.text, ToLatin1(dialog->GetStatusText())) << c.dialState;
        EXPECT_EQ(c.text, ToLatin1(kelvo::test::GetText(*dialog, ID_CONNECT_STAT_TEXT)));
        EXPECT_EQ(c.state, dialog->GetState()) << c.dialState;
        EXPECT_EQ(c.error, dialog->GetError());
    }
}

TEST(ConnectStat, CancelMarksTheDialCancelledAndStaysOpen)
{
    CConnectStatDlg dialog(nullptr);
    int rc = kelvo::test::ShowModalWith(dialog, [&](wxDialog& d) {
        // Brings the state to 1 first, so that the 5101 read after the click must come from
        // Cancel.
        Post(d, 8192, 0);
        kelvo::test::Click(d, wxID_CANCEL);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(5101, dialog.GetState());
        EXPECT_EQ(0, dialog.GetError());
        // Cancel leaves the modal loop running, so the script has to end it here. The wxID_OK
        // checked below is this call's code.
        d.EndModal(wxID_OK);
    });
    EXPECT_EQ(wxID_OK, rc);
}
