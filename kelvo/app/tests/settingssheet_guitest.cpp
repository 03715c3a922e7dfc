// The settings sheet in the running program: opened from the menu, its saved account is the
// local POP3 user at once (a real client logs in as the new user, the previous one is
// refused); "kelvo setup" shows the restricted sheet, saves its two pages and ends.
#include "appfixture.h"

#include "kelvo/settings/emailpage.h"
#include "kelvo/settings/gatewaypage.h"
#include "kelvo/settings/miscpage.h"
#include "kelvo/settings/serversettingssheet.h"
#include "testkit/harness/dialogscript.h"

#include <wx/bookctrl.h>
#include <wx/textctrl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace apptest;
using kelvo::test::Click;
using kelvo::test::DialogScript;
using kelvo::test::SetText;

namespace {

// Drives the settings sheet inside the running program and checks what its OK button changes: the
// stored settings, the POP3 user, the automatic transfer timer and, after a restart, the server
// ports. Each test queues a handler with DialogScript::Expect before the step that opens the
// sheet, and the handler fills in pages and clicks OK while that step is still running. Results
// are then read from the stored settings, from the application object, or through a real mail
// client run as a separate process.
class SettingsSheetApp : public AppTest {
protected:
    // A POP3 login with poplib: "+OK" or the server's error line.
    std::string Login(const std::string& user, const std::string& password)
    {
        // Only protocol errors are caught, so a refused connection or a timeout ends the script
        // without a result line. The server's error reply reaches Python as bytes, and latin-1 can
        // decode any byte.
        WriteFile(TempPath("login.py"),
                  "import poplib, sys\n"
                  "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                  "try:\n"
                  "    p.user(sys.argv[2]); p.pass_(sys.argv[3]); p.stat(); p.quit()\n"
                  "    print('+OK')\n"
                  "except poplib.error_proto as e:\n"
                  "    print(e.args[0].decode('latin-1'))\n");
        std::string out;
        // User and password are put between single quotes for the shell, so neither may contain
        // one.
        std::string command = "python3 " + TempPath("login.py") + " " +
                              app->GetPop3Server()->GetPort() + " '" + user + "' '" + password + "'";
        // The POP3 server belongs to this process, so its events must be served while the client
        // runs; a plain blocking call would leave the login unanswered.
        kelvo::test::RunWhilePumping([&] { kelvo::test::RunCommand(command, &out); }, 30000);
        // Python's print ends the line, so "+OK\n" becomes "+OK" and callers can compare whole
        // strings. Empty output stays empty.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    // Types an account into the sheet's Gateway page.
    static void EnterAccount(wxDialog& sheet, const char* user, const char* password)
    {
        // The cast is unchecked, so this may only be given the settings sheet. A failed assertion
        // leaves this function only, and the calling handler goes on.
        CGatewayPage* page = static_cast<CServerSettingsSheet&>(sheet).GetGatewayPage();
        ASSERT_NE(nullptr, page);
        SetText(*page, CGatewayPage::ID_USER_NAME, user);
        SetText(*page, CGatewayPage::ID_FULL_NAME, "Carol Sails");
        SetText(*page, CGatewayPage::ID_PASSWORD, password);
    }
};

// Page titles in tab order, so a comparison covers which pages exist as well as their order.
std::vector<wxString> Titles(wxDialog& sheet)
{
    std::vector<wxString> titles;
    wxBookCtrlBase* book = static_cast<CServerSettingsSheet&>(sheet).GetBookCtrl();
    for (size_t i = 0; i < book->GetPageCount(); ++i)
        titles.push_back(book->GetPageText(i));
    return titles;
}

const char* const kNoSuchUser = "-ERR No such user here.";

// A loopback port that nothing listens on at the moment.
int UnusedPort()
{
    // Binding with port 0 lets the system choose a free port, which getsockname then reads back.
    // If either call fails the result stays 0, which callers must check for.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Sends the menu command straight to the frame. The dialog script has to be queued beforehand,
// because the sheet is opened and answered within this call.
void OpenSettings(wxWindow* frame)
{
    wxCommandEvent settings(wxEVT_MENU, wxID_PREFERENCES);
    frame->GetEventHandler()->ProcessEvent(settings);
}

}  // namespace

TEST_F(SettingsSheetApp, TheMenusSheetMakesTheSavedAccountTheLocalUserAtOnce)
{
    ASSERT_TRUE(Start());
    // Shows that bob can log in beforehand, so his refusal at the end is caused by the saved
    // change.
    ASSERT_EQ("+OK", Login("bob", "builder"));

    DialogScript::Expect("CServerSettingsSheet", [](wxDialog& d) {
        EXPECT_EQ("Settings", d.GetTitle());
        EXPECT_EQ((std::vector<wxString>{"Gateway", "Connection", "E-Mail Settings", "Miscellaneous",
                                         "Mail Filtering"}),
                  Titles(d));
        // Typed with a capital C, while the login and the stored name below are expected as
        // "carol".
        EnterAccount(d, "Carol", "seaworthy");
        // The fixture's servers listen on ports the system picks (stored as 0), which the
        // E-Mail Settings page does not save.
        SetText(d, CEmailPage::ID_POP3_PORT, "1110");
        SetText(d, CEmailPage::ID_SMTP_PORT, "1025");
        Click(d, wxID_OK);
    });
    wxCommandEvent settings(wxEVT_MENU, wxID_PREFERENCES);
    frame->GetEventHandler()->ProcessEvent(settings);
    // Zero pending scripts proves that the sheet really opened and used up its handler.
    EXPECT_EQ(0u, DialogScript::Pending());

    EXPECT_EQ("+OK", Login("carol", "seaworthy"));
    // There is no restart in between: the running server has to drop the old user as well as
    // accept the new one.
    EXPECT_EQ(kNoSuchUser, Login("bob", "builder"));
    EXPECT_EQ("carol", CRegistry().Gateway.username);
    // The password must show up neither in the log window nor in the log file.
    EXPECT_FALSE(frame->GetLogText()->GetValue().Contains("seaworthy"));
    EXPECT_EQ(std::string::npos, ReadFile(spool + "/kelvo.log").find("seaworthy"));
}

TEST_F(SettingsSheetApp, SetupShowsTheRestrictedSheetSavesItAndEnds)
{
    DialogScript::Expect("CServerSettingsSheet", [](wxDialog& d) {
        EXPECT_EQ((std::vector<wxString>{"Gateway", "Connection"}), Titles(d));
        CGatewayPage* page = static_cast<CServerSettingsSheet&>(d).GetGatewayPage();
        // These gateway fields are present on the restricted sheet but locked. FindWindow has to
        // find each one, since its result is used directly.
        for (int id : {CGatewayPage::ID_GATEWAY, CGatewayPage::ID_PORT,
                       CGatewayPage::ID_CONNECTION_TIMEOUT, CGatewayPage::ID_XFER_TIMEOUT})
            EXPECT_FALSE(page->FindWindow(id)->IsEnabled()) << id;
        EnterAccount(d, "carol", "seaworthy");
        // The 5 entered here is expected back as Connection.attempts after the program has ended.
        SetText(d, 10068, "5");
        Click(d, wxID_OK);
    });
    // The sheet is opened and answered inside Start, which then reports false because no running
    // program is left.
    EXPECT_FALSE(Start({"setup"})) << "the program ends after the sheet";
    EXPECT_EQ(0u, DialogScript::Pending());
    CRegistry r;
    EXPECT_EQ("carol", r.Gateway.username);
    EXPECT_EQ(5, r.Connection.attempts);
    std::string password;
    EXPECT_TRUE(CInit().LookupPassword("carol", password));
    EXPECT_EQ("seaworthy", password);
}

TEST_F(SettingsSheetApp, AutomaticTransfersSetInTheSheetRunTheTimerAtOnce)
{
    ASSERT_TRUE(Start());
    ASSERT_FALSE(app->GetAutoTransferTimer().IsRunning());
    DialogScript::Expect("CServerSettingsSheet", [](wxDialog& d) {
        CMiscPage& misc = *static_cast<CServerSettingsSheet&>(d).GetMiscPage();
        kelvo::test::Tick(misc, CMiscPage::ID_AUTO_TRANSFERS, true);
        kelvo::test::Type(misc, CMiscPage::ID_INTERVAL, "25");
        // Lets the page handle events still queued from the tick and the typing before OK is
        // clicked.
        kelvo::test::PumpPending();
        // Ports stored as 0 would keep the sheet from saving, so usable numbers are entered. The
        // second sheet below needs no such step, because these are stored by then.
        SetText(d, CEmailPage::ID_POP3_PORT, "1110");
        SetText(d, CEmailPage::ID_SMTP_PORT, "1025");
        Click(d, wxID_OK);
    });
    OpenSettings(frame);
    EXPECT_EQ(0u, DialogScript::Pending());
    ASSERT_TRUE(app->GetAutoTransferTimer().IsRunning());
    // The sheet takes minutes and the timer milliseconds: 25 * 60000 = 1,500,000.
    EXPECT_EQ(25 * 60000, app->GetAutoTransferTimer().GetInterval());

    // Clearing the box must stop the running timer on OK, again without a restart.
    DialogScript::Expect("CServerSettingsSheet", [](wxDialog& d) {
        kelvo::test::Tick(*static_cast<CServerSettingsSheet&>(d).GetMiscPage(),
                          CMiscPage::ID_AUTO_TRANSFERS, false);
        kelvo::test::PumpPending();
        Click(d, wxID_OK);
    });
    OpenSettings(frame);
    EXPECT_FALSE(app->GetAutoTransferTimer().IsRunning());
}

// New ports take effect at the next start: real clients then reach both servers on them.
TEST_F(SettingsSheetApp, NewPortsAreServedAfterARestart)
{
    ASSERT_TRUE(Start());
    int pop3 = UnusedPort(), smtp = UnusedPort();
    ASSERT_NE(0, pop3);
    ASSERT_NE(0, smtp);
    // Capturing the local ports by reference works because the handler runs during OpenSettings,
    // while they still exist.
    DialogScript::Expect("CServerSettingsSheet", [&](wxDialog& d) {
        SetText(d, CEmailPage::ID_POP3_PORT, std::to_string(pop3));
        SetText(d, CEmailPage::ID_SMTP_PORT, std::to_string(smtp));
        Click(d, wxID_OK);
    });
    OpenSettings(frame);
    EXPECT_EQ(0u, DialogScript::Pending());
    Stop();
    ASSERT_TRUE(Start());
    EXPECT_EQ(std::to_string(pop3), app->GetPop3Server()->GetPort());
    EXPECT_EQ(std::to_string(smtp), app->GetSmtpServer()->GetPort());

    // The doubled backslashes leave \r\n for Python to interpret, which gives the message its CR
    // LF line ends. "sent" is printed only if no step raised an exception.
    WriteFile(TempPath("send.py"),
              "import smtplib, sys\n"
              "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
              "s.sendmail('bob@ship.example', ['bob@ship.example'],\n"
              "           'Subject: ports\\r\\n\\r\\nover the new port\\r\\n')\n"
              "s.quit()\n"
              "print('sent')\n");
    std::string out;
    kelvo::test::RunWhilePumping(
        [&] { kelvo::test::RunCommand("python3 " + TempPath("send.py") + " " + std::to_string(smtp), &out); },
        30000);
    EXPECT_EQ("sent\n", out);
    // Login asks the server for its current port, so this goes through the new POP3 port. The
    // account itself was not changed.
    EXPECT_EQ("+OK", Login("bob", "builder"));
}
