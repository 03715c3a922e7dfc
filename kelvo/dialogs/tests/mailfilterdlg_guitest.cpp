// The server-side mail filter dialog as the user drives it: what it shows when it opens, the
// size boxes that tick their rows, the SMS controls, and what OK leaves in the outbox, the
// settings and the held-mail list; refusals and Cancel leave both untouched.
#include "kelvo/dialogs/mailfilterdlg.h"

#include "robotrequests.h"

#include "kelvo/core/registry.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/dialogscript.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>

using kelvo::test::Click;
using kelvo::test::Control;
using kelvo::test::GetText;
using kelvo::test::SelectChoice;
using kelvo::test::SelectRadio;
using kelvo::test::Tick;
using kelvo::test::Type;
using namespace filtertest;

namespace {

using Dlg = CMailFilterDlg;

bool Ticked(wxDialog& d, int id)
{
    return Control<wxCheckBox>(d, id)->GetValue();
}

// The platform's registry hive of the user, as text: what a refused or cancelled dialog must
// leave as it was.
std::string UserHive()
{
    // Collects the files whose names contain "USER" or "user" and joins their contents, so any
    // changed byte in the user's settings makes two results differ. With no such file the result
    // is empty, and comparing two empty results would prove nothing; the caller therefore checks
    // for that first.
    std::string all;
    for (const std::string& name : kelvo::test::FolderEntries(kelvo::test::TempPath("platform"))) {
        std::string path = kelvo::test::TempPath("platform") + "/" + name;
        if (name.find("USER") != std::string::npos || name.find("user") != std::string::npos)
            all += kelvo::test::ReadFile(path);
    }
    return all;
}

class MailFilterDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeSpool();
        CRegistry settings;
        // The two sizes differ, so a dialog that mixed up its boxes would show it.
        settings.MailFilter.cutoffsize = "75";
        settings.MailFilter.outcutoffsize = "300";
        settings.MailFilter.smssattype = 1;
        settings.MailFilter.smssatnum = "8816 1234 5678";
        settings.SaveMailFilter();
    }

    // Builds a new dialog for each call, so what it shows comes from the settings stored at that
    // moment and not from an earlier run. Returns the dialog's modal result.
    int Run(kelvo::test::DialogStep step)
    {
        Dlg dialog(nullptr);
        return kelvo::test::ShowModalWith(dialog, std::move(step));
    }
};

}  // namespace

TEST_F(MailFilterDialog, OpensWithTheStoredValuesAndNothingTicked)
{
    Run([](wxDialog& d) {
        wxChoice* users = Control<wxChoice>(d, Dlg::ID_USER);
        // This stops the step when the count is wrong, as the lines below read entries 0 and 1.
        ASSERT_EQ(2u, users->GetCount()) << "every local user but Postmaster";
        EXPECT_EQ("skipper", users->GetString(0));
        EXPECT_EQ("mate", users->GetString(1));
        EXPECT_EQ("skipper", users->GetStringSelection()) << "the gateway user";
        EXPECT_EQ("75", GetText(d, Dlg::ID_INBOUND_SIZE));
        EXPECT_EQ("300", GetText(d, Dlg::ID_OUTBOUND_SIZE));
        EXPECT_EQ("75", GetText(d, Dlg::ID_PURGE_SIZE)) << "the purge size starts as the in-bound size";
        EXPECT_EQ(13u, Control<wxComboBox>(d, Dlg::ID_PURGE_SIZE)->GetCount());
        EXPECT_EQ("8816 1234 5678", GetText(d, Dlg::ID_PHONE));
        EXPECT_EQ(1, Control<wxChoice>(d, Dlg::ID_PHONE_TYPE)->GetSelection());
        // The SMS choice opens at 2 whatever number is stored. Of the three selections, 1 is the
        // one that enables the phone fields, as the steps below show.
        EXPECT_EQ(2, Control<wxRadioBox>(d, Dlg::ID_SMS)->GetSelection()) << "Unselected";
        EXPECT_FALSE(d.FindWindow(Dlg::ID_PHONE)->IsEnabled());
        EXPECT_FALSE(d.FindWindow(Dlg::ID_PHONE_TYPE)->IsEnabled());
        for (int id : {Dlg::ID_INBOUND_ON, Dlg::ID_OUTBOUND_ON, Dlg::ID_MOVE, Dlg::ID_SYNC,
                       Dlg::ID_PURGE_INBOX, Dlg::ID_PURGE_TOVRAND, Dlg::ID_PURGE_LARGER})
            EXPECT_FALSE(Ticked(d, id)) << id;

        // Typing in a size box ticks its row, and only its row.
        Type(d, Dlg::ID_OUTBOUND_SIZE, "500");
        EXPECT_TRUE(Ticked(d, Dlg::ID_OUTBOUND_ON));
        EXPECT_FALSE(Ticked(d, Dlg::ID_INBOUND_ON));
        Type(d, Dlg::ID_PURGE_SIZE, "2000");
        EXPECT_TRUE(Ticked(d, Dlg::ID_PURGE_LARGER));
        // Ticking a row must not put the stored 300 back over the typed 500.
        EXPECT_EQ("500", GetText(d, Dlg::ID_OUTBOUND_SIZE)) << "showing the values keeps what was typed";

        // The phone fields follow the SMS choice.
        SelectRadio(d, Dlg::ID_SMS, 1);
        EXPECT_TRUE(d.FindWindow(Dlg::ID_PHONE)->IsEnabled());
        EXPECT_TRUE(d.FindWindow(Dlg::ID_PHONE_TYPE)->IsEnabled());
        SelectRadio(d, Dlg::ID_SMS, 0);
        EXPECT_FALSE(d.FindWindow(Dlg::ID_PHONE)->IsEnabled());
        Click(d, wxID_CANCEL);
    });
}

TEST_F(MailFilterDialog, OkWritesTheChosenSettingsAndQueuesTheRequests)
{
    // Each pair is a user and a size. Two mails of different sizes belong to mate and one to
    // skipper, so the list left at the end shows whose mails were dropped and that size played no
    // part.
    HoldMails({{"mate", "900000"}, {"skipper", "900000"}, {"mate", "1000"}});
    int result = Run([](wxDialog& d) {
        SelectChoice(d, Dlg::ID_USER, 1);  // mate
        SelectRadio(d, Dlg::ID_SMS, 1);
        // The dots are left out of the number, both in the SMS request and in the stored setting.
        Type(d, Dlg::ID_PHONE, "555.123.4567");
        SelectChoice(d, Dlg::ID_PHONE_TYPE, 0);
        // Typing ticks the in-bound row, so this size is requested and stored without a separate
        // Tick.
        Type(d, Dlg::ID_INBOUND_SIZE, "100");
        // Ticked by the typing, then cleared again by the user: neither stored nor requested.
        Type(d, Dlg::ID_OUTBOUND_SIZE, "4000");
        Tick(d, Dlg::ID_OUTBOUND_ON, false);
        Tick(d, Dlg::ID_PURGE_TOVRAND, true);
        Tick(d, Dlg::ID_SYNC, true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    // The vectors are compared entry by entry, so the order of the requests counts too: SMS, size,
    // purge, sync. All of them go out for the chosen user mate, not for the gateway user
    // preselected at opening.
    std::vector<std::string> expected = {
        RequestMail("mate", "SMS", "sms mate:GB%5551234567"),
        RequestMail("mate", "size 100", "size 100"),
        RequestMail("mate", "purge tovrand", "purge tovrand"),
        RequestMail("mate", "sync", "sync"),
    };
    EXPECT_EQ(expected, Requests());
    CRegistry settings;
    EXPECT_EQ("100", settings.MailFilter.cutoffsize);
    // The old value stays: the row was cleared, so the typed 4000 is not stored.
    EXPECT_EQ("300", settings.MailFilter.outcutoffsize);
    EXPECT_EQ(0, settings.MailFilter.smssattype);
    EXPECT_EQ("5551234567", settings.MailFilter.smssatnum);
    // The purge for mate also removes mate's mails from the local list, and skipper's mail stays.
    EXPECT_EQ(std::vector<std::string>{"skipper:900000"}, HeldMails());
}

TEST_F(MailFilterDialog, RefusalsAndCancelLeaveOutboxAndSettingsAlone)
{
    // Taken once, after SetUp has stored its values. Every case is compared with this one text, so
    // a setting written by a refused dialog shows up in the case that wrote it.
    const std::string hive = UserHive();
    ASSERT_FALSE(hive.empty());
    struct Case {
        const char* what;
        // The rows also tick or change something that would be valid alone, such as the inbox
        // purge beside the bad number: one refused field has to hold back the whole set of
        // requests. The phone row picks no type, so it uses the stored type 1, and its message
        // shows the number without dashes.
        std::function<void(wxDialog&)> choose;
        const char* message;  // nullptr: Cancel instead of OK
    } cases[] = {
        {"an Iridium number that does not begin 8816",
         [](wxDialog& d) {
             SelectRadio(d, Dlg::ID_SMS, 1);
             Type(d, Dlg::ID_PHONE, "8817-1234-5678");
             Tick(d, Dlg::ID_PURGE_INBOX, true);
         },
         "881712345678 is not a valid Iridium phone number"},
        {"a purge size that is a robot word",
         [](wxDialog& d) { Type(d, Dlg::ID_PURGE_SIZE, "inbox"); },
         "inbox is not a valid size: sizes are whole numbers of Kb"},
        {"no user chosen",
         [](wxDialog& d) {
             // The dialog opens with a user selected, so the empty choice has to be forced.
             Control<wxChoice>(d, Dlg::ID_USER)->SetSelection(wxNOT_FOUND);
             Tick(d, Dlg::ID_SYNC, true);
         },
         "Choose the user the requests are for"},
        {"Cancel after changes",
         [](wxDialog& d) {
             SelectRadio(d, Dlg::ID_SMS, 0);
             Type(d, Dlg::ID_INBOUND_SIZE, "10");
             Tick(d, Dlg::ID_PURGE_INBOX, true);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int result = Run([&](wxDialog& d) {
            c.choose(d);
            if (!c.message) {
                Click(d, wxID_CANCEL);
                return;
            }
            // Set before the click, since the message box is met while OK is being handled.
            MessageBoxScript::Expect(c.message, wxOK);
            Click(d, wxID_OK);
            EXPECT_TRUE(d.IsModal()) << "the dialog stays open";
            // The refused dialog is still open and is closed here, so wxID_CANCEL is the expected
            // result for the refused cases and for the cancelled one.
            Click(d, wxID_CANCEL);
        });
        EXPECT_EQ(wxID_CANCEL, result);
        EXPECT_TRUE(Requests().empty());
        EXPECT_EQ(hive, UserHive());
    }
}

TEST_F(MailFilterDialog, SizeBoxesShowTheirWholeSizeAsTheLimitInForce)
{
    // The outgoing filter's default limit, where an oversized mail's notice sends the user.
    {
        // Replaces the 300 stored by SetUp; the dialog below is opened afterwards and so reads
        // 250.
        CRegistry settings;
        settings.MailFilter.outcutoffsize = "250";
        settings.SaveMailFilter();
    }
    Run([](wxDialog& d) {
        EXPECT_EQ("250", GetText(d, Dlg::ID_OUTBOUND_SIZE));
        for (int id : {Dlg::ID_INBOUND_SIZE, Dlg::ID_OUTBOUND_SIZE, Dlg::ID_PURGE_SIZE}) {
            wxComboBox* box = Control<wxComboBox>(d, id);
            // Wide enough for the text area to hold every listed size and the value shown: a
            // box of the toolkit's button alone would show "2" for "250".
            for (const wxString& text : box->GetStrings()) {
                // Turns the width of the text into the width of the whole control, button and
                // borders included, so it can be compared with the box's real size. Measuring with
                // the box's own font keeps the check independent of the theme.
                int needed = box->GetSizeFromTextSize(box->GetTextExtent(text).x).x;
                EXPECT_GE(box->GetSize().x, needed) << id << " " << text;
                // The value shown is measured too, because it may be a stored size that is not in
                // the list.
                EXPECT_GE(box->GetSize().x,
                          box->GetSizeFromTextSize(box->GetTextExtent(box->GetValue()).x).x);
            }
        }
        Click(d, wxID_CANCEL);
    });
}
