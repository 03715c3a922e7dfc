// What the filter dialog's tests need around the mail robot: a spool with an outbox, the
// gateway account, the request mails in the order they were queued, and the held-mail list.
#pragma once

#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/registrybase.h"
#include "kelvo/engine/mailbot.h"
#include "platform/common/root.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/testenv.h"

#include <algorithm>
#include <string>
#include <vector>

namespace filtertest {

inline std::string OutBox()
{
    return CInit::GetSpoolDir() + "/OutBox";
}

// A spool folder with its main ini, outbox and restart folder, local users, and the gateway
// account "skipper" in the mail domain "sat.example".
inline void MakeSpool()
{
    const std::string spool = CInit::GetSpoolDir();
    kelvo::test::WriteFile(spool + "/Kelvo.Ini",
                           "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\nUsers=users.ini\r\n"
                           "[POP3]\r\nPasswords=passwd.ini\r\n");
    platform::MakeDirs(OutBox());
    platform::MakeDirs(spool + "/tmp");
    CInit init;
    init.AddUser("Postmaster", "pm");
    init.AddUser("skipper", "deck");
    init.AddUser("mate", "rope");
    CRegistry settings;
    settings.Gateway.username = "skipper";
    settings.Sat.domain = "sat.example";
    settings.SaveGateway();
    settings.SaveMailRelay();
}

// The request mails in the outbox in the order they were written (the name holds the second
// and a running counter, with a random number between them).
inline std::vector<std::string> Requests()
{
    std::vector<std::string> names = kelvo::test::FolderEntries(OutBox());
    auto key = [](const std::string& n) { return n.substr(0, 8) + n.substr(11, 4); };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::vector<std::string> mails;
    for (const std::string& n : names)
        mails.push_back(kelvo::test::ReadFile(OutBox() + "/" + n));
    return mails;
}

// A request to the robot as it lies on disk: header, subject, the command, every line ended
// with CR LF.
inline std::string RequestMail(const std::string& user, const std::string& subject,
                               const std::string& command)
{
    return "To: mailbot@sat.example\r\nFrom: " + user + "@qtkmail.example\r\nSubject: " + subject +
           "\r\n\r\n" + command + "\r\n\r\n";
}

// Puts held mails (recipient, size in bytes) into the robot's list.
inline void HoldMails(const std::vector<std::pair<std::string, std::string>>& mails)
{
    CMailBot bot;
    int n = 0;
    for (const auto& m : mails) {
        CTovrandMail held;
        held.id = "id-" + std::to_string(++n) + "-x";
        held.to = m.first;
        held.size = m.second;
        held.received = CMailBot::Now();
        bot.GetHeldMails().push_back(held);
    }
    bot.SaveState();
}

// The held mails left, as "recipient:size".
inline std::vector<std::string> HeldMails()
{
    CMailBot bot;
    bot.LoadState();
    std::vector<std::string> out;
    for (const CTovrandMail& m : bot.GetHeldMails())
        out.push_back(m.to + ":" + m.size);
    return out;
}

}  // namespace filtertest
