// The held-mail dialog: each action turns the selected rows into robot requests and leaves the
// held-mail list without them; sorting; column widths kept only by OK.
#include "dialogfixture.h"

#include "kelvo/app/tovranddlg.h"
#include "kelvo/core/latin1.h"
#include "kelvo/engine/mailbot.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/radiobox.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

using namespace dialogtest;
using kelvo::test::Click;
using kelvo::test::ShowModalWith;

namespace {

// Runs the held-mail dialog modally over state on disk. SetUp() saves three held mails through
// CMailBot, a script then selects rows and clicks inside the open dialog, and the outcome is read
// back from the outbox mails and from a newly loaded CMailBot. The state must be saved before a
// test opens its dialog, since the file is the only link between the two. The expected rows, ids
// and orders follow from those three mails, so changing one of them changes several tests.
CTovrandMail Held(const char* id, const char* middle, const char* to, const char* from,
                  const char* size, const char* subject)
{
    CTovrandMail m;
    m.received = CMailBot::Now();
    m.id = id;
    m.idMiddle = middle;
    m.to = to;
    m.from = from;
    m.size = size;
    // Every held mail has this same date text, so the order that a click on the Date column gives
    // cannot come from it.
    m.date = "Mon, 1 Jan 2024";
    m.subject = subject;
    return m;
}

class TovrandTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // The direction is static and flips with each sort; without this a test's first sort would
        // depend on the clicks of the tests before it. False makes the first sort descending.
        CTovrandDlg::SetNextSortAscending(false);
        CMailBot bot;
        // The values tell the sort rules apart: as numbers the sizes fall 900000, 20480, 5000, as
        // text they would fall 900000, 5000, 20480. The ids' middle numbers, 300, 100, 200, are in
        // neither order to begin with.
        bot.GetHeldMails() = {
            Held("abc-300-x", "300", "skipper", "alice@a.example", "20480", "charts"),
            Held("abc-100-y", "100", "bob", "carol@c.example", "900000", "Photos"),
            Held("abc-200-z", "200", "skipper", "dave@d.example", "5000", "engine"),
        };
        CMailBot::LockState();
        ASSERT_TRUE(bot.SaveState());
        CMailBot::UnlockState();
    }

    // Loads the state into a new CMailBot, so the ids are those the dialog saved, in stored order,
    // and not what its list happens to show.
    static std::vector<std::string> HeldIds()
    {
        CMailBot bot;
        CMailBot::LockState();
        bot.LoadState();
        CMailBot::UnlockState();
        std::vector<std::string> ids;
        for (const CTovrandMail& m : bot.GetHeldMails())
            ids.push_back(m.id);
        return ids;
    }

    static std::vector<std::string> Column(wxListCtrl* list, int column)
    {
        std::vector<std::string> texts;
        for (long row = 0; row < list->GetItemCount(); ++row)
            texts.push_back(ToLatin1(list->GetItemText(row, column)));
        return texts;
    }

    // Sends the event a click on a column header makes. ProcessEvent() returns after the handlers
    // ran, so the new row order can be read at once.
    static void ClickColumn(wxListCtrl* list, int column)
    {
        wxListEvent event(wxEVT_LIST_COL_CLICK, list->GetId());
        event.SetEventObject(list);
        event.m_col = column;
        list->GetEventHandler()->ProcessEvent(event);
    }
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(TovrandTest, EachActionOnTwoSelectedRows)
{
    struct Case {
        int action;
        Texts requests;  // "<held mail's recipient> <id> <request>" of each outbox mail, sorted
    } cases[] = {
        {CTovrandDlg::ServerDelete, {"bob abc-100-y delete", "skipper abc-300-x delete"}},
        {CTovrandDlg::DropFromList, {}},
        {CTovrandDlg::Retrieve, {"bob abc-100-y retrieve", "skipper abc-300-x retrieve"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // A second SetUp() on top of the framework's own: the case before took two mails off the
        // saved list, and each case needs all three.
        SetUp();
        // Requests left by an earlier case would be counted again, for example those of
        // ServerDelete in the Retrieve case.
        for (const std::string& name : kelvo::test::FolderEntries(spool + "/OutBox"))
            std::remove((spool + "/OutBox/" + name).c_str());

        CTovrandDlg dialog(nullptr);
        int rc = ShowModalWith(dialog, [&](wxDialog&) {
            wxListCtrl* list = dialog.GetList();
            ASSERT_EQ(3, list->GetItemCount());
            EXPECT_EQ(CTovrandDlg::Retrieve, dynamic_cast<wxRadioBox*>(
                                                  dialog.FindWindow(ID_TOVRAND_ACTION))
                                                  ->GetSelection());
            // Rows 0 and 1 are abc-300-x and abc-100-y, in saved order, which leaves abc-200-z as
            // the one mail not selected.
            list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            kelvo::test::SelectRadio(dialog, ID_TOVRAND_ACTION, c.action);
            Click(dialog, wxID_OK);
        });
        EXPECT_EQ(wxID_OK, rc);

        Texts requests;
        for (const std::string& mail : OutboxMails()) {
            // The request mail carries the held mail's recipient as its sender, the id as its
            // subject and the request as the first body line. The offsets 6, 9 and 4 skip the
            // searched text itself, so the second row gives "bob abc-100-y delete".
            size_t from = mail.find("From: ") + 6;
            std::string recipient = mail.substr(from, mail.find('@', from) - from);
            size_t subject = mail.find("Subject: ") + 9;
            std::string id = mail.substr(subject, mail.find_first_of("\r\n", subject) - subject);
            size_t body = mail.find("\r\n\r\n") + 4;
            std::string request = mail.substr(body, mail.find_first_of("\r\n", body) - body);
            requests.push_back(recipient + " " + id + " " + request);
        }
        // The order of files in the outbox need not follow the rows, so both sides are compared
        // sorted.
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(c.requests, requests);
        EXPECT_EQ(Texts{"abc-200-z"}, HeldIds());
    }
}

// OK without a selection must leave the held mails complete and in their saved order.
TEST_F(TovrandTest, NothingSelectedQueuesNothing)
{
    CTovrandDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) { Click(dialog, wxID_OK); });
    EXPECT_TRUE(OutboxMails().empty());
    EXPECT_EQ((Texts{"abc-300-x", "abc-100-y", "abc-200-z"}), HeldIds());
}

TEST_F(TovrandTest, SelectAllAndSortDirectionAcrossClicks)
{
    CTovrandDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        wxListCtrl* list = dialog.GetList();
        Click(dialog, ID_TOVRAND_SELECT_ALL);
        EXPECT_EQ(3, list->GetSelectedItemCount());
        Click(dialog, ID_TOVRAND_UNSELECT_ALL);
        EXPECT_EQ(0, list->GetSelectedItemCount());

        ClickColumn(list, 0);  // Size, first sort: descending by number
        EXPECT_EQ((Texts{"900000", "20480", "5000"}), Column(list, 0));
        ClickColumn(list, 0);  // then ascending
        EXPECT_EQ((Texts{"5000", "20480", "900000"}), Column(list, 0));
        // One direction serves all columns: the clicks go descending, ascending, descending,
        // ascending, whichever column they hit. Here the ids fall 300, 200, 100, which is charts,
        // engine, Photos.
        ClickColumn(list, 3);  // Date by the id's stamp, descending again
        EXPECT_EQ((Texts{"charts", "engine", "Photos"}), Column(list, 4));
        ClickColumn(list, 4);  // Subject ascending, byte order: capitals first
        EXPECT_EQ((Texts{"Photos", "charts", "engine"}), Column(list, 4));
        Click(dialog, wxID_CANCEL);
    });
    // The direction lives on for the next dialog: its first sort is descending.
    EXPECT_FALSE(CTovrandDlg::IsNextSortAscending());
}

TEST_F(TovrandTest, ColumnWidthsAreStoredOnOkOnly)
{
    // Each call resizes the column in a dialog of its own and closes it with the given button. The
    // default -1 shows that no width was ever stored.
    auto widthAfter = [&](int button) {
        CTovrandDlg dialog(nullptr);
        ShowModalWith(dialog, [&](wxDialog&) {
            dialog.GetList()->SetColumnWidth(2, 137);
            Click(dialog, button);
        });
        return CRegistryBase().ReadInt("ColumnSize", "TovrandCol2", -1);
    };
    // Cancel has to come first: after the OK a stored 137 would hide whether Cancel writes.
    EXPECT_EQ(-1, widthAfter(wxID_CANCEL));
    EXPECT_EQ(137, widthAfter(wxID_OK));
    CTovrandDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        EXPECT_EQ(137, dialog.GetList()->GetColumnWidth(2));
        EXPECT_EQ(60, dialog.GetList()->GetColumnWidth(0));
        Click(dialog, wxID_CANCEL);
    });
}
