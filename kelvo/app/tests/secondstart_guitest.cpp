// Two real processes: the program running in this test process, and the program "kelvo" started
// again with a command word, which hands the word over and ends while the running one acts on
// it: "go" starts a transfer against the gateway simulator (whose end a UDP listener hears),
// "status" shows the network status, "exit" asks first. Also the icon's Exit answered No, and the command port of a running
// program.
#include "appfixture.h"
#include "childprocess.h"
#include "linkstation.h"

#include "kelvo/app/commandport.h"
#include "kelvo/app/taskbaricon.h"
#include "kelvo/engine/statusnotifier.h"
#include "platform/ipc/broadcastrecorder.h"

#include <unistd.h>

#include <algorithm>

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

    // Runs "kelvo word" and waits for it to end; its exit status.
    int Kelvo(const std::string& word)
    {
        // The program is built beside this test.
        std::string self(4096, '\0');
        self.resize(std::max<ssize_t>(0, readlink("/proc/self/exe", &self[0], self.size())));
        std::string output = TempPath("kelvo.log");
        std::vector<std::string> argv = {self.substr(0, self.rfind('/')) + "/kelvo"};
        if (!word.empty())
            argv.push_back(word);
        pid_t pid = childprocess::Spawn(argv, output);
        EXPECT_GT(pid, 0) << argv[0];
        int status = childprocess::WaitServing(pid);
        EXPECT_NE(-1, status) << word << ": did not end\n" << ReadFile(output);
        return status;
    }
};

}  // namespace

TEST_F(SecondStart, TheSecondProgramHandsItsWordToTheRunningOne)
{
    ASSERT_TRUE(Start());
    frame->Hide();
    linkstation::NoticeListener notices;
    ASSERT_TRUE(CStatusNotifier::Open(notices.Port()));

    // "go": a transfer starts and reaches the gateway; the end of its session is announced.
    Kelvo("go");
    EXPECT_TRUE(sim.WaitUntil([&] { return !Commands("login").empty(); }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return !frame->IsTransferRunning(); }, 10000));
    EXPECT_EQ(1u, Commands("login bob builder").size());
    std::vector<std::string> ends = notices.Datagrams(1);
    ASSERT_FALSE(ends.empty());
    for (const std::string& notice : ends)
        EXPECT_EQ(linkstation::Notice(2), notice);

    // "status": the box on the running program's screen.
    MessageBoxScript::Expect("network down", wxOK);
    Kelvo("status");
    EXPECT_TRUE(PumpUntil([] { return MessageBoxScript::Shown().size() == 1; }));

    // Not a word: nothing happens. "exit": the question first, and No keeps it running.
    Kelvo("Exit");
    MessageBoxScript::Expect(kExitQuestion, wxNO);
    Kelvo("exit");
    EXPECT_TRUE(PumpUntil([] { return MessageBoxScript::Shown().size() == 2; }));
    EXPECT_EQ(frame, app->GetFrame());
    EXPECT_TRUE(frame->IsShown()) << "the question shows the window first";

    // No word: the window shows (it is hidden first).
    frame->Hide();
    Kelvo("");
    EXPECT_TRUE(PumpUntil([&] { return frame->IsShown(); }));
    EXPECT_EQ(1u, Commands("login").size());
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
    EXPECT_TRUE(sim.WaitUntil([&] { return !Commands("BYE").empty(); }, 5000));
    // The link's end is announced once its thread has gone.
    ASSERT_TRUE(broadcasts.WaitForCount(1, 5000));
    EXPECT_EQ(2u, broadcasts.Messages().back().wParam);
}
