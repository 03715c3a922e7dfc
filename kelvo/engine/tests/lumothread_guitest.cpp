// The web-browsing thread with an owner that answers its events as the main window does: the
// browser started on the main thread and handed over, the end announced, a browser closed
// when the thread is asked to end, the failure box, and the choice of configurator.
#include "link_fixture.h"

#include "kelvo/core/kelvoevents.h"
#include "kelvo/engine/firefox.h"
#include "kelvo/engine/internetexplorer.h"
#include "kelvo/engine/lumothread.h"
#include "platform/common/root.h"
#include "testkit/harness/guitest.h"

#include <wx/event.h>

using namespace linktest;
using kelvo::test::PumpUntil;

namespace {

// Answers the web-browsing thread's events as the main window does.
class Owner : public wxEvtHandler {
public:
    Owner() { Bind(wxEVT_MENU, &Owner::OnLinkThread, this, kelvo_event::LinkThread); }

    void OnLinkThread(wxCommandEvent& event)
    {
        if (event.GetExtraLong() == kelvo_event::LinkThreadRun) {
            requested.push_back(event.GetString());
            if (thread)
                thread->StartRequested(event.GetString());
        } else if (event.GetExtraLong() == kelvo_event::LinkThreadEnded) {
            ended = true;
            // The thread's last act: it is waited for and deleted, and its session ends.
            if (thread) {
                thread->Wait();
                delete thread;
                thread = nullptr;
            }
        }
    }

    CLumoThread* thread = nullptr;
    bool ended = false;
    std::vector<wxString> requested;
};

class WebThread : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        profile = TempPath("home/.mozilla/firefox/profile.Lumo");
        MakeDir(profile);
        WriteFile(profile + "/prefs.js", "user_pref(\"browser.offline\", false);\n");
        marks = TempPath("marks.txt");
        // A browser that says when it runs and when it is asked to close, and closes by
        // itself after KV_RUN seconds (0: never).
        firefox = StandIn("firefox", "trap 'echo closed >> \"" + marks + "\"; exit 0' TERM\n"
                                     "echo running >> '" + marks + "'\n"
                                     "n=0\nwhile [ \"${KV_RUN:-0}\" = 0 ] || [ $n -lt \"$KV_RUN\" ]; do\n"
                                     "  sleep 0.1; n=$((n+1))\ndone\n");
    }

    // What the browser said so far ("" before it ran).
    std::string Marks()
    {
        std::string text;
        return platform::ReadFile(marks, text) ? text : std::string();
    }

    CLumoThread* Make(int mode)
    {
        owner.thread = new CLumoThread(&owner, mode);
        return owner.thread;
    }

    std::string profile;
    std::string marks;
    std::string firefox;
    Owner owner;
};

}  // namespace

TEST_F(WebThread, OnlineBrowsingEndsWithTheBrowser)
{
    setenv("KV_RUN", "3", 1);  // three tenths of a second
    CLumoThread* thread = Make(CLumoThread::Online);
    ASSERT_TRUE(thread->IsAvailable());
    EXPECT_NE(nullptr, dynamic_cast<CFirefox*>(thread->GetBrowser()));
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Run());
    ASSERT_TRUE(PumpUntil([&] { return owner.ended; }, 30000));
    unsetenv("KV_RUN");

    ASSERT_EQ(1u, owner.requested.size());
    EXPECT_EQ(wxString("\"" + firefox + "\" \"-Profile\" \"" + profile + "\""), owner.requested[0]);
    EXPECT_EQ("running\n", Marks());
    EXPECT_TRUE(WaitFor([&] { return sim.Commands().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"login bob pw 2.34 99 0", "BYE"}), sim.Commands());
}

TEST_F(WebThread, AskedToEndClosesTheRunningBrowser)
{
    CLumoThread* thread = Make(CLumoThread::Online);
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Run());
    ASSERT_TRUE(PumpUntil([&] { return Marks() == "running\n"; }, 30000));
    // The main window ends its link thread (at its own end).
    thread->RequestEnd();
    EXPECT_TRUE(WaitFor([&] { return Marks() == "running\nclosed\n"; }));
    EXPECT_TRUE(PumpUntil([&] { return owner.ended; }));
    EXPECT_EQ(nullptr, owner.thread);
    EXPECT_TRUE(WaitFor([&] { return sim.Commands().size() == 2; }));
    EXPECT_EQ("BYE", sim.Commands().back());
}

TEST_F(WebThread, OfflineSwitchesTheProfileAndNeedsNoGateway)
{
    setenv("KV_RUN", "1", 1);
    CLumoThread* thread = Make(CLumoThread::Offline);
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Run());
    ASSERT_TRUE(PumpUntil([&] { return owner.ended; }, 30000));
    unsetenv("KV_RUN");
    EXPECT_EQ("user_pref(\"browser.offline\", true);\n", ReadFile(profile + "/prefs.js"));
    EXPECT_EQ(0, sim.ConnectionsAccepted());
}

TEST_F(WebThread, FailuresAreShownInABox)
{
    SimFaults refuse;
    refuse.refuseLogin = "ERROR unknown user";
    sim.SetFaults(refuse);
    MessageBoxScript::Expect("Connection failed. ERROR unknown user\r", wxOK);
    ASSERT_EQ(wxTHREAD_NO_ERROR, Make(CLumoThread::Online)->Run());
    ASSERT_TRUE(PumpUntil([&] { return owner.ended; }, 30000));
    EXPECT_TRUE(owner.requested.empty());

    // A browser that cannot be started offline.
    owner.ended = false;
    CLumoThread* thread = Make(CLumoThread::Offline);
    ASSERT_TRUE(thread->IsAvailable());
    chmod(firefox.c_str(), 0600);  // it cannot be run any more
    MessageBoxScript::Expect("Unable to execute Lumo", wxOK);
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Run());
    ASSERT_TRUE(PumpUntil([&] { return owner.ended; }, 30000));
    EXPECT_EQ(1u, owner.requested.size());
}

TEST_F(WebThread, TheSettingChoosesInternetExplorer)
{
    Configure([](CRegistry& r) { r.Misc.lumointerface = true; });
    {
        // Not registered: not available, and the main window ends it unrun.
        CLumoThread* thread = Make(CLumoThread::Online);
        EXPECT_NE(nullptr, dynamic_cast<CInternetExplorer*>(thread->GetBrowser()));
        EXPECT_FALSE(thread->IsAvailable());
        delete thread;
        owner.thread = nullptr;
    }
    EXPECT_FALSE(ReadReg(HKEY_CURRENT_USER, CInternetExplorer::SettingsKey, "ProxyServer").present);

    std::string iexplore = StandIn("iexplore", "sleep 0.3\n");
    WriteReg(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe",
             nullptr, REG_SZ, Sz(iexplore));
    CLumoThread* thread = Make(CLumoThread::Offline);
    ASSERT_TRUE(thread->IsAvailable());
    // The proxy is set while the thread exists, and put back when it has gone.
    EXPECT_TRUE(ReadReg(HKEY_CURRENT_USER, CInternetExplorer::SettingsKey, "ProxyServer").present);
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread->Run());
    ASSERT_TRUE(PumpUntil([&] { return owner.ended; }, 30000));
    EXPECT_TRUE(WaitFor([] {
        return !ReadReg(HKEY_CURRENT_USER, CInternetExplorer::SettingsKey, "ProxyServer").present;
    }));
    EXPECT_EQ(1u, owner.requested.size());
}
