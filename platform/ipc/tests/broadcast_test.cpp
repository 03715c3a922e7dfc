/*
 * Exercises broadcast messages between processes over real sockets and real forked processes. A
 * test that needs a second process runs a lambda in a forked child, which sends back its findings
 * as text for the parent to compare with what it sent or registered itself. A child that listens
 * must open its listener and signal readiness before the parent sends, since a broadcast reaches
 * only listeners that exist at that moment. Checks that nothing arrives use a short receive
 * timeout, and recorders show which calls went out, whether or not a listener heard them.
 */
#include "platform/ipc/broadcast.h"
#include "platform/ipc/broadcastlistener.h"
#include "platform/ipc/broadcastrecorder.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::ipc::BroadcastListener;
using platform::ipc::BroadcastMessage;
using platform::ipc::BroadcastRecorder;

namespace {

// A child process that runs a body and reports through a pipe; it ends with _exit, so no test
// machinery runs twice. The body may signal readiness with one byte on its ready pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int ready = -1;

    template <typename Body>
    explicit Child(Body body)
    {
        int o[2], r[2];
        if (pipe(o) != 0 || pipe(r) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(o[0]);
            close(r[0]);
            std::string text = body(r[1]);
            ssize_t ignored = write(o[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        }
        // The parent must drop its copies of the write ends: otherwise the reads in WaitReady and
        // Collect would never see end of file once the child is gone, and would block.
        close(o[1]);
        close(r[1]);
        out = o[0];
        ready = r[0];
    }

    // Blocks until the child writes its byte. A '0' (its listener did not open) and end of file
    // (it ended without signalling) both give false.
    bool WaitReady()
    {
        char c = 0;
        return read(ready, &c, 1) == 1 && c == '1';
    }

    // Reads until the child's exit closes the pipe, then reaps it, so the child has ended when
    // this returns. Call it once, and after WaitReady, because it closes both descriptors.
    std::string Collect()
    {
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(out);
        close(ready);
        int status = 0;
        waitpid(pid, &status, 0);
        return text;
    }
};

}  // namespace

TEST(RegisterWindowMessage, NamesMapToStableNumbersAcrossProcesses)
{
    UINT a = RegisterWindowMessageA("KELVO_BCASE_MESSAGE");
    UINT b = RegisterWindowMessageA("OTHER_MESSAGE");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, RegisterWindowMessageA("KELVO_BCASE_MESSAGE"));
    EXPECT_EQ(a, RegisterWindowMessageA("kelvo_bcase_message"));  // names ignore case
    EXPECT_EQ(0u, RegisterWindowMessageA(""));
    EXPECT_EQ(0u, RegisterWindowMessageA(nullptr));

    // The child looks up a name the parent registered and adds a new one, which must get the next
    // number. If b is 0xC005, it reports "49157 49158", and the parent then gets 49158 for
    // "third", though only the child had registered it. A name registered elsewhere in between
    // would break the b + 1.
    Child c([](int) {
        return std::to_string(RegisterWindowMessageA("OTHER_MESSAGE")) + " " +
               std::to_string(RegisterWindowMessageA("THIRD"));
    });
    std::string child = c.Collect();
    EXPECT_EQ(std::to_string(b) + " " + std::to_string(b + 1), child);
    EXPECT_EQ(b + 1, RegisterWindowMessageA("third"));
}

TEST(Broadcast, ReachesListenerOfAnotherProcessButNotTheSender)
{
    UINT msg = RegisterWindowMessageA("KELVO_BCASE_MESSAGE");
    BroadcastListener own;
    ASSERT_TRUE(own.IsOpen()) << own.Error();

    Child c([](int readyFd) {
        BroadcastListener l;
        char ok = l.IsOpen() ? '1' : '0';
        ssize_t ignored = write(readyFd, &ok, 1);
        (void)ignored;
        BroadcastMessage m;
        // The limit turns a lost message into a failed comparison in the parent instead of a hang
        // in Collect.
        if (!l.Receive(m, 5000))
            return std::string("timeout");
        return std::to_string(m.msg) + " " + std::to_string(m.wParam) + " " +
               std::to_string(m.lParam) + " " + std::to_string(m.flags) + " " +
               std::to_string(m.senderPid);
    });
    ASSERT_TRUE(c.WaitReady());

    DWORD recipients = BSM_APPLICATIONS;
    EXPECT_EQ(1, BroadcastSystemMessageA(BSF_IGNORECURRENTTASK, &recipients, msg, 2, 0));
    EXPECT_EQ(std::to_string(msg) + " 2 0 " + std::to_string(BSF_IGNORECURRENTTASK) + " " +
                  std::to_string(getpid()),
              c.Collect());

    BroadcastMessage m;
    EXPECT_FALSE(own.Receive(m, 50)) << "the sender's own listener must be left out";

    // Without the flag the sender's listeners hear it too.
    EXPECT_EQ(1, BroadcastSystemMessageA(0, &recipients, msg, 7, -3));
    // The child was reaped in Collect, so only this process's listener is left to hear the second
    // message. The negative lParam checks that the sign survives the trip.
    ASSERT_TRUE(own.Receive(m, 1000));
    EXPECT_EQ(7u, m.wParam);
    EXPECT_EQ(-3, m.lParam);
}

TEST(Broadcast, RecipientsWithoutApplicationsReachNoListener)
{
    BroadcastListener own;
    ASSERT_TRUE(own.IsOpen());
    BroadcastRecorder rec;
    DWORD drivers = BSM_VXDS | BSM_NETDRIVER;
    // Without BSM_APPLICATIONS among the recipients the call still succeeds with 1, yet nothing is
    // delivered to the listener.
    EXPECT_EQ(1, BroadcastSystemMessageA(0, &drivers, 0xC123, 1, 0));
    BroadcastMessage m;
    EXPECT_FALSE(own.Receive(m, 50));
    EXPECT_EQ(1, BroadcastSystemMessageA(0, nullptr, 0xC123, 1, 0));  // all components
    EXPECT_TRUE(own.Receive(m, 1000));
    // Message number 0 is refused with -1 and not recorded, so three calls leave a count of 2.
    EXPECT_EQ(-1, BroadcastSystemMessageA(0, nullptr, 0, 1, 0));
    EXPECT_EQ(2u, rec.Messages().size());  // the recorder sees every call that went out
}

TEST(Broadcast, SocketOfAListenerThatDiedIsRemoved)
{
    // A socket file left by a process that did not clean up: nobody reads it any more.
    std::string stale = platform::ipc::BroadcastFolder() + "/999999-1.sock";
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // Closing a bound Unix socket does not remove its file, so the path now names a socket without
    // a reader.
    close(fd);

    BroadcastListener live;
    EXPECT_EQ(1, BroadcastSystemMessageA(0, nullptr, 0xC001, 5, 0));
    struct stat st;
    // The file must be gone once the broadcast has returned, and the dead socket must not keep the
    // message from the live listener.
    EXPECT_NE(0, stat(stale.c_str(), &st));
    BroadcastMessage m;
    EXPECT_TRUE(live.Receive(m, 1000));
    EXPECT_EQ(5u, m.wParam);
}

TEST(Broadcast, RecorderSeesEveryMessageOfTheProcess)
{
    BroadcastRecorder rec;
    {
        BroadcastRecorder other;
        DWORD apps = BSM_APPLICATIONS;
        BroadcastSystemMessageA(BSF_IGNORECURRENTTASK, &apps, 0xC010, 2, 0);
        EXPECT_EQ(1u, other.Messages().size());
    }
    BroadcastSystemMessageA(0, nullptr, 0xC010, 1, 9);
    // The outer recorder holds both messages, in sending order: the one it shared with the inner
    // recorder and the one sent after that was destroyed. BSF_IGNORECURRENTTASK hides nothing from
    // a recorder.
    ASSERT_TRUE(rec.WaitForCount(2, kelvo::test::Scaled(100)));
    auto all = rec.Messages();
    EXPECT_EQ(2u, all[0].wParam);
    EXPECT_EQ(BSF_IGNORECURRENTTASK, all[0].flags);
    EXPECT_EQ(9, all[1].lParam);
    rec.Clear();
    EXPECT_FALSE(rec.WaitForCount(1, kelvo::test::Scaled(10)));
}

TEST(Broadcast, ListenerSkipsForeignDatagrams)
{
    BroadcastListener l;
    ASSERT_TRUE(l.IsOpen());
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, l.Path().c_str());
    // The full count of 5 shows that the datagram was accepted for the listener's socket, so the
    // failed Receive below means it was discarded, not that it never arrived.
    ASSERT_EQ(5, sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    close(fd);
    BroadcastMessage m;
    EXPECT_FALSE(l.Receive(m, 50));
}
