// A station for the blog, mailer and sub-account dialogs: a spool folder with the main ini, the
// passwords and users files, an outbox, the gateway user "skipper" in the mail domain
// "sat.example", and the robot's clock held at a fixed time.
#pragma once

#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/engine/mailbot.h"
#include "platform/common/root.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace stationtest {

using kelvo::test::ReadFile;
using kelvo::test::WriteFile;

// Sunday, 1 June 2008, 14:05:09 UTC.
const int64_t kSunday2008 = 1212329109;

class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistryBase::SetRootNames("Brenmoor", "KelvoFeatureDialogs");
        spool = CInit::GetSpoolDir();
        WriteFile(spool + "/Kelvo.Ini",
                  "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\nUsers=users.ini\r\n"
                  "AppLog=kelvo.log\r\nMailPath=" + spool +
                      "\r\n[POP3]\r\nPasswords=passwd.ini\r\nPopLog=pop3.log\r\n"
                      "[SMTP]\r\nSMTPLog=smtp.log\r\n");
        platform::MakeDirs(spool + "/OutBox");
        platform::MakeDirs(spool + "/tmp");
        CInit init;
        init.AddUser("Postmaster", "postpass");
        init.AddUser("skipper", "skippass");
        init.AddUser("mate", "matepass");
        CRegistry settings;
        settings.Gateway.username = "skipper";
        settings.Sat.domain = "sat.example";
        settings.Mail.pop3port = 0;
        settings.Mail.smtpport = 0;
        settings.SaveAll();
        SetClock(kSunday2008);
    }

    void TearDown() override
    {
        CMailBot::SetClock(nullptr);
        SetZone(nullptr);
    }

    static void SetClock(int64_t seconds)
    {
        CMailBot::SetClock([seconds] { return seconds * 1000; });
    }

    // Puts the process in a time zone (null: the one it started with).
    static void SetZone(const char* zone)
    {
        static const char* const original = std::getenv("TZ");
        static const std::string saved = original ? original : "";
        if (zone)
            setenv("TZ", zone, 1);
        else if (original)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // The mails in the outbox, in name order.
    std::vector<std::string> OutboxMails() const
    {
        std::vector<std::string> mails;
        for (const std::string& name : kelvo::test::FolderEntries(spool + "/OutBox"))
            mails.push_back(ReadFile(spool + "/OutBox/" + name));
        return mails;
    }
    std::vector<std::string> OutboxNames() const
    {
        return kelvo::test::FolderEntries(spool + "/OutBox");
    }

    std::string spool;
};

}  // namespace stationtest
