// The link holder of other programs, used the way the main window uses it: "dialup" makes one
// and connects it, "hangup" says good-bye and ends it. What is left of the link afterwards
// depends on the connection and Connection/leaveopen; the end is always announced.
#include "link_fixture.h"

#include "kelvo/clients/externaldialerthread.h"
#include "platform/ipc/broadcastrecorder.h"
#include "platform/ipc/namedmutex.h"

#include <wx/init.h>

#include <chrono>

using namespace linktest;

namespace {

wxInitializer g_wx;

using Clock = std::chrono::steady_clock;

class ExternalDialer : public LinkTest {
protected:
    // "hangup": BYE, the link's end, and the thread asked to end; waits for the end of the
    // session (its notice). Returns how long that took.
    long HangUp(CExternalDialerThread* link, platform::ipc::BroadcastRecorder& broadcasts,
                bool byeSent = true)
    {
        size_t before = broadcasts.Messages().size();
        std::string message;
        auto start = Clock::now();
        EXPECT_EQ(byeSent, link->HangUp(message)) << message;
        EXPECT_TRUE(broadcasts.WaitForCount(before + 1, kelvo::test::Scaled(30000)));
        EXPECT_EQ(2u, broadcasts.Messages().back().wParam);
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
};

}  // namespace

TEST_F(ExternalDialer, HoldAndReleaseByConnectionAndLeaveOpen)
{
    const struct {
        const char* what;
        const char* connection;
        bool leaveOpen;
        size_t linksWhileHeld;
        size_t linksAfter;
    } cases[] = {
        {"network: only the socket closes", "Network Connection", false, 0, 0},
        {"network with leave-open: the same", "Network Connection", true, 0, 0},
        {"dial-up: hung up at the end", "Satphone", false, 1, 0},
        {"dial-up with leave-open: stays up", "Satphone", true, 1, 1},
    };
    for (const auto& c : cases) {
        Configure([&](CRegistry& r) {
            r.Connection.connection = c.connection;
            r.Connection.leaveopen = c.leaveOpen;
        });
        size_t before = sim.Commands().size();
        platform::ipc::BroadcastRecorder broadcasts;

        CExternalDialerThread* link = new CExternalDialerThread;
        EXPECT_TRUE(link->IsRunning()) << c.what;
        std::string message;
        EXPECT_TRUE(link->TryConnectAndLogin(message)) << c.what << ": " << message;
        EXPECT_EQ(c.linksWhileHeld, DialupCount()) << c.what;
        EXPECT_EQ(c.linksWhileHeld == 1, IsDialupConnected()) << c.what;

        long ms = HangUp(link, broadcasts);
        EXPECT_LT(ms, 10000) << c.what << ": the thread ends at its next wait step";
        EXPECT_EQ(c.linksAfter, DialupCount()) << c.what;
        EXPECT_EQ(nullptr, CDialupLink::DeviceLock()) << c.what << ": the session's lock goes";
        EXPECT_TRUE(WaitFor([&] { return sim.Commands().size() >= before + 2; })) << c.what;
        std::vector<std::string> commands = sim.Commands();
        EXPECT_EQ("login bob pw 2.34 1 0", commands.at(before)) << c.what;
        EXPECT_EQ("BYE", commands.at(before + 1)) << c.what;

        // A dial announced itself with 1, the end with 2.
        std::vector<WPARAM> notices;
        for (const auto& m : broadcasts.Messages())
            notices.push_back(m.wParam);
        const std::vector<WPARAM> expected =
            c.linksWhileHeld ? std::vector<WPARAM>{1, 2} : std::vector<WPARAM>{2};
        EXPECT_EQ(expected, notices) << c.what;

        // The serial device is free for a companion program at once.
        platform::ipc::NamedMutex device(CDialupLink::DeviceLockName);
        EXPECT_EQ(platform::ipc::NamedMutex::WaitResult::Acquired, device.Wait(0)) << c.what;
        device.Release();

        try {
            HangUpAllDialups();
        } catch (CBlockingSocketException* e) {
            delete e;
        }
    }
}

TEST_F(ExternalDialer, AFailedConnectionKeepsTheHolderUntilHangup)
{
    SimFaults refuse;
    refuse.refuseLogin = "ERROR no such account";
    sim.SetFaults(refuse);
    platform::ipc::BroadcastRecorder broadcasts;
    CExternalDialerThread* link = new CExternalDialerThread;
    std::string message;
    EXPECT_FALSE(link->TryConnectAndLogin(message));
    EXPECT_EQ("ERROR no such account\r", message);
    // It still waits, held, until the hang-up ends it.
    wxThread::Sleep(300);
    EXPECT_TRUE(link->IsRunning());
    HangUp(link, broadcasts);
    sim.SetFaults({});

    // A dial that fails: the message says why, and nothing stays dialled.
    UseDialup(false);
    RewriteEntry([](platform::dialup::PhonebookEntry& e) {
        e.fails = true;
        e.failAtState = RASCS_ConnectDevice;
        e.failError = 678;
    });
    link = new CExternalDialerThread;
    EXPECT_FALSE(link->TryConnectAndLogin(message));
    EXPECT_EQ(0u, message.find("Dialup Error 678 : ")) << message;
    EXPECT_TRUE(link->IsRunning());
    // Nothing to say good-bye to: the failure is the message, the end goes on.
    HangUp(link, broadcasts, false);
    EXPECT_EQ(0u, DialupCount());
    EXPECT_EQ(nullptr, CDialupLink::DeviceLock());
}

TEST_F(ExternalDialer, AHangUpIsOverBeforeTheNextDialup)
{
    // A companion program hangs up and dials again at once: the first link's end is complete
    // when "hangup" has been answered, so its late close cannot take the new link down and
    // its notice cannot follow the new dial's.
    UseDialup(false);
    platform::ipc::BroadcastRecorder broadcasts;
    std::string message;

    CExternalDialerThread* first = new CExternalDialerThread;
    ASSERT_TRUE(first->TryConnectAndLogin(message)) << message;
    ASSERT_TRUE(first->HangUp(message)) << message;
    // Nothing is left to end later: the session has ended and the link is down.
    EXPECT_EQ(2u, broadcasts.Messages().size());
    EXPECT_EQ(0u, DialupCount());

    CExternalDialerThread* second = new CExternalDialerThread;
    ASSERT_TRUE(second->TryConnectAndLogin(message)) << message;
    // Longer than the first thread's wait step: an end still on its way would have come.
    wxThread::Sleep(3 * CExternalDialerThread::WaitStepMs);
    EXPECT_EQ(1u, DialupCount());
    EXPECT_TRUE(IsDialupConnected());

    std::vector<WPARAM> notices;
    for (const auto& m : broadcasts.Messages())
        notices.push_back(m.wParam);
    EXPECT_EQ((std::vector<WPARAM>{1, 2, 1}), notices);

    ASSERT_TRUE(second->HangUp(message)) << message;
    EXPECT_EQ(4u, broadcasts.Messages().size());
    EXPECT_EQ(2u, broadcasts.Messages().back().wParam);
    EXPECT_EQ(0u, DialupCount());
}
