// The account made the program's own: the Gateway settings, the local user of the mail servers
// (passwords ini and users list) and the i.Scribe account, for a changed account, a refused
// name, an empty name and a change of case; and the applier the mail robot's import calls.
#include "kelvo/settings/applyaccountsettings.h"

#include "kelvo/core/init.h"
#include "kelvo/core/inibase.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/engine/mailbot.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

wxInitializer g_wx;

class LogCapture : public wxLog {
public:
    std::string text;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        text += ToLatin1(msg) + "\n";
    }
};

class ApplyAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistryBase::SetRootNames("Brenmoor", "Kelvo");
        spool = std::getenv("KELVO_SPOOL_DIR");
        CInit::Configure(spool);
        WriteFile(spool + "/Kelvo.Ini",
                  "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\nUsers=users.ini\r\n"
                  "[POP3]\r\nPasswords=passwd.ini\r\n");
        {
            CRegistry r;
            r.Gateway.username = "skipper";
            r.Gateway.password = "oldsecret";
            r.Gateway.realname = "Jo Skipper";
            r.Sat.domain = "sat.example";
            r.SaveGateway();
            r.SaveMailRelay();
        }
        CInit().AddUser("skipper", "oldsecret");
        m_old = wxLog::SetActiveTarget(&log);
    }

    void TearDown() override
    {
        wxLog::SetActiveTarget(m_old);
        CMailBot::SetAccountSettingsApplier(nullptr);
    }

    // The local users as the POP3 server finds them: name -> password ("" when it has none).
    static std::string Password(const std::string& user)
    {
        std::string password;
        return CInit().LookupPassword(user, password) ? password : std::string();
    }
    static std::vector<std::string> Users() { return CInit().GetPasswordUsers(); }
    std::vector<std::string> UsersList() const
    {
        CIniBase users(spool + "/users.ini");
        std::vector<std::string> names;
        int count = users.GetProfileInt("User", "Count", 0);
        for (int i = 0; i < count; ++i) {
            std::string name;
            users.ReadProfileString("User", ("User" + std::to_string(i)).c_str(), "", name);
            names.push_back(name);
        }
        return names;
    }
    std::string Scribe(const char* key) const
    {
        std::string value;
        CIniBase(spool + "/scribe.ini").ReadProfileString("Properties", key, "", value);
        return value;
    }

    std::string spool;
    LogCapture log;

private:
    wxLog* m_old = nullptr;
};

TEST_F(ApplyAccountTest, ANewAccountReplacesTheLocalUserAndTheMailClientAccount)
{
    ApplyAccountSettings("skipper", "mate", "newsecret", "Al Mate");

    CRegistry r;
    EXPECT_EQ("mate", ToLatin1(r.Gateway.username));
    EXPECT_EQ("newsecret", ToLatin1(r.Gateway.password));
    EXPECT_EQ("Al Mate", ToLatin1(r.Gateway.realname));
    EXPECT_EQ(std::vector<std::string>{"mate"}, Users());
    EXPECT_EQ(std::vector<std::string>{"mate"}, UsersList());
    EXPECT_EQ("newsecret", Password("mate"));
    EXPECT_EQ("", Password("skipper"));
    EXPECT_EQ("\"mate\"", Scribe("Pop3Name"));
    EXPECT_EQ("\"mate@sat.example\"", Scribe("EmailAddr"));

    // The same account again with another password: the entry is rewritten, still one user.
    ApplyAccountSettings("mate", "mate", "third", "Al Mate");
    EXPECT_EQ(std::vector<std::string>{"mate"}, Users());
    EXPECT_EQ("third", Password("mate"));

    // Only the case changes: the servers keep a user that logs in with the new password.
    ApplyAccountSettings("mate", "MATE", "fourth", "Al Mate");
    ASSERT_EQ(1u, Users().size());
    EXPECT_EQ("fourth", Password("MATE"));
}

TEST_F(ApplyAccountTest, ANameThatCannotBeALocalUserKeepsThePreviousOne)
{
    for (const char* name : {"bad name", "tab\tname", "a=b", "../up", "a/b", ".hidden", "[x", ";x"}) {
        SCOPED_TRACE(name);
        log.text.clear();
        ApplyAccountSettings("skipper", name, "newsecret", "Someone");
        EXPECT_EQ(name, ToLatin1(CRegistry().Gateway.username)) << "the settings hold it as given";
        EXPECT_EQ(std::vector<std::string>{"skipper"}, Users());
        EXPECT_EQ("oldsecret", Password("skipper"));
        EXPECT_NE(std::string::npos, log.text.find("cannot be a local mail user")) << log.text;
        EXPECT_NE(std::string::npos, log.text.find("stays skipper")) << log.text;
    }
    EXPECT_EQ("", Scribe("Pop3Name")) << "the mail client is left on the previous account";
}

TEST_F(ApplyAccountTest, AnEmptyNameRemovesTheLocalUser)
{
    ApplyAccountSettings("skipper", "", "", "");
    EXPECT_TRUE(Users().empty());
    EXPECT_TRUE(UsersList().empty());
    EXPECT_EQ("", ToLatin1(CRegistry().Gateway.username));
}

TEST_F(ApplyAccountTest, TheRobotsImportAppliesTheImportedAccount)
{
    InstallAccountSettingsApplier();
    std::string snapshot = TempPath("snapshot.ini");
    WriteFile(snapshot, "[Gateway]\r\nusername=mate\r\nrealname=Al Mate\r\n");
    CMailBot().ImportSettings(snapshot);
    // The snapshot carries no password: the stored one goes with the new name.
    EXPECT_EQ(std::vector<std::string>{"mate"}, Users());
    EXPECT_EQ("oldsecret", Password("mate"));
    EXPECT_EQ("\"mate\"", Scribe("Pop3Name"));

    WriteFile(snapshot, "[Gateway]\r\nusername=two words\r\n");
    CMailBot().ImportSettings(snapshot);
    EXPECT_EQ(std::vector<std::string>{"mate"}, Users());
    EXPECT_NE(std::string::npos, log.text.find("\"two words\" cannot be a local mail user"))
        << log.text;
}

}  // namespace
