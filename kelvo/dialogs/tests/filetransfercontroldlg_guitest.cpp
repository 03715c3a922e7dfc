// The file-transfer job list and its editor as the user drives them: buttons, header clicks,
// the double click, the folder chooser, and "xfile.dat" as the store and the folder monitor's
// query read it back afterwards.
#include "kelvo/dialogs/filetransfercontroldlg.h"

#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/registry.h"
#include "kelvo/dialogs/filetransfereditdlg.h"
#include "platform/gui/messageboxscript.h"
#include "platform/gui/promptscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>

#include <cstdio>
#include <sys/stat.h>

using kelvo::test::Click;
using kelvo::test::Control;
using kelvo::test::DialogScript;
using kelvo::test::GetText;
using kelvo::test::SelectChoice;
using kelvo::test::Tick;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::Type;
using platform::gui::PromptRequest;

namespace {

using Edit = CFileTransferEditDlg;
using List = CFileTransferControlDlg;

// What the user enters into the editor.
struct Entry {
    // Fill tests the pointer and not the text, so an empty string is still typed and clears the
    // field.
    const char* name = nullptr;  // nullptr: left as it is
    int direction = -1;          // -1: left as it is
    // For both check boxes -1 leaves the box alone, 0 clears it and 1 ticks it.
    int immediate = -1;
    const char* folder = nullptr;
    const char* mask = nullptr;
    const char* remote = nullptr;
    const char* subject = nullptr;
    int archive = -1;
    const char* archivePath = nullptr;
};

// Applies only the fields that the entry sets, so successive calls on one open editor build on
// each other. The order follows the editor's enable rules: direction comes before the fields that
// are enabled only for outgoing jobs, and the archive box before the archive folder that depends
// on it.
void Fill(wxDialog& editor, const Entry& e)
{
    if (e.name)
        Type(editor, Edit::ID_ACCOUNT_NAME, wxString::FromUTF8(e.name));
    if (e.direction >= 0)
        SelectChoice(editor, Edit::ID_DIRECTION, e.direction);
    if (e.immediate >= 0)
        Tick(editor, Edit::ID_IMMEDIATE, e.immediate == 1);
    if (e.folder)
        Type(editor, Edit::ID_FOLDER, wxString::FromUTF8(e.folder));
    if (e.mask)
        Type(editor, Edit::ID_MASK, wxString::FromUTF8(e.mask));
    if (e.remote)
        Type(editor, Edit::ID_REMOTE_EMAIL, wxString::FromUTF8(e.remote));
    if (e.subject)
        Type(editor, Edit::ID_SUBJECT, wxString::FromUTF8(e.subject));
    if (e.archive >= 0)
        Tick(editor, Edit::ID_ARCHIVE, e.archive == 1);
    if (e.archivePath)
        Type(editor, Edit::ID_ARCHIVE_FOLDER, wxString::FromUTF8(e.archivePath));
}

// Column 0 of every row, in the order shown.
std::vector<std::string> Rows(wxDialog& dialog)
{
    wxListCtrl* list = Control<wxListCtrl>(dialog, List::ID_LIST);
    std::vector<std::string> out;
    for (long i = 0; i < list->GetItemCount(); ++i)
        out.push_back(list->GetItemText(i, 0).utf8_string());
    return out;
}

// The whole of one row, columns joined by "|".
std::string Row(wxDialog& dialog, long row)
{
    // The separator goes before every column but the first, so nine columns give eight bars and an
    // empty last column shows as a bar at the end.
    wxListCtrl* list = Control<wxListCtrl>(dialog, List::ID_LIST);
    std::string out;
    for (int c = 0; c < list->GetColumnCount(); ++c)
        out += (c ? "|" : "") + list->GetItemText(row, c).utf8_string();
    return out;
}

// Gives the index of the first selected row, or -1 when none is selected.
long Selected(wxDialog& dialog)
{
    return Control<wxListCtrl>(dialog, List::ID_LIST)->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Hands the list a made-up header click. ProcessEvent runs the handlers before it returns, so the
// caller can check the new order at once.
void ClickHeader(wxDialog& dialog, int column)
{
    wxListCtrl* list = Control<wxListCtrl>(dialog, List::ID_LIST);
    wxListEvent event(wxEVT_LIST_COL_CLICK, List::ID_LIST);
    event.SetEventObject(list);
    event.m_col = column;
    list->GetEventHandler()->ProcessEvent(event);
}

// A mouse event, unlike a command event, does not travel up to the parent window, so it must be
// sent to the list itself.
void DoubleClick(wxDialog& dialog)
{
    wxListCtrl* list = Control<wxListCtrl>(dialog, List::ID_LIST);
    wxMouseEvent event(wxEVT_LEFT_DCLICK);
    event.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(event);
}

// Builds a job for the store without the editor. Any direction but 0 counts as outgoing here and
// gets an address and a subject; an incoming job has neither.
CFileTransferAccount Job(const std::string& name, int direction, bool immediate, const std::string& folder)
{
    CFileTransferAccount job;
    job.m_name = name;
    job.m_direction = direction;
    job.m_immediate = immediate;
    job.SetFolder(folder);
    job.m_mask = "*.*";
    job.m_address = direction ? "office@shore.example" : "";
    job.m_subject = direction ? "files" : "";
    return job;
}

// Writes the starting file through the store itself. A failed ASSERT leaves only this helper, so
// the calling test goes on with the failure recorded.
void SaveJobs(const std::vector<CFileTransferAccount>& jobs)
{
    CFileTransferAccounts store;
    for (const auto& job : jobs)
        store.Add(job);
    ASSERT_TRUE(store.Save());
}

// Loads a new store on each call, so the names come from the file and not from what an open dialog
// holds in memory.
std::vector<std::string> StoredNames()
{
    CFileTransferAccounts store;
    store.Load();
    std::vector<std::string> out;
    for (const auto& entry : store.GetAccounts())
        out.push_back(entry.first);
    return out;
}

// Shared ground for the tests of the list and the editor. The settings must be saved before a
// dialog opens, because the editor shows the user name and the domain in its labels: "skipper" and
// "@sat.example".
class JobDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistry settings;
        settings.Gateway.username = "skipper";
        settings.Sat.domain = "sat.example";
        settings.SaveGateway();
        settings.SaveMailRelay();
    }

    // Opens the job list modally; step acts on it and ends with OK or Cancel. Returns the
    // dialog's result.
    int RunList(kelvo::test::DialogStep step)
    {
        // Tests queue the steps for the editors before they call RunList, yet the list is the
        // first dialog to open; ExpectFirst puts its step ahead of theirs.
        DialogScript::ExpectFirst("CFileTransferControlDlg", std::move(step));
        List dialog(nullptr);
        return dialog.ShowModal();
    }
};

}  // namespace

TEST_F(JobDialogs, WithoutAFileTheListIsEmptyAndOkWritesNoJobs)
{
    // The three messages stand in the order of the clicks below: Edit, Delete, then the double
    // click, which answers as Edit does. Delete All has no message of its own here.
    MessageBoxScript::Expect("Select and item then push \"Edit\"", wxOK);
    MessageBoxScript::Expect("Select and item then push \"Delete\"", wxOK);
    MessageBoxScript::Expect("Select and item then push \"Edit\"", wxOK);
    int result = RunList([](wxDialog& list) {
        EXPECT_TRUE(Rows(list).empty());
        EXPECT_EQ(9, Control<wxListCtrl>(list, List::ID_LIST)->GetColumnCount());
        Click(list, List::ID_EDIT);
        Click(list, List::ID_DELETE);
        DoubleClick(list);
        Click(list, List::ID_DELETE_ALL);
        Click(list, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    CFileTransferAccounts store;
    // Load must succeed, so OK on an empty list still leaves a readable file, one with no jobs in
    // it.
    EXPECT_TRUE(store.Load());
    EXPECT_EQ(0u, store.GetCount());
}

// Runs one long session in a single list dialog, so every operation starts from the rows the
// previous one left. The table's order is therefore part of the test: a row moved or removed
// changes what the later ones act upon.
TEST_F(JobDialogs, AddEditRenameAndDeleteReachTheFile)
{
    // Entry keeps bare pointers, and one of them points into the string "in"; it has to live until
    // the last editor step has run.
    const std::string out = TempPath("out"), in = TempPath("in");
    SaveJobs({Job("logs", 1, false, out)});
    // Each operation: what the user does in the list (and the editor it opens), the message
    // it brings, and the rows afterwards.
    struct Op {
        const char* what;
        const char* button;  // "add", "edit", "dclick", "delete"
        Entry entry;
        const char* message;
        std::vector<std::string> rows;
    } ops[] = {
        {"add an outgoing immediate job", "add",
         [&] {
             // The folder is typed with a closing slash, while the row and the monitor's query
             // below are expected to show "/data/photos" without one.
             Entry e;
             e.name = "photos";
             e.direction = 1;
             e.immediate = 1;
             e.folder = "/data/photos/";
             e.mask = "*.jpg";
             e.remote = "office@shore.example";
             e.subject = "Pictures";
             return e;
         }(),
         nullptr, {"logs", "photos"}},
        {"add an incoming job: only a name and a folder", "add",
         [&] {
             // Direction and the other fields stay at the editor's defaults. The new row appears
             // first, not last, because the rows are ordered by name.
             Entry e;
             e.name = "charts";
             e.folder = in.c_str();
             return e;
         }(),
         nullptr, {"charts", "logs", "photos"}},
        {"add a name that exists", "add",
         [] {
             Entry e;
             e.name = "logs";
             e.folder = "/x";
             return e;
         }(),
         "Duplicate entry ignored", {"charts", "logs", "photos"}},
        {"add a case variant of a name", "add",
         [] {
             // Differs from "photos" in case alone and must still count as the same name.
             Entry e;
             e.name = "PHOTOS";
             e.folder = "/x";
             return e;
         }(),
         "Duplicate entry ignored", {"charts", "logs", "photos"}},
        // The first row is selected after every fill: "charts".
        {"edit without a new name replaces the job", "edit",
         [] {
             Entry e;
             e.folder = "/data/charts";
             return e;
         }(),
         nullptr, {"charts", "logs", "photos"}},
        {"rename onto another job", "dclick",
         [] {
             // The double click opens "charts", the selected row. The refused rename must leave
             // that job under its old name and not drop it.
             Entry e;
             e.name = "logs";
             return e;
         }(),
         "Duplicate entry ignored", {"charts", "logs", "photos"}},
        {"rename onto a case variant of another job", "edit",
         [] {
             Entry e;
             e.name = "Photos";
             return e;
         }(),
         "Duplicate entry ignored", {"charts", "logs", "photos"}},
        {"rename to a free name", "edit",
         [] {
             // The old name goes away with the rename: "charts" leaves the rows and "weather"
             // takes its place in the order, which makes "logs" the first row and so the one
             // deleted next.
             Entry e;
             e.name = "weather";
             return e;
         }(),
         nullptr, {"logs", "photos", "weather"}},
        {"delete the selected (first) row", "delete", Entry(), nullptr, {"photos", "weather"}},
    };
    for (const Op& op : ops) {
        std::string button = op.button;
        // One editor step is queued for each operation that opens an editor, in table order;
        // deleting opens none. The steps run later, but op refers to an element of ops, which
        // outlives the dialog.
        if (button != "delete")
            DialogScript::Expect("CFileTransferEditDlg", [&](wxDialog& editor) {
                Fill(editor, op.entry);
                Click(editor, wxID_OK);
            });
    }
    int result = RunList([&](wxDialog& list) {
        for (const Op& op : ops) {
            SCOPED_TRACE(op.what);
            // The message is announced just before the click that brings it.
            if (op.message)
                MessageBoxScript::Expect(op.message, wxOK);
            std::string button = op.button;
            if (button == "add")
                Click(list, List::ID_ADD);
            else if (button == "edit")
                Click(list, List::ID_EDIT);
            else if (button == "dclick")
                DoubleClick(list);
            else
                Click(list, List::ID_DELETE);
            // The rows are compared after refused operations too, which shows that a refusal
            // changed nothing in the list.
            EXPECT_EQ(op.rows, Rows(list));
            EXPECT_EQ(0, Selected(list)) << "the first row is selected after a fill";
        }
        EXPECT_EQ("photos|To Server|YES|/data/photos|*.jpg|office@shore.example|Pictures|NO|", Row(list, 0));
        // This job was added as "charts", given a new folder and then renamed. The folder
        // "/data/charts" under the name "weather" shows that a rename carries the other fields
        // along.
        EXPECT_EQ("weather|To Client|NO|/data/charts|*.*|||NO|", Row(list, 1));
        // By now "logs" is gone from the list and two other jobs are in it, yet the file still
        // holds the state from before the dialog.
        EXPECT_EQ(std::vector<std::string>{"logs"}, StoredNames()) << "nothing is written before OK";
        Click(list, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    EXPECT_EQ((std::vector<std::string>{"photos", "weather"}), StoredNames());

    // The folder monitor's query sees the outgoing job.
    CFileTransferAccounts monitorStore;
    std::vector<std::string> folders, masks;
    // The store is not loaded by hand, so the query itself has to reach the file. It fills folders
    // and masks alongside the returned jobs; "weather" is incoming and must be absent from all
    // three.
    CFileTransferJobMap jobs = monitorStore.GetOutgoingJobs(folders, masks);
    ASSERT_EQ(1u, jobs.size());
    EXPECT_EQ("photos", jobs[0].m_name);
    EXPECT_EQ(std::vector<std::string>{"/data/photos"}, folders);
    EXPECT_EQ(std::vector<std::string>{"*.jpg"}, masks);
    EXPECT_TRUE(monitorStore.GetFlagByFolder("/data/photos"));
}

// Goes through adding, editing, deleting one and deleting all before Cancel. Comparing the whole
// file catches a rewrite that would leave the names the same.
TEST_F(JobDialogs, CancelLeavesTheFileByteForByte)
{
    SaveJobs({Job("logs", 1, false, "/a"), Job("charts", 0, false, "/b")});
    const std::string before = ReadFile(CFileTransferAccounts::GetFileTransferFilePath());
    DialogScript::Expect("CFileTransferEditDlg", [](wxDialog& editor) {
        Fill(editor, [] {
            Entry e;
            e.name = "extra";
            e.folder = "/c";
            return e;
        }());
        Click(editor, wxID_OK);
    });
    // Serves the Edit click, the second editor to open. It changes the folder only, so the job
    // keeps its name.
    DialogScript::Expect("CFileTransferEditDlg", [](wxDialog& editor) {
        Type(editor, Edit::ID_FOLDER, "/changed");
        Click(editor, wxID_OK);
    });
    int result = RunList([](wxDialog& list) {
        Click(list, List::ID_ADD);
        Click(list, List::ID_EDIT);
        Click(list, List::ID_DELETE);
        Click(list, List::ID_DELETE_ALL);
        Click(list, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, result);
    EXPECT_EQ(before, ReadFile(CFileTransferAccounts::GetFileTransferFilePath()));
}

// Makes the first OK fail and the second succeed within one session. The message is expected once,
// for the first attempt, and the job added before the failure must be in the file at the end.
TEST_F(JobDialogs, AFailedSaveIsSaidAndTheEditsStay)
{
    SaveJobs({Job("logs", 1, false, "/a")});
    const std::string path = CFileTransferAccounts::GetFileTransferFilePath();
    DialogScript::Expect("CFileTransferEditDlg", [](wxDialog& editor) {
        Fill(editor, [] {
            Entry e;
            e.name = "charts";
            e.folder = "/b";
            return e;
        }());
        Click(editor, wxID_OK);
    });
    MessageBoxScript::Expect("The file transfer jobs could not be saved to " + path + ".", wxOK);
    int result = RunList([&](wxDialog& list) {
        Click(list, List::ID_ADD);
        // The file cannot be replaced: a folder stands in its place.
        std::rename(path.c_str(), (path + ".away").c_str());
        // mkdir succeeds only when the name is free, so this also proves that the rename above
        // moved the file away.
        ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        Click(list, wxID_OK);
        EXPECT_TRUE(list.IsModal()) << "the dialog stays open";
        EXPECT_EQ((std::vector<std::string>{"charts", "logs"}), Rows(list));
        // Once the folder is gone the path is free again and the same edits can be saved without
        // being entered anew.
        rmdir(path.c_str());
        Click(list, wxID_OK);
    });
    EXPECT_EQ(wxID_OK, result);
    EXPECT_EQ((std::vector<std::string>{"charts", "logs"}), StoredNames());
}

// The three jobs differ in name and folder but share values in the direction and immediate
// columns, so the sorts meet both unique keys and ties.
TEST_F(JobDialogs, HeaderClicksSortAndFlipTheDirection)
{
    SaveJobs({Job("bravo", 1, true, "/z"), Job("alpha", 0, false, "/y"), Job("charlie", 1, false, "/x")});
    RunList([](wxDialog& list) {
        // This local type hides the helper function of the same name, which is why the closing
        // call below spells out its namespace.
        struct Click {
            int column;
            std::vector<std::string> ascending;  // the order when this click sorts ascending
        } clicks[] = {
            {0, {"alpha", "bravo", "charlie"}},
            {0, {"alpha", "bravo", "charlie"}},
            {1, {"alpha", "bravo", "charlie"}},  // To Client, then the two To Server rows kept
            {3, {"charlie", "alpha", "bravo"}},
            {2, {"alpha", "charlie", "bravo"}},  // NO before YES
        };
        // The sort state belongs to the class, not to one dialog, so an earlier test may have left
        // either direction. The test reads the starting value and works out from it which clicks
        // sort ascending.
        bool before = List::SortAscending();
        for (const auto& c : clicks) {
            ClickHeader(list, c.column);
            bool now = List::SortAscending();
            EXPECT_NE(before, now) << "every click flips the direction";
            before = now;
            EXPECT_EQ(c.column, List::SortColumn());
            std::vector<std::string> expected = c.ascending;
            if (!now) {
                // Descending: ties keep no promised order, so compare the column's texts.
                wxListCtrl* l = Control<wxListCtrl>(list, List::ID_LIST);
                // Each row is compared with the one above it; "greater or equal" lets rows with
                // the same text stand in either order.
                for (long i = 1; i < l->GetItemCount(); ++i)
                    EXPECT_GE(l->GetItemText(i - 1, c.column).utf8_string(),
                              l->GetItemText(i, c.column).utf8_string())
                        << "column " << c.column;
                continue;
            }
            // Two of the three jobs read "To Server", so only the place of the single "To Client"
            // job is checked.
            if (c.column == 1) {
                EXPECT_EQ("alpha", Rows(list)[0]);
                continue;
            }
            EXPECT_EQ(expected, Rows(list)) << "column " << c.column;
        }
        kelvo::test::Click(list, wxID_CANCEL);
    });
}

// Works on one open editor from start to end: first the defaults, then the enable rules, then the
// refusals of OK and at last an entry that passes. Each part starts from the values the part
// before it left.
TEST_F(JobDialogs, EditorEnableRulesAndOkChecks)
{
    // The editor alone, as Add opens it.
    DialogScript::Expect("CFileTransferEditDlg", [](wxDialog& editor) {
        EXPECT_EQ("skipper", Control<wxWindow>(editor, Edit::ID_USER_LABEL)->GetLabel());
        EXPECT_EQ("@sat.example", Control<wxWindow>(editor, Edit::ID_DOMAIN_LABEL)->GetLabel());
        EXPECT_EQ(0, Control<wxChoice>(editor, Edit::ID_DIRECTION)->GetSelection());
        EXPECT_EQ("*.*", GetText(editor, Edit::ID_MASK));
        EXPECT_FALSE(Control<wxCheckBox>(editor, Edit::ID_IMMEDIATE)->GetValue());
        EXPECT_FALSE(Control<wxCheckBox>(editor, Edit::ID_ARCHIVE)->GetValue());

        // These follow the direction alone: enabled for 1, disabled for 0.
        const int dependent[] = {Edit::ID_REMOTE_EMAIL, Edit::ID_SUBJECT, Edit::ID_IMMEDIATE,
                                 Edit::ID_MASK,         Edit::ID_ARCHIVE};
        // These need both an outgoing direction and a ticked archive box.
        const int archiveOnly[] = {Edit::ID_ARCHIVE_FOLDER, Edit::ID_BROWSE_ARCHIVE};
        struct State {
            int direction;
            int archive;  // -1: untouched
            bool outgoing, archiveFields;
        } states[] = {
            {0, -1, false, false}, {1, -1, true, false}, {1, 1, true, true},
            {0, -1, false, false}, {1, 0, true, false},
        };
        // The fourth state is the telling one: the box is still ticked from the third, but
        // direction 0 disables the archive fields all the same. The fifth goes back to 1 and
        // clears the box, which disables them by the other condition.
        for (const State& s : states) {
            SelectChoice(editor, Edit::ID_DIRECTION, s.direction);
            if (s.archive >= 0)
                Tick(editor, Edit::ID_ARCHIVE, s.archive == 1);
            for (int id : dependent)
                EXPECT_EQ(s.outgoing, editor.FindWindow(id)->IsEnabled()) << id << " dir " << s.direction;
            for (int id : archiveOnly)
                EXPECT_EQ(s.archiveFields, editor.FindWindow(id)->IsEnabled()) << id;
            for (int id : {Edit::ID_ACCOUNT_NAME, Edit::ID_DIRECTION, Edit::ID_FOLDER, Edit::ID_BROWSE_FOLDER})
                EXPECT_TRUE(editor.FindWindow(id)->IsEnabled()) << id;
        }

        // OK's checks, in order, each refusal keeping the editor open.
        struct Try {
            // Holds only what changes from the try before. The name "log" from the fourth try
            // stays to the end, and the fifth replaces the folder that the fourth had refused, so
            // that its own check is reached.
            Entry entry;
            const char* message;
            const char* caption;
        } tries[] = {
            {[] { Entry e; e.name = ""; e.folder = "/data"; e.direction = 0; return e; }(),
             "All fields must have values", "Message"},
            {[] { Entry e; e.name = "fot\xc3\xb6s"; return e; }(),
             "'fot\xc3\xb6s' should only contain alphabetic or numeric characters.", "Validation conflict"},
            {[] { Entry e; e.name = "deck-log"; return e; }(),
             "'deck-log' should only contain alphabetic or numeric characters.", "Validation conflict"},
            {[] { Entry e; e.name = "log"; e.folder = "/data/\xc3\xa9t\xc3\xa9"; return e; }(),
             "'/data/\xc3\xa9t\xc3\xa9' should only contain ASCII characters.", "Validation conflict"},
            {[] { Entry e; e.folder = "/data"; e.direction = 1; e.remote = ""; e.subject = "s"; return e; }(),
             "All fields must have values", "Message"},
            {[] { Entry e; e.remote = "a@b.example"; e.subject = ""; return e; }(),
             "All fields must have values", "Message"},
        };
        // The editor must still be modal after each refusal, or the next try would have nothing to
        // fill. The caption is not part of the expectation, so it is read from the last box shown.
        for (const Try& t : tries) {
            Fill(editor, t.entry);
            MessageBoxScript::Expect(wxString::FromUTF8(t.message), wxOK);
            Click(editor, wxID_OK);
            ASSERT_TRUE(editor.IsModal()) << t.message;
            auto shown = MessageBoxScript::Shown();
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(wxString(t.caption), shown.back().caption);
        }
        // An empty mask and an archive box without a folder pass.
        Fill(editor, [] {
            Entry e;
            e.subject = "s";
            e.mask = "";
            e.archive = 1;
            e.archivePath = "";
            return e;
        }());
        Click(editor, wxID_OK);
    });
    // The editor object outlives its modal run, so the accepted values can still be read from it
    // after it has closed.
    Edit editor(nullptr);
    EXPECT_EQ(wxID_OK, editor.ShowModal());
    EXPECT_EQ("log", editor.GetAccountName());
    EXPECT_EQ(1, editor.m_direction);
    EXPECT_TRUE(editor.m_archive);
    EXPECT_EQ("", editor.GetMask());
}

// Three chooser calls are answered in turn: a choice, a cancel, and a choice for the archive
// folder. What each chooser was asked is checked afterwards from the record of prompts.
TEST_F(JobDialogs, TheFolderChooserStartsAtTheTypedFolder)
{
    PromptScript::Expect(PromptRequest::Folder, "Choose a directory", "/srv/outgoing");
    PromptScript::ExpectCancel(PromptRequest::Folder, "Choose a directory");
    PromptScript::Expect(PromptRequest::Folder, "Choose a directory", "/srv/archive");
    DialogScript::Expect("CFileTransferEditDlg", [](wxDialog& editor) {
        Type(editor, Edit::ID_FOLDER, "/typed/so/far");
        Type(editor, Edit::ID_ACCOUNT_NAME, "files");
        // The typed folder and name exist only in the controls at this point. The chooser must
        // start from that text, and writing its answer back must not reset the name.
        Click(editor, Edit::ID_BROWSE_FOLDER);
        EXPECT_EQ("/srv/outgoing", GetText(editor, Edit::ID_FOLDER));
        EXPECT_EQ("files", GetText(editor, Edit::ID_ACCOUNT_NAME)) << "typed fields survive a choice";
        Click(editor, Edit::ID_BROWSE_FOLDER);
        EXPECT_EQ("/srv/outgoing", GetText(editor, Edit::ID_FOLDER)) << "Cancel changes nothing";
        // The archive chooser's button is enabled only for an outgoing job with the archive box
        // ticked, hence these two steps before the click.
        SelectChoice(editor, Edit::ID_DIRECTION, 1);
        Tick(editor, Edit::ID_ARCHIVE, true);
        Click(editor, Edit::ID_BROWSE_ARCHIVE);
        EXPECT_EQ("/srv/archive", GetText(editor, Edit::ID_ARCHIVE_FOLDER));
        Click(editor, wxID_CANCEL);
    });
    Edit editor(nullptr);
    EXPECT_EQ(wxID_CANCEL, editor.ShowModal());
    const std::vector<PromptRequest> asked = PromptScript::Shown();
    ASSERT_EQ(3u, asked.size());
    EXPECT_EQ("Choose a directory", asked[0].message);
    EXPECT_EQ("/typed/so/far", asked[0].defaultDir);
    // The second chooser starts at the folder picked by the first, and no longer at the typed one.
    EXPECT_EQ("/srv/outgoing", asked[1].defaultDir);
    EXPECT_EQ("", asked[2].defaultDir);
    EXPECT_EQ(PromptRequest::Folder, asked[0].kind);
    EXPECT_EQ(&editor, asked[0].parent) << "the chooser belongs to the editor";
}
