// A station for the main window's dialogs: a spool folder with the main ini, the passwords and
// users files, an outbox, and the gateway user "skipper" in the settings.
#pragma once

#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

namespace dialogtest {

using kelvo::test::ReadFile;
using kelvo::test::WriteFile;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistryBase::SetRootNames("Brenmoor", "KelvoDialogs");
        spool = CInit::GetSpoolDir();
        WriteFile(spool + "/Kelvo.Ini",
                  "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\nUsers=users.ini\r\n"
                  "AppLog=kelvo.log\r\nMailPath=" + spool + "\r\n[POP3]\r\nPasswords=passwd.ini\r\nPopLog=pop3.log\r\n"
                  "[SMTP]\r\nSMTPLog=smtp.log\r\n");
        mkdir((spool + "/OutBox").c_str(), 0700);
        mkdir((spool + "/tmp").c_str(), 0700);
        CRegistry settings;
        settings.Gateway.username = "skipper";
        settings.Sat.domain = "sat.example";
        settings.Mail.pop3port = 0;
        settings.Mail.smtpport = 0;
        settings.SaveAll();
    }

    // Local users with their passwords, in this order, and the users file listing them.
    void SetUsers(const std::vector<std::pair<std::string, std::string>>& users)
    {
        std::remove((spool + "/passwd.ini").c_str());
        CInit ini;
        std::vector<std::string> names;
        for (const auto& user : users) {
            ASSERT_TRUE(ini.SetPassword(user.first, user.second)) << user.first;
            names.push_back(user.first);
        }
        ini.SetUsers(names);
    }

    // The mails in the outbox, in name order.
    std::vector<std::string> OutboxMails() const
    {
        std::vector<std::string> mails;
        for (const std::string& name : kelvo::test::FolderEntries(spool + "/OutBox"))
            mails.push_back(ReadFile(spool + "/OutBox/" + name));
        return mails;
    }

    std::string spool;
};

}  // namespace dialogtest
