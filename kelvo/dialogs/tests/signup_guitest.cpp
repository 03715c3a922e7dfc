// The account sign-up as the user goes through it: the wizard's pages, the dial-up installer
// (a stand-in program), the notice, the confirmation box, the terms and the form, and the
// record that reaches the gateway simulator; nothing else keeps the card number, the password
// or the billing address. Then the wizard's flows, the terms file and the notice text.
#include "kelvo/dialogs/pagefinish.h"
#include "kelvo/dialogs/pagenetwork.h"
#include "kelvo/dialogs/pagewelcome.h"
#include "kelvo/dialogs/registeruserdlg.h"
#include "kelvo/dialogs/regnotice.h"
#include "kelvo/dialogs/regwiz.h"
#include "kelvo/dialogs/rundialprep.h"
#include "kelvo/dialogs/terms.h"

#include "kelvo/clients/mozillabase.h"
#include "kelvo/clients/register.h"
#include "kelvo/core/registry.h"
#include "kelvo/transfer/tests/gateway_fixture.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/folderentries.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

using kelvo::test::Click;
using kelvo::test::Control;
using kelvo::test::DialogScript;
using kelvo::test::GetText;
using kelvo::test::ReadFile;
using kelvo::test::SelectRadio;
using kelvo::test::SetText;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using Form = CRegisterUserDlg;

namespace {

// The whole-chain test searches the files under the test's folder for these texts. The password
// has a comma on purpose: a kept record would write it as "Tr1dent@|@|42", so that test also looks
// for the part before the comma. The address constant stops before its first comma for the same
// reason.
const char kCard[] = "4929 7788 1234 5566";
const char kPassword[] = "Tr1dent,42";
const char kAddressLine[] = "17 Kelpie Wharf";

void MakeDirs(const std::string& path)
{
    // Makes each parent in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty
    // prefix before a leading slash. The result of mkdir is ignored, so folders that already exist
    // do no harm.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0700);
}

// Every regular file under a folder, with its path.
void AllFiles(const std::string& folder, std::vector<std::string>& out)
{
    // Adds to out without clearing it, which lets the recursive calls collect into one list.
    for (const std::string& name : kelvo::test::FolderEntries(folder)) {
        std::string path = folder + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link counts as neither folder nor file and
        // the walk cannot loop through one. An entry that cannot be examined is left out of the
        // list.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            AllFiles(path, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(path);
    }
}

// Runs the real dialogs against the gateway simulator. A test queues what each dialog or message
// box should be answered with, then opens the first one; the queued steps run while the modal
// calls are still on the stack.
class SignUp : public gatewaytest::GatewayTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up leaves this method too, so the settings below are not
        // built on a gateway that failed to start.
        ASSERT_NO_FATAL_FAILURE(GatewayTest::SetUp());
        MakeDirs(TempPath("program"));
        CMozillaBase::SetProgramFolder(TempPath("program"));
        // The terms dialog shows this text; the whole-chain test compares it word for word,
        // including the last line end.
        WriteFile(TempPath("program/license.txt"), "Pay monthly.\nNo refunds.\n");
        CRegistry reg;
        SetGateway(reg);
        // Clears the account that SetGateway may have filled in, so a sign-up starts without one.
        // The refusal test stores its own account to see it proposed in the form.
        reg.Gateway.username = "";
        reg.Gateway.password = "";
        reg.Connection.type = 1;
        reg.Connection.connection = "Network Connection";
        // These three turn up in later expectations: the agent code is the first field of the wire
        // record, the application name is in the notice text, and the company name is in the
        // success message.
        reg.Agent.Agent = "QTKSEA";
        reg.Agent.AppName = "Kelvo Mail";
        reg.Agent.CompanyName = "Brenmoor Marine";
        // The dialogs cannot see this local object; the values reach them through the stored
        // settings, so each changed section needs its own save.
        reg.SaveGateway();
        reg.SaveConnection();
        reg.SaveAgent();
    }

    void TearDown() override
    {
        DialogScript::CheckDone();
        // The dialogs are set through a static call, so a setting would outlast the test object.
        // It is reset before the base class takes the rest down.
        CRegister::SetDialogs({});
        GatewayTest::TearDown();
    }

    // A dial-up installer stand-in that notes its start and its end.
    void InstallerStandIn()
    {
        std::string path = TempPath("program/dialprep.exe");
        // Both lines are appended, so n complete runs leave "begin\nend\n" n times. That shows how
        // often the program ran and whether the last run had finished.
        WriteFile(path, "#!/bin/sh\necho begin >> '" + Marker() + "'\necho end >> '" + Marker() +
                            "'\n");
        // Without the execute bit the script could not be started as a program.
        chmod(path.c_str(), 0700);
    }
    static std::string Marker() { return TempPath("dialprep.marker"); }
    static std::string Runs()
    {
        // A missing marker reads as an empty text, so "did not run" can be compared like any other
        // result.
        struct stat st {};
        return stat(Marker().c_str(), &st) == 0 ? ReadFile(Marker()) : std::string();
    }

    static void FillForm(wxDialog& d)
    {
        // Middle initial, suffix and alternate phone are left out and must travel as empty fields.
        // The address holds both a comma and a line end, the two characters that the kept and wire
        // forms treat specially.
        SetText(d, Form::ID_FIRST_NAME, "Ann");
        SetText(d, Form::ID_LAST_NAME, "Lee");
        SetText(d, Form::ID_BILLING_ADDRESS, wxString(kAddressLine) + ", Berth 4\nPort Town");
        SetText(d, Form::ID_CARD_NUMBER, kCard);
        SetText(d, Form::ID_PRIMARY_PHONE, "555-0100");
        SetText(d, Form::ID_EMAIL, "ann@example.org");
        SetText(d, Form::ID_PREFERRED_USER, "annlee");
        SetText(d, Form::ID_ALTERNATE_USER, "alee");
        SetText(d, Form::ID_PASSWORD, kPassword);
        SelectRadio(d, Form::ID_PREFIX, 1);
        kelvo::test::SelectChoice(d, Form::ID_CARD_TYPE, 1);
        kelvo::test::SelectChoice(d, Form::ID_TERM, 2);
        // wxDateTime takes day, month, year here; this date travels as the fields 31, 03 and 09.
        Control<wxDatePickerCtrl>(d, Form::ID_EXPIRY)
            ->SetValue(wxDateTime(9, wxDateTime::Mar, 2031));
    }

    static wxWizardPage* Current(wxDialog& d)
    {
        // The cast is unchecked, so this may be called only from a step scripted for "CRegWiz".
        return static_cast<CRegWiz&>(d).GetCurrentPage();
    }
};

}  // namespace

TEST_F(SignUp, WholeChainSendsTheRecordAndKeepsNoSecretAnywhere)
{
    // Queued before Run because Run is modal and returns after the wizard closes. The steps below
    // are queued in the order the dialogs open, though they all run inside this step's second
    // click.
    DialogScript::Expect("CRegWiz", [](wxDialog& d) {
        auto& wizard = static_cast<CRegWiz&>(d);
        Click(d, wxID_FORWARD);
        ASSERT_EQ(wizard.GetNetworkPage(), Current(d));
        Click(d, wxID_FORWARD);  // the whole application runs here
        EXPECT_EQ(wizard.GetFinishPage(), Current(d));
        Click(d, wxID_FORWARD);  // Finish
    });
    DialogScript::Expect("CRegNotice", [](wxDialog& d) {
        EXPECT_EQ("Registration Notice", d.GetTitle());
        Click(d, wxID_OK);
    });
    // The box repeats the notice with the application name from the settings; the second argument
    // is the button that answers it.
    MessageBoxScript::Expect(CRegister::NoticeText("Kelvo Mail"), wxOK);
    DialogScript::Expect("CTerms", [](wxDialog& d) {
        EXPECT_EQ("Pay monthly.\nNo refunds.\n", GetText(d, CTerms::ID_TEXT));
        // Entry 1 is the agreement. With entry 0, OK would count as a Cancel and the form would
        // not open.
        SelectRadio(d, CTerms::ID_AGREEMENT, 1);
        Click(d, wxID_OK);
    });
    DialogScript::Expect("CRegisterUserDlg", [](wxDialog& d) {
        EXPECT_EQ("E-Mail Registration Form", d.GetTitle());
        FillForm(d);
        Click(d, wxID_OK);
    });
    MessageBoxScript::Expect(CRegister::SuccessText("Brenmoor Marine"), wxOK);

    CRegWiz wizard(nullptr);
    EXPECT_TRUE(wizard.Run());

    ASSERT_EQ(1u, sim.Registrations().size());
    // Empty fields keep their place: the twelve @ after "Lee" are three separators around the
    // empty middle initial and suffix. The address's line end has become a blank while its comma
    // stays. The closing 0 and 2 are the untouched subscription type and the chosen term.
    EXPECT_EQ("QTKSEA@@@@1@@@@Ann@@@@Lee@@@@@@@@@@@@17 Kelpie Wharf, Berth 4 Port Town@@@@1"
              "@@@@31@@@@03@@@@09@@@@4929 7788 1234 5566@@@@555-0100@@@@@@@@ann@example.org"
              "@@@@annlee@@@@alee@@@@Tr1dent,42@@@@0@@@@2",
              sim.Registrations()[0]);

    // Nothing under the test's folder keeps them: hives, logs, spool, outbox, an export.
    ASSERT_TRUE(CRegistry().ExportToFile(TempPath("spool/export.ini")));
    std::vector<std::string> files;
    AllFiles(kelvo::test::TempDir(), files);
    // Guards the search below: with an empty or nearly empty list the loop would pass without
    // having looked at anything.
    EXPECT_GT(files.size(), 3u);
    for (const std::string& path : files) {
        std::string data = ReadFile(path);
        // The fragments "Tr1dent" and "5566" catch a secret that was stored with its comma
        // protected or its card groups split.
        for (const char* secret : {kCard, kPassword, kAddressLine, "Tr1dent", "5566"})
            EXPECT_EQ(std::string::npos, data.find(secret)) << secret << " in " << path;
    }

    // Opened again, the form shows the kept fields, but neither card number nor password.
    Form form(nullptr);
    // A new form object can take these values only from what was stored, so this checks the kept
    // record from writing to reading. The comma and line end in the address must both survive.
    kelvo::test::ShowModalWith(form, [](wxDialog& d) {
        EXPECT_EQ("Ann", GetText(d, Form::ID_FIRST_NAME));
        EXPECT_EQ(wxString(kAddressLine) + ", Berth 4\nPort Town",
                  GetText(d, Form::ID_BILLING_ADDRESS));
        EXPECT_EQ("", GetText(d, Form::ID_CARD_NUMBER));
        EXPECT_EQ("", GetText(d, Form::ID_PASSWORD));
        EXPECT_EQ("alee", GetText(d, Form::ID_ALTERNATE_USER));
        EXPECT_EQ("", GetText(d, Form::ID_MIDDLE_INITIAL));
        EXPECT_EQ(1, Control<wxRadioBox>(d, Form::ID_PREFIX)->GetSelection());
        EXPECT_EQ(1, Control<wxChoice>(d, Form::ID_CARD_TYPE)->GetSelection());
        // Term 2 was chosen and sent, yet the form opens at entry 0, because reading a kept record
        // resets subscription and term.
        EXPECT_EQ(0, Control<wxChoice>(d, Form::ID_TERM)->GetSelection());
        EXPECT_EQ(wxDateTime(9, wxDateTime::Mar, 2031),
                  Control<wxDatePickerCtrl>(d, Form::ID_EXPIRY)->GetValue());
        Click(d, wxID_CANCEL);
    });
}

TEST_F(SignUp, FormRefusesInOrderAndCancelKeepsTheSettings)
{
    {
        // The inner block ends this registry object before the form opens, leaving just the saved
        // values to read.
        CRegistry reg;
        reg.Gateway.username = "skipper";
        reg.Gateway.password = "oldpass";
        reg.SaveGateway();
    }
    Form first(nullptr);
    int rc = kelvo::test::ShowModalWith(first, [](wxDialog& d) {
        // An empty form opens with the gateway account.
        EXPECT_EQ("skipper", GetText(d, Form::ID_PREFERRED_USER));
        // Both user name fields are proposed from the one gateway user name.
        EXPECT_EQ("skipper", GetText(d, Form::ID_ALTERNATE_USER));
        EXPECT_EQ("oldpass", GetText(d, Form::ID_PASSWORD));
        EXPECT_EQ(wxDateTime::Today(), Control<wxDatePickerCtrl>(d, Form::ID_EXPIRY)->GetValue());
        FillForm(d);
        // Two faults at once show the order: the missing e-mail is reported first, and the short
        // password once the e-mail is there. The box must be queued before the click, since the
        // click opens it. The form stays open after each refusal.
        SetText(d, Form::ID_EMAIL, "");
        SetText(d, Form::ID_PASSWORD, "ab");
        MessageBoxScript::Expect(CSignUpRecord::RequiredMessage, wxOK);
        Click(d, wxID_OK);
        SetText(d, Form::ID_EMAIL, "ann@example.org");
        MessageBoxScript::Expect(CSignUpRecord::PasswordLengthMessage, wxOK);
        Click(d, wxID_OK);
        // Seven characters pass the length check, so the leading @ is what gets refused.
        SetText(d, Form::ID_PASSWORD, "@bcdefg");
        MessageBoxScript::Expect(CSignUpRecord::SeparatorMessage, wxOK);
        Click(d, wxID_OK);
        EXPECT_EQ("@bcdefg", GetText(d, Form::ID_PASSWORD)) << "as typed";
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(wxID_CANCEL, rc);
    // Cancel leaves the kept record empty, even after three attempts with OK.
    EXPECT_EQ("", CRegistry().Misc.info);
}

namespace {

// The step at which a flow is broken off. The first four are in the order the dialogs open; Sheet
// belongs to the other method, which opens the server settings instead.
enum class StopAt { Notice, Box, Terms, Form, Sheet };

struct Flow {
    int method;
    int connection;
    StopAt stop;
};

}  // namespace

TEST_F(SignUp, WizardFlowsRunTheInstallerFirstAndAlwaysReachTheFinish)
{
    const Flow flows[] = {
        {CRegWiz::Apply, CPageNetwork::SatellitePhone, StopAt::Notice},
        {CRegWiz::Apply, CPageNetwork::PactorModem, StopAt::Box},
        {CRegWiz::Apply, CPageNetwork::NetworkConnection, StopAt::Terms},
        {CRegWiz::Apply, CPageNetwork::AlreadyConfigured, StopAt::Form},
        {CRegWiz::EnterAssigned, CPageNetwork::SatellitePhone, StopAt::Sheet},
        {CRegWiz::EnterAssigned, CPageNetwork::Later, StopAt::Sheet},
    };
    InstallerStandIn();
    for (const Flow& f : flows) {
        SCOPED_TRACE(testing::Message() << "method " << f.method << ", connection " << f.connection);
        // Removes the marker of the flow before, so that the run count starts at zero for each
        // flow.
        unlink(Marker().c_str());
        // Relies on the enum's order: the connections that need the installer must not come after
        // PactorModem.
        const bool installer = f.connection <= CPageNetwork::PactorModem;
        // What the installer has written when the sign-up step opens: it ran and ended first.
        auto installerDone = [installer](int runs) {
            // For a connection with an installer, the second pass expects
            // "begin\nend\nbegin\nend\n"; for the others the text stays empty in both passes. A
            // missing "end" would mean that the sign-up step opened too early.
            std::string expected;
            for (int i = 0; installer && i < runs; ++i)
                expected += "begin\nend\n";
            EXPECT_EQ(expected, Runs());
        };
        DialogScript::Expect("CRegWiz", [&](wxDialog& d) {
            auto& wizard = static_cast<CRegWiz&>(d);
            SelectRadio(d, CPageWelcome::ID_METHOD, f.method);
            Click(d, wxID_FORWARD);
            SelectRadio(d, CPageNetwork::ID_CONNECTION, f.connection);
            Click(d, wxID_FORWARD);
            EXPECT_EQ(wizard.GetFinishPage(), Current(d));
            // Back and Next from the finish page run both again.
            Click(d, wxID_BACKWARD);
            EXPECT_EQ(wizard.GetNetworkPage(), Current(d));
            Click(d, wxID_FORWARD);
            EXPECT_EQ(wizard.GetFinishPage(), Current(d));
            Click(d, wxID_FORWARD);
        });
        // Next is pressed twice on the network page, so the whole chain is queued twice. Each
        // continue stops queuing where the flow breaks off, because later dialogs must not open.
        for (int run = 1; run <= 2; ++run) {
            if (f.stop == StopAt::Sheet) {
                // run is captured by value: the step is called from wizard.Run, after this loop
                // and its counter are gone. f outlives that call, so a reference to it will do.
                DialogScript::Expect("CServerSettingsSheet", [&, run](wxDialog& d) {
                    installerDone(run);
                    Click(d, wxID_CANCEL);
                });
                continue;
            }
            DialogScript::Expect("CRegNotice", [&, run](wxDialog& d) {
                installerDone(run);
                Click(d, f.stop == StopAt::Notice ? wxID_CANCEL : wxID_OK);
            });
            if (f.stop == StopAt::Notice)
                continue;
            MessageBoxScript::Expect(CRegister::NoticeText("Kelvo Mail"),
                                     f.stop == StopAt::Box ? wxCANCEL : wxOK);
            if (f.stop == StopAt::Box)
                continue;
            DialogScript::Expect("CTerms", [&](wxDialog& d) {
                // OK while refusing is a Cancel for the terms; the form then needs agreement.
                if (f.stop != StopAt::Terms)
                    SelectRadio(d, CTerms::ID_AGREEMENT, 1);
                Click(d, wxID_OK);
            });
            if (f.stop == StopAt::Terms)
                continue;
            DialogScript::Expect("CRegisterUserDlg", [](wxDialog& d) { Click(d, wxID_CANCEL); });
        }
        CRegWiz wizard(nullptr);
        // Run succeeds although each sign-up was cancelled; breaking off the application does not
        // cancel the wizard.
        EXPECT_TRUE(wizard.Run());
        // Checked within each flow, so a dialog that failed to open is reported under that flow's
        // trace and does not upset the next one's queue.
        EXPECT_EQ(0u, DialogScript::Pending());
        EXPECT_TRUE(sim.Registrations().empty());
    }
}

TEST_F(SignUp, WizardPagesNoteBackAndCancel)
{
    DialogScript::Expect("CRegWiz", [](wxDialog& d) {
        auto& wizard = static_cast<CRegWiz&>(d);
        EXPECT_EQ("Registration Wizard", d.GetTitle());
        SelectRadio(d, CPageWelcome::ID_METHOD, 1);
        Click(d, wxID_FORWARD);
        wxStaticText* note = wizard.GetNetworkPage()->GetNote();
        // The page opens at the network connection, where the note is visible. Going to the modem
        // and back shows that the note follows the selection both ways.
        EXPECT_EQ(2, Control<wxRadioBox>(d, CPageNetwork::ID_CONNECTION)->GetSelection());
        EXPECT_TRUE(note->IsShown());
        SelectRadio(d, CPageNetwork::ID_CONNECTION, CPageNetwork::PactorModem);
        EXPECT_FALSE(note->IsShown());
        SelectRadio(d, CPageNetwork::ID_CONNECTION, CPageNetwork::NetworkConnection);
        EXPECT_TRUE(note->IsShown());
        // Back runs nothing and keeps the welcome page's choice.
        Click(d, wxID_BACKWARD);
        EXPECT_EQ(wizard.GetWelcomePage(), Current(d));
        EXPECT_EQ(1, Control<wxRadioBox>(d, CPageWelcome::ID_METHOD)->GetSelection());
        Click(d, wxID_CANCEL);
    });
    CRegWiz wizard(nullptr, 10252);
    // An unknown name gives an invalid bitmap, which callers can test with IsOk.
    EXPECT_TRUE(wizard.GetBitmapResource("Icons/dudazove.xpm").IsOk());
    EXPECT_FALSE(wizard.GetBitmapResource("Icons/other.xpm").IsOk());
    EXPECT_FALSE(wizard.Run());
}

TEST_F(SignUp, InstallerIsWaitedForAndAMissingOneReturnsAtOnce)
{
    RunDialPrep();  // no program there: no box, no wait
    EXPECT_EQ("", Runs());
    InstallerStandIn();
    RunDialPrep();
    // Read straight after the call returns: "end" being there shows that RunDialPrep waited for
    // the program to exit.
    EXPECT_EQ("begin\nend\n", Runs());
}

TEST_F(SignUp, TermsFileAndAgreement)
{
    struct Case {
        const char* file;  // null: no file
        const char* shown;
    };
    // Each line comes back ended with a single "\n", even when the last one had no line end or the
    // file uses CR LF. An empty file gives an empty text, which differs from the message for a
    // missing file.
    const Case cases[] = {
        {"one\ntwo\nthree", "one\ntwo\nthree\n"},
        {"one\r\ntwo\r\n\r\nfour\r\n", "one\ntwo\n\nfour\n"},
        {"", ""},
        {nullptr, "Missing License File."},
    };
    for (const Case& c : cases) {
        std::string path = TempPath("terms.txt");
        // The last case needs the file to be absent, and the case before it has just written one.
        unlink(path.c_str());
        if (c.file)
            WriteFile(path, c.file);
        EXPECT_EQ(c.shown, CTerms::LoadTerms(path)) << (c.file ? c.file : "(none)");
    }

    struct Answer {
        int choice;
        int button;
        int result;
    };
    // Agreement and OK are both needed: refusing with OK and agreeing with Cancel each end as a
    // Cancel.
    for (const Answer& a : {Answer{0, wxID_OK, wxID_CANCEL}, Answer{1, wxID_OK, wxID_OK},
                            Answer{1, wxID_CANCEL, wxID_CANCEL}}) {
        CTerms terms(nullptr);
        int rc = kelvo::test::ShowModalWith(terms, [&](wxDialog& d) {
            // A new dialog opens at the refusal, so agreeing takes a deliberate choice.
            EXPECT_EQ(0, Control<wxRadioBox>(d, CTerms::ID_AGREEMENT)->GetSelection());
            SelectRadio(d, CTerms::ID_AGREEMENT, a.choice);
            Click(d, a.button);
        });
        EXPECT_EQ(a.result, rc) << a.choice << " " << a.button;
    }
}

TEST_F(SignUp, NoticeTextFromTheAgentValues)
{
    wxString text = CRegNotice::NoticeText("Kelvo", "", "www.example.org", "555-0199");
    // An empty company name leaves its two surrounding blanks standing, hence the double blank
    // after "with".
    EXPECT_NE(wxNOT_FOUND, text.Find("registered user with  to use this E-Mail service.\n\n"));
    EXPECT_TRUE(text.StartsWith("Thank you for choosing Kelvo(tm).  Kelvo provides"));
    EXPECT_NE(wxNOT_FOUND, text.Find("\n\n2. On line at www.example.org\n\n3. By phone at "
                                     "555-0199\n\nThank you for choosing Kelvo."));
    EXPECT_TRUE(text.EndsWith("Kelvo."));

    CRegNotice notice(nullptr);
    kelvo::test::ShowModalWith(notice, [](wxDialog& d) {
        CRegistry reg;
        // The address and phone number are read from the settings, as the fixture does not set
        // them; the names are the ones it saved.
        EXPECT_EQ(CRegNotice::NoticeText("Kelvo Mail", "Brenmoor Marine", reg.Agent.RegUrl,
                                         reg.Agent.RegTel),
                  GetText(d, CRegNotice::ID_TEXT));
        EXPECT_FALSE(Control<wxTextCtrl>(d, CRegNotice::ID_TEXT)->IsEditable());
        Click(d, wxID_CANCEL);
    });
}
