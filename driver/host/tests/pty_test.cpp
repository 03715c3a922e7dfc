// tarnser-host --pty COMn: a terminal program (Python's serial here) on the bridge's
// pseudo-terminal exchanges bytes with the peer on the port's line, at the rate it set.
#include "driver/host/tests/hostprocess.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using hosttest::HostProcess;

TEST(HostPtyTest, PythonSerialOnTheBridgeReachesThePortsLinePeerAtItsRate)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=2", "--pty", "COM2"})) << host.Log();
    ASSERT_EQ(1u, host.Output().size());
    const std::string prefix = "pty COM2 ";
    ASSERT_EQ(0u, host.Output()[0].find(prefix)) << host.Output()[0];
    const std::string terminal = host.Output()[0].substr(prefix.size());

    int peer = open(hosttest::LinePath("TW1000001", 1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    termios tio;
    ASSERT_EQ(0, tcgetattr(peer, &tio));
    cfmakeraw(&tio);
    tcsetattr(peer, TCSANOW, &tio);

    std::string script = kelvo::test::TempPath("term.py");
    kelvo::test::WriteFile(script,
                           "import serial, sys\n"
                           "s = serial.Serial(sys.argv[1], 38400, timeout=20)\n"
                           "s.write(b'hello line')\n"
                           "s.flush()\n"
                           "got = s.read(13)\n"
                           "sys.stdout.write(got.decode('latin-1'))\n");
    std::string printed;
    int status = -1;
    std::thread terminalProgram(
        [&] { status = kelvo::test::RunCommand("/usr/bin/python3 '" + script + "' '" + terminal + "'", &printed); });

    std::string got;
    for (int i = 0; i < 3000 && got.size() < 10; ++i) {
        pollfd p = {peer, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char b[64];
            ssize_t n = read(peer, b, sizeof b);
            if (n > 0)
                got.append(b, size_t(n));
        }
    }
    EXPECT_EQ("hello line", got);
    // The rate the program set is the port's: the line runs at it.
    ASSERT_EQ(0, tcgetattr(peer, &tio));
    EXPECT_EQ(speed_t(B38400), cfgetospeed(&tio));
    ASSERT_EQ(13, write(peer, "from the line", 13));
    terminalProgram.join();
    close(peer);
    EXPECT_EQ(0, status);
    EXPECT_EQ("from the line", printed);
    EXPECT_EQ(0, host.Stop());
    EXPECT_NE(std::string::npos, host.Log().find("leak report: clean")) << host.Log();
}
