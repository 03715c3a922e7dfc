// The host's socket against clients that do not keep to the protocol, and against other users.
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devices.h"
#include "platform/devices/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wire = platform::devices::wire;

namespace {

// Each call makes a connection of its own, which the caller must close; a negative result means
// none was made.
int Connect()
{
    return wire::Connect(platform::devices::SocketPath());
}

// Sends one request on a new connection; the reply's status, or -1 when the host hung up.
int64_t Ask(const wire::Message& request, int fd = -1)
{
    // A given fd stays open after the reply, so a file opened on it is there for the next request;
    // only a connection made here is closed here.
    bool own = fd < 0;
    if (own)
        fd = Connect();
    wire::Message reply;
    bool ok = fd >= 0 && wire::Send(fd, request) && wire::Receive(fd, reply);
    if (own && fd >= 0)
        close(fd);
    // The reply carries its status in op; 64 bits keep -1 apart from every 32-bit status.
    return ok ? int64_t(reply.op) : -1;
}

}  // namespace

TEST(HostProtocolTest, RequestsOutsideTheProtocolAreRefusedAndTheHostServesOn)
{
    hosttest::HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    struct Case {
        const char* what;
        uint32_t op;
        std::string payload;
        int64_t status;
    } firsts[] = {
        {"a read before any open", wire::kRead, "", wire::kStatusInvalidParameter},
        {"a name outside \\\\.\\", wire::kOpen, "\\Device\\USBSERIAL001", wire::kStatusInvalidParameter},
        {"an empty name", wire::kOpen, "", wire::kStatusInvalidParameter},
        {"a name too long", wire::kOpen, "\\\\.\\" + std::string(300, 'A'), wire::kStatusInvalidParameter},
        {"a device that does not exist", wire::kOpen, "\\\\.\\USBSERIAL009", wire::kStatusObjectNameNotFound},
        {"an unknown command", wire::kCommand, "fly", wire::kStatusInvalidParameter},
    };
    // Each case gets a fresh connection with no file open, and a hang-up fails it too, since -1
    // matches no expected status.
    for (const Case& c : firsts) {
        SCOPED_TRACE(c.what);
        wire::Message m;
        m.op = c.op;
        m.payload = c.payload;
        EXPECT_EQ(c.status, Ask(m));
    }
    // On an open file: lengths over the bounds and unknown operations.
    int fd = Connect();
    wire::Message open;
    open.op = wire::kOpen;
    open.payload = "\\\\.\\USBSERIAL001";
    ASSERT_EQ(int64_t(wire::kStatusSuccess), Ask(open, fd));
    wire::Message m;
    m.op = wire::kRead;
    m.a = 0xFFFFFFFFu;
    EXPECT_EQ(int64_t(wire::kStatusInvalidParameter), Ask(m, fd));
    m.op = wire::kControl;
    m.a = 0x222004;
    // One past kMaxPayload, the smallest value over the bound.
    m.b = wire::kMaxPayload + 1;
    EXPECT_EQ(int64_t(wire::kStatusInvalidParameter), Ask(m, fd));
    // m still holds the values refused above, so the different status shows that the operation
    // itself is what is refused here.
    m.op = 99;
    EXPECT_EQ(int64_t(wire::kStatusInvalidDeviceRequest), Ask(m, fd));
    // A message over the bounds ends the connection, and with it the file.
    uint32_t header[5] = {0xFFFFFFF0u, 1, wire::kWrite, 0, 0};
    // Sent raw, as the header alone: 5 words, 20 bytes. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the test program.
    ASSERT_EQ(ssize_t(sizeof header), send(fd, header, sizeof header, MSG_NOSIGNAL));
    char b;
    // 0 is an orderly close; a reply would give 1 and an error -1.
    EXPECT_EQ(0, recv(fd, &b, 1, 0));
    close(fd);
    HANDLE h = CreateFileA("\\\\.\\USBSERIAL001", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    CloseHandle(h);
    EXPECT_EQ(0, host.Stop());
}

TEST(HostProtocolTest, AnotherUserReachesNoHost)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    hosttest::HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it never runs the destructor of its copy of
    // host or the rest of the test.
    if (child == 0) {
        // The group goes first: after setuid the process may no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        HANDLE h = CreateFileA("\\\\.\\USBSERIAL001", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Exit status 0 is the expected refusal, 1 an open that succeeded or failed otherwise, 2 a
        // user change that failed.
        _exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // WEXITSTATUS has a meaning only after a normal exit.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, host.Stop());
}
