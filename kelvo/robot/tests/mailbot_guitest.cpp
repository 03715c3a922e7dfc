// The robot's replies as the transfer thread meets them: the questions and the report viewer
// reach the main thread while the held-mail dialog may take the state lock there.
#include "kelvo/robot/mailbot.h"

#include "kelvo/core/registry.h"
#include "kelvo/robot/tests/robotfixtures.h"
#include "kelvo/robot/trackreport.h"
#include "platform/gui/mainthreadcall.h"
#include "platform/gui/messagebox.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::RunWhilePumping;
using kelvo::test::WriteFile;

namespace {

// Names starting with a dot are left out, which also drops "." and "..". A folder that cannot be
// opened counts as 0.
size_t OutboxCount(const std::string& folder)
{
    size_t n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Two mails are handled on a worker while the main thread serves its events. The first needs a
// question answered, the second a viewer opened, and both calls land on the main thread. If the
// worker kept the state lock across such a call, each thread would wait for the other.
TEST(MailBotOnTheTransferThread, MainThreadCanTakeTheStateLockWhileTheReplyAsks)
{
    CRegistryBase::SetRootNames("Brenmoor", "Kelvo");
    std::string spool = CInit::GetSpoolDir();
    WriteFile(spool + "/Kelvo.Ini", "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\n");
    mkdir((spool + "/OutBox").c_str(), 0700);
    mkdir((spool + "/tmp").c_str(), 0700);
    {
        CRegistry reg;
        reg.Gateway.username = "skipper";
        reg.Sat.domain = "sat.example";
        reg.SaveAll();
    }

    // The main thread does what the held-mail dialog does whenever it is asked something.
    std::vector<std::string> asked;
    auto takeLockOnMainThread = [&](const std::string& what) {
        // The lock is polled before it is taken, so that a lock still held by the worker ends as a
        // failed expectation and not as a hung test.
        EXPECT_TRUE(platform::gui::IsMainThread());
        // A worker holding the lock now would wait for this thread for ever.
        bool free = kelvo::test::WaitFor([] { return !CMailBot::IsStateLocked(); }, 2000);
        EXPECT_TRUE(free) << what << " while the state lock is held";
        if (free) {
            CMailBot::LockState();
            CMailBot dialog;
            dialog.LoadState();
            CMailBot::UnlockState();
        }
        asked.push_back(what);
    };
    platform::gui::MessageBoxHook old = platform::gui::SetMessageBoxHook(
        [&](const wxString& message, const wxString&, long, wxWindow*) {
            takeLockOnMainThread("box: " + message.ToStdString().substr(0, 40));
            return wxYES;
        });
    CTrackReport::SetDocumentOpener(
        [&](const std::string& command, const std::string&, const std::string&) {
            // The opener is called from the worker's mail handling, so it moves to the main thread
            // itself and hands the result back.
            return platform::gui::CallOnMainThread([&] {
                // Only the part after the last '/' is kept; without a slash, npos + 1 wraps to 0
                // and the whole command stays.
                takeLockOnMainThread("open: " + command.substr(command.rfind('/') + 1));
                return true;
            });
        });

    // This mail carries a held-mail notice as well as the settings request, so handling it has to
    // save state and also ask.
    WriteFile(spool + "/support.Mail",
              "From: mailbot@sat.example\r\nX-Tovrand: one;bob;a;1;d;s\r\nX-Snapshot: support\r\n\r\n");
    WriteFile(spool + "/report.Mail",
              "X-Pos: report\r\n\r\n" +
                  robotfixtures::UuEncode(ReadFile(robotfixtures::Path("report.trk"))));
    // Both start as the opposite of what is expected, so a call that never ran cannot pass.
    bool consumed = false, reportConsumed = true;
    RunWhilePumping([&] {
        consumed = CMailBot::HandleReceivedMail(spool + "/support.Mail");
        reportConsumed = CMailBot::HandleReceivedMail(spool + "/report.Mail");
    });

    // The hook and the opener capture locals of this test by reference and must be gone before it
    // returns.
    platform::gui::SetMessageBoxHook(old);
    CTrackReport::SetDocumentOpener(nullptr);
    EXPECT_TRUE(consumed);
    EXPECT_FALSE(reportConsumed);
    EXPECT_EQ(asked, (std::vector<std::string>{"box: The mail robot asks for a copy of your s",
                                               "open: Report.trk"}));
    EXPECT_EQ(OutboxCount(spool + "/OutBox"), 1u);  // the settings for support
    CMailBot bot;
    ASSERT_TRUE(bot.LoadState());
    // The notice is still on disk although the main thread loaded the state in the middle of both
    // replies.
    EXPECT_EQ(bot.GetHeldMails().size(), 1u);
}

}  // namespace
