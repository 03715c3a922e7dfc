// The mailbox viewer over a fixture mailbox: a sub-account folder, a hidden mail, a mail without
// "From:" and a header that only ends in "To:"; what Delete, Backspace, View and Manage reach;
// the outbox; sorting and stored widths; and a user name that would lead out of the mail folder.
#include "dialogfixture.h"

#include "kelvo/app/viewmaildlg.h"
#include "kelvo/core/latin1.h"
#include "kelvo/dialogs/simplemailerdlg.h"
#include "kelvo/robot/mailbot.h"
#include "platform/gui/messageboxscript.h"
#include "platform/system/shell.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <wx/choice.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <string>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace dialogtest;
using kelvo::test::Click;
using kelvo::test::ShowModalWith;
using kelvo::test::TempPath;

namespace {

using Texts = std::vector<std::string>;

// Runs the mailbox viewer over real mail files in alice's folder and checks the list, the user
// choice and the files left on disk. The enumerators are the list's column numbers and must keep
// its order. Tests find a row by its Path cell, the one value that ties a row to a file, and send
// the list and choice events that a user's click or key would cause. Sort direction, helper
// programs and the mail clock are shared by the whole process, so the fixture or the test sets
// them again.
enum Column { From, To, Subject, Size, Date, Path };

// Asks only whether the path is there, not whether it can be read; a folder counts too.
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A stand-in program that leaves one whole marker file per start in folder: its arguments and
// working folder.
std::string MakeRecorder(const std::string& path, const std::string& folder)
{
    mkdir(folder.c_str(), 0700);
    // $$ is the shell's process id, so two programs started together write to different files. The
    // text goes to a .part file and is then renamed, so that a reader never meets half a marker.
    // The newline that echo adds is part of the expected texts.
    WriteFile(path, "#!/bin/sh\necho \"$*|$(pwd)\" > '" + folder + "'/$$.part && mv '" + folder +
                        "'/$$.part '" + folder + "'/$$.txt\n");
    chmod(path.c_str(), 0755);
    return path;
}

// Returns the finished markers only, passing over .part files. The file names are process ids and
// say nothing about order, so the texts are sorted.
Texts Markers(const std::string& folder)
{
    Texts texts;
    for (const std::string& name : kelvo::test::FolderEntries(folder))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".txt")
            texts.push_back(ReadFile(folder + "/" + name));
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Fills alice's folder with three mails that are to be listed and two files that are not.
class ViewMailTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // Each sort flips this static flag, so it is reset to make the first sort of every test
        // descending.
        CViewMailDlg::SetNextSortAscending(false);
        // alice is the first user after Postmaster, who is not offered, and so her mailbox is the
        // one a new dialog opens on.
        SetUsers({{"Postmaster", "postpass"}, {"alice", "wonder1"}, {"bob", "builder1"}});
        box = spool + "/alice";
        mkdir(box.c_str(), 0700);
        mkdir((box + "/crew1").c_str(), 0700);
        first = box + "/100.Mail";
        hidden = box + "/.200.Mail";
        noFrom = box + "/300.Mail";
        crew = box + "/crew1/400.Mail";
        WriteFile(first, "Delivered-To: other@x.example\r\nFrom: zed@x.example\r\n"
                         "To: alice@ship.example\r\nSubject: First\r\n"
                         "Date: Tue, 02 Jan 2024 10:00:00 +0000\r\n\r\nhello\r\n");
        // The leading dot makes this a hidden file. The long body brings it to 605 bytes, the
        // largest of the three.
        WriteFile(hidden, "From: amy@y.example\r\nTo: alice@ship.example\r\nSubject: Hidden\r\n"
                          "Date: Sun, 31 Dec 2023 23:00:00 +0000\r\n\r\n" +
                              std::string(500, 'h') + "\r\n");
        // Has no "From:" among its headers, only in the body after the blank line, and must
        // therefore stay off the list.
        WriteFile(noFrom, "To: alice@ship.example\r\nSubject: Quoted\r\n\r\n"
                          "From: quoted@body.example\r\n");
        // Lies in a subfolder named like the part after the plus sign in its address. Its date
        // cannot be parsed, which the sort by date needs.
        WriteFile(crew, "From: mike@z.example\r\nTo: alice+crew1@ship.example\r\n"
                        "Subject: Crew\r\nDate: garbage\r\n\r\n" + std::string(50, 'c') + "\r\n");
        // Has a "From:" header but not the .Mail ending, so it must not be listed either.
        WriteFile(box + "/notes.txt", "From: not@a.mail\r\n\r\n");
    }

    // Both programs are set for the whole process; replacing them here keeps a later test from
    // starting this test's recorder.
    void TearDown() override
    {
        platform::system::SetPlainTextViewer(std::string());
        platform::system::SetDesktopOpener(std::string());
    }

    // Gives one column from top to bottom, so comparing it checks the cells and the row order
    // together.
    static Texts Column(wxListCtrl* list, int column)
    {
        Texts texts;
        for (long row = 0; row < list->GetItemCount(); ++row)
            texts.push_back(ToLatin1(list->GetItemText(row, column)));
        return texts;
    }
    static Texts Choices(wxChoice* choice)
    {
        Texts texts;
        for (const wxString& s : choice->GetStrings())
            texts.push_back(ToLatin1(s));
        return texts;
    }
    // Selecting an entry from code sends no event, so the one a user's choice makes is built by
    // hand. It goes out after the selection, whose index it carries.
    static void Choose(CViewMailDlg& dialog, const wxString& entry)
    {
        wxChoice* choice = dialog.GetUserChoice();
        ASSERT_TRUE(choice->SetStringSelection(entry));
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(choice->GetSelection());
        choice->GetEventHandler()->ProcessEvent(event);
    }
    // Adds the row to the selection without clearing it, so two calls select two mails. A path
    // that is not listed selects nothing.
    static void SelectPath(wxListCtrl* list, const std::string& path)
    {
        for (long row = 0; row < list->GetItemCount(); ++row)
            if (ToLatin1(list->GetItemText(row, Path)) == path)
                list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // Serves header clicks, column drags and key presses alike: the first two use column, a key
    // press uses key and passes -1 as its column.
    static void ListEvent(wxListCtrl* list, wxEventType type, int column, int key = 0)
    {
        wxListEvent event(type, list->GetId());
        event.SetEventObject(list);
        event.m_col = column;
        event.m_code = key;
        list->GetEventHandler()->ProcessEvent(event);
    }

    std::string box, first, hidden, noFrom, crew;
};

}  // namespace

TEST_F(ViewMailTest, ListsTheMailboxWithItsSubAccountsAndHiddenMails)
{
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        // Postmaster is left out, and the outbox comes after the users.
        EXPECT_EQ((Texts{"alice", "bob", "OutBox"}), Choices(dialog.GetUserChoice()));
        EXPECT_EQ("alice", dialog.GetUserChoice()->GetStringSelection());
        wxListCtrl* list = dialog.GetList();
        // Neither the mail without "From:" nor notes.txt appears, and the sub-account's mail
        // follows those of the main folder.
        EXPECT_EQ((Texts{hidden, first, crew}), Column(list, Path));
        EXPECT_EQ((Texts{"amy@y.example", "zed@x.example", "mike@z.example"}), Column(list, From));
        // "Delivered-To:" is not "To:", and only header lines count.
        EXPECT_EQ((Texts{"alice@ship.example", "alice@ship.example", "alice+crew1@ship.example"}),
                  Column(list, To));
        EXPECT_EQ((Texts{"Hidden", "First", "Crew"}), Column(list, Subject));
        // The size shown is the file's size in bytes, headers included. Row 1 is the mail whose
        // path is in first.
        struct stat st {};
        stat(first.c_str(), &st);
        EXPECT_EQ(std::to_string(st.st_size), ToLatin1(list->GetItemText(1, Size)));
        EXPECT_EQ("Tue, 02 Jan 2024 10:00:00 +0000", ToLatin1(list->GetItemText(1, Date)));

        // A user without mail: nothing listed, the user stays chosen, and both actions say so.
        Choose(dialog, "bob");
        EXPECT_EQ(0, list->GetItemCount());
        EXPECT_EQ("bob", dialog.GetUserChoice()->GetStringSelection());
        // Expected before the click, because the box opens while the click is being handled.
        MessageBoxScript::Expect("Select and item then push \"Delete\"", wxOK);
        Click(dialog, ID_VIEWMAIL_DELETE);
        MessageBoxScript::Expect("Select and item then push \"View\"", wxOK);
        Click(dialog, ID_VIEWMAIL_VIEW);
        Click(dialog, wxID_OK);
    });
}

TEST_F(ViewMailTest, DeleteAndBackspaceRemoveExactlyThePathShown)
{
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        wxListCtrl* list = dialog.GetList();
        // Each removal needs a selection of its own, since the row selected before is gone from
        // the list.
        SelectPath(list, first);
        Click(dialog, ID_VIEWMAIL_DELETE);
        EXPECT_FALSE(Exists(first));
        EXPECT_TRUE(Exists(noFrom));  // the unlisted mail after it is not touched
        EXPECT_EQ((Texts{hidden, crew}), Column(list, Path));

        SelectPath(list, crew);
        // Backspace has to act like the Delete button, here on a mail in a subfolder.
        ListEvent(list, wxEVT_LIST_KEY_DOWN, -1, WXK_BACK);
        EXPECT_FALSE(Exists(crew));
        EXPECT_EQ((Texts{hidden}), Column(list, Path));

        SelectPath(list, hidden);
        ListEvent(list, wxEVT_LIST_KEY_DOWN, -1, 'a');  // other keys do nothing
        // Checked while the mail is still selected; only then does it show that the letter key was
        // ignored.
        EXPECT_TRUE(Exists(hidden));
        ListEvent(list, wxEVT_LIST_KEY_DOWN, -1, WXK_DELETE);
        EXPECT_FALSE(Exists(hidden));
        EXPECT_TRUE(Exists(noFrom));
        Click(dialog, wxID_OK);
    });
}

TEST_F(ViewMailTest, ViewOpensEachSelectedMailAsTextAndManageOpensTheFolder)
{
    std::string viewed = TempPath("viewed"), browsed = TempPath("browsed");
    // The recorders take the place of the real viewer and desktop opener, so the test sees what
    // they were given and opens no window of theirs.
    platform::system::SetPlainTextViewer(MakeRecorder(TempPath("viewer"), viewed));
    platform::system::SetDesktopOpener(MakeRecorder(TempPath("opener"), browsed));
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        SelectPath(dialog.GetList(), first);
        SelectPath(dialog.GetList(), crew);
        Click(dialog, ID_VIEWMAIL_VIEW);
        Click(dialog, ID_VIEWMAIL_MANAGE);
        Click(dialog, wxID_OK);
    });
    // The viewers are processes of their own and may finish after the dialog has closed, so the
    // markers are waited for.
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return Markers(viewed).size() == 2; }));
    // The viewer runs in the test's folder, the one this process works in.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // One start for each mail with its path as the only argument. The order holds because
    // "100.Mail" sorts before "crew1/400.Mail".
    EXPECT_EQ((Texts{first + "|" + cwd + "\n", crew + "|" + cwd + "\n"}), Markers(viewed));
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return Markers(browsed).size() == 1; }));
    // The opener gets the mailbox folder as its argument and also runs in it.
    EXPECT_EQ((Texts{box + "|" + box + "\n"}), Markers(browsed));
    EXPECT_TRUE(Exists(first));  // viewing changes nothing
}

TEST_F(ViewMailTest, OutBoxAndAStationWithoutUsers)
{
    WriteFile(spool + "/OutBox/500SM.Mail", "To: mailbot@sat.example\r\nFrom: skipper@sat.example\r\n"
                                            "Subject: Report\r\n\r\nReport\r\n");
    {
        CViewMailDlg dialog(nullptr);
        ShowModalWith(dialog, [&](wxDialog&) {
            Choose(dialog, "OutBox");
            EXPECT_EQ((Texts{spool + "/OutBox/500SM.Mail"}), Column(dialog.GetList(), Path));
            Click(dialog, wxID_OK);
        });
    }
    // With Postmaster alone no user is left to offer, so the dialog must open on the outbox by
    // itself. The mail written above is still there and gives the one row.
    SetUsers({{"Postmaster", "postpass"}});
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        EXPECT_EQ((Texts{"OutBox"}), Choices(dialog.GetUserChoice()));
        EXPECT_EQ("OutBox", dialog.GetUserChoice()->GetStringSelection());
        EXPECT_EQ(1, dialog.GetList()->GetItemCount());
        Click(dialog, wxID_OK);
    });
}

// "New" opens the simple mailer; what Send composed becomes an outbox mail that the list then
// shows, and Cancel writes nothing.
TEST_F(ViewMailTest, NewWritesTheSimpleMailersMessageIntoTheOutBox)
{
    // Fixes the time so that the Date header can be compared exactly. The clock counts
    // milliseconds; the cast keeps the product from overflowing an int.
    CMailBot::SetClock([] { return int64_t(1212329109) * 1000; });  // 2008-06-01 14:05:09 UTC
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        Choose(dialog, "OutBox");
        // Queued before the click, since the mailer opens and closes within it. The first round
        // cancels, so the list has to stay empty.
        kelvo::test::DialogScript::Expect("CSimpleMailerDlg", [](wxDialog& m) {
            EXPECT_EQ(10236, m.GetId());
            EXPECT_EQ("Simple Mailer", m.GetTitle());
            Click(m, wxID_CANCEL);
        });
        Click(dialog, ID_VIEWMAIL_NEW);
        EXPECT_EQ(0, dialog.GetList()->GetItemCount());
        // The second round fills in recipient, subject and body only; the sender and the date are
        // added when the mail is written.
        kelvo::test::DialogScript::Expect("CSimpleMailerDlg", [](wxDialog& m) {
            kelvo::test::SetText(m, CSimpleMailerDlg::ID_TO, "ops@shore.example");
            kelvo::test::SetText(m, CSimpleMailerDlg::ID_SUBJECT, "Hi");
            kelvo::test::SetText(m, CSimpleMailerDlg::ID_BODY, "Body");
            Click(m, wxID_OK);
        });
        Click(dialog, ID_VIEWMAIL_NEW);
        EXPECT_EQ(1, dialog.GetList()->GetItemCount());
        Click(dialog, wxID_OK);
    });
    // Put back before the checks, because a failed ASSERT leaves the test at once and would pass
    // the fixed clock on to later ones.
    CMailBot::SetClock(nullptr);
    std::vector<std::string> mails = OutboxMails();
    ASSERT_EQ(1u, mails.size());
    // "Body" was typed without a line end; the mail closes it with one and adds an empty line.
    EXPECT_EQ("To: ops@shore.example\r\nFrom: skipper@sat.example\r\n"
              "Date: Sun, 01 Jun 2008 14:05:09 -0000\r\nSubject: Hi\r\n\r\nBody\r\n\r\n",
              mails[0]);
}

TEST_F(ViewMailTest, SortsAcrossClicksAndKeepsDraggedWidths)
{
    {
        // The block ends this dialog before the next one is made, which must get its widths from
        // the settings.
        CViewMailDlg dialog(nullptr);
        ShowModalWith(dialog, [&](wxDialog&) {
            wxListCtrl* list = dialog.GetList();
            // The sizes are 605, 140 and 136 bytes for hidden, first and crew.
            ListEvent(list, wxEVT_LIST_COL_CLICK, Size);  // descending by number
            EXPECT_EQ((Texts{hidden, first, crew}), Column(list, Path));
            ListEvent(list, wxEVT_LIST_COL_CLICK, Size);  // then ascending
            EXPECT_EQ((Texts{crew, first, hidden}), Column(list, Path));
            // Dates by time; one that does not parse counts as before 1970.
            ListEvent(list, wxEVT_LIST_COL_CLICK, Date);  // descending
            // 2 January 2024, then 31 December 2023, then the unreadable date. Sorted as text,
            // "garbage" would lead, as small letters come after capitals.
            EXPECT_EQ((Texts{first, hidden, crew}), Column(list, Path));
            // The direction runs on across columns: this is the fourth sort, so it ascends.
            ListEvent(list, wxEVT_LIST_COL_CLICK, From);  // ascending
            EXPECT_EQ((Texts{"amy@y.example", "mike@z.example", "zed@x.example"}), Column(list, From));

            list->SetColumnWidth(Subject, 155);
            // Setting a width from code is no drag, so the event that ends one is sent by hand.
            ListEvent(list, wxEVT_LIST_COL_END_DRAG, Subject);
            Click(dialog, wxID_OK);
        });
    }
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        EXPECT_EQ(155, dialog.GetList()->GetColumnWidth(Subject));
        // A column nobody dragged still has its width of 100.
        EXPECT_EQ(100, dialog.GetList()->GetColumnWidth(From));
        Click(dialog, wxID_OK);
    });
}

TEST_F(ViewMailTest, AUserNameLeavingTheMailFolderListsAndDeletesNothing)
{
    // Hand-edited: a name no mailbox can have, which would make the whole test folder the
    // mailbox.
    WriteFile(spool + "/passwd.ini", "[Passwords]\r\nPostmaster=x\r\n..=y\r\n");
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        // The odd name is still offered and chosen as the first user, but its folder is not read.
        EXPECT_EQ((Texts{"..", "OutBox"}), Choices(dialog.GetUserChoice()));
        EXPECT_EQ(0, dialog.GetList()->GetItemCount());
        // With no row to select, Delete can only ask for a selection.
        MessageBoxScript::Expect("Select and item then push \"Delete\"", wxOK);
        Click(dialog, ID_VIEWMAIL_DELETE);
        Click(dialog, ID_VIEWMAIL_MANAGE);  // opens nothing
        Click(dialog, wxID_OK);
    });
    // alice's mail lies inside the folder that ".." would have opened up, so its survival shows
    // that nothing there was touched.
    EXPECT_TRUE(Exists(first));
}

TEST_F(ViewMailTest, HeaderNamesMatchInAnyCaseWithOrWithoutWhiteSpaceAfterTheColon)
{
    std::string bobBox = spool + "/bob";
    mkdir(bobBox.c_str(), 0700);
    std::string tight = bobBox + "/1.Mail", tab = bobBox + "/2.Mail", notHeader = bobBox + "/3.Mail";
    // No header here has a space after its colon, and the values must still come out whole.
    WriteFile(tight, "From:x@y.example\r\nTo:bob@ship.example\r\nSubject:tight\r\n"
                     "Date:Tue, 02 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n");
    // Mixes upper and lower case with tabs and several spaces; the white space before a value must
    // not become part of the cell.
    WriteFile(tab, "FROM:\tamy@y.example\r\nto: \t bob@ship.example\r\nsubject:  spaced\r\n"
                   "DATE:\tWed, 03 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n");
    // "From " (an mbox separator) and "From-Name:" are other lines than "From:".
    WriteFile(notHeader, "From x@y.example Tue Jan  2 10:00:00 2024\r\nFrom-Name: X\r\n"
                         "To: bob@ship.example\r\n\r\nbody\r\n");
    CViewMailDlg dialog(nullptr);
    ShowModalWith(dialog, [&](wxDialog&) {
        Choose(dialog, "bob");
        wxListCtrl* list = dialog.GetList();
        // Keyed by path, so the comparison does not depend on row order. It also shows that the
        // third mail is absent, as none of its lines is a "From:" header.
        std::map<std::string, Texts> rows;
        for (long row = 0; row < list->GetItemCount(); ++row)
            rows[ToLatin1(list->GetItemText(row, Path))] = {
                ToLatin1(list->GetItemText(row, From)), ToLatin1(list->GetItemText(row, To)),
                ToLatin1(list->GetItemText(row, Subject)), ToLatin1(list->GetItemText(row, Date))};
        EXPECT_EQ((std::map<std::string, Texts>{
                      {tight, {"x@y.example", "bob@ship.example", "tight",
                               "Tue, 02 Jan 2024 10:00:00 +0000"}},
                      {tab, {"amy@y.example", "bob@ship.example", "spaced",
                             "Wed, 03 Jan 2024 10:00:00 +0000"}}}),
                  rows);
        // Listed, so it can be deleted.
        SelectPath(list, tight);
        Click(dialog, ID_VIEWMAIL_DELETE);
        EXPECT_FALSE(Exists(tight));
        // The neighbour stays, so the row's path and not its position decided what was removed.
        EXPECT_TRUE(Exists(tab));
        EXPECT_EQ((Texts{tab}), Column(list, Path));
        Click(dialog, wxID_OK);
    });
}
