// One instance per user: the IPC service "wxKelvo" of the running instance and the second start
// that hands it a word. Every command word as a table (where it goes, what it answers), the
// refusals (another topic, a modal dialog open), the service's socket kept private, and second
// starts as real processes: this test program started again in its child mode, which forwards
// a word as the program's second start does and reports the answer it got.
#include "kelvo/app/stclient.h"
#include "kelvo/app/stconnection.h"
#include "kelvo/app/stserver.h"

#include "childprocess.h"
#include "kelvo/core/kelvoevents.h"
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using kelvo::test::PumpUntil;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// What reached the application ('A') and the main window ('W'), in order.
using Posted = std::vector<std::pair<char, int>>;

const int kAppIds[] = {kelvo_event::ShowWindow, kelvo_event::HideWindow, kelvo_event::ConfirmExit,
                       kelvo_event::Kill};
const int kWindowIds[] = {kelvo_event::StartTransfer, wxID_PREFERENCES, 10036, 10037,
                          kelvo_event::DialerLinkUp, kelvo_event::DialerLinkDown,
                          kelvo_event::NetworkStatus};

class Ipc : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = new wxFrame(nullptr, wxID_ANY, "main");
        for (int id : kAppIds)
            wxTheApp->Bind(wxEVT_MENU, &Ipc::ToApplication, this, id);
        for (int id : kWindowIds)
            window->Bind(wxEVT_MENU, &Ipc::ToWindow, this, id);
    }

    void TearDown() override
    {
        server.reset();
        checker.reset();
        for (int id : kAppIds)
            wxTheApp->Unbind(wxEVT_MENU, &Ipc::ToApplication, this, id);
        window->Destroy();
    }

    void ToApplication(wxCommandEvent& e) { posted.push_back({'A', e.GetId()}); }
    void ToWindow(wxCommandEvent& e) { posted.push_back({'W', e.GetId()}); }

    // Starts as the running instance does: the instance lock, then the service, whose main
    // window is the test's (or none).
    void StartService(bool withWindow = true)
    {
        checker = stServer::CreateInstanceChecker();
        ASSERT_NE(nullptr, checker);
        ASSERT_FALSE(checker->IsAnotherRunning());
        server.reset(stServer::Start([this, withWindow]() -> wxWindow* {
            return withWindow ? window : nullptr;
        }));
        ASSERT_NE(nullptr, server);
    }

    // Starts this program again in its child mode, which forwards word; waits for it while
    // serving events. Returns the answer it reported ("1", "0"), or "" when it did not report.
    std::string SecondStart(const std::string& word, bool expectBusy = false)
    {
        std::string answerFile = TempPath("answer");
        std::string output = TempPath("child.log");
        std::remove(answerFile.c_str());
        pid_t pid = childprocess::Spawn(
            {"/proc/self/exe", "--gtest_filter=SecondStart.DISABLED_Child",
             "--gtest_also_run_disabled_tests"},
            output,
            {{"KELVO_FORWARD_WORD", word},
             {"KELVO_FORWARD_ANSWER", answerFile},
             {"KELVO_FORWARD_RUN", std::getenv("XDG_RUNTIME_DIR")},
             {"KELVO_FORWARD_BUSY", expectBusy ? "1" : "0"}});
        EXPECT_GT(pid, 0);
        EXPECT_EQ(0, childprocess::WaitServing(pid)) << word << ":\n" << ReadFile(output);
        std::string answer;
        platform::ReadFile(answerFile, answer);
        return answer;
    }

    wxFrame* window = nullptr;
    std::unique_ptr<wxSingleInstanceChecker> checker;
    std::unique_ptr<stServer> server;
    Posted posted;
};

}  // namespace

// The child mode: a second start of the program in a process of its own.
TEST(SecondStart, DISABLED_Child)
{
    const char* word = std::getenv("KELVO_FORWARD_WORD");
    ASSERT_NE(nullptr, word);
    // The running instance's runtime folder, not this test's own.
    setenv("XDG_RUNTIME_DIR", std::getenv("KELVO_FORWARD_RUN"), 1);
    std::unique_ptr<wxSingleInstanceChecker> checker = stServer::CreateInstanceChecker();
    ASSERT_NE(nullptr, checker);
    EXPECT_TRUE(checker->IsAnotherRunning());
    if (std::string(std::getenv("KELVO_FORWARD_BUSY")) == "1")
        MessageBoxScript::Expect("Sorry, the existing instance may be too busy to respond.\n"
                                 "Please close any open dialogs and retry.",
                                 wxOK);
    bool answer = stClient::SendToRunningInstance(wxString::FromUTF8(word));
    WriteFile(std::getenv("KELVO_FORWARD_ANSWER"), answer ? "1" : "0");
}

TEST_F(Ipc, EveryWordPostsItsCommandAndAnswers)
{
    const struct {
        const char* word;
        bool answer;
        Posted posted;
    } words[] = {
        {"", true, {{'A', kelvo_event::ShowWindow}}},
        {"exit", true, {{'A', kelvo_event::ConfirmExit}}},
        {"minimized", true, {{'A', kelvo_event::HideWindow}}},
        {"kill", true, {{'A', kelvo_event::Kill}}},
        {"go", true, {{'W', kelvo_event::StartTransfer}}},
        {"setup", true, {{'W', wxID_PREFERENCES}}},
        {"lumo", true, {{'W', 10037}}},
        {"tarpo", true, {{'W', 10036}}},
        {"dialup", true, {{'W', kelvo_event::DialerLinkUp}}},
        {"hangup", true, {{'W', kelvo_event::DialerLinkDown}}},
        {"status", true, {{'W', kelvo_event::NetworkStatus}}},
        // Exact words only.
        {"EXIT", false, {}},
        {"Go", false, {}},
        {"SETUP", false, {}},
        {"go ", false, {}},
        {"gone", false, {}},
        {"dialup now", false, {}},
    };
    for (const auto& w : words) {
        for (bool request : {false, true}) {
            stConnection conversation([this] { return window; });
            if (std::string(w.word) == "dialup")
                MessageBoxScript::Expect("Dialing...", wxOK);
            posted.clear();
            bool answer;
            if (request) {
                size_t size = 0;
                const char* data = static_cast<const char*>(
                    conversation.OnRequest(stServer::Topic, w.word, &size, wxIPC_PRIVATE));
                ASSERT_EQ(1u, size);
                answer = *data == '1';
            } else {
                std::string data = std::string(w.word) + '\0';
                answer = conversation.OnExecute(stServer::Topic, data.data(), data.size(),
                                                wxIPC_TEXT);
            }
            PumpUntil([&] { return !posted.empty(); }, w.posted.empty() ? 50 : 2000);
            EXPECT_EQ(w.answer, answer) << '"' << w.word << '"';
            EXPECT_EQ(w.posted, posted) << '"' << w.word << '"';
        }
    }
    // The dialup box: the usual message form; no data at all is the empty word.
    for (const auto& box : MessageBoxScript::Shown()) {
        EXPECT_EQ("Message", box.caption);
        EXPECT_EQ(wxOK | wxCENTRE, box.style);
    }
    stConnection conversation([this] { return window; });
    posted.clear();
    EXPECT_TRUE(conversation.OnExecute(stServer::Topic, nullptr, 0, wxIPC_TEXT));
    PumpUntil([&] { return !posted.empty(); });
    EXPECT_EQ((Posted{{'A', kelvo_event::ShowWindow}}), posted);
}

TEST_F(Ipc, WindowWordsWaitForAMainWindow)
{
    stConnection conversation([]() -> wxWindow* { return nullptr; });
    EXPECT_TRUE(conversation.OnExecute(stServer::Topic, "go", 3, wxIPC_TEXT));
    EXPECT_TRUE(conversation.OnExecute(stServer::Topic, "minimized", 10, wxIPC_TEXT));
    PumpUntil([&] { return !posted.empty(); });
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ((Posted{{'A', kelvo_event::HideWindow}}), posted);
}

TEST_F(Ipc, TheServiceIsAPrivateSocketInTheRuntimeFolder)
{
    StartService();
    std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/wxKelvo";
    EXPECT_EQ(path, stServer::ServicePath().utf8_string());
    struct stat info {};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ(getuid(), info.st_uid);
    server.reset();
    EXPECT_NE(0, stat(path.c_str(), &info)) << "the service's end removes its socket";
}

TEST_F(Ipc, ConversationsAreRefusedOnAnotherTopicAndWhileADialogIsModal)
{
    StartService();
    EXPECT_EQ(nullptr, server->OnAcceptConnection("other"));
    std::unique_ptr<wxConnectionBase> accepted(server->OnAcceptConnection(stServer::Topic));
    EXPECT_NE(nullptr, dynamic_cast<stConnection*>(accepted.get()));

    wxDialog dialog(window, wxID_ANY, "modal");
    bool refused = false;
    std::string answer;
    kelvo::test::ShowModalWith(dialog, [&](wxDialog&) {
        refused = server->OnAcceptConnection(stServer::Topic) == nullptr;
        // A real second start meanwhile gets the busy message and no answer.
        answer = SecondStart("go", true);
        dialog.EndModal(wxID_OK);
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ("0", answer);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(stServer::IsModalDialogShown());
}

TEST_F(Ipc, ASecondStartHandsItsWordOverAndGetsTheAnswer)
{
    StartService();
    EXPECT_EQ("1", SecondStart("go"));
    EXPECT_EQ("0", SecondStart("GO"));
    EXPECT_EQ("1", SecondStart(""));
    // The answer to dialup comes once its box is closed.
    MessageBoxScript::Expect("Dialing...", wxOK);
    EXPECT_EQ("1", SecondStart("dialup"));
    PumpUntil([&] { return posted.size() == 3; });
    EXPECT_EQ((Posted{{'W', kelvo_event::StartTransfer},
                      {'A', kelvo_event::ShowWindow},
                      {'W', kelvo_event::DialerLinkUp}}),
              posted);
}

TEST_F(Ipc, NoInstanceAnsweringShowsTheBusyMessage)
{
    const wxString busy = "Sorry, the existing instance may be too busy to respond.\n"
                          "Please close any open dialogs and retry.";
    // No service at all.
    MessageBoxScript::Expect(busy, wxOK);
    EXPECT_FALSE(stClient::SendToRunningInstance("go"));

    // A socket left by an instance that has gone.
    std::string path = stServer::ServicePath().utf8_string();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(fd);
    MessageBoxScript::Expect(busy, wxOK);
    EXPECT_FALSE(stClient::SendToRunningInstance("go"));

    std::vector<MessageBoxScript::Box> boxes = MessageBoxScript::Shown();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("wxKelvo", boxes[0].caption);
    EXPECT_EQ(wxOK | wxICON_INFORMATION, boxes[0].style);
}
