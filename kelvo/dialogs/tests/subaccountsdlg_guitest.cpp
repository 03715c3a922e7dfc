// The sub-account manager through its buttons, list clicks, the form, the file prompt and the
// broadcast dialog: what "xsubacc.dat" holds after OK, what Cancel keeps, the welcome and
// broadcast mails in the mailboxes, the refusals, and a real POP3 login of a new sub-account.
#include "station.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/dialogs/broadcastdlg.h"
#include "kelvo/dialogs/subaccountsdlg.h"
#include "kelvo/dialogs/subuserinfo.h"
#include "kelvo/engine/localserver.h"
#include "kelvo/engine/pop3server.h"
#include "platform/gui/messageboxscript.h"
#include "platform/gui/promptscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

using kelvo::test::Click;
using kelvo::test::Control;
using kelvo::test::DialogScript;
using kelvo::test::GetText;
using kelvo::test::SetText;
using kelvo::test::TempPath;
using platform::gui::PromptRequest;
using namespace stationtest;

namespace {

const char kExists[] = "User already exists. ";

using Step = std::function<void(CSubAccountsDlg&)>;

// The table as the file holds it: "owner+name" -> password.
std::map<std::string, std::string> StoredTable(const std::vector<std::string>& keys)
{
    // Reads the file through a fresh table, not the dialog's own. Only the keys asked for are
    // looked up, so a test proves that an entry is gone by listing its key and leaving it out of
    // the expected map; an extra entry whose key is not listed goes unnoticed.
    CSubAccounts table;
    table.Load();
    std::map<std::string, std::string> out;
    for (const std::string& key : keys) {
        std::string password;
        if (table.Lookup(key, password))
            out[key] = password;
    }
    return out;
}

// The list's names, top to bottom.
std::vector<std::string> Rows(CSubAccountsDlg& d)
{
    std::vector<std::string> names;
    for (long row = 0; row < d.GetList()->GetItemCount(); ++row)
        names.push_back(ToLatin1(d.GetList()->GetItemText(row)));
    return names;
}

// For checks of which names are listed, not their order: the rows' order depends on the column
// clicks made so far. Tests of sorting compare Rows directly.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The assertion returns from this helper only, not from the calling test, so after a missing name
// the step goes on with whatever selection the list already had.
void SelectRow(CSubAccountsDlg& d, const char* name)
{
    long row = d.GetList()->FindItem(-1, name);
    ASSERT_GE(row, 0) << name;
    d.GetList()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

void ClearSelection(CSubAccountsDlg& d)
{
    for (long row = 0; row < d.GetList()->GetItemCount(); ++row)
        d.GetList()->SetItemState(row, 0, wxLIST_STATE_SELECTED);
}

// Builds the list event by hand and sends it straight to the handlers. ProcessEvent returns only
// when they have finished, so a form or box that the event opens must be announced before this
// call. Column clicks leave row at -1; a double click passes the row it hits.
void ListEvent(CSubAccountsDlg& d, wxEventType type, long row = -1)
{
    wxListEvent event(type, CSubAccountsDlg::ID_LIST);
    event.SetEventObject(d.GetList());
    event.m_col = 0;
    event.m_itemIndex = row;
    d.GetList()->GetEventHandler()->ProcessEvent(event);
}

// Announces the sub-account form: checks what it shows, types name and password, answers its
// refusals and presses OK (a form still open is cancelled).
void ExpectForm(const char* name, const char* password, std::vector<const char*> boxes = {},
                const char* shownName = nullptr, const char* shownPassword = nullptr)
{
    // Captures by value because the form opens later, when ExpectForm has already returned. The
    // vector is copied, but the texts are still only pointers, so callers must pass strings that
    // outlive the step, such as literals.
    DialogScript::Expect("CSubUserInfo", [=](wxDialog& d) {
        EXPECT_EQ("Sub Account Information", d.GetTitle());
        EXPECT_EQ(10125, d.GetId());
        if (shownName) {
            EXPECT_EQ(shownName, GetText(d, CSubUserInfo::ID_NAME));
        }
        if (shownPassword) {
            EXPECT_EQ(shownPassword, GetText(d, CSubUserInfo::ID_PASSWORD));
        }
        // A null name or password leaves the field as the form filled it. The edit steps use this
        // to change one field and keep the other.
        if (name)
            SetText(d, CSubUserInfo::ID_NAME, name);
        if (password)
            SetText(d, CSubUserInfo::ID_PASSWORD, password);
        // The refusal boxes open inside the click on OK, so they have to be announced before it.
        for (const char* box : boxes)
            MessageBoxScript::Expect(box, wxOK);
        Click(d, wxID_OK);
        // A refusal leaves the form modal after OK; cancelling it lets the manager's own click
        // handler return. An accepted form has already ended and must not be clicked again.
        if (d.IsModal())
            Click(d, wxID_CANCEL);
    });
}

class SubAccountsTest : public StationTest {
protected:
    // The base part runs first because it creates the spool folder and the users that these
    // entries refer to. The two skipper entries are what the manager shows at first, and the mate
    // entry shows that work on one main account leaves another's alone.
    void SetUp() override
    {
        StationTest::SetUp();
        // The sort direction is static and outlives a dialog, so an earlier test in the same
        // process could leave it either way. Reset here, the first column click of each test sorts
        // descending.
        CSubAccountsDlg::SetNextSortAscending(false);
        CSubAccounts table;
        table.Add("skipper", "alpha", "alphapw");
        table.Add("skipper", "bravo", "bravopw");
        table.Add("mate", "deck", "deckpw");
        table.Add("ghost", "gone", "gonepw");  // no local user: dropped at the opening
        ASSERT_TRUE(table.Save());
    }

    // Opens the manager as the main window does and runs step in it; ok ends it with OK,
    // else with Cancel.
    int Open(const Step& step, bool ok = true)
    {
        // The dialog lives on the stack for one session, so a second Open starts from what was
        // saved, not from the state the first one ended with.
        CSubAccountsDlg dialog(nullptr, 10129, "Sub Account Management", wxDefaultPosition,
                               wxSize(400, 300),
                               wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
        return kelvo::test::ShowModalWith(dialog, [&](wxDialog& d) {
            step(static_cast<CSubAccountsDlg&>(d));
            // A step may already have ended the dialog itself, so the closing click is made only
            // while it is still modal.
            if (d.IsModal())
                Click(d, ok ? wxID_OK : wxID_CANCEL);
        });
    }

    // The mails in a sub-account's mailbox.
    std::vector<std::string> Mailbox(const std::string& owner, const std::string& name)
    {
        std::vector<std::string> mails;
        std::string folder = spool + "/" + owner + "/" + name;
        for (const std::string& file : kelvo::test::FolderEntries(folder))
            mails.push_back(ReadFile(folder + "/" + file));
        return mails;
    }

    // Stores the path in the settings as well as writing the file, which is how the manager learns
    // of it without the browse button. Tests call it before Open.
    std::string WelcomeFile(const std::string& text)
    {
        std::string path = TempPath("Welcome.txt");
        WriteFile(path, text);
        CRegistryBase().WriteString("SubAccounts", "welcome", path);
        return path;
    }
};

TEST_F(SubAccountsTest, OpeningShowsTheGatewayUsersSubAccountsMasked)
{
    Open([](CSubAccountsDlg& d) {
        EXPECT_EQ("skipper", d.GetOwner());
        EXPECT_EQ("skipper", Control<wxChoice>(d, CSubAccountsDlg::ID_OWNER)->GetStringSelection());
        EXPECT_EQ((std::vector<wxString>{"skipper", "mate"}),
                  (std::vector<wxString>{Control<wxChoice>(d, CSubAccountsDlg::ID_OWNER)->GetString(0),
                                         Control<wxChoice>(d, CSubAccountsDlg::ID_OWNER)->GetString(1)}));
        EXPECT_EQ("+user@sat.example", GetText(d, CSubAccountsDlg::ID_HINT));
        EXPECT_EQ((std::vector<std::string>{"alpha", "bravo"}), Sorted(Rows(d)));
        for (long row = 0; row < d.GetList()->GetItemCount(); ++row)
            EXPECT_EQ(CSubAccountsDlg::kPasswordMask, d.GetList()->GetItemText(row, 1));
        // The first row is already selected at the opening, so Edit and Delete have a target
        // before the user clicks in the list.
        EXPECT_EQ(0, d.GetList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));

        // Another main account shows its own.
        wxChoice* owner = Control<wxChoice>(d, CSubAccountsDlg::ID_OWNER);
        // Selecting in code sends no event in wxWidgets, so the choice event is sent by hand to
        // make the manager reload its list for "mate".
        owner->SetStringSelection("mate");
        wxCommandEvent chosen(wxEVT_CHOICE, CSubAccountsDlg::ID_OWNER);
        chosen.SetEventObject(owner);
        owner->GetEventHandler()->ProcessEvent(chosen);
        EXPECT_EQ((std::vector<std::string>{"deck"}), Rows(d));
    });
    // "ghost+gone" is asked for but not expected: OK writes the table without the entry that was
    // dropped at the opening.
    EXPECT_EQ((std::map<std::string, std::string>{{"skipper+alpha", "alphapw"},
                                                  {"skipper+bravo", "bravopw"},
                                                  {"mate+deck", "deckpw"}}),
              StoredTable({"skipper+alpha", "skipper+bravo", "mate+deck", "ghost+gone"}));
}

// One session of steps, each with the names the list shows after it; OK then writes the table.
TEST_F(SubAccountsTest, StepsThenOk)
{
    WelcomeFile("Welcome aboard.\nRules below.\n");
    // Each line tests one rule of the import. Quoted, bare and three-field lines give delta, echo
    // and foxtrot; the line without a comma is skipped without stopping or counting; alpha exists
    // already and stops the import, so golf is never reached. That makes the 3 in the message
    // further down.
    WriteFile(TempPath("crew.csv"),
              "\"delta\",\"deltapw\"\n"
              "echo,echopw\n"
              "foxtrot,\"foxpw\",third field\n"
              "no comma here\n"
              "alpha,again\n"
              "golf,golfpw\n");
    // The steps share one open dialog, and each starts from the rows the one before it left.
    // Moving, adding or removing a step changes the expected rows of those after it.
    struct StepCase {
        const char* name;
        Step step;
        std::vector<std::string> rows;  // sorted
    } steps[] = {
        {"add a name with a host and capitals",
         [](CSubAccountsDlg& d) {
             ExpectForm("Charlie7@boat.example", "secret");
             Click(d, CSubAccountsDlg::ID_ADD);
         },
         {"alpha", "bravo", "charlie7"}},
        {"add a name that exists",
         [](CSubAccountsDlg& d) {
             // "ALPHA" becomes "alpha" and passes the form's own checks; the clash is found by the
             // manager once the form has closed. Its box is therefore announced here and not in
             // the form's list of refusals.
             ExpectForm("ALPHA", "another1");
             MessageBoxScript::Expect(kExists, wxOK);
             Click(d, CSubAccountsDlg::ID_ADD);
         },
         {"alpha", "bravo", "charlie7"}},
        {"add refused by the form, then cancelled",
         [](CSubAccountsDlg& d) {
             // Cut at "@" the name is "ab", two characters where three are needed. The empty
             // password is too short as well, but the name is checked first and only one box
             // appears.
             ExpectForm("ab@host", "", {"Username must be 3 characters or longer."});
             Click(d, CSubAccountsDlg::ID_ADD);
         },
         {"alpha", "bravo", "charlie7"}},
        {"add a name no mailbox can have",
         [](CSubAccountsDlg& d) {
             ExpectForm("..sneaky", "secret99",
                        {"\"..sneaky\" cannot be the name of a mailbox: it may not contain \"/\", "
                         "\"\\\", \"..\", a leading dot or control characters."});
             Click(d, CSubAccountsDlg::ID_ADD);
         },
         {"alpha", "bravo", "charlie7"}},
        {"edit only the password (double click), stored one shown masked",
         [](CSubAccountsDlg& d) {
             // The form must open with the real password "alphapw" although the list shows a mask;
             // otherwise an edit of the name alone could store the mask as the password.
             ExpectForm(nullptr, "newalpha", {}, "alpha", "alphapw");
             SelectRow(d, "alpha");
             ListEvent(d, wxEVT_LIST_ITEM_ACTIVATED, d.GetList()->FindItem(-1, "alpha"));
         },
         {"alpha", "bravo", "charlie7"}},
        {"rename onto another entry",
         [](CSubAccountsDlg& d) {
             // Renaming to a name in use is refused like adding one, and "bravo" keeps both its
             // name and its password for the next step.
             ExpectForm("charlie7", nullptr);
             MessageBoxScript::Expect(kExists, wxOK);
             SelectRow(d, "bravo");
             Click(d, CSubAccountsDlg::ID_EDIT);
         },
         {"alpha", "bravo", "charlie7"}},
        {"rename",
         [](CSubAccountsDlg& d) {
             ExpectForm("Bravo2", nullptr);
             SelectRow(d, "bravo");
             Click(d, CSubAccountsDlg::ID_EDIT);
         },
         {"alpha", "bravo2", "charlie7"}},
        {"edit and delete without a selection",
         [](CSubAccountsDlg& d) {
             // Earlier steps leave a row selected, which Edit and Delete would act on instead of
             // showing their hints.
             ClearSelection(d);
             MessageBoxScript::Expect("Select and item then push \"Edit\"", wxOK);
             Click(d, CSubAccountsDlg::ID_EDIT);
             MessageBoxScript::Expect("Select and item then push \"Delete\"", wxOK);
             Click(d, CSubAccountsDlg::ID_DELETE);
         },
         {"alpha", "bravo2", "charlie7"}},
        {"import of a file that cannot be read",
         [](CSubAccountsDlg& d) {
             // The prompt answers with a folder, a path that exists but cannot be read as a file.
             PromptScript::Expect(PromptRequest::File, "Import Sub Accounts from CSV",
                                  kelvo::test::TempDir());
             MessageBoxScript::Expect("Could not read " + kelvo::test::TempDir() + ".", wxOK);
             Click(d, CSubAccountsDlg::ID_IMPORT);
         },
         {"alpha", "bravo2", "charlie7"}},
        {"import stops at a name that exists",
         [](CSubAccountsDlg& d) {
             PromptScript::Expect(PromptRequest::File, "Import Sub Accounts from CSV",
                                  TempPath("crew.csv"));
             MessageBoxScript::Expect(
                 "Imported 3 sub accounts. The import stopped at \"alpha\": that name exists "
                 "already or cannot name a mailbox.",
                 wxOK);
             Click(d, CSubAccountsDlg::ID_IMPORT);
         },
         {"alpha", "bravo2", "charlie7", "delta", "echo", "foxtrot"}},
        {"import cancelled",
         [](CSubAccountsDlg& d) {
             PromptScript::ExpectCancel(PromptRequest::File, "Import Sub Accounts from CSV");
             Click(d, CSubAccountsDlg::ID_IMPORT);
         },
         {"alpha", "bravo2", "charlie7", "delta", "echo", "foxtrot"}},
        {"delete, then delete the row that moved up",
         [](CSubAccountsDlg& d) {
             // Sorted ascending after two clicks, so the next row is known.
             ListEvent(d, wxEVT_LIST_COL_CLICK);
             // SetUp made the first click descending, so this second one gives alpha, bravo2,
             // charlie7, delta, echo, foxtrot. Deleting delta moves echo into its place and
             // selects it, and the second Delete removes echo without a new selection.
             ListEvent(d, wxEVT_LIST_COL_CLICK);
             SelectRow(d, "delta");
             Click(d, CSubAccountsDlg::ID_DELETE);
             EXPECT_EQ("echo", d.GetList()->GetItemText(
                                   d.GetList()->GetNextItem(-1, wxLIST_NEXT_ALL,
                                                            wxLIST_STATE_SELECTED)));
             Click(d, CSubAccountsDlg::ID_DELETE);
         },
         {"alpha", "bravo2", "charlie7", "foxtrot"}},
    };
    Open([&](CSubAccountsDlg& d) {
        for (const StepCase& s : steps) {
            SCOPED_TRACE(s.name);
            s.step(d);
            EXPECT_EQ(s.rows, Sorted(Rows(d)));
        }
    });
    // The passwords show more than the rows can: alpha holds the edited one and not "again" from
    // the import, and bravo2 kept "bravopw" through the rename. The old name bravo, the deleted
    // delta and echo, and the unreached golf are asked for below and must be absent.
    EXPECT_EQ((std::map<std::string, std::string>{{"skipper+alpha", "newalpha"},
                                                  {"skipper+bravo2", "bravopw"},
                                                  {"skipper+charlie7", "secret"},
                                                  {"skipper+foxtrot", "foxpw"},
                                                  {"mate+deck", "deckpw"}}),
              StoredTable({"skipper+alpha", "skipper+bravo", "skipper+bravo2", "skipper+charlie7",
                           "skipper+delta", "skipper+echo", "skipper+foxtrot", "skipper+golf",
                           "skipper+sneaky", "mate+deck"}));
    // Only the sub-account added by hand was welcomed.
    std::vector<std::string> welcome = Mailbox("skipper", "charlie7");
    // Fatal, because the lines below index the first mail and would read past an empty vector.
    ASSERT_EQ(1u, welcome.size());
    EXPECT_EQ("Date: ", welcome[0].substr(0, 6));
    // The first line break ends the Date line. Six characters before it starts " -0000", and those
    // six plus the two of the break make the 8 compared.
    EXPECT_EQ(" -0000\r\n", welcome[0].substr(welcome[0].find("\r\n") - 6, 8));
    EXPECT_NE(std::string::npos, welcome[0].find("From: skipper@sat.example\r\n"));
    EXPECT_NE(std::string::npos, welcome[0].find("To: skipper+charlie7@sat.example\r\n"));
    EXPECT_NE(std::string::npos, welcome[0].find("Subject: Welcome\r\n"));
    // The welcome file has bare line feeds, while the mail must have CR LF throughout. The leading
    // blank line pins the text to the start of the body.
    EXPECT_NE(std::string::npos, welcome[0].find("\r\n\r\nWelcome aboard.\r\nRules below.\r\n"));
    EXPECT_TRUE(Mailbox("skipper", "foxtrot").empty());
}

// Column clicks sort by name, descending first, and the direction carries over to the next
// opening; delete all asks first.
TEST_F(SubAccountsTest, SortingAndDeleteAll)
{
    Open([](CSubAccountsDlg& d) {
        ExpectForm("zulu", "zulupw");
        Click(d, CSubAccountsDlg::ID_ADD);
        ListEvent(d, wxEVT_LIST_COL_CLICK);
        EXPECT_EQ((std::vector<std::string>{"zulu", "bravo", "alpha"}), Rows(d));
        ListEvent(d, wxEVT_LIST_COL_CLICK);
        EXPECT_EQ((std::vector<std::string>{"alpha", "bravo", "zulu"}), Rows(d));
        // Sorts descending again, so the direction kept for the next opening is ascending and
        // differs from the one SetUp sets. Without this click a carried-over direction could not
        // be told from a fresh one.
        ListEvent(d, wxEVT_LIST_COL_CLICK);
    });
    Open([](CSubAccountsDlg& d) {
        ListEvent(d, wxEVT_LIST_COL_CLICK);
        EXPECT_EQ((std::vector<std::string>{"alpha", "bravo", "zulu"}), Rows(d))
            << "the third click of the run sorts ascending";
        // Answering No must leave all three rows, zulu included, which the OK of the first session
        // saved.
        MessageBoxScript::Expect("Delete all sub accounts for skipper? ", wxNO);
        Click(d, CSubAccountsDlg::ID_DELETE_ALL);
        EXPECT_EQ(3u, Rows(d).size());
        MessageBoxScript::Expect("Delete all sub accounts for skipper? ", wxYES);
        Click(d, CSubAccountsDlg::ID_DELETE_ALL);
        EXPECT_TRUE(Rows(d).empty());
    });
    EXPECT_EQ((std::map<std::string, std::string>{{"mate+deck", "deckpw"}}),
              StoredTable({"skipper+alpha", "skipper+bravo", "skipper+zulu", "mate+deck"}));
}

// Cancel leaves the file byte for byte; the welcome mail of a sub-account added meanwhile
// stays in its mailbox. A welcome file chosen through "..." that does not exist is created
// empty, and OK keeps its path.
TEST_F(SubAccountsTest, CancelKeepsTheFileAndTheWelcomeMails)
{
    // Taken before the opening, when the file still holds the ghost entry that the manager drops
    // in memory. Even a save without further changes would therefore differ from these bytes.
    std::string before = ReadFile(CSubAccounts::GetSubAccountsFilePath());
    std::string chosen = TempPath("new-welcome.txt");
    Open(
        [&](CSubAccountsDlg& d) {
            PromptScript::Expect(PromptRequest::File, "Browse for Welcome Message", chosen);
            Click(d, CSubAccountsDlg::ID_WELCOME_BROWSE);
            EXPECT_EQ(chosen, GetText(d, CSubAccountsDlg::ID_WELCOME_PATH).ToStdString());
            ExpectForm("kilo", "kilopass");
            Click(d, CSubAccountsDlg::ID_ADD);
            MessageBoxScript::Expect("Delete all sub accounts for skipper? ", wxYES);
            Click(d, CSubAccountsDlg::ID_DELETE_ALL);
        },
        false);
    EXPECT_EQ(before, ReadFile(CSubAccounts::GetSubAccountsFilePath()));
    EXPECT_EQ("", ReadFile(chosen)) << "an empty welcome file was made";
    std::vector<std::string> welcome = Mailbox("skipper", "kilo");
    ASSERT_EQ(1u, welcome.size());
    // The last blank line starts four characters before the end, so nothing follows the headers:
    // in a mail of 200 characters it would be found at 196.
    EXPECT_EQ(welcome[0].size() - 4, welcome[0].rfind("\r\n\r\n")) << "an empty body";
    // The default "(none)" tells a value that was never written from one written as empty. Cancel
    // must drop the chosen path along with the table changes.
    EXPECT_EQ("(none)", CRegistryBase().ReadString("SubAccounts", "welcome", "(none)"));

    Open([&](CSubAccountsDlg& d) {
        PromptScript::Expect(PromptRequest::File, "Browse for Welcome Message", chosen);
        Click(d, CSubAccountsDlg::ID_WELCOME_BROWSE);
    });
    EXPECT_EQ(chosen, CRegistryBase().ReadString("SubAccounts", "welcome", "").ToStdString());
}

TEST_F(SubAccountsTest, BroadcastReachesEverySubAccountOfTheMainAccount)
{
    // Ends with Cancel to show that a broadcast goes out at once and does not wait for the table
    // to be saved. It also reaches lima, which exists only in the open dialog.
    Open(
        [](CSubAccountsDlg& d) {
            ExpectForm("lima", "limapass");
            Click(d, CSubAccountsDlg::ID_ADD);
            DialogScript::Expect("CBroadcastDlg", [](wxDialog& b) {
                EXPECT_EQ(10142, b.GetId());
                SetText(b, ID_BROADCAST_SUBJECT, "Watch list");
                SetText(b, ID_BROADCAST_BODY, "Alpha on at 0400.");
                Click(b, wxID_OK);
            });
            Click(d, CSubAccountsDlg::ID_BROADCAST);
            // A cancelled broadcast must send nothing; a second mail would break the count of one
            // below.
            DialogScript::Expect("CBroadcastDlg", [](wxDialog& b) { Click(b, wxID_CANCEL); });
            Click(d, CSubAccountsDlg::ID_BROADCAST);
        },
        false);
    for (const char* name : {"alpha", "bravo", "lima"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> mails = Mailbox("skipper", name);
        // No welcome file is set in this test, so lima too holds only the broadcast.
        ASSERT_EQ(1u, mails.size());
        EXPECT_NE(std::string::npos, mails[0].find("Subject: Watch list\r\n"));
        EXPECT_NE(std::string::npos, mails[0].find("\r\n\r\nAlpha on at 0400."));
    }
    EXPECT_TRUE(Mailbox("mate", "deck").empty());
}

// Without a main account that is a local user, Add and Import say so and change nothing; a
// save that fails is said and the dialog stays open.
TEST_F(SubAccountsTest, RefusalsOfTheWholeDialog)
{
    {
        // Replaces the gateway user from SetUp with one that is not in the users file. It has to
        // be saved before Open, as the manager picks its first owner from the settings.
        CRegistry settings;
        settings.Gateway.username = "ghost";
        settings.SaveGateway();
    }
    const char kNoOwner[] =
        "\"ghost\" is not a local user: sub accounts belong to a local user. Choose one under "
        "\"Accounts of type\".";
    Open(
        [&](CSubAccountsDlg& d) {
            EXPECT_EQ(wxNOT_FOUND,
                      Control<wxChoice>(d, CSubAccountsDlg::ID_OWNER)->GetSelection());
            EXPECT_TRUE(Rows(d).empty());
            MessageBoxScript::Expect(kNoOwner, wxOK);
            Click(d, CSubAccountsDlg::ID_ADD);
            MessageBoxScript::Expect(kNoOwner, wxOK);
            Click(d, CSubAccountsDlg::ID_IMPORT);
        },
        false);

    std::string file = CSubAccounts::GetSubAccountsFilePath();
    std::remove(file.c_str());
    ASSERT_EQ(0, mkdir(file.c_str(), 0700));  // nothing can replace a folder
    // Read inside the step, right after the failed OK, because Open's own Cancel closes the dialog
    // afterwards. Ending with OK instead would try the save again and raise a second box.
    bool stayedOpen = false;
    Open(
        [&](CSubAccountsDlg& d) {
            MessageBoxScript::Expect("Could not save the sub accounts to " + file +
                                         ". Your changes are still here: press OK again or "
                                         "Cancel to drop them.",
                                     wxOK);
            Click(d, wxID_OK);
            stayedOpen = d.IsModal();
        },
        false);
    EXPECT_TRUE(stayedOpen);
}

// Check changes the name it is given, so each case tests both the refusal and the cut, lower-case
// name, which is set even when refused. The limits are tried from both sides: "ab" fails and "abc"
// passes, "12345" fails and "123456" passes. "@abc" is empty once cut.
TEST(SubUserInfo, Checks)
{
    struct Case {
        const char* typed;
        const char* password;
        const char* refusal;
        const char* name;  // what the manager receives
    } cases[] = {
        {"ab@host.example", "secret", "Username must be 3 characters or longer.", "ab"},
        {"Ab3De@host.example", "sixsix", "", "ab3de"},
        {"abc", "123456", "", "abc"},
        {"ab", "", "Username must be 3 characters or longer.", "ab"},
        {"abc", "12345", "Passwords must be 6 characters or longer.", "abc"},
        {"a b.c", "Pass Word", "", "a b.c"},
        {"@abc", "secret", "Username must be 3 characters or longer.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        wxString name = c.typed;
        EXPECT_EQ(c.refusal, CSubUserInfo::Check(name, c.password));
        EXPECT_EQ(c.name, name);
    }
}

TEST(SubUserInfo, HeadingNamesTheMainAccount)
{
    // With no owner the heading keeps its fixed words and the trailing space.
    for (const char* owner : {"skipper", ""}) {
        CSubUserInfo form(nullptr);
        form.SetOwner(owner);
        kelvo::test::ShowModalWith(form, [&](wxDialog& d) {
            EXPECT_EQ(std::string("Sub Account for ") + owner,
                      GetText(d, CSubUserInfo::ID_HEADING).ToStdString());
            EXPECT_TRUE(Control<wxTextCtrl>(d, CSubUserInfo::ID_PASSWORD)->HasFlag(wxTE_PASSWORD));
            Click(d, wxID_CANCEL);
        });
    }
}

// After OK a new sub-account logs in to the local POP3 server and reads its welcome mail; its
// password reaches no log.
TEST_F(SubAccountsTest, NewSubAccountReadsItsWelcomeOverPop3)
{
    WelcomeFile("Welcome aboard.\n");
    // Must be set before the server is constructed below, so that it listens on the loopback
    // address only.
    LocalServerOptions options;
    options.listenAddress = "127.0.0.1";
    SetLocalServerOptions(options);
    // Starts before the server does, so that whatever it writes to the error stream while starting
    // is searched for the password too.
    testing::internal::CaptureStderr();
    {
        auto pop3 = std::make_unique<CPop3Server>(CInit::GetMainIniPath());
        // The settings ask for port 0, so the real port is known only once the server is
        // listening; until then GetPort is empty.
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return !pop3->GetPort().empty(); }));
        // The server is already running when OK writes the table, so the login also proves that a
        // new sub-account works without a restart.
        Open([](CSubAccountsDlg& d) {
            ExpectForm("Mike", "Tr0ub4dor");
            Click(d, CSubAccountsDlg::ID_ADD);
        });
        // Logs in with the lower-case name the form made of "Mike" and prints just the lines that
        // do not vary, leaving out the date. They come in the mail's own order, To before Subject.
        WriteFile(TempPath("pop.py"),
                  "import poplib, sys\n"
                  "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                  "p.user('skipper+mike')\n"
                  "p.pass_('Tr0ub4dor')\n"
                  "count, size = p.stat()\n"
                  "print('count %d' % count)\n"
                  "lines = p.retr(1)[1]\n"
                  "print(b'\\n'.join(l for l in lines if l.startswith((b'Subject', b'To', b'Welcome'))).decode())\n"
                  "p.quit()\n");
        std::string out;
        EXPECT_EQ(0, kelvo::test::RunCommand("python3 " + TempPath("pop.py") + " " +
                                                 pop3->GetPort() + " 2>&1",
                                             &out));
        EXPECT_EQ("count 1\nTo: skipper+mike@sat.example\nSubject: Welcome\nWelcome aboard.\n", out);
        pop3.reset();
        // Connection threads are detached and end by themselves, so the test waits for the count
        // to fall to zero before it restores the options and reads the logs.
        EXPECT_TRUE(kelvo::test::WaitFor([] { return CPop3Server::ActiveConnections() == 0; }));
    }
    // The options are shared by the whole process; the defaults are put back for later tests.
    SetLocalServerOptions(LocalServerOptions());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, err.find("Tr0ub4dor")) << err;
    for (const char* log : {"/kelvo.log", "/pop3.log"}) {
        struct stat st {};
        // A log that was never created is passed over, since it cannot hold the password.
        if (stat((spool + log).c_str(), &st) == 0) {
            EXPECT_EQ(std::string::npos, ReadFile(spool + log).find("Tr0ub4dor")) << log;
        }
    }
    // The table file may not hold the password as typed either, although Lookup gives it back in
    // plain form.
    EXPECT_EQ(std::string::npos, ReadFile(CSubAccounts::GetSubAccountsFilePath()).find("Tr0ub4dor"));
}

}  // namespace
