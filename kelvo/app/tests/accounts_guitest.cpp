// The primary accounts: adding, re-passwording and deleting local users, what each writes (the
// passwords file, the users file, the sub-account table), and a real POP3 login as the user.
#include "dialogfixture.h"

#include "kelvo/app/accounts.h"
#include "kelvo/app/userinfo.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/servers/localserver.h"
#include "kelvo/servers/pop3server.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"

#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

using namespace dialogtest;
using kelvo::test::Click;
using kelvo::test::DialogScript;
using kelvo::test::SetText;

namespace {

// The first three texts come from the accounts dialog itself, after the user form has closed or
// without one opening; kUnsafe comes from the form's own OK, which then stays open.
// MessageBoxScript is given them word for word.
const char kUnique[] = "Username must be unique.";
const char kIdentity[] =
    "The main identity user already exists. Use the options->settings menu to change its "
    "properties.";
const char kNoUser[] = "User does not exist.";
const char kUnsafe[] =
    "Username may not contain blanks, \"=\", \"/\", \"\\\", \"..\", a leading dot or control "
    "characters.";

// What the user types into the user form, and the boxes OK shows before the form closes. A form
// that is still open after them is cancelled.
struct Form {
    // Null or empty leaves the field as the form shows it, which Edit needs because its name field
    // is disabled.
    const char* name;
    const char* oldPassword;
    const char* password;
    const char* confirmation;
};

// Each test starts from the same three users and two sub-accounts, drives CAccounts by clicks, and
// then reads the result back through a new CInit or from the files, so a dialog that only updated
// its own list would fail.
class AccountsTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        Reset();
    }

    // Postmaster, the main identity, Alice with a sub-account.
    void Reset()
    {
        SetUsers({{"Postmaster", "postpass"}, {"skipper", "skippass"}, {"Alice", "wonder1"}});
        CSubAccounts table;
        // The owner is written "alice" while the user is "Alice", so the delete test also shows
        // that the two are matched whatever the case.
        table.Add("alice", "crew1", "crewpass");
        table.Add("skipper", "mate", "matepass");
        // A failed ASSERT leaves only Reset; the caller carries on with the failure recorded.
        ASSERT_TRUE(table.Save());
    }

    // Expects the user form and fills it; boxes are the messages its OK shows.
    static void ExpectForm(const Form& form, const std::vector<const char*>& boxes,
                           bool* closedWithOk = nullptr)
    {
        // The handler runs later, when the accounts dialog opens the form, and ExpectForm has
        // returned by then. So form and boxes are captured by copy; the characters they point to,
        // and closedWithOk, must still exist at that time.
        DialogScript::Expect("CUserInfo", [=](wxDialog& d) {
            if (form.name && *form.name)
                SetText(d, ID_USERINFO_NAME, form.name);
            SetText(d, ID_USERINFO_OLD_PASSWORD, form.oldPassword);
            SetText(d, ID_USERINFO_PASSWORD, form.password);
            SetText(d, ID_USERINFO_CONFIRM, form.confirmation);
            // The boxes are queued before the click because OK shows them while Click is still
            // running.
            for (const char* box : boxes)
                MessageBoxScript::Expect(box, wxOK);
            Click(d, wxID_OK);
            // Read before the cancel below, which would also end the modal state and make a
            // refused form look accepted.
            if (closedWithOk)
                *closedWithOk = !d.IsModal();
            // Without this a refused form would stay modal, and the click that opened it in the
            // accounts dialog would not return.
            if (d.IsModal())
                Click(d, wxID_CANCEL);
        });
    }

    std::vector<std::string> PasswordUsers() const { return CInit().GetPasswordUsers(); }
    std::string UsersFile() const { return ReadFile(spool + "/users.ini"); }
    std::string Password(const std::string& user) const
    {
        std::string password;
        // The marker keeps a missing user apart from one with an empty password.
        return CInit().LookupPassword(user, password) ? password : "<none>";
    }
    static std::vector<std::string> Listed(CAccounts& accounts)
    {
        std::vector<std::string> names;
        // Names are kept in the order shown, and the tests compare whole vectors, so the order of
        // the rows counts as well as their content.
        for (const wxString& s : accounts.GetListBox()->GetStrings())
            names.push_back(ToLatin1(s));
        return names;
    }
};

using Names = std::vector<std::string>;

}  // namespace

// Of the three users only Alice gets a row: Postmaster is left out, and the main identity is shown
// in a control of its own.
TEST_F(AccountsTest, ListsEveryUserButPostmasterAndTheMainIdentity)
{
    CAccounts accounts(nullptr);
    EXPECT_EQ(Names{"Alice"}, Listed(accounts));
    EXPECT_EQ("skipper", accounts.GetMainIdentity());
    EXPECT_EQ("skipper", kelvo::test::GetText(accounts, ID_ACCOUNTS_IDENTITY));
}

TEST_F(AccountsTest, AddEditAndDelete)
{
    enum Button { Add = ID_ACCOUNTS_ADD, Edit = ID_ACCOUNTS_EDIT, Delete = ID_ACCOUNTS_DELETE };
    struct Case {
        const char* what;
        Button button;
        const char* select;  // row chosen first ("" none)
        // When false, typed holds only null pointers and must not reach ExpectForm.
        bool form;           // the user form opens
        Form typed;
        // The length cases sit on the limits: "ab" fails the minimum of 3, "abc" passes it so that
        // "12345" can fail the minimum of 6, and "123456" passes that so that "123457" can fail
        // the comparison.
        std::vector<const char*> formBoxes;  // shown by the form's OK (it stays open)
        std::vector<const char*> boxes;      // shown by the accounts dialog afterwards
        // Compared in file order: a new user is expected last.
        Names passwordUsers;                 // the passwords file afterwards
        Names listed;
        const char* changedUser;  // whose password is then checked
        const char* password;
    } cases[] = {
        {"new user, the domain part dropped, lower case", Add, "", true,
         {"Bob@ship.example", "", "secret1", "secret1"}, {}, {},
         {"Postmaster", "skipper", "Alice", "bob"}, {"Alice", "bob"}, "bob", "secret1"},
        {"Postmaster in other letters", Add, "", true, {"postmaster", "", "secret1", "secret1"},
         {}, {kUnique}, {"Postmaster", "skipper", "Alice"}, {"Alice"}, "Postmaster", "postpass"},
        {"a listed user in other letters", Add, "", true, {"ALICE", "", "secret1", "secret1"}, {},
         {kUnique}, {"Postmaster", "skipper", "Alice"}, {"Alice"}, "Alice", "wonder1"},
        {"the main identity", Add, "", true, {"Skipper", "", "secret1", "secret1"}, {},
         {kIdentity}, {"Postmaster", "skipper", "Alice"}, {"Alice"}, "skipper", "skippass"},
        {"a name leaving the mail folder", Add, "", true, {"../spool", "", "secret1", "secret1"},
         {kUnsafe}, {}, {"Postmaster", "skipper", "Alice"}, {"Alice"}, "../spool", "<none>"},
        {"a leading dot", Add, "", true, {".hidden", "", "secret1", "secret1"}, {kUnsafe}, {},
         {"Postmaster", "skipper", "Alice"}, {"Alice"}, ".hidden", "<none>"},
        {"a blank, which no local user can hold", Add, "", true,
         {"deck hand", "", "secret1", "secret1"}, {kUnsafe}, {},
         {"Postmaster", "skipper", "Alice"}, {"Alice"}, "deck hand", "<none>"},
        {"a tab", Add, "", true, {"deck\thand", "", "secret1", "secret1"}, {kUnsafe}, {},
         {"Postmaster", "skipper", "Alice"}, {"Alice"}, "deck\thand", "<none>"},
        {"an equals sign, which the passwords file cannot hold", Add, "", true,
         {"deck=hand", "", "secret1", "secret1"}, {kUnsafe}, {},
         {"Postmaster", "skipper", "Alice"}, {"Alice"}, "deck=hand", "<none>"},
        {"two characters", Add, "", true, {"ab", "", "secret1", "secret1"},
         {"Username must be 3 characters or longer."}, {}, {"Postmaster", "skipper", "Alice"},
         {"Alice"}, "ab", "<none>"},
        {"three characters, five-character password", Add, "", true,
         {"abc", "", "12345", "12345"}, {"Passwords must be 6 characters or longer."}, {},
         {"Postmaster", "skipper", "Alice"}, {"Alice"}, "abc", "<none>"},
        {"confirmation differs", Add, "", true, {"abc", "", "123456", "123457"},
         {"Passwords do not match"}, {}, {"Postmaster", "skipper", "Alice"}, {"Alice"}, "abc",
         "<none>"},
        {"new password", Edit, "Alice", true, {"", "wonder1", "looking1", "looking1"}, {}, {},
         {"Postmaster", "skipper", "Alice"}, {"Alice"}, "Alice", "looking1"},
        {"wrong old password", Edit, "Alice", true, {"", "WONDER1", "looking1", "looking1"},
         {"Invalid password entered"}, {}, {"Postmaster", "skipper", "Alice"}, {"Alice"}, "Alice",
         "wonder1"},
        {"edit without a row", Edit, "", false, {}, {}, {kNoUser},
         {"Postmaster", "skipper", "Alice"}, {"Alice"}, "Alice", "wonder1"},
        {"delete without a row", Delete, "", false, {}, {}, {}, {"Postmaster", "skipper", "Alice"},
         {"Alice"}, "Alice", "wonder1"},
        {"delete", Delete, "Alice", false, {}, {}, {}, {"Postmaster", "skipper"}, {}, "Alice",
         "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the last case wrote, and comes before the dialog is built so that its list
        // starts from the restored users.
        Reset();
        CAccounts accounts(nullptr);
        if (*c.select)
            accounts.GetListBox()->SetStringSelection(c.select);
        if (c.form)
            ExpectForm(c.typed, c.formBoxes);
        // These are queued before the form opens, and formBoxes only once it is open. No case
        // fills both; one that did would have its boxes queued in the reverse of the order shown.
        for (const char* box : c.boxes)
            MessageBoxScript::Expect(box, wxOK);
        // The whole exchange, form and boxes included, happens inside this call, so all
        // expectations must be in place before it.
        Click(accounts, c.button);
        // A form that never opened would leave its script queued, where the next case could pick
        // it up.
        EXPECT_EQ(0u, DialogScript::Pending());
        MessageBoxScript::CheckDone();
        EXPECT_EQ(c.passwordUsers, PasswordUsers());
        EXPECT_EQ(c.listed, Listed(accounts));
        EXPECT_EQ(c.password, Password(c.changedUser));
        // The users file follows the list of local users.
        std::string users = UsersFile();
        // The count includes Postmaster and the main identity, which the list box leaves out:
        // after "delete" the list is empty but the file must say Count=2.
        EXPECT_NE(std::string::npos,
                  users.find("Count=" + std::to_string(c.passwordUsers.size())))
            << users;
        // The equals sign before and the line end after make the name match as a whole value, not
        // as part of a longer one.
        for (const std::string& name : c.passwordUsers)
            EXPECT_NE(std::string::npos, users.find("=" + name + "\r\n")) << users;
    }
}

TEST_F(AccountsTest, EditShowsTheNameOnlyAndRefusesAUserGoneFromTheFile)
{
    CAccounts accounts(nullptr);
    accounts.GetListBox()->SetStringSelection("Alice");
    DialogScript::Expect("CUserInfo", [](wxDialog& d) {
        EXPECT_FALSE(d.FindWindow(ID_USERINFO_NAME)->IsEnabled());
        EXPECT_TRUE(d.FindWindow(ID_USERINFO_OLD_PASSWORD)->IsEnabled());
        EXPECT_EQ("Alice", kelvo::test::GetText(d, ID_USERINFO_NAME));
        Click(d, wxID_CANCEL);
    });
    Click(accounts, ID_ACCOUNTS_EDIT);

    // Gone from the passwords file behind the dialog's back: no form, whatever "..." the
    // display reads would give.
    CInit().DeletePassword("Alice");
    // The dialog still lists and selects Alice, so the refusal has to come from looking her up
    // again at the click.
    MessageBoxScript::Expect(kNoUser, wxOK);
    Click(accounts, ID_ACCOUNTS_EDIT);
    // Delete does report here, although with no row selected it does nothing and shows no box.
    MessageBoxScript::Expect(kNoUser, wxOK);
    Click(accounts, ID_ACCOUNTS_DELETE);
    // A refused action leaves the list as it was, so the stale row remains.
    EXPECT_EQ(Names{"Alice"}, Listed(accounts));
}

TEST_F(AccountsTest, NewUserFormDisablesTheOldPassword)
{
    CAccounts accounts(nullptr);
    DialogScript::Expect("CUserInfo", [](wxDialog& d) {
        EXPECT_TRUE(d.FindWindow(ID_USERINFO_NAME)->IsEnabled());
        EXPECT_FALSE(d.FindWindow(ID_USERINFO_OLD_PASSWORD)->IsEnabled());
        Click(d, wxID_CANCEL);
    });
    Click(accounts, ID_ACCOUNTS_ADD);
    // Cancelling the form must add no row.
    EXPECT_EQ(Names{"Alice"}, Listed(accounts));
}

TEST_F(AccountsTest, DeleteDropsTheUsersSubAccounts)
{
    CAccounts accounts(nullptr);
    accounts.GetListBox()->SetStringSelection("Alice");
    Click(accounts, ID_ACCOUNTS_DELETE);
    CSubAccounts table;
    // Loaded into a new table after the click, so the check sees what the dialog saved.
    ASSERT_TRUE(table.Load());
    EXPECT_FALSE(table.Exists("alice+crew1"));
    // Another owner's sub-account must survive the delete.
    EXPECT_TRUE(table.Exists("skipper+mate"));
}

// The added user logs in to the local POP3 server with the password typed, and no longer after
// Delete. The typed password appears in no log.
TEST_F(AccountsTest, AddedUserLogsInToThePop3ServerUntilDeleted)
{
    LocalServerOptions options;
    options.listenAddress = "127.0.0.1";
    SetLocalServerOptions(options);
    // Capturing starts before the server does and ends after its last connection, so that
    // everything either writes to standard error is searched.
    testing::internal::CaptureStderr();
    std::string port;
    {
        // The server is already running when carol is added, so the login also shows that it
        // notices accounts changed meanwhile. It is held by pointer so that it can be stopped
        // before the scope ends.
        auto pop3 = std::make_unique<CPop3Server>(CInit::GetMainIniPath());
        // The port text is empty until the server has one, and the script needs it.
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return !pop3->GetPort().empty(); }));
        port = pop3->GetPort();

        CAccounts accounts(nullptr);
        ExpectForm({"carol", "", "Tr0ub4dor", "Tr0ub4dor"}, {});
        Click(accounts, ID_ACCOUNTS_ADD);

        // A refused login prints "refused" and still exits with 0, so a non-zero exit means
        // something else went wrong, such as no connection. The connection is made outside the try
        // for that reason.
        WriteFile(kelvo::test::TempPath("login.py"),
                  "import poplib, sys\n"
                  "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                  "try:\n"
                  "    p.user('carol')\n"
                  "    p.pass_('Tr0ub4dor')\n"
                  "except poplib.error_proto as e:\n"
                  "    print('refused'); sys.exit(0)\n"
                  "print('stat %d %d' % p.stat()); p.quit()\n");
        // Standard error is merged in so that a Python traceback shows up in the failed
        // comparison. The same command serves before and after the delete.
        std::string command =
            "python3 " + kelvo::test::TempPath("login.py") + " " + port + " 2>&1";
        std::string out;
        EXPECT_EQ(0, kelvo::test::RunCommand(command, &out));
        // No messages and no bytes: the new user's mailbox exists and is empty.
        EXPECT_EQ("stat 0 0\n", out);

        accounts.GetListBox()->SetStringSelection("carol");
        Click(accounts, ID_ACCOUNTS_DELETE);
        out.clear();
        EXPECT_EQ(0, kelvo::test::RunCommand(command, &out));
        EXPECT_EQ("refused\n", out);
        pop3.reset();
        // The count is static and can be asked after the server object is gone; waiting for zero
        // lets the connections finish before the logs are searched.
        EXPECT_TRUE(kelvo::test::WaitFor([] { return CPop3Server::ActiveConnections() == 0; }));
    }
    // The options are global to the process, so the defaults are put back for later tests.
    SetLocalServerOptions(LocalServerOptions());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, err.find("Tr0ub4dor")) << err;
    for (const char* log : {"/kelvo.log", "/pop3.log"}) {
        struct stat st {};
        // A log that was not created has nothing to search and is no failure.
        if (stat((spool + log).c_str(), &st) == 0) {
            std::string text = ReadFile(spool + log);
            EXPECT_EQ(std::string::npos, text.find("Tr0ub4dor")) << log;
        }
    }
    EXPECT_EQ(std::string::npos, ReadFile(spool + "/passwd.ini").find("Tr0ub4dor"));
}
