// An imported account takes effect in the running program, without a restart: after Program >
// Import Snapshot > From Local Computer, and after a settings snapshot that the mail robot sends
// through a transfer from the gateway simulator, a real POP3 client (Python's poplib) logs in to
// the local server as the new user while the previous user is refused. A name that cannot be a
// local user keeps the previous one.
#include "appfixture.h"

#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/mime.h"

#include <wx/log.h>

using namespace apptest;

namespace {

// A reply of the mail robot that carries a settings snapshot.
std::string SnapshotReply(const std::string& from, const std::string& settings)
{
    CMIME mime(1705320000);
    std::string text = "From: " + from + "\nTo: bob@ship.example\nSubject: restore\n"
                       "X-Snapshot: snapshot\n" + mime.AppendHeaders() +
                       "\nThis is a multi-part message in MIME format.\n\n" +
                       mime.AppendTextPart() + "Your settings\n" +
                       mime.AppendAttachmentHeader("snapshot.ini") +
                       CMIME::Base64Encode(reinterpret_cast<const unsigned char*>(settings.data()),
                                           settings.size()) +
                       "\n\n" + mime.AppendEnd();
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

class AccountImport : public AppTest {
protected:
    // A POP3 login with poplib against the running program's server: "+OK" or the server's
    // error line.
    std::string Login(const std::string& user, const std::string& password)
    {
        WriteFile(TempPath("login.py"),
                  "import poplib, sys\n"
                  "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                  "try:\n"
                  "    p.user(sys.argv[2]); p.pass_(sys.argv[3]); p.stat(); p.quit()\n"
                  "    print('+OK')\n"
                  "except poplib.error_proto as e:\n"
                  "    print(e.args[0].decode('latin-1'))\n");
        std::string out;
        std::string command = "python3 " + TempPath("login.py") + " " +
                              app->GetPop3Server()->GetPort() + " '" + user + "' '" + password + "'";
        kelvo::test::RunWhilePumping([&] { kelvo::test::RunCommand(command, &out); }, 30000);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    void ImportFromLocalComputer(const std::string& snapshot)
    {
        WriteFile(spool + "/snapshot.ini", snapshot);
        wxCommandEvent import(wxEVT_MENU, ID_MENU_IMPORT_LOCAL);
        frame->GetEventHandler()->ProcessEvent(import);
    }
};

const char* const kNoSuchUser = "-ERR No such user here.";

TEST_F(AccountImport, TheImportedAccountIsTheLocalUserAtOnce)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ("+OK", Login("bob", "builder"));

    // Through the menu.
    ImportFromLocalComputer("[Gateway]\r\nusername=carol\r\npassword=seaworthy\r\n"
                            "realname=Carol Sails\r\n");
    EXPECT_EQ("+OK", Login("carol", "seaworthy"));
    EXPECT_EQ(kNoSuchUser, Login("bob", "builder"));

    // Through a robot reply that a transfer brings: the transfer logs in as carol.
    sim.AddAccount("carol", "seaworthy");
    sim.AddMail("carol", "R1",
                SnapshotReply("Mail Robot <mailbot@ship.example>", "[Gateway]\r\nusername=dave\r\n"));
    MessageBoxScript::Expect("The mail robot has sent a settings snapshot.\n"
                             "Import it, replacing the current settings?",
                             wxYES);
    Post(kelvo_event::StartTransfer);
    ASSERT_TRUE(PumpUntil([&] { return MessageBoxScript::Shown().size() == 1; }, 30000));
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsTransferRunning(); }, 30000));
    EXPECT_TRUE(sim.Waiting("carol").empty());
    EXPECT_EQ("+OK", Login("dave", "seaworthy")) << "the snapshot keeps the stored password";
    EXPECT_EQ(kNoSuchUser, Login("carol", "seaworthy"));

    // A name with a blank cannot be a local user: dave stays.
    ImportFromLocalComputer("[Gateway]\r\nusername=two words\r\n");
    EXPECT_EQ("+OK", Login("dave", "seaworthy"));
}

}  // namespace
