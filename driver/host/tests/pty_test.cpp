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

    hosttest::LinePeer peer(hosttest::LinePath("TW1000001", 1));
    ASSERT_GE(peer.fd, 0);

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

    EXPECT_EQ("hello line", peer.Read(10));
    // The rate the program set is the port's: the line runs at it.
    EXPECT_EQ(unsigned(B38400), peer.Speed());
    ASSERT_EQ(13, write(peer.fd, "from the line", 13));
    terminalProgram.join();
    EXPECT_EQ(0, status);
    EXPECT_EQ("from the line", printed);
    EXPECT_EQ(0, host.Stop());
    EXPECT_NE(std::string::npos, host.Log().find("leak report: clean")) << host.Log();
}
