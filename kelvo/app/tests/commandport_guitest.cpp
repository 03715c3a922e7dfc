// The local command port with a real TCP client: line ends in every form and split across
// writes, bounded lines, whole words, the replies of dialup, hangup and status against the
// gateway simulator and a simulated dial-up link, the link taken down when a client goes, the
// web-browsing thread left alone, the IPC words' posted commands, and the UDP notices and
// broadcasts of the link's start and end in order.
#include "kelvo/app/commandport.h"

#include "kelvo/clients/externaldialerthread.h"
#include "kelvo/clients/tests/link_fixture.h"
#include "kelvo/core/kelvoevents.h"
#include "linkstation.h"
#include "platform/ipc/broadcastrecorder.h"
#include "testkit/harness/descriptorshortage.h"

#include <wx/frame.h>
#include <wx/thread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <fstream>
#include <memory>
#include <sstream>

using namespace linkstation;
using linktest::LinkTest;

namespace {

// Stands for the web-browsing thread in the window's link slot; never run.
class BrowsingThread : public wxThread {
public:
    BrowsingThread() : wxThread(wxTHREAD_JOINABLE) {}

protected:
    ExitCode Entry() override { return 0; }
};

class CommandPort : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        window = new wxFrame(nullptr, wxID_ANY, "main");
        port = std::make_unique<CCommandPort>(window, link);
        ASSERT_TRUE(port->StartCommandServer(0));
        ASSERT_GT(port->Port(), 0);
        // As the main window does: its link thread holds the link.
        CDialupLink::SetLinkHeldCheck([this] { return link != nullptr; });
        ASSERT_TRUE(CStatusNotifier::Open(notices.Port()));
    }

    void TearDown() override
    {
        if (CExternalDialerThread* dialer = dynamic_cast<CExternalDialerThread*>(link)) {
            link = nullptr;
            std::string message;
            dialer->HangUp(message);
        }
        port.reset();
        window->Destroy();
        CCommandPort::SetIdleSeconds(300);
        LinkTest::TearDown();
    }

    // The dial-up entry with a connection type, the gateway time-out left at its default.
    void DialUpWithType(int type)
    {
        Configure([type](CRegistry& r) {
            r.Connection.connection = "Satphone";
            r.Connection.type = type;
            r.Gateway.xfer_timeout = decltype(r.Gateway){}.xfer_timeout;
        });
    }

    wxFrame* window = nullptr;
    wxThread* link = nullptr;
    std::unique_ptr<CCommandPort> port;
    NoticeListener notices;
};

}  // namespace

TEST_F(CommandPort, LineEndsSplitsBoundsAndWholeWords)
{
    const std::string room(CCommandPort::LineRoom - 6, ' ');
    const struct {
        const char* what;
        std::vector<std::string> writes;
        std::vector<std::string> replies;
    } cases[] = {
        {"CR LF", {"status\r\n"}, {"network down"}},
        {"LF alone, upper case", {"STATUS\n"}, {"network down"}},
        {"CR alone", {"Status\r"}, {"network down"}},
        {"a word split across writes", {"sta", "tus\r\n"}, {"network down"}},
        {"CR and LF in two writes: one line", {"status\r", "\n"}, {"network down"}},
        {"two lines in one write: two replies",
         {"status\r\nhangup\n"}, {"network down", "warning: previously disconnected"}},
        {"hangup with no link", {"hangup\r\n"}, {"warning: previously disconnected"}},
        {"the empty line", {"\r\n"}, {"invalid"}},
        {"no command word", {"hello there\r\n"}, {"invalid"}},
        {"a word inside a longer word", {"nostatus statusreport\r\n"}, {"invalid"}},
        {"words between other characters", {"please, status!\r\n"}, {"network down"}},
        {"a line that just fits", {room + "status\r\n"}, {"network down"}},
        {"a longer line: dropped, and the next line works",
         {room + " status\r\n", "status\r\n"}, {"invalid", "network down"}},
        {"a very long line in pieces",
         {std::string(1000, 'x'), std::string(1000, 'y') + " status", "\n"}, {"invalid"}},
    };
    for (const auto& c : cases) {
        LineClient client(port->Port());
        ASSERT_TRUE(client.Connected()) << c.what;
        for (const std::string& bytes : c.writes)
            client.Send(bytes);
        for (const std::string& expected : c.replies)
            EXPECT_EQ(expected + "\r\n", client.Reply()) << c.what;
        EXPECT_EQ("", client.Unread()) << c.what << ": one reply per line";
    }
    EXPECT_EQ(nullptr, link);
}

TEST_F(CommandPort, DialupHoldsTheLinkUntilHangupWithNoticesInOrder)
{
    platform::ipc::BroadcastRecorder broadcasts;
    LineClient client(port->Port());

    DialUpWithType(0);
    EXPECT_EQ("connected 3600", client.Ask("dialup\r\n"));
    EXPECT_NE(nullptr, dynamic_cast<CExternalDialerThread*>(link));
    EXPECT_EQ(1u, DialupCount());
    EXPECT_EQ("warning: already connected", client.Ask("dialup\r\n"));
    EXPECT_EQ("network up", client.Ask("status\r\n"));
    // Both words: the link goes first, then the status is the reply.
    EXPECT_EQ("network down", client.Ask("status hangup\r\n"));
    EXPECT_EQ(nullptr, link);
    EXPECT_TRUE(kelvo::test::WaitFor([] { return DialupCount() == 0; }));
    // The ended session announces itself from its thread's end, after the reply.
    EXPECT_EQ((std::vector<std::string>{Notice(1), Notice(2)}), notices.Datagrams(2));
    ASSERT_TRUE(broadcasts.WaitForCount(2, kelvo::test::Scaled(5000)));

    // Another connection type with the default time-out; a lone LF, mixed case.
    DialUpWithType(2);
    EXPECT_EQ("connected 60", client.Ask("DialUp\n"));
    EXPECT_EQ("disconnected", client.Ask("hangup\r\n"));
    EXPECT_EQ("warning: previously disconnected", client.Ask("hangup\r\n"));

    EXPECT_EQ((std::vector<std::string>{Notice(1), Notice(2), Notice(1), Notice(2)}),
              notices.Datagrams(4));
    ASSERT_TRUE(broadcasts.WaitForCount(4, kelvo::test::Scaled(5000)));
    std::vector<WPARAM> sent;
    for (const auto& m : broadcasts.Messages())
        sent.push_back(m.wParam);
    EXPECT_EQ((std::vector<WPARAM>{1, 2, 1, 2}), sent);
    std::vector<std::string> commands = sim.Commands();
    EXPECT_EQ(2, std::count(commands.begin(), commands.end(), "BYE"));
}

TEST_F(CommandPort, AFailedDialupStaysHeldUntilHangup)
{
    kelvo::testkit::SimFaults faults;
    faults.refuseLogin = "ERROR bad password";
    sim.SetFaults(faults);
    LineClient client(port->Port());

    std::string reply = client.Ask("dialup\r\n");
    EXPECT_EQ(0u, reply.rfind("ERROR bad password", 0)) << reply;
    EXPECT_NE(nullptr, link);
    EXPECT_EQ("network down", client.Ask("status\r\n"));
    EXPECT_EQ("warning: already connected", client.Ask("dialup\r\n"));
    client.Ask("hangup\r\n");
    EXPECT_EQ(nullptr, link);
    EXPECT_EQ("warning: previously disconnected", client.Ask("hangup\r\n"));
}

TEST_F(CommandPort, ALostConnectionTakesTheLinkDown)
{
    DialUpWithType(1);
    LineClient holder(port->Port());
    LineClient watcher(port->Port());
    ASSERT_TRUE(PumpUntil([&] { return port->ClientCount() == 2; }));

    EXPECT_EQ("connected 60", holder.Ask("dialup\r\n"));
    ASSERT_EQ(1u, DialupCount());
    holder.Close();
    EXPECT_TRUE(PumpUntil([&] { return link == nullptr && port->ClientCount() == 1; }));
    EXPECT_TRUE(kelvo::test::WaitFor([] { return DialupCount() == 0; }));
    EXPECT_EQ((std::vector<std::string>{Notice(1), Notice(2)}), notices.Datagrams(2));

    // Any client's loss takes it down, whichever brought it up.
    EXPECT_EQ(0u, watcher.Ask("dialup\r\n").rfind("connected", 0));
    LineClient other(port->Port());
    other.Close();
    EXPECT_TRUE(PumpUntil([&] { return link == nullptr; }));
    EXPECT_EQ("network down", watcher.Ask("status\r\n"));
}

TEST_F(CommandPort, TheWebBrowsingThreadIsNotADialerLink)
{
    BrowsingThread browsing;
    link = &browsing;
    {
        LineClient client(port->Port());
        EXPECT_EQ("warning: already connected", client.Ask("dialup\r\n"));
        EXPECT_EQ("warning: previously disconnected", client.Ask("hangup\r\n"));
        EXPECT_EQ("network down", client.Ask("status\r\n"));
    }
    PumpUntil([&] { return port->ClientCount() == 0; });
    EXPECT_EQ(&browsing, link);
    link = nullptr;
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(CommandPort, PostedIpcCommandsUseTheSameLink)
{
    DialUpWithType(1);
    auto post = [this](int id) {
        window->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
    };
    MessageBoxScript::Expect("network down", wxOK);
    post(kelvo_event::NetworkStatus);
    PumpUntil([] { return MessageBoxScript::Shown().size() == 1; });

    post(kelvo_event::DialerLinkUp);
    EXPECT_TRUE(PumpUntil([&] { return link != nullptr && DialupCount() == 1; }));
    MessageBoxScript::Expect("network up", wxOK);
    post(kelvo_event::NetworkStatus);
    PumpUntil([] { return MessageBoxScript::Shown().size() == 2; });
    post(kelvo_event::DialerLinkDown);
    EXPECT_TRUE(PumpUntil([&] { return link == nullptr; }));

    std::vector<MessageBoxScript::Box> boxes = MessageBoxScript::Shown();
    ASSERT_EQ(2u, boxes.size());
    for (const auto& box : boxes) {
        EXPECT_EQ("Message", box.caption);
        EXPECT_EQ(wxOK | wxCENTRE, box.style);
    }
    EXPECT_EQ((std::vector<std::string>{Notice(1), Notice(2)}), notices.Datagrams(2));
}

TEST_F(CommandPort, ListensOnLoopbackOnlyAndATakenPortIsNoError)
{
    // The listening socket's local address, from the kernel's table.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char hex[16];
    std::snprintf(hex, sizeof hex, ":%04X", port->Port());
    std::string local;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (state == "0A" && address.size() > 5 && address.substr(address.size() - 5) == hex)
            local = address;
    }
    EXPECT_EQ(std::string("0100007F") + hex, local);

    CCommandPort second(window, link);
    EXPECT_FALSE(second.StartCommandServer(port->Port()));
    EXPECT_EQ(0, second.Port());
}

TEST_F(CommandPort, ClientsBeyondTheBoundAreClosedAndTheRestServed)
{
    std::vector<std::unique_ptr<LineClient>> clients;
    // One by one: the listening queue is short.
    for (size_t i = 1; i <= CCommandPort::MaxClients; ++i) {
        clients.push_back(std::make_unique<LineClient>(port->Port()));
        ASSERT_TRUE(PumpUntil([&] { return port->ClientCount() == i; }));
    }

    LineClient extra(port->Port());
    EXPECT_TRUE(extra.ClosedByPeer());
    EXPECT_EQ(CCommandPort::MaxClients, port->ClientCount());
    EXPECT_EQ("network down", clients.back()->Ask("status\r\n"));

    // A client that goes makes room for the next.
    clients.front()->Close();
    ASSERT_TRUE(PumpUntil([&] { return port->ClientCount() == CCommandPort::MaxClients - 1; }));
    LineClient next(port->Port());
    EXPECT_EQ("network down", next.Ask("status\r\n"));
}

TEST_F(CommandPort, SilentClientsAreClosedUnlessADialerLinkIsHeld)
{
    CCommandPort::SetIdleSeconds(2);
    LineClient talker(port->Port());
    LineClient silent(port->Port());
    ASSERT_TRUE(PumpUntil([&] { return port->ClientCount() == 2; }));
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        EXPECT_EQ("network down", talker.Ask("status\r\n"));
        closed = silent.ClosedByPeer(200);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ("network down", talker.Ask("status\r\n"));
    EXPECT_EQ(1u, port->ClientCount());

    // While a link is held nobody is closed for silence, and the port's own close is no lost
    // connection: the link stays.
    DialUpWithType(1);
    EXPECT_EQ("connected 60", talker.Ask("dialup\r\n"));
    LineClient quiet(port->Port());
    EXPECT_FALSE(quiet.ClosedByPeer(3 * 2000));
    EXPECT_EQ("disconnected", talker.Ask("hangup\r\n"));
    EXPECT_TRUE(quiet.ClosedByPeer(10000));
    EXPECT_EQ(nullptr, link);
}

TEST_F(CommandPort, NoSpinningWhileDescriptorsRunOut)
{
    LineClient first(port->Port());
    EXPECT_EQ("network down", first.Ask("status\r\n"));

    // Every descriptor taken, then a client connects: the kernel queues it, the port cannot
    // accept it.
    kelvo::test::DescriptorShortage shortage(port->Port());
    long before = kelvo::test::ProcessCpuMicros();
    PumpUntil([] { return false; }, 1000);
    long after = kelvo::test::ProcessCpuMicros();
    shortage.Give();
    int waiting = shortage.client;
    ASSERT_GE(waiting, 0);

    EXPECT_EQ(EMFILE, shortage.error);
    ASSERT_EQ(0, shortage.connected);
    // A loop that spins uses the whole second; waiting uses next to nothing.
    EXPECT_LT(after - before, 300000L);

    // Once descriptors are free again the waiting client is served, and so is the first.
    ASSERT_EQ(8, send(waiting, "status\r\n", 8, MSG_NOSIGNAL));
    std::string reply;
    PumpUntil([&] {
        char chunk[64];
        ssize_t n = recv(waiting, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            reply.append(chunk, static_cast<size_t>(n));
        return reply.find("\r\n") != std::string::npos;
    }, 10000);
    close(waiting);
    EXPECT_EQ("network down\r\n", reply);
    EXPECT_EQ("network down", first.Ask("status\r\n"));
}
