// Two real processes: the program running in this test process, and the program "kelvo" started
// again with a command word, which hands the word over and ends while the running one acts on
// it: "go" starts a transfer against the gateway simulator (whose end a UDP listener hears),
// "status" shows the network status, "exit" asks first. The second start's exit status and how
// long it takes, with and without a display, with no instance, and while the running one shows
// a dialog or does not serve at all. Also the icon's Exit answered No, and the command port of a
// running program.
#include "appfixture.h"
#include "childprocess.h"
#include "linkstation.h"

#include "kelvo/app/commandport.h"
#include "kelvo/app/taskbaricon.h"
#include "kelvo/transfer/statusnotifier.h"
#include "platform/ipc/broadcastrecorder.h"

#include "kelvo/app/stclient.h"
#include "testkit/harness/dialogscript.h"

#include <wx/dialog.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace apptest;

namespace {

const char* const kExitQuestion = "You should never exit this program. Doing so will prevent "
                                  "your e-mail client from working properly. Continue?";

class SecondStart : public AppTest {
protected:
    void SetUp() override
    {
        CCommandPort::SetServerPort(0);
        AppTest::SetUp();
    }

    void TearDown() override
    {
        AppTest::TearDown();
        CCommandPort::SetServerPort(CCommandPort::DefaultPort);
    }

    struct Run {
        int status = -1;    // exit status; -1: did not end and was killed
        double seconds = 0; // from the start to the end
        std::string output; // what it wrote
    };

    // Runs "kelvo word" with the extra variables and waits for it to end. serve: this process
    // serves its events meanwhile (the running instance answers); else it only waits.
    Run KelvoRun(const std::string& word, const std::map<std::string, std::string>& extra = {},
                 bool serve = true)
    {
        // The program is built beside this test.
        std::string self(4096, '\0');
        self.resize(std::max<ssize_t>(0, readlink("/proc/self/exe", &self[0], self.size())));
        std::string output = TempPath("kelvo.log");
        std::vector<std::string> argv = {self.substr(0, self.rfind('/')) + "/kelvo"};
        if (!word.empty())
            argv.push_back(word);
        Run run;
        auto start = std::chrono::steady_clock::now();
        pid_t pid = childprocess::Spawn(argv, output, extra);
        EXPECT_GT(pid, 0) << argv[0];
        if (serve) {
            run.status = childprocess::WaitServing(pid, 60000);
        } else {
            int status = 0;
            if (childprocess::WaitQuietly(pid, 60000, status))
                run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.output = ReadFile(output);
        EXPECT_NE(-1, run.status) << word << ": did not end\n" << run.output;
        return run;
    }

    int Kelvo(const std::string& word) { return KelvoRun(word).status; }
};

const char* const kBusy = "Sorry, the existing instance may be too busy to respond.";

}  // namespace

TEST_F(SecondStart, TheSecondProgramHandsItsWordToTheRunningOne)
{
    ASSERT_TRUE(Start());
    frame->Hide();
    linkstation::NoticeListener notices;
    ASSERT_TRUE(CStatusNotifier::Open(notices.Port()));

    // "go": a transfer starts and reaches the gateway; the end of its session is announced.
    EXPECT_EQ(0, Kelvo("go"));
    EXPECT_TRUE(sim.WaitUntil([&] { return !Commands("login").empty(); }, 30000));
    EXPECT_TRUE(PumpUntil([&] { return !frame->IsTransferRunning(); }, 30000));
    EXPECT_EQ(1u, Commands("login bob builder").size());
    std::vector<std::string> ends = notices.Datagrams(1);
    ASSERT_FALSE(ends.empty());
    for (const std::string& notice : ends)
        EXPECT_EQ(linkstation::Notice(2), notice);

    // "status": the box on the running program's screen.
    MessageBoxScript::Expect("network down", wxOK);
    EXPECT_EQ(0, Kelvo("status"));
    EXPECT_TRUE(PumpUntil([] { return MessageBoxScript::Shown().size() == 1; }));

    // Not a word: nothing happens. "exit": the question first, and No keeps it running.
    Run unknown = KelvoRun("Exit");
    EXPECT_EQ(stClient::UnknownWord, unknown.status);
    EXPECT_NE(std::string::npos, unknown.output.find("does not know the command word \"Exit\"; "
                                                     "the words are: go, kill, exit, minimized, "
                                                     "setup, lumo, tarpo, dialup, hangup, status."))
        << unknown.output;
    // "--help" and "-h" show the usage and end; the running one is not asked.
    for (const char* help : {"--help", "-h"}) {
        Run usage = KelvoRun(help, {}, false);
        EXPECT_EQ(0, usage.status) << help;
        EXPECT_NE(std::string::npos, usage.output.find("usage: kelvo [WORD]")) << usage.output;
        EXPECT_EQ(std::string::npos, usage.output.find("does not know the command word")) << usage.output;
    }
    MessageBoxScript::Expect(kExitQuestion, wxNO);
    EXPECT_EQ(0, Kelvo("exit"));
    EXPECT_TRUE(PumpUntil([] { return MessageBoxScript::Shown().size() == 2; }));
    EXPECT_EQ(frame, app->GetFrame());
    EXPECT_TRUE(frame->IsShown()) << "the question shows the window first";

    // No word: the window shows (it is hidden first).
    frame->Hide();
    EXPECT_EQ(0, Kelvo(""));
    EXPECT_TRUE(PumpUntil([&] { return frame->IsShown(); }));
    EXPECT_EQ(1u, Commands("login").size());
}

// The exit status of a second start and how long it may take. The hand-over needs no display;
// a running instance that shows a dialog refuses at once; one that does not serve at all is
// given up after the answer time.
TEST_F(SecondStart, ExitStatusAndTimeBound)
{
    const std::map<std::string, std::string> noDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const double bound = stClient::AnswerTimeout;

    // No instance and no display: nothing can take the word, and nothing starts.
    Run none = KelvoRun("go", noDisplay);
    EXPECT_EQ(stClient::NotTaken, none.status) << none.output;
    EXPECT_NE(std::string::npos, none.output.find("no running kelvo took the command word \"go\""))
        << none.output;

    ASSERT_TRUE(Start());
    struct Row {
        const char* what;
        const char* word;
        bool display;
        enum { Serving, Modal, Blocked } instance;
        int status;
        const char* says;     // part of what the second start writes ("" for nothing)
        double atLeast;       // seconds it must take (the given-up wait)
        double atMost;
    } const rows[] = {
        {"handed over without a display", "minimized", false, Row::Serving, 0, "", 0, bound},
        {"handed over with a display", "", true, Row::Serving, 0, "", 0, bound},
        {"refused while a dialog is modal", "go", false, Row::Modal, stClient::NotTaken, kBusy, 0,
         bound / 2},
        {"given up while the instance does not serve", "go", false, Row::Blocked,
         stClient::NoAnswer, "did not answer the command word \"go\"", bound, bound + 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::map<std::string, std::string> extra;
        if (!row.display)
            extra = noDisplay;
        Run run;
        if (row.instance == Row::Modal) {
            wxDialog dialog(frame, wxID_ANY, "Busy");
            kelvo::test::DialogScript::Expect("Busy", nullptr);  // ended below
            dialog.CallAfter([&] {
                run = KelvoRun(row.word, extra);
                dialog.EndModal(wxID_OK);
            });
            dialog.ShowModal();
        } else {
            run = KelvoRun(row.word, extra, row.instance == Row::Serving);
        }
        EXPECT_EQ(row.status, run.status) << run.output;
        if (*row.says)
            EXPECT_NE(std::string::npos, run.output.find(row.says)) << run.output;
        else
            EXPECT_EQ("", run.output);
        EXPECT_GE(run.seconds, row.atLeast);
        EXPECT_LE(run.seconds, row.atMost);
    }
    // The words that were taken were carried out.
    EXPECT_TRUE(PumpUntil([&] { return frame->IsShown(); }));
}

TEST_F(SecondStart, TheIconsExitAnsweredNoLeavesTheIconShown)
{
    ASSERT_TRUE(Start());
    CTaskBarIcon* icon = app->GetTaskBarIcon();
    ASSERT_NE(nullptr, icon);
    EXPECT_TRUE(icon->IsIconInstalled());

    MessageBoxScript::Expect(kExitQuestion, wxCANCEL);
    wxCommandEvent exit(wxEVT_MENU, CTaskBarIcon::ID_EXIT);
    icon->ProcessEvent(exit);
    EXPECT_TRUE(PumpUntil([] { return MessageBoxScript::Shown().size() == 1; }));
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(frame, app->GetFrame());
    EXPECT_TRUE(icon->IsIconInstalled());

    // Yes ends the program, the icon with it.
    MessageBoxScript::Expect(kExitQuestion, wxYES);
    icon->ProcessEvent(exit);
    ASSERT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(nullptr, app->GetTaskBarIcon());
    EXPECT_FALSE(CTaskBarIcon::IsMonitorRunning());
    frame = nullptr;
}

TEST_F(SecondStart, TheRunningProgramsCommandPortHoldsTheLink)
{
    ASSERT_TRUE(Start());
    ASSERT_NE(nullptr, frame->GetCommandPort());
    platform::ipc::BroadcastRecorder broadcasts;
    linkstation::LineClient client(frame->GetCommandPort()->Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ("connected 5", client.Ask("dialup\r\n"));
    EXPECT_TRUE(frame->HasLinkThread());
    EXPECT_EQ("network down", client.Ask("status\r\n"));
    client.Close();
    EXPECT_TRUE(PumpUntil([&] { return !frame->HasLinkThread(); }));
    EXPECT_TRUE(sim.WaitUntil([&] { return !Commands("BYE").empty(); }, 30000));
    // The link's end is announced once its thread has gone.
    ASSERT_TRUE(broadcasts.WaitForCount(1, kelvo::test::Scaled(30000)));
    EXPECT_EQ(2u, broadcasts.Messages().back().wParam);
}
