// The account sign-up: the flow through its dialogs (installed here as scripted stand-ins) and
// boxes, and the record on the wire against the gateway simulator's "register"; a gateway
// that hangs up or stays silent instead of answering is a failure.
#include "link_fixture.h"

#include "kelvo/clients/ipregister.h"
#include "kelvo/clients/register.h"

#include <wx/defs.h>
#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

using namespace linktest;

namespace {

wxInitializer g_wx;

// A gateway that reads one command line and hangs up without a word.
class MuteGateway {
public:
    MuteGateway()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 1) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return;
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            char ch;
            pollfd q{c, POLLIN, 0};
            while (poll(&q, 1, 5000) > 0 && recv(c, &ch, 1, 0) == 1) {
                m_line += ch;
                if (ch == '\n')
                    break;
            }
            close(c);
        });
    }
    ~MuteGateway()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_fd);
    }
    int Port() const { return m_port; }
    // After the connection ended.
    std::string Line()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_line;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_line;
};

class SignUp : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        Configure([](CRegistry& r) {
            r.Gateway.username = "";
            r.Gateway.password = "";
            r.Misc.lumointerface = true;
            r.Agent.Agent = "QTKSEA";
            r.Agent.AppName = "Kelvo Mail";
            r.Agent.CompanyName = "Brenmoor Marine";
            r.SaveAgent();
        });
        Script({wxID_OK, wxID_OK, wxID_OK}, "@@@@Ann Lee@@@@ann@sea.example\r\n@@@@Deck 3");
    }

    void TearDown() override
    {
        CRegister::SetDialogs({});
        LinkTest::TearDown();
    }

    // The dialogs answer in turn: notice, terms, form (whose record is given).
    void Script(std::vector<int> answers, const std::string& record)
    {
        shown.clear();
        CRegister::Dialogs d;
        d.notice = [this, answers](wxWindow*) {
            shown.push_back("notice");
            return answers[0];
        };
        d.terms = [this, answers](wxWindow*) {
            shown.push_back("terms");
            return answers[1];
        };
        d.form = [this, answers, record](wxWindow*, std::string& out) {
            shown.push_back("form");
            out = record;
            return answers[2];
        };
        CRegister::SetDialogs(d);
    }

    bool LumoInterface() { return CRegistry().Misc.lumointerface; }

    std::vector<std::string> shown;
};

}  // namespace

TEST_F(SignUp, RecordGoesOnOneLineAfterTheAgent)
{
    MessageBoxScript::Expect(CRegister::NoticeText("Kelvo Mail"), wxOK);
    MessageBoxScript::Expect(CRegister::SuccessText("Brenmoor Marine"), wxOK);
    CRegister flow(nullptr);
    EXPECT_EQ((std::vector<std::string>{"notice", "terms", "form"}), shown);
    ASSERT_EQ(1u, sim.Registrations().size());
    EXPECT_EQ("QTKSEA@@@@Ann Lee@@@@ann@sea.example @@@@Deck 3", sim.Registrations()[0]);
    EXPECT_EQ("register QTKSEA@@@@Ann Lee@@@@ann@sea.example @@@@Deck 3", sim.Commands().at(0));
    EXPECT_EQ(1u, sim.Commands().size()) << "no login, no BYE";
    EXPECT_FALSE(LumoInterface());
}

TEST_F(SignUp, TheBoxTextsNameTheBranding)
{
    EXPECT_EQ(wxString("Important NOTE: To use this feature you must have successfully configured \n"
                       "Kelvo Mail for use with your wireless device or have a direct internet "
                       "connection.\nPlease refer to Kelvo Mail help for information on configuring "
                       "your connection settings.\nPush CANCEL and then select the Settings menu if "
                       "you have not yet configured your device.\nPush OK to continue with the "
                       "registration."),
              CRegister::NoticeText("Kelvo Mail"));
    EXPECT_EQ(wxString("Registration has succeeded. You will receive an e-mail with instructions as "
                       "soon \nas your application is processed. Thank you for choosing Brenmoor "
                       "Marine."),
              CRegister::SuccessText("Brenmoor Marine"));
}

TEST_F(SignUp, CancelAnywhereSendsNothing)
{
    const struct {
        const char* what;
        std::vector<int> dialogs;
        int box;  // the confirmation box's answer; 0 when it is not reached
        std::vector<std::string> shown;
    } cases[] = {
        {"notice", {wxID_CANCEL, wxID_OK, wxID_OK}, 0, {"notice"}},
        {"box", {wxID_OK, wxID_OK, wxID_OK}, wxCANCEL, {"notice"}},
        {"terms", {wxID_OK, wxID_CANCEL, wxID_OK}, wxOK, {"notice", "terms"}},
        {"form", {wxID_OK, wxID_OK, wxID_CANCEL}, wxOK, {"notice", "terms", "form"}},
    };
    for (const auto& c : cases) {
        Script(c.dialogs, "@@@@x");
        if (c.box)
            MessageBoxScript::Expect(CRegister::NoticeText("Kelvo Mail"), c.box);
        CRegister flow(nullptr);
        EXPECT_EQ(c.shown, shown) << c.what;
        EXPECT_EQ(0, sim.ConnectionsAccepted()) << c.what;
        EXPECT_TRUE(LumoInterface()) << c.what;
    }
}

TEST_F(SignUp, NoAnswerFromTheGatewayIsAFailure)
{
    // A gateway that hangs up without its byte.
    {
        MuteGateway mute;
        ASSERT_NE(0, mute.Port());
        Configure([&](CRegistry& r) {
            r.Gateway.xport = mute.Port();
            r.Misc.lumointerface = true;
        });
        MessageBoxScript::Expect(CRegister::NoticeText("Kelvo Mail"), wxOK);
        MessageBoxScript::Expect(CRegister::FailureText, wxOK);
        CRegister flow(nullptr);
        EXPECT_EQ("register QTKSEA@@@@Ann Lee@@@@ann@sea.example @@@@Deck 3\r\n", mute.Line());
        EXPECT_TRUE(LumoInterface());
    }
    // A gateway that stays silent: the read times out.
    Configure([&](CRegistry& r) {
        r.Gateway.xfer_timeout = 1;
        r.Misc.lumointerface = true;
    });
    SimFaults stall;
    stall.stallCommand = "register";
    stall.stallMs = 2500;
    sim.SetFaults(stall);
    MessageBoxScript::Expect(CRegister::NoticeText("Kelvo Mail"), wxOK);
    MessageBoxScript::Expect(CRegister::FailureText, wxOK);
    {
        CRegister flow(nullptr);
    }
    EXPECT_TRUE(LumoInterface());

    // No gateway at all.
    int port = sim.Port();
    sim.Stop();
    Configure([&](CRegistry& r) {
        r.Gateway.xport = port;
        r.Misc.lumointerface = true;
    });
    MessageBoxScript::Expect(CRegister::NoticeText("Kelvo Mail"), wxOK);
    MessageBoxScript::Expect(CRegister::FailureText, wxOK);
    {
        CRegister flow(nullptr);
    }
    EXPECT_TRUE(LumoInterface());
}

TEST_F(SignUp, ExchangeFailuresAreExceptions)
{
    MuteGateway mute;
    Configure([&](CRegistry& r) { r.Gateway.xport = mute.Port(); });
    try {
        CIPRegister exchange("@@@@x");
        ADD_FAILURE() << "a closed connection counted as an answer";
    } catch (CBlockingSocketException* e) {
        char text[512];
        e->GetErrorMessage(text, sizeof text);
        EXPECT_NE(std::string::npos, std::string(text).find("closed the connection")) << text;
        delete e;
    }
}

TEST_F(SignUp, WithoutDialogsNothingHappens)
{
    CRegister::SetDialogs({});
    CRegister flow(nullptr);
    EXPECT_EQ(0, sim.ConnectionsAccepted());
}
