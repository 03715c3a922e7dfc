// COM ports of simulated adapters reached through a real tarnser-host process with the serial
// functions, a real peer on each port's line (its pseudo-terminal); plug and unplug while
// handles are open; the port table while the host runs and after it.
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devices.h"
#include "platform/registry/registry.h"
#include "platform/serial/comportmap.h"
#include "platform/serial/serial.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using hosttest::HostProcess;

namespace {

HANDLE OpenPort(const std::string& name)
{
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string DosDevices()
{
    char list[4096];
    DWORD n = QueryDosDeviceA(nullptr, list, sizeof list);
    std::string names;
    for (DWORD i = 0; i + 1 < n; ++i)
        names += list[i] ? list[i] : ' ';
    while (!names.empty() && names.back() == ' ')
        names.pop_back();
    return names;
}

std::string SerialCommEntry(const std::string& com)
{
    std::string entry;
    return platform::ComPortMap::Lookup(com, entry) == ERROR_SUCCESS ? entry : "";
}

}  // namespace

TEST(ComPortTest, BytesGoBothWaysBetweenAProgramAndThePortsLinePeer)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=2", "--adapter", "ti:serial=TI1000001,ports=2"}))
        << host.Log();
    // Classic ports first (COM1, COM2), then the TI adapter's (COM3, COM4).
    struct Case {
        const char* com;
        const char* adapter;
        int port;
    } cases[] = {{"COM2", "TW1000001", 1}, {"\\\\.\\COM4", "TI1000001", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com);
        hosttest::LinePeer peer(hosttest::LinePath(c.adapter, c.port));
        ASSERT_GE(peer.fd, 0);
        HANDLE h = OpenPort(c.com);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
        DCB dcb;
        ASSERT_TRUE(GetCommState(h, &dcb)) << GetLastError();
        dcb.BaudRate = 19200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
        DCB back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(19200u, back.BaudRate);
        COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 5000, 0, 5000};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
        ASSERT_TRUE(EscapeCommFunction(h, SETDTR));

        DWORD done = 0;
        ASSERT_TRUE(WriteFile(h, "to the peer", 11, &done, nullptr)) << GetLastError();
        EXPECT_EQ(11u, done);
        EXPECT_EQ("to the peer", peer.Read(11));
        EXPECT_EQ(unsigned(B19200), peer.Speed());

        ASSERT_EQ(13, write(peer.fd, "from the peer", 13));
        std::string got;
        for (int i = 0; i < 20 && got.size() < 13; ++i) {
            char buffer[64];
            ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr)) << GetLastError();
            got.append(buffer, done);
        }
        EXPECT_EQ("from the peer", got);
        COMSTAT stat;
        DWORD errors = 0;
        EXPECT_TRUE(ClearCommError(h, &errors, &stat));
        EXPECT_EQ(0u, stat.cbInQue);
        EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR));
        EXPECT_TRUE(FlushFileBuffers(h));

        // A read that waits holds up neither this handle's other calls nor another client.
        COMMTIMEOUTS forever = {0, 0, 0, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(h, &forever));
        std::string waited;
        std::thread reader([&] {
            char buffer[8];
            DWORD n = 0;
            if (ReadFile(h, buffer, 5, &n, nullptr))
                waited.assign(buffer, n);
        });
        DCB during;
        EXPECT_TRUE(GetCommState(h, &during));
        HANDLE device = OpenPort("\\\\.\\USBSERIAL001");
        EXPECT_NE(INVALID_HANDLE_VALUE, device) << GetLastError();
        CloseHandle(device);
        ASSERT_EQ(5, write(peer.fd, "later", 5));
        reader.join();
        EXPECT_EQ("later", waited);

        // One program at a time on a port.
        HANDLE second = OpenPort(c.com);
        EXPECT_EQ(INVALID_HANDLE_VALUE, second);
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
        EXPECT_TRUE(CloseHandle(h));
        h = OpenPort(c.com);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
        CloseHandle(h);
    }
    EXPECT_EQ(0, host.Stop());
}

TEST(ComPortTest, ThePortTableFollowsTheAdaptersAndIsCleanedAtExit)
{
    // An entry of a kernel device left by an earlier run goes at the start.
    ASSERT_EQ(ERROR_SUCCESS, platform::ComPortMap::Register("COM7", "\\Device\\TarnSer99"));
    // The driver writes its event-log entries.
    HKEY service;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &service, nullptr));
    DWORD level = 1;
    RegSetValueExA(service, "TarnEventLogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    RegCloseKey(service);
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=2"})) << host.Log();
    // The socket: the user's own, and only there.
    struct stat st;
    ASSERT_EQ(0, stat(platform::devices::SocketPath().c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("", SerialCommEntry("COM7"));
    EXPECT_EQ("COM1 COM2", DosDevices());
    char target[256];
    ASSERT_NE(0u, QueryDosDeviceA("COM2", target, sizeof target));
    EXPECT_EQ(0, std::strncmp(target, "\\Device\\", 8)) << target;

    std::string out;
    ASSERT_EQ(0, hosttest::HostCommand({"plug", "ti:serial=TI1000001,ports=2"}, &out)) << out;
    EXPECT_EQ("COM1 COM2 COM3 COM4", DosDevices());
    ASSERT_EQ(0, hosttest::HostCommand({"unplug", "TW1000001"}, &out)) << out;
    EXPECT_EQ("COM3 COM4", DosDevices());
    HANDLE h = OpenPort("COM1");
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // Back on the same root port, the ports keep their names.
    ASSERT_EQ(0, hosttest::HostCommand({"replug", "TW1000001"}, &out)) << out;
    EXPECT_EQ("COM3 COM4 COM1 COM2", DosDevices());
    // Commands the host refuses.
    EXPECT_EQ(1, hosttest::HostCommand({"unplug", "TW9999999"}, &out));
    EXPECT_NE(std::string::npos, out.find("no adapter TW9999999")) << out;
    EXPECT_EQ(1, hosttest::HostCommand({"plug", "classic:serial=TW1000001"}, &out));
    EXPECT_EQ(1, hosttest::HostCommand({"plug", "usb:ports=2"}, &out));
    EXPECT_EQ(2, hosttest::HostCommand({"jump"}, &out));

    EXPECT_EQ(0, host.Stop());
    std::string log = host.Log();
    EXPECT_NE(std::string::npos, log.find("dropped SERIALCOMM entry \\Device\\TarnSer99")) << log;
    // The entries with their message text (the driver cuts the adapter's text at 31 characters).
    EXPECT_NE(std::string::npos, log.find("USBSERIAL001: USB Serial Adapter SN[TW1000001 has been connected.")) << log;
    EXPECT_NE(std::string::npos, log.find("USBSERIAL001: USB Serial Adapter SN[TW1000001 has been removed.")) << log;
    EXPECT_NE(std::string::npos, log.find("USBSERIAL002: USB Serial Adapter SN[TI1000001 has been connected.")) << log;
    EXPECT_NE(std::string::npos, log.find("leak report: clean")) << log;
    // No host: no kernel device in the list, nor in the table.
    EXPECT_EQ("", DosDevices());
    for (const char* com : {"COM1", "COM2", "COM3", "COM4"})
        EXPECT_EQ("", SerialCommEntry(com)) << com;
}

TEST(ComPortTest, AnAdapterUnpluggedUnderOpenHandlesFailsTheDevicesCallsAndAClosedPortsReadEnds)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=2"})) << host.Log();
    HANDLE com = OpenPort("COM1");
    ASSERT_NE(INVALID_HANDLE_VALUE, com) << GetLastError();
    HANDLE device = OpenPort("\\\\.\\USBSERIAL001");
    ASSERT_NE(INVALID_HANDLE_VALUE, device) << GetLastError();
    COMMTIMEOUTS t = {0, 0, 0, 0, 0};  // a read that waits for ever
    ASSERT_TRUE(SetCommTimeouts(com, &t));
    DWORD readError = 0;
    BOOL readResult = TRUE;
    std::thread reader([&] {
        char b[16];
        DWORD n = 0;
        readResult = ReadFile(com, b, sizeof b, &n, nullptr);
        readError = GetLastError();
    });
    std::string out;
    ASSERT_EQ(0, hosttest::HostCommand({"unplug", "TW1000001"}, &out)) << out;
    // The adapter device is gone under its handle; the port device stays for the adapter's
    // return (the driver keeps ports of a departed adapter).
    DWORD done = 0;
    DWORD lines = 0;
    EXPECT_TRUE(GetCommModemStatus(com, &lines)) << GetLastError();
    unsigned char descriptor[18];
    EXPECT_FALSE(DeviceIoControl(device, 0x222004, nullptr, 0, descriptor, sizeof descriptor, &done, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED), GetLastError());
    // The read that waits ends when its handle is closed, as on Windows.
    EXPECT_TRUE(CloseHandle(com));
    reader.join();
    EXPECT_FALSE(readResult);
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), readError);
    EXPECT_TRUE(CloseHandle(device));
    // Plugged again, the port opens anew.
    ASSERT_EQ(0, hosttest::HostCommand({"replug", "TW1000001"}, &out)) << out;
    com = OpenPort("COM1");
    EXPECT_NE(INVALID_HANDLE_VALUE, com) << GetLastError();
    CloseHandle(com);
    EXPECT_EQ(0, host.Stop());
    EXPECT_NE(std::string::npos, host.Log().find("leak report: clean")) << host.Log();
}

TEST(ComPortTest, AClientKilledInAReadFreesItsPortAndTheHostStopsWithClientsConnected)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=2"})) << host.Log();
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = OpenPort("COM1");
        COMMTIMEOUTS t = {0, 0, 0, 0, 0};
        if (h == INVALID_HANDLE_VALUE || !SetCommTimeouts(h, &t))
            _exit(1);
        (void)!write(ready[1], "r", 1);
        char b[8];
        DWORD n;
        ReadFile(h, b, sizeof b, &n, nullptr);
        _exit(2);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    // The port is held; once the client dies in its read, it is free.
    HANDLE h = OpenPort("COM1");
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    kill(child, SIGKILL);
    ASSERT_NE(-1, kelvo::test::WaitForExit(child));
    ASSERT_TRUE(kelvo::test::WaitFor([&] {
        h = OpenPort("COM1");
        return h != INVALID_HANDLE_VALUE;
    }));

    // The host stops while this client has a port and the adapter device open, a read waiting.
    HANDLE device = OpenPort("\\\\.\\USBSERIAL001");
    ASSERT_NE(INVALID_HANDLE_VALUE, device);
    COMMTIMEOUTS t = {0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    DWORD readError = 0;
    std::thread reader([&] {
        char b[16];
        DWORD n = 0;
        ReadFile(h, b, sizeof b, &n, nullptr);
        readError = GetLastError();
    });
    EXPECT_EQ(0, host.Stop());
    reader.join();
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), readError);
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED), GetLastError());
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_NE(std::string::npos, host.Log().find("leak report: clean")) << host.Log();
}
