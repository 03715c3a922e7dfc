// A Port Flags setting made with the adapter utility reaches the driver: a port whose Remap Baud
// box was ticked runs its line at 230400 bit/s when a program asks for 1200 after opening it
// again; the other port keeps 1200.
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devices.h"
#include "platform/serial/serial.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portflagsdlg.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

const char kAdapter[] = "PF0000001";

// The line's far end: the adapter's pseudo-terminal.
struct LinePeer {
    int fd = -1;
    explicit LinePeer(const std::string& path) { fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }
    ~LinePeer()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string Read(size_t n)
    {
        std::string got;
        for (int i = 0; i < 3000 && got.size() < n; ++i) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char b[256];
                ssize_t k = read(fd, b, sizeof b);
                if (k > 0)
                    got.append(b, size_t(k));
            }
        }
        return got;
    }
    speed_t Speed()
    {
        termios tio;
        return tcgetattr(fd, &tio) == 0 ? cfgetospeed(&tio) : 0;
    }
};

// Opens the port, asks for 1200 bit/s and sends a few bytes; the line's speed.
speed_t LineSpeedAt1200(const std::string& com, int port)
{
    LinePeer peer(hosttest::LinePath(kAdapter, port));
    EXPECT_GE(peer.fd, 0);
    termios raw;
    if (tcgetattr(peer.fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(peer.fd, TCSANOW, &raw);
    }
    HANDLE h = CreateFileA(com.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DCB dcb;
    EXPECT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 1200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    EXPECT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "remap", 5, &done, nullptr)) << GetLastError();
    EXPECT_EQ(peer.Read(5), "remap");
    speed_t speed = peer.Speed();
    CloseHandle(h);
    return speed;
}

TEST(PortFlagsThroughTheDriver, RemapBaudRunsA1200RequestAt230400AfterTheNextOpen)
{
    OsFlags = OS_NT | OS_NT5;
    hosttest::HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", std::string("classic:serial=") + kAdapter + ",ports=2"})) << host.Log();

    auto* device = new CTarnwick(TARNWICK_TYPE_SERIAL);
    CTarnwickUnit unit;
    unit.Add(device);
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return device->QueryDevice(1); })) << host.Log();
    std::string com1 = "COM" + std::string(device->m_strComNumber[0].GetString());
    std::string com2 = "COM" + std::string(device->m_strComNumber[1].GetString());
    EXPECT_EQ(LineSpeedAt1200(com1, 0), speed_t(B1200));

    // The Port Flags dialog's Update with Remap Baud ticked in row 1.
    CPortFlagsDlg dialog;
    dialog.m_pUnit = &unit;
    dialog.LoadUnit();
    std::vector<CPortFlagsModel::RowState> rows;
    for (int r = 0; r < dialog.m_model.Rows(); ++r)
        rows.push_back(dialog.m_model.StateOfRow(r));
    ASSERT_EQ(rows.size(), 2u);
    rows[0].checked[CPortFlagsModel::RemapBaud] = true;
    ASSERT_TRUE(dialog.m_model.ReadBack(rows));
    dialog.m_model.Save(OsFlags, dialog.m_strService, [] { ADD_FAILURE() << "PortFlags not written"; });

    EXPECT_EQ(LineSpeedAt1200(com1, 0), speed_t(B230400));
    EXPECT_EQ(LineSpeedAt1200(com2, 1), speed_t(B1200));
    delete device;
    EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
