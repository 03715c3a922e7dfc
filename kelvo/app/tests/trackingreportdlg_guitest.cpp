// The tracking report dialog: when the viewer notice shows, what enables the application field,
// what OK saves and queues, and that Cancel after browsing changes nothing.
#include "dialogfixture.h"

#include "kelvo/app/trackingreportdlg.h"
#include "kelvo/core/latin1.h"
#include "platform/gui/messageboxscript.h"
#include "platform/gui/promptscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <wx/datectrl.h>
#include <wx/filedlg.h>

#include <string>

using namespace dialogtest;
using kelvo::test::Click;
using kelvo::test::SelectRadio;
using kelvo::test::ShowModalWith;
using platform::gui::PromptRequest;

namespace {

// Opens the tracking report dialog on settings written beforehand, works its controls from a
// script, and compares the stored settings and the outbox afterwards. SetTracking() must run
// before the dialog is made, as the dialog opens on the stored choice and path. Message boxes and
// file prompts are answered from scripts, and each answer is queued before the click or choice
// that opens the box.
class TrackingReportTest : public DialogTest {
protected:
    // Stores the run choice and path a test starts from. The fleet name and password are fixed,
    // because the queued report repeats them in its text.
    void SetTracking(long runTrack, const char* path)
    {
        CRegistry settings;
        settings.Tracking.RunTrack = runTrack;
        settings.Tracking.TrackAppPath = path;
        settings.Tracking.FleetName = "northfleet";
        settings.Tracking.FleetPassword = "fleetpw";
        settings.SaveTracking();
    }
    bool FieldEnabled(wxDialog& d) { return d.FindWindow(ID_TRACKING_APP_PATH)->IsEnabled(); }
};

}  // namespace

TEST_F(TrackingReportTest, NoticeOnlyWhenTheViewerIsPickedAndTheFieldOnlyForOwnApplication)
{
    // Choice 2 is the viewer and 4 the user's own application; only 4 enables the path field,
    // though the path is shown with 2 as well.
    SetTracking(2, "/opt/viewer");
    CTrackingReportDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog& d) {
        // Opened on the viewer choice: no notice.
        EXPECT_FALSE(FieldEnabled(d));
        EXPECT_EQ("/opt/viewer", kelvo::test::GetText(d, ID_TRACKING_APP_PATH));
        SelectRadio(d, ID_TRACKING_RUN, 4);
        EXPECT_TRUE(FieldEnabled(d));
        for (int i = 0; i < 2; ++i) {  // every time it is picked
            // The first pass changes from 4 to 2, the second picks 2 while it is already chosen,
            // so the notice must not depend on a change.
            MessageBoxScript::Expect(CTrackingReportDlg::GoogleEarthNotice(), wxOK);
            SelectRadio(d, ID_TRACKING_RUN, 2);
            EXPECT_FALSE(FieldEnabled(d));
        }
        SelectRadio(d, ID_TRACKING_RUN, 0);
        EXPECT_FALSE(FieldEnabled(d));
        Click(d, wxID_CANCEL);
    });

    // A second dialog is needed to see the field enabled right on opening, without any choice
    // made.
    SetTracking(4, "/opt/own");
    CTrackingReportDlg own(nullptr);
    ShowModalWith(own, [&](wxDialog& d) {
        EXPECT_TRUE(FieldEnabled(d));
        Click(d, wxID_CANCEL);
    });
}

TEST_F(TrackingReportTest, OkSavesTheChoiceAndQueuesTheReportAsEntered)
{
    // Starts from another choice and no path, so both values found later can only come from the
    // OK.
    SetTracking(1, "");
    CTrackingReportDlg dialog(nullptr);
    int rc = ShowModalWith(dialog, [&](wxDialog& d) {
        SelectRadio(d, ID_TRACKING_RUN, 3);
        // Disabled, the field keeps a text, which OK saves.
        kelvo::test::SetText(d, ID_TRACKING_APP_PATH, "/opt/plotter");
        // A from date after the to date goes out as entered.
        dialog.GetFromPicker()->SetValue(wxDateTime(20, wxDateTime::Mar, 2024));
        dialog.GetToPicker()->SetValue(wxDateTime(5, wxDateTime::Feb, 2024));
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, rc);
    // A new CRegistry reads what was stored, independent of the dialog's own copy.
    CRegistry settings;
    EXPECT_EQ(3, settings.Tracking.RunTrack);
    EXPECT_EQ("/opt/plotter", settings.Tracking.TrackAppPath);
    // Stops the test here if nothing was queued, since the next line takes the first mail.
    ASSERT_EQ(1u, OutboxMails().size());
    std::string mail = OutboxMails()[0];
    EXPECT_NE(std::string::npos, mail.find("Subject: Report\r\n")) << mail;
    // Dates go out as year, month and day with leading zeros, from date first: 20 March, then 5
    // February.
    EXPECT_NE(std::string::npos, mail.find("Report northfleet fleetpw 2024 03 20 2024 02 05"))
        << mail;
}

TEST_F(TrackingReportTest, BrowsingOffersAnyFileAndCancelChangesNothing)
{
    SetTracking(4, "/opt/own");
    CTrackingReportDlg dialog(nullptr);
    int rc = ShowModalWith(dialog, [&](wxDialog& d) {
        // A cancelled prompt must leave the field's text alone; the answered one after it replaces
        // the text.
        PromptScript::ExpectCancel(PromptRequest::File, "Browse For Application");
        Click(d, ID_TRACKING_BROWSE);
        EXPECT_EQ("/opt/own", kelvo::test::GetText(d, ID_TRACKING_APP_PATH));
        PromptScript::Expect(PromptRequest::File, "Browse For Application", "/usr/bin/plotter");
        Click(d, ID_TRACKING_BROWSE);
        EXPECT_EQ("/usr/bin/plotter", kelvo::test::GetText(d, ID_TRACKING_APP_PATH));
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, rc);
    std::vector<PromptRequest> asked = PromptScript::Shown();
    ASSERT_EQ(2u, asked.size());
    // The prompt starts from the path in the field, passed whole as the default value with no
    // separate folder.
    EXPECT_EQ("/opt/own", asked[0].defaultValue);
    EXPECT_EQ(wxString(""), asked[0].defaultDir);
    EXPECT_EQ(wxString::npos, asked[0].wildcard.find(".exe"));
    EXPECT_TRUE(asked[0].style & wxFD_FILE_MUST_EXIST);
    // The browsed path reached the field only; Cancel drops it, and the stored path is still the
    // first one.
    EXPECT_EQ("/opt/own", CRegistry().Tracking.TrackAppPath);
    EXPECT_TRUE(OutboxMails().empty());
}
